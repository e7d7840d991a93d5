#include "library/os_clock.h"

#include <gtest/gtest.h>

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

// The portable lock is re-entrant for its holder and ScopedLock releases it.
TEST(CriticalSectionTest, RecursiveLockIsReentrant) {
  RecursiveLock lock;
  {
    ScopedLock outer(lock);
    ScopedLock inner(&lock);
  }
  ScopedLock none(static_cast<CriticalSection*>(nullptr));
  CriticalSection* owned = new RecursiveLock;  // deleted through the interface
  owned->Lock();
  owned->Unlock();
  delete owned;
}

}  // namespace
}  // namespace Library
