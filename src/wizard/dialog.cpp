/*
 * Ties a Win32 dialog window to a C++ object and draws skin bitmaps for it. WM_INITDIALOG brings
 * the object's pointer, which DialogProc keeps in the window's own data and uses to pass later
 * messages to HandleMessage, until WM_DESTROY clears it. A modal dialog runs in the system's loop,
 * a modeless one in Run, and End finishes both. The drawing methods share bitmap_dc_ as the source
 * DC, selecting a bitmap into it for each copy.
 */
#include "wizard/dialog.h"

#include <memory>
#include <utility>

#include "library/win_handles.h"
#include "wizard/blend.h"

// DWL_USER is the slot of a dialog window's own data (DWLP_USER on 64 bits).
#ifndef DWL_USER
#define DWL_USER DWLP_USER
#endif

Dialog::Dialog(HWND parent, HINSTANCE instance, bool modal)
    : parent_(parent),
      instance_(instance),
      modal_(modal),
      bitmap_dc_(Library::ScopedWindowDc(nullptr).get()) {}

Dialog::~Dialog() {
  if (window_ != nullptr) {
    // DestroyWindow sends WM_DESTROY before it returns, and DialogProc still finds this object
    // through the slot. The subclass part is already gone by then, so Dialog's own OnDestroy runs,
    // not an override.
    HWND window = window_;
    window_ = nullptr;
    DestroyWindow(window);
  }
  DeleteBackBuffer();
}

int Dialog::Run() {
  if (window_ == nullptr) return 0;
  if (!IsWindowVisible(window_)) ShowWindow(window_, SW_SHOWNORMAL);
  for (;;) {
    DWORD wait = MsgWaitForMultipleObjects(0, nullptr, TRUE, INFINITE, QS_ALLINPUT);
    if (wait == WAIT_IO_COMPLETION) continue;
    if (wait != WAIT_OBJECT_0) break;
    MSG msg;
    bool quit = false;
    // The queue is emptied before waiting again, because the wait wakes only for input that has
    // arrived since the queue was last checked.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // PeekMessageW returns WM_QUIT like any other message, so it has to be tested for here.
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      // IsDialogMessageW handles keys such as Tab and Enter and dispatches what it takes;
      // dispatching again would deliver the message twice.
      if (window_ != nullptr && IsDialogMessageW(window_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (quit) break;
  }
  // Still -1 if the WM_QUIT did not come from End.
  return result_;
}

int Dialog::RunModal(int template_id) {
  INT_PTR r = DialogBoxParamW(instance_, MAKEINTRESOURCEW(template_id), parent_, DialogProc,
                              reinterpret_cast<LPARAM>(this));
  return static_cast<int>(r);
}

HWND Dialog::CreateModeless(int template_id) {
  return CreateDialogParamW(instance_, MAKEINTRESOURCEW(template_id), parent_, DialogProc,
                            reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    Dialog* self = reinterpret_cast<Dialog*>(lparam);
    // The pointer arrives only with WM_INITDIALOG. Messages before it, such as WM_SETFONT, find an
    // empty slot below and get the default handling.
    SetWindowLongPtrW(window, DWL_USER, lparam);
    self->window_ = window;
    self->Centre();
    return self->HandleMessage(window, message, wparam, lparam);
  }
  Dialog* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWL_USER));
  if (self == nullptr) return 0;
  return self->HandleMessage(window, message, wparam, lparam);
}

INT_PTR Dialog::HandleMessage(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      return 1;
    case WM_DESTROY:
      OnDestroy();
      // WM_NCDESTROY still follows WM_DESTROY; with the slot cleared it no longer reaches the
      // object. OnDestroy comes first so that an override can still use window().
      SetWindowLongPtrW(window, DWL_USER, 0);
      window_ = nullptr;
      return 0;
    default:
      return 0;
  }
}

void Dialog::OnInitDialog() { CreateBackBuffer(); }

void Dialog::OnDestroy() {}

void Dialog::End(int result) {
  EndDialog(window_, result);
  result_ = result;
  // A modal dialog must not post: its loop ends through EndDialog, and a leftover WM_QUIT would
  // stop the thread's next message loop.
  if (!modal_) PostQuitMessage(result);
}

POINT Dialog::CenteredOrigin(const RECT& reference, int width, int height) {
  // Arithmetic shift on purpose: a dialog larger than its reference gets a
  // negative offset rounded down, as a halving by division would not.
  POINT origin;
  // For a reference 100 wide and a dialog 105 wide, -5 >> 1 is -3, where -5 / 2 would give -2.
  origin.x = reference.left + ((reference.right - reference.left - width) >> 1);
  origin.y = reference.top + ((reference.bottom - reference.top - height) >> 1);
  return origin;
}

