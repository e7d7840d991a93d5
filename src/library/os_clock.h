// The clock and sleep seam.
//
// TickCountMs() is a millisecond tick that wraps at 2^32 (timeGetTime on Windows, the
// monotonic clock natively); compare ticks by unsigned subtraction. SleepMs() blocks the
// calling thread (Sleep on Windows).
//
// Tests install a ManualClockForTesting with ScopedClockForTesting: ticks then come from it
// and a sleep advances it instead of waiting, so no test waits for real time. The override
// is process-wide and may be read from any thread; install and remove it while no other
// thread is using the clock.
#ifndef LIBRARY_OS_CLOCK_H_
#define LIBRARY_OS_CLOCK_H_

#include <atomic>
#include <cstdint>

namespace Library {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t TickCountMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

uint32_t TickCountMs();
void SleepMs(uint32_t ms);

// The OS clock itself, whatever override is installed (os_clock_win.cpp, os_clock_posix.cpp).
uint32_t SystemTickCountMs();
void SystemSleepMs(uint32_t ms);

// A clock that moves only when told: SleepMs(ms) advances it by ms (and yields the thread
// so that a waiting loop lets others run). Thread-safe.
class ManualClockForTesting : public Clock {
 public:
  explicit ManualClockForTesting(uint32_t start_ms = 1000) : now_(start_ms) {}
  uint32_t TickCountMs() override { return now_.load(); }
  void SleepMs(uint32_t ms) override;
  void AdvanceMs(uint32_t ms) { now_.fetch_add(ms); }
  // Sum of all SleepMs requests so far.
  uint64_t SleptMs() const { return slept_.load(); }
  uint32_t SleepCalls() const { return sleep_calls_.load(); }

 private:
  std::atomic<uint32_t> now_;
  std::atomic<uint64_t> slept_{0};
  std::atomic<uint32_t> sleep_calls_{0};
};

// Routes TickCountMs/SleepMs to `clock` for its lifetime, then restores the previous one.
class ScopedClockForTesting {
 public:
  explicit ScopedClockForTesting(Clock* clock);
  ~ScopedClockForTesting();
  ScopedClockForTesting(const ScopedClockForTesting&) = delete;
  ScopedClockForTesting& operator=(const ScopedClockForTesting&) = delete;

 private:
  Clock* previous_;
};

}  // namespace Library

#endif  // LIBRARY_OS_CLOCK_H_
