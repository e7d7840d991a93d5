#include "library/resources.h"

#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "library/message_box.h"
#include "library/skin_image.h"
#include "library/win_handles.h"

namespace Library {
namespace {

// Room for the longest path SHGetPathFromIDListW writes (MAX_PATH) plus one unit.
constexpr uint32_t kSpecialFolderUnits = 261;

}  // namespace

namespace {

// Lends out's storage of max_units units, terminated empty first, to fill(buffer, units),
// then takes it back; returns fill's result. A max_units below 1 clears out and gives 0.
template <typename Fill>
int FillString(String& out, int max_units, Fill fill) {
  if (max_units < 1) {
    out.Clear();
    return 0;
  }
  wchar_t* buffer = out.LockBuffer(static_cast<uint32_t>(max_units));
  if (buffer == nullptr) return 0;
  // Wine returns 0 from LoadStringW without touching the buffer when the id has no entry,
  // which would leave the string's previous text in place.
  buffer[0] = L'\0';
  const int result = fill(buffer, static_cast<DWORD>(max_units));
  out.UnlockBuffer();
  return result;
}

}  // namespace

int LoadResourceString(HINSTANCE instance, UINT id, String& out, int max_units) {
  // (LoadStringW with a size of 0 would not copy: it stores a pointer to the read-only
  // resource text in the buffer; FillString never calls it with 0.)
  return FillString(out, max_units, [&](wchar_t* buffer, DWORD units) {
    return ::LoadStringW(instance, id, buffer, static_cast<int>(units));
  });
}

int GetWindowString(HWND window, String& out, int max_units) {
  return FillString(out, max_units, [&](wchar_t* buffer, DWORD units) {
    return ::GetWindowTextW(window, buffer, static_cast<int>(units));
  });
}

int GetModuleFileString(HMODULE module, String& out, int max_units) {
  return FillString(out, max_units, [&](wchar_t* buffer, DWORD units) {
    const DWORD written = ::GetModuleFileNameW(module, buffer, units);
    // Windows XP fills the whole buffer without a terminator when the path does not fit;
    // later systems cut it to max - 1 units. Terminate in both cases.
    if (written >= units) buffer[units - 1] = L'\0';
    return static_cast<int>(written);
  });
}

int GetModulePath(HMODULE module, Path& out, int max_units) {
  String text;
  const int result = GetModuleFileString(module, text, max_units);
  out.Set(text);
  return result;
}

int ShowMessage(HWND owner, HINSTANCE instance, UINT text_id, UINT caption_id, UINT flags,
                int max_units) {
  String text;
  String caption;
  LoadResourceString(instance, text_id, text, max_units);
  LoadResourceString(instance, caption_id, caption, max_units);
  return ShowMessageBox(owner, text.Text(), caption.Text(), flags);
}

bool GetSpecialFolder(int folder_id, String& out) {
  CoTaskMemory<ITEMIDLIST_ABSOLUTE> items;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, folder_id, items.Receive())) || !items) {
    return false;
  }
  bool found = false;
  wchar_t* buffer = out.LockBuffer(kSpecialFolderUnits);
  if (buffer != nullptr) {
    buffer[0] = L'\0';
    found = ::SHGetPathFromIDListW(items.Get(), buffer) != FALSE;
    if (!found) buffer[0] = L'\0';
    out.UnlockBuffer();
  }
  return found;
}

HBITMAP LoadSkinBitmap(HINSTANCE instance, int id) {
  HRSRC found = ::FindResourceW(instance, MAKEINTRESOURCEW(id), kSkinResourceType);
  if (found == nullptr) return nullptr;
  const void* packed = ::LockResource(::LoadResource(instance, found));
  if (packed == nullptr) return nullptr;
  SkinImage image;
  if (UnpackSkinImage(static_cast<const uint8_t*>(packed), ::SizeofResource(instance, found),
                      &image) != SkinImageError::kNone) {
    return nullptr;
  }
  // The info header sits at offset 14 of the file: copied out so that GDI reads it
  // aligned. The rows are bytes to GDI and stay where they are.
  const std::vector<uint8_t> header(image.file.begin() + image.info_offset,
                                    image.file.begin() + image.bits_offset);
  const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(header.data());
  const void* bits = image.file.data() + image.bits_offset;
  ScopedWindowDc screen(nullptr);
  if (screen.get() == nullptr) return nullptr;
  if (image.bit_count != 1) {
    return ::CreateDIBitmap(screen.get(), &info->bmiHeader, CBM_INIT, bits, info, DIB_RGB_COLORS);
  }
  const int rows = std::abs(image.height);
  HBITMAP bitmap = ::CreateBitmap(image.width, rows, 1, 1, nullptr);
  if (bitmap != nullptr && ::SetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(rows), bits, info,
                                       DIB_RGB_COLORS) != rows) {
    ::DeleteObject(bitmap);
    bitmap = nullptr;
  }
  return bitmap;
}

}  // namespace Library
