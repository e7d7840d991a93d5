#include "library/os_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "library/critical_section.h"

namespace Library {

namespace {

// While a manual clock is installed, ticks come from it and sleeping only advances it.
TEST(OsClockTest, ScopedManualClockReplacesTicksAndSleep) {
  ManualClockForTesting clock(5000);
  {
    ScopedClockForTesting use(&clock);
    EXPECT_EQ(TickCountMs(), 5000u);
    SleepMs(15000);  // returns at once
    EXPECT_EQ(TickCountMs(), 20000u);
    clock.AdvanceMs(1);
    EXPECT_EQ(TickCountMs(), 20001u);
    EXPECT_EQ(clock.SleptMs(), 15000u);
    EXPECT_EQ(clock.SleepCalls(), 1u);
  }
  // Removed again: the system clock is back and the manual one no longer moves.
  SleepMs(0);
  EXPECT_EQ(clock.SleepCalls(), 1u);
}

// Overrides nest and restore the previous one.
TEST(OsClockTest, OverridesNest) {
  ManualClockForTesting outer(100), inner(900);
  ScopedClockForTesting use_outer(&outer);
  {
    ScopedClockForTesting use_inner(&inner);
    EXPECT_EQ(TickCountMs(), 900u);
  }
  EXPECT_EQ(TickCountMs(), 100u);
}

// The portable lock is re-entrant for its holder, excludes other threads until its
// holder has released every hold, and ScopedLock releases it (also through the interface).
TEST(CriticalSectionTest, RecursiveLockIsReentrantAndExclusive) {
  RecursiveLock lock;
  // Re-entry runs on a thread of its own, so that a lock that is not re-entrant fails
  // the test within the bound instead of hanging it.
  auto reentered = std::make_shared<std::promise<void>>();
  std::future<void> done = reentered->get_future();
  std::thread([&lock, reentered] {
    ScopedLock outer(lock);
    ScopedLock inner(&lock);
    reentered->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Another thread gets the lock only after both holds are released: it must see the
  // flag set just before the last release.
  std::atomic<bool> released{false};
  std::atomic<bool> waiting{false};
  bool saw_release = false;
  lock.Lock();
  lock.Lock();
  std::thread other([&] {
    waiting = true;
    ScopedLock held(lock);
    saw_release = released;
  });
  for (int i = 0; i < 100000 && !waiting; ++i) std::this_thread::yield();
  lock.Unlock();  // still held once
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  released = true;
  lock.Unlock();
  other.join();
  EXPECT_TRUE(saw_release);

  ScopedLock none(static_cast<CriticalSection*>(nullptr));  // no lock: nothing to do
  CriticalSection* owned = new RecursiveLock;               // deleted through the interface
  owned->Lock();
  owned->Unlock();
  delete owned;
}

}  // namespace
}  // namespace Library