void Dialog::Centre() {
  HWND reference = parent_ != nullptr ? parent_ : GetDesktopWindow();
  RECT r, own;
  if (!GetWindowRect(reference, &r) || !GetWindowRect(window_, &own)) return;
  POINT origin = CenteredOrigin(r, own.right - own.left, own.bottom - own.top);
  SetWindowPos(window_, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void Dialog::CreateBackBuffer() {
  // The skin must be set before WM_INITDIALOG is handled, or OnInitDialog makes no buffer. An
  // existing buffer is kept.
  if (skin_ == nullptr || window_ == nullptr || back_buffer_ != nullptr) return;
  auto buffer = std::make_unique<Library::ScopedMemoryDc>(bitmap_dc_.get());
  if (buffer->get() == nullptr) return;
  // A new memory DC holds a monochrome 1 x 1 bitmap, and a bitmap made compatible with it would be
  // monochrome too. Selecting the skin first gives the surface the skin's colour format.
  SelectObject(bitmap_dc_.get(), skin_);
  RECT r;
  GetWindowRect(window_, &r);
  back_surface_.reset(CreateCompatibleBitmap(bitmap_dc_.get(), r.right - r.left, r.bottom - r.top));
  if (back_surface_.get() == nullptr) return;
  back_select_ = std::make_unique<Library::ScopedSelect>(buffer->get(), back_surface_.get());
  // Stored last, so back_buffer() is non-null only once the surface is selected and ready to draw
  // on.
  back_buffer_ = std::move(buffer);
}

void Dialog::DeleteBackBuffer() {
  // A bitmap stays alive while selected: the DC gets its own one back first.
  back_select_.reset();
  back_surface_.reset();
  back_buffer_.reset();
}

void Dialog::DrawBitmap(HDC target, int x, int y, int width, int height, HBITMAP bitmap,
                        int source_x, int source_y) {
  if (bitmap == nullptr) return;
  Library::ScopedSelect select(bitmap_dc_.get(), bitmap);
  BitBlt(target, x, y, width, height, bitmap_dc_.get(), source_x, source_y, SRCCOPY);
}

namespace {

// Reads `bitmap` as a 24-bit bottom-up DIB of `width` x `height` into a new
// GlobalAlloc block; false when the size query or the read fails.
std::unique_ptr<Library::ScopedGlobal> ReadDib(HDC dc, HBITMAP bitmap, int width, int height,
                                               BITMAPINFO* info) {
  ZeroMemory(info, sizeof(*info));
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  // A positive height asks for bottom-up rows. All three bitmaps are read this way, so equal row
  // numbers mean the same line of the picture.
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 24;
  info->bmiHeader.biCompression = BI_RGB;
  // A row of 5 pixels takes 15 bytes, padded to 16; BlendRows steps by the same stride.
  info->bmiHeader.biSizeImage = static_cast<DWORD>(Skin::DibRowBytes(width) * height);
  auto memory = std::make_unique<Library::ScopedGlobal>(info->bmiHeader.biSizeImage);
  if (memory->get() == nullptr ||
      GetDIBits(dc, bitmap, 0, height, memory->get(), info, DIB_RGB_COLORS) == 0) {
    return nullptr;
  }
  return memory;
}

}  // namespace

void Dialog::DrawBlended(HDC target, HBITMAP background, HBITMAP overlay, HBITMAP mask,
                         int source_x, int source_y, int target_x, int target_y, int width) {
  if (background == nullptr || overlay == nullptr || mask == nullptr) return;
  BITMAP overlay_info;
  if (GetObjectW(overlay, sizeof(overlay_info), &overlay_info) == 0) return;
  const int overlay_width = overlay_info.bmWidth;
  const int height = overlay_info.bmHeight;
  // If `width` exceeds the overlay's, BlendRows stops at the overlay's edge and the remaining
  // columns show the plain background.
  const int w = width < 0 ? overlay_width : width;
  if (w <= 0 || height <= 0) return;

  Library::ScopedBitmap copy(CreateCompatibleBitmap(target, w, height));
  if (copy.get() == nullptr) return;
  {
    // These selections end with the block, because GetDIBits and SetDIBits require a bitmap that
    // is not selected into a DC.
    Library::ScopedMemoryDc copy_dc(target);
    if (copy_dc.get() == nullptr) return;
    Library::ScopedSelect select_copy(copy_dc.get(), copy.get());
    Library::ScopedSelect select_background(bitmap_dc_.get(), background);
    BitBlt(copy_dc.get(), 0, 0, w, height, bitmap_dc_.get(), source_x, source_y, SRCCOPY);
  }
  BITMAPINFO copy_info, overlay_dib_info, mask_info;
  auto copy_bits = ReadDib(target, copy.get(), w, height, &copy_info);
  // Read at the overlay's dimensions, since BlendRows steps mask and overlay with one stride.
  auto mask_bits = ReadDib(target, mask, overlay_width, height, &mask_info);
  auto overlay_bits = ReadDib(target, overlay, overlay_width, height, &overlay_dib_info);
  if (copy_bits && mask_bits && overlay_bits) {
    Skin::BlendRows(static_cast<uint8_t*>(copy_bits->get()), w,
                    static_cast<const uint8_t*>(overlay_bits->get()),
                    static_cast<const uint8_t*>(mask_bits->get()), overlay_width, height, w);
    if (SetDIBits(target, copy.get(), 0, height, copy_bits->get(), &copy_info, DIB_RGB_COLORS) !=
        0) {
      Library::ScopedMemoryDc copy_dc(target);
      if (copy_dc.get() != nullptr) {
        Library::ScopedSelect select_copy(copy_dc.get(), copy.get());
        // The target is touched only here, with the finished picture, so an earlier failure leaves
        // it as it was.
        BitBlt(target, target_x, target_y, w, height, copy_dc.get(), 0, 0, SRCCOPY);
      }
    }
  }
}
