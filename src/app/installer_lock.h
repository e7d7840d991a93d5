// One installer per casino at a time. Two installers writing the same install
// folder, store and record would mix their files and records; the second one
// started therefore says so and ends before it touches anything.
//
// The lock is a named mutex, "Global\Veltrane Software Installer <display name>"
// (backslashes of the name become underscores), held for the life of the
// object. A process that ends without releasing it (killed, crashed) releases it
// with its handles, so a later start is never locked out.
//
// Threading: any thread; the object is not shared.
#ifndef CASINO_APP_INSTALLER_LOCK_H_
#define CASINO_APP_INSTALLER_LOCK_H_

#include <windows.h>

#include "library/win_handles.h"

class InstallerLock {
 public:
  InstallerLock() = default;
  InstallerLock(const InstallerLock&) = delete;
  InstallerLock& operator=(const InstallerLock&) = delete;

  // Takes the lock of the casino named `display_name`. True when this object
  // holds it afterwards; false when another installer (another process or
  // another object) holds it, or when the lock cannot be made at all.
  bool Acquire(const wchar_t* display_name);

  bool held() const { return static_cast<bool>(mutex_); }

 private:
  Library::ScopedHandle mutex_;
};

#endif  // CASINO_APP_INSTALLER_LOCK_H_
