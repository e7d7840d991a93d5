#include <windows.h>
// mmsystem.h needs the types of windows.h first.
#include <mmsystem.h>

#include "library/os_clock.h"

namespace Library {

uint32_t SystemTickCountMs() { return timeGetTime(); }

void SystemSleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace Library
