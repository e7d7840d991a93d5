#include <mmsystem.h>
#include <windows.h>

#include "library/os_clock.h"

namespace Library {

uint32_t SystemTickCountMs() { return timeGetTime(); }

void SystemSleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace Library
