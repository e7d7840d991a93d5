// Owners of the Windows handles the program makes and frees: one class per handle type.
//
// Each owner is non-copyable, frees its handle in its destructor, and hands the raw value out
// only through an explicit call (Get, or Release when the caller takes the handle over).
// Windows build only.
//
//   ScopedHandle       kernel objects: threads, events, processes (CloseHandle); none = null
//   FindHandle         FindFirstFileW listings (FindClose); none = INVALID_HANDLE_VALUE
//   RegistryKey        open registry keys (RegCloseKey)
//   ComPtr<I>          one reference to a COM interface (Release)
//   LocalMemory<T>     memory a Windows call allocated with LocalAlloc (LocalFree)
//   CoTaskMemory<T>    memory from the COM task allocator, which the shell's IMalloc is: item
//                      lists of SHGetSpecialFolderLocation and SHBrowseForFolderW (CoTaskMemFree)
//                      (both are ScopedMemory with their free call)
//   Sid                SIDs from AllocateAndInitializeSid (FreeSid)
//   ScopedWindowDc     a window's (or the screen's) DC from GetDC (ReleaseDC)
//   ScopedMemoryDc     memory device contexts (DeleteDC)
//   ScopedSelect       an object selected into a DC; the previous one is put back
//   ScopedGdiObject<H> bitmaps, fonts, brushes (DeleteObject); ScopedBitmap, ScopedFont
//   ScopedGlobal       a fixed GlobalAlloc block (GlobalFree)
#ifndef CASINO_LIBRARY_WIN_HANDLES_H_
#define CASINO_LIBRARY_WIN_HANDLES_H_

#include <windows.h>

#include <objbase.h>

namespace Library {

// A kernel object handle (thread, event, process, file); closed on destruction. Both
// failure values of the Windows calls, null and INVALID_HANDLE_VALUE (CreateFileW), are
// held as none.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(Normal(handle)) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  // Closes the held handle and takes `handle` (null: holds none).
  void Reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = Normal(handle);
  }
  // Gives the handle up without closing it; the caller closes it.
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  static HANDLE Normal(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

  HANDLE handle_;
};

// A FindFirstFileW listing; closed on destruction.
class FindHandle {
 public:
  // Starts the listing of `pattern`; the first match goes to *first. IsValid() is false when
  // nothing matched or the folder can't be listed (GetLastError tells which).
  FindHandle(const wchar_t* pattern, WIN32_FIND_DATAW* first)
      : handle_(::FindFirstFileW(pattern, first)) {}
  // Takes over a handle that FindFirstFileW returned (INVALID_HANDLE_VALUE: holds none).
  explicit FindHandle(HANDLE adopted) : handle_(adopted) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;

  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The next match into *data; false at the end (GetLastError is ERROR_NO_MORE_FILES).
  bool Next(WIN32_FIND_DATAW* data) { return ::FindNextFileW(handle_, data) != FALSE; }
  HANDLE Get() const { return handle_; }
  // Gives the handle up without closing it; the caller closes it (with FindClose).
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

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

// Memory that a Windows call allocated and the caller frees with Free (a functor taking the
// pointer), through the two aliases below.
template <class T, class Free>
class ScopedMemory {
 public:
  explicit ScopedMemory(T* adopted = nullptr) : pointer_(adopted) {}
  ~ScopedMemory() { Reset(); }
  ScopedMemory(const ScopedMemory&) = delete;
  ScopedMemory& operator=(const ScopedMemory&) = delete;

  // Frees the held memory and takes `adopted` (null: holds none).
  void Reset(T* adopted = nullptr) {
    if (pointer_ != nullptr) Free()(const_cast<void*>(static_cast<const void*>(pointer_)));
    pointer_ = adopted;
  }
  // The address to receive new memory (the old one is freed first).
  T** Receive() {
    Reset();
    return &pointer_;
  }
  T* Get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_;
};

struct LocalFreeCall {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
struct CoTaskMemFreeCall {
  void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};

// LocalAlloc'ed memory from the security calls: descriptors from GetNamedSecurityInfoW,
// ACLs from SetEntriesInAclW.
template <class T>
using LocalMemory = ScopedMemory<T, LocalFreeCall>;

// Memory from the COM task allocator (CoTaskMemAlloc, and the shell's IMalloc, which is the
// same allocator): item ID lists of SHGetSpecialFolderLocation and SHBrowseForFolderW.
template <class T>
using CoTaskMemory = ScopedMemory<T, CoTaskMemFreeCall>;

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

// The GDI owners below keep the names and lower-case calls (get, reset) the drawing code
// has always used.

// The DC of a window (null: the screen) from GetDC, released on destruction.
class ScopedWindowDc {
 public:
  explicit ScopedWindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~ScopedWindowDc() {
    if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
  }
  ScopedWindowDc(const ScopedWindowDc&) = delete;
  ScopedWindowDc& operator=(const ScopedWindowDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// A memory device context (CreateCompatibleDC), deleted on destruction.
class ScopedMemoryDc {
 public:
  explicit ScopedMemoryDc(HDC compatible_with) : dc_(::CreateCompatibleDC(compatible_with)) {}
  ~ScopedMemoryDc() {
    if (dc_ != nullptr) ::DeleteDC(dc_);
  }
  ScopedMemoryDc(const ScopedMemoryDc&) = delete;
  ScopedMemoryDc& operator=(const ScopedMemoryDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// Selects an object into a DC and puts the previous one back on destruction.
class ScopedSelect {
 public:
  ScopedSelect(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
  ~ScopedSelect() {
    if (previous_ != nullptr && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
  }
  ScopedSelect(const ScopedSelect&) = delete;
  ScopedSelect& operator=(const ScopedSelect&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// Any GDI object (bitmap, font, brush), deleted on destruction. Delete it only while it is
// selected into no DC (destroy the ScopedSelect first).
template <typename Handle>
class ScopedGdiObject {
 public:
  explicit ScopedGdiObject(Handle handle = nullptr) : handle_(handle) {}
  ~ScopedGdiObject() { reset(); }
  ScopedGdiObject(const ScopedGdiObject&) = delete;
  ScopedGdiObject& operator=(const ScopedGdiObject&) = delete;
  Handle get() const { return handle_; }
  void reset(Handle handle = nullptr) {
    if (handle_ != nullptr) ::DeleteObject(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_;
};

using ScopedBitmap = ScopedGdiObject<HBITMAP>;
using ScopedFont = ScopedGdiObject<HFONT>;

// A fixed GlobalAlloc block, freed on destruction.
class ScopedGlobal {
 public:
  explicit ScopedGlobal(SIZE_T bytes) : memory_(::GlobalAlloc(GMEM_FIXED, bytes)) {}
  ~ScopedGlobal() {
    if (memory_ != nullptr) ::GlobalFree(memory_);
  }
  ScopedGlobal(const ScopedGlobal&) = delete;
  ScopedGlobal& operator=(const ScopedGlobal&) = delete;
  void* get() const { return memory_; }

 private:
  HGLOBAL memory_;
};

}  // namespace Library

#endif  // CASINO_LIBRARY_WIN_HANDLES_H_
