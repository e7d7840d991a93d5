#include <windows.h>

#include "library/os_clock.h"

namespace Library {

// GetTickCount has the same millisecond tick and wrap as timeGetTime without winmm.
uint32_t SystemTickCountMs() { return GetTickCount(); }

void SystemSleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace Library
