#include "app/installer_lock.h"

#include <string>

bool InstallerLock::Acquire(const wchar_t* display_name) {
  mutex_.Reset();
  std::wstring name = L"Global\\Veltrane Software Installer ";
  for (const wchar_t* c = display_name; c != nullptr && *c != L'\0'; ++c) {
    name.push_back(*c == L'\\' ? L'_' : *c);
  }
  // The name is what counts, not ownership: a mutex that already exists is
  // another installer's, whether or not it still owns it.
  HANDLE made = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (made == nullptr) return false;
  Library::ScopedHandle mutex(made);
  if (error == ERROR_ALREADY_EXISTS) return false;
  mutex_.Reset(mutex.Release());
  return true;
}
