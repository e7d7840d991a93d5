// Owners of the GDI handles that the wizard's drawing makes and frees.
#pragma once

#include <windows.h>

namespace Skin {

// A memory device context (CreateCompatibleDC), deleted on destruction.
class ScopedMemoryDc {
 public:
  explicit ScopedMemoryDc(HDC compatible_with) : dc_(CreateCompatibleDC(compatible_with)) {}
  ~ScopedMemoryDc() {
    if (dc_ != nullptr) DeleteDC(dc_);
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
  ScopedSelect(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  ~ScopedSelect() {
    if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
  }
  ScopedSelect(const ScopedSelect&) = delete;
  ScopedSelect& operator=(const ScopedSelect&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// Any GDI object (bitmap, font, brush), deleted on destruction.
template <typename Handle>
class ScopedGdiObject {
 public:
  explicit ScopedGdiObject(Handle handle = nullptr) : handle_(handle) {}
  ~ScopedGdiObject() { reset(); }
  ScopedGdiObject(const ScopedGdiObject&) = delete;
  ScopedGdiObject& operator=(const ScopedGdiObject&) = delete;
  Handle get() const { return handle_; }
  void reset(Handle handle = nullptr) {
    if (handle_ != nullptr) DeleteObject(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_;
};

// A fixed GlobalAlloc block, freed on destruction.
class ScopedGlobal {
 public:
  explicit ScopedGlobal(SIZE_T bytes) : memory_(GlobalAlloc(GMEM_FIXED, bytes)) {}
  ~ScopedGlobal() {
    if (memory_ != nullptr) GlobalFree(memory_);
  }
  ScopedGlobal(const ScopedGlobal&) = delete;
  ScopedGlobal& operator=(const ScopedGlobal&) = delete;
  void* get() const { return memory_; }

 private:
  HGLOBAL memory_;
};

}  // namespace Skin
