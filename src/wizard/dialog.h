// Dialog: the base of the program's skinned dialog windows.
//
// Binds a dialog-template window to an object, routes its messages to virtual
// operations, centres it on its parent (or the desktop), ends it with a result,
// and offers the skin's drawing: a back buffer the size of the window, a memory
// DC for bitmaps, plain copies and a mask-weighted blend.
//
//   object created --Run--> window created --WM_INITDIALOG--> bound
//     --messages--> End(result) --WM_DESTROY--> unbound --> object destroyed
//
// The object must outlive its window. Everything runs on the thread that owns
// the window (the user-interface thread).
#pragma once

#include <windows.h>

#include <memory>

#include "library/win_handles.h"

class Dialog {
 public:
  // Stores the arguments (result -1, no window, no back buffer, no skin) and
  // creates the bitmap DC compatible with the screen.
  Dialog(HWND parent, HINSTANCE instance, bool modal);
  // Destroys a window that still exists, then the back buffer and bitmap DC.
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Shows the window (created beforehand by a subclass) and runs a message loop
  // until WM_QUIT or End; returns the result. 0 when there is no window.
  virtual int Run();
  virtual INT_PTR HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual void OnInitDialog();
  virtual void OnDestroy();
  // EndDialog(window, result); the result member = result; a modeless dialog
  // also posts WM_QUIT with it so that Run's loop ends.
  virtual void End(int result);

  // The one dialog procedure of all Dialog windows; the creation parameter is
  // the object.
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Runs the template modally: DialogBoxParamW with this object; returns its
  // result (-1 when the dialog cannot be created).
  int RunModal(int template_id);
  // Creates the template as a modeless window bound to this object (the form
  // Run's own loop serves). Returns the window or null.
  HWND CreateModeless(int template_id);

  HWND window() const { return window_; }
  HINSTANCE instance() const { return instance_; }
  int result() const { return result_; }
  bool modal() const { return modal_; }
  HDC back_buffer() const { return back_buffer_ ? back_buffer_->get() : nullptr; }

  // Copies the bitmap's (source_x, source_y) width x height rectangle to
  // (x, y) of `target` (SRCCOPY).
  void DrawBitmap(HDC target, int x, int y, int width, int height, HBITMAP bitmap, int source_x,
                  int source_y);
  // Draws `overlay` over the background's rectangle at (source_x, source_y),
  // each pixel weighted by `mask` (black keeps the background, white shows the
  // overlay), and copies the result to (target_x, target_y) of `target`. Width
  // is the overlay's when `width` is negative; the height is the overlay's.
  // Draws nothing when a bitmap cannot be read or memory is short.
  void DrawBlended(HDC target, HBITMAP background, HBITMAP overlay, HBITMAP mask, int source_x,
                   int source_y, int target_x, int target_y, int width);

  // Centring rule: x = R.left + (R.width - w) >> 1, likewise y (an odd or
  // negative difference rounds down).
  static POINT CenteredOrigin(const RECT& reference, int width, int height);

 protected:
  // Places the window at the centre of its parent (or the desktop).
  void Centre();
  void CreateBackBuffer();
  void DeleteBackBuffer();
  void set_skin(HBITMAP skin) { skin_ = skin; }
  HBITMAP skin() const { return skin_; }
  HDC bitmap_dc() const { return bitmap_dc_.get(); }

 private:
  HWND parent_;
  HWND window_ = nullptr;
  HINSTANCE instance_;
  int result_ = -1;
  bool modal_;
  // The window-sized back buffer: its DC, the surface selected into it and that
  // selection (undone before the surface goes). Declared in the order they are made.
  std::unique_ptr<Library::ScopedMemoryDc> back_buffer_;
  Library::ScopedBitmap back_surface_;
  std::unique_ptr<Library::ScopedSelect> back_select_;
  Library::ScopedMemoryDc bitmap_dc_;
  HBITMAP skin_ = nullptr;
};
