/*
 * Reads the monotonic clock as milliseconds cut to 32 bits and sleeps with nanosleep.
 */
#include <time.h>

#include "library/os_clock.h"

namespace Library {

uint32_t SystemTickCountMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SystemSleepMs(uint32_t ms) {
  timespec wait;
  wait.tv_sec = ms / 1000;
  wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep writes the time left into wait, so the loop sleeps only the rest.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

}  // namespace Library
