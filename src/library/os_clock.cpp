/*
 * Sends ticks and sleeps to the installed clock, or to the system while the pointer is null;
 * scopes put back the pointer they replaced, so they must end in reverse order.
 */
#include "library/os_clock.h"

#include <thread>

namespace Library {
namespace {

std::atomic<Clock*> g_clock_override{nullptr};

}  // namespace

uint32_t TickCountMs() {
  Clock* clock = g_clock_override.load();
  return clock ? clock->TickCountMs() : SystemTickCountMs();
}

void SleepMs(uint32_t ms) {
  Clock* clock = g_clock_override.load();
  if (clock)
    clock->SleepMs(ms);
  else
    SystemSleepMs(ms);
}

// now_ wraps at 2^32 like the real tick, while slept_ keeps a 64-bit total.
void ManualClockForTesting::SleepMs(uint32_t ms) {
  now_.fetch_add(ms);
  slept_.fetch_add(ms);
  sleep_calls_.fetch_add(1);
  std::this_thread::yield();
}

ScopedClockForTesting::ScopedClockForTesting(Clock* clock)
    : previous_(g_clock_override.exchange(clock)) {}

ScopedClockForTesting::~ScopedClockForTesting() { g_clock_override.store(previous_); }

}  // namespace Library
