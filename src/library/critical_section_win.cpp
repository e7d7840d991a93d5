/*
 * Implements the lock on a Win32 critical section that lives inside the object's own byte array,
 * so taking the lock needs no separate allocation.
 */
#include <windows.h>

#include "library/critical_section.h"

namespace Library {

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

WinCriticalSection::WinCriticalSection() {
  // The header sizes the storage by hand, so a mismatch must stop the build.
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_), "storage too small");
  static_assert(alignof(CRITICAL_SECTION) <= 8, "storage misaligned");
  InitializeCriticalSection(Section(storage_));
}

WinCriticalSection::~WinCriticalSection() { DeleteCriticalSection(Section(storage_)); }

void WinCriticalSection::Lock() { EnterCriticalSection(Section(storage_)); }

void WinCriticalSection::Unlock() { LeaveCriticalSection(Section(storage_)); }

}  // namespace Library
