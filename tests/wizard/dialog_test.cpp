#include "wizard/dialog.h"

#include <gtest/gtest.h>

#include "library/win_handles.h"
#include "resource_ids.h"

namespace {

// A 24-bit bitmap of one colour, screen-compatible as the skin's bitmaps are.
HBITMAP SolidBitmap(int width, int height, COLORREF colour) {
  Library::ScopedWindowDc screen(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen.get(), width, height);
  {
    Library::ScopedMemoryDc dc(screen.get());
    Library::ScopedSelect select(dc.get(), bitmap);
    Library::ScopedGdiObject<HBRUSH> brush(CreateSolidBrush(colour));
    RECT r = {0, 0, width, height};
    FillRect(dc.get(), &r, brush.get());
  }
  return bitmap;
}

// A target surface with its own memory DC, read back pixel by pixel.
class Surface {
 public:
  Surface(int width, int height, COLORREF colour)
      : bitmap_(SolidBitmap(width, height, colour)),
        dc_(nullptr),
        select_(dc_.get(), bitmap_.get()) {}
  HDC dc() const { return dc_.get(); }
  COLORREF At(int x, int y) const { return GetPixel(dc_.get(), x, y); }

 private:
  Library::ScopedBitmap bitmap_;
  Library::ScopedMemoryDc dc_;
  Library::ScopedSelect select_;
};

constexpr COLORREF kBackground = RGB(200, 100, 50);
constexpr COLORREF kOverlay = RGB(10, 220, 30);

// Tests that a black mask leaves the background and a white mask shows the plain overlay.
TEST(DialogTest, DrawBlendedBlackKeepsWhiteCopies) {
  Dialog dialog(nullptr, GetModuleHandleW(nullptr), false);
  Library::ScopedBitmap background(SolidBitmap(40, 30, kBackground));
  Library::ScopedBitmap overlay(SolidBitmap(25, 21, kOverlay));
  Library::ScopedBitmap black(SolidBitmap(25, 21, RGB(0, 0, 0)));
  Library::ScopedBitmap white(SolidBitmap(25, 21, RGB(255, 255, 255)));

  Surface keep(40, 30, RGB(0, 0, 255));
  dialog.DrawBlended(keep.dc(), background.get(), overlay.get(), black.get(), 0, 0, 3, 4, -1);
  EXPECT_EQ(keep.At(3, 4), kBackground);
  EXPECT_EQ(keep.At(27, 24), kBackground);
  EXPECT_EQ(keep.At(28, 4), RGB(0, 0, 255));  // right of the 25-pixel overlay: untouched

  Surface copy(40, 30, RGB(0, 0, 255));
  dialog.DrawBlended(copy.dc(), background.get(), overlay.get(), white.get(), 0, 0, 3, 4, -1);
  EXPECT_EQ(copy.At(3, 4), kOverlay);
  EXPECT_EQ(copy.At(27, 24), kOverlay);
  EXPECT_EQ(copy.At(3, 25), RGB(0, 0, 255));  // below the 21-row overlay: untouched
}

// Tests that a width below the overlay's (25 pixels, rows not a multiple of 4 bytes) blends only
// the leftmost columns and draws nothing to their right.
TEST(DialogTest, DrawBlendedNarrowWidthOnTwentyFivePixelOverlay) {
  Dialog dialog(nullptr, GetModuleHandleW(nullptr), false);
  Library::ScopedBitmap background(SolidBitmap(40, 30, kBackground));
  Library::ScopedBitmap overlay(SolidBitmap(25, 21, kOverlay));
  Library::ScopedBitmap white(SolidBitmap(25, 21, RGB(255, 255, 255)));
  Surface target(40, 30, RGB(0, 0, 255));
  dialog.DrawBlended(target.dc(), background.get(), overlay.get(), white.get(), 0, 0, 0, 0, 7);
  for (int y : {0, 10, 20}) {
    EXPECT_EQ(target.At(0, y), kOverlay);
    EXPECT_EQ(target.At(6, y), kOverlay);
    EXPECT_EQ(target.At(7, y), RGB(0, 0, 255));
  }
}

// Tests that a missing bitmap draws nothing.
TEST(DialogTest, DrawBlendedWithoutMaskDrawsNothing) {
  Dialog dialog(nullptr, GetModuleHandleW(nullptr), false);
  Library::ScopedBitmap background(SolidBitmap(40, 30, kBackground));
  Library::ScopedBitmap overlay(SolidBitmap(25, 21, kOverlay));
  Surface target(40, 30, RGB(0, 0, 255));
  dialog.DrawBlended(target.dc(), background.get(), overlay.get(), nullptr, 0, 0, 0, 0, -1);
  EXPECT_EQ(target.At(0, 0), RGB(0, 0, 255));
}

// Tests the centring rule, including a dialog larger than its reference (negative, rounded down).
TEST(DialogTest, CentredOrigin) {
  struct Case {
    RECT reference;
    int width, height;
    LONG x, y;
  } cases[] = {
      {{0, 0, 1024, 768}, 442, 233, 291, 267},
      {{100, 50, 301, 151}, 100, 40, 150, 80},
      {{100, 100, 200, 200}, 301, 151, -1, 74},
  };
  for (const Case& c : cases) {
    POINT p = Dialog::CenteredOrigin(c.reference, c.width, c.height);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

bool QuitPosted(int* code) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
  *code = static_cast<int>(msg.wParam);
  return true;
}

// Tests that End posts WM_QUIT only for a modeless dialog, and that both keep the result.
TEST(DialogTest, EndPostsQuitOnlyWhenModeless) {
  int code = 0;
  Dialog modal(nullptr, GetModuleHandleW(nullptr), true);
  modal.End(7);
  EXPECT_EQ(modal.result(), 7);
  EXPECT_FALSE(QuitPosted(&code));

  Dialog modeless(nullptr, GetModuleHandleW(nullptr), false);
  modeless.End(3);
  EXPECT_EQ(modeless.result(), 3);
  ASSERT_TRUE(QuitPosted(&code));
  EXPECT_EQ(code, 3);
}

}  // namespace

namespace {

constexpr UINT kEndMessage = WM_APP + 1;

// A dialog on the wizard's template that ends itself when it receives kEndMessage.
class SelfEndingDialog : public Dialog {
 public:
  SelfEndingDialog(bool modal, bool post_on_init)
      : Dialog(nullptr, GetModuleHandleW(nullptr), modal), post_on_init_(post_on_init) {}
  INT_PTR HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == kEndMessage) {
      End(static_cast<int>(wparam));
      return 1;
    }
    return Dialog::HandleMessage(window, message, wparam, lparam);
  }
  void OnInitDialog() override {
    Dialog::OnInitDialog();
    if (post_on_init_) PostMessageW(window(), kEndMessage, 4, 0);
  }

 private:
  bool post_on_init_;
};

// Tests the modal form: the template runs inside DialogBoxParamW and End's result comes back.
TEST(DialogTest, ModalRunReturnsEndResult) {
  SelfEndingDialog dialog(true, true);
  EXPECT_EQ(dialog.RunModal(IDD_WIZARD), 4);
  EXPECT_EQ(dialog.window(), nullptr);  // unbound on WM_DESTROY
}

// Tests the modeless form: Run's own loop dispatches to the window and ends on End's quit.
TEST(DialogTest, ModelessRunEndsOnEnd) {
  SelfEndingDialog dialog(false, false);
  HWND window = dialog.CreateModeless(IDD_WIZARD);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(dialog.window(), window);
  PostMessageW(window, kEndMessage, 5, 0);
  EXPECT_EQ(dialog.Run(), 5);
}

// Tests that Run without a window returns 0 at once.
TEST(DialogTest, RunWithoutWindowReturnsZero) {
  Dialog dialog(nullptr, GetModuleHandleW(nullptr), false);
  EXPECT_EQ(dialog.Run(), 0);
}

}  // namespace
