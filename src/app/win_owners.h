// Owners of the Windows handles the installation shell uses: registry keys, find
// handles, COM interface pointers, LocalAlloc'ed memory (security descriptors and
// ACLs from the security calls) and SIDs from AllocateAndInitializeSid. Each is
// non-copyable, releases in its destructor, and hands out the raw value explicitly.
#ifndef CASINO_APP_WIN_OWNERS_H_
#define CASINO_APP_WIN_OWNERS_H_

#include <windows.h>

// An open registry key; closed on destruction.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // RegOpenKeyExW of `name` below `parent`; the previous key is closed first.
  // Returns the Windows error code (0 on success).
  LONG Open(HKEY parent, const wchar_t* name, REGSAM access) {
    Close();
    return ::RegOpenKeyExW(parent, name, 0, access, &key_);
  }
  // RegCreateKeyExW: no class, default options. Returns the Windows error code.
  LONG Create(HKEY parent, const wchar_t* name, REGSAM access) {
    Close();
    return ::RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                             &key_, nullptr);
  }
  void Close() {
    if (key_ != nullptr) ::RegCloseKey(key_);
    key_ = nullptr;
  }
  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

// A FindFirstFileW enumeration; closed on destruction.
class FindHandle {
 public:
  FindHandle(const wchar_t* pattern, WIN32_FIND_DATAW* first)
      : handle_(::FindFirstFileW(pattern, first)) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;

  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Next(WIN32_FIND_DATAW* data) { return ::FindNextFileW(handle_, data) != FALSE; }

 private:
  HANDLE handle_;
};

// One reference to a COM interface; released on destruction.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  void Reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }
  // The address to receive a new reference (the old one is released first).
  Interface** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

// Memory that a Windows call allocated with LocalAlloc (security descriptors from
// GetNamedSecurityInfoW, ACLs from SetEntriesInAclW); freed with LocalFree.
template <class T>
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() { Reset(); }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;

  void Reset() {
    if (pointer_ != nullptr) ::LocalFree(pointer_);
    pointer_ = nullptr;
  }
  T** Receive() {
    Reset();
    return &pointer_;
  }
  T* Get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

// A SID from AllocateAndInitializeSid; freed with FreeSid.
class Sid {
 public:
  Sid() = default;
  ~Sid() { Reset(); }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;

  void Reset() {
    if (sid_ != nullptr) ::FreeSid(sid_);
    sid_ = nullptr;
  }
  // Builds the SID authority-sub1[-sub2]; false (and empty) on failure.
  bool Init(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub1, DWORD sub2 = 0) {
    Reset();
    return ::AllocateAndInitializeSid(&authority, count, sub1, sub2, 0, 0, 0, 0, 0, 0, &sid_) !=
           FALSE;
  }
  PSID Get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

#endif  // CASINO_APP_WIN_OWNERS_H_
