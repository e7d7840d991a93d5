// Painting of the wizard window and of its owner-drawn buttons and check boxes.
// Everything is drawn into the back buffer (the window-sized memory DC) and then
// copied, so the window never flickers while the bar moves.
#include "app/install_config.h"
#include "library/resources.h"
#include "library/win_handles.h"
#include "wizard/blend.h"
#include "wizard/download_dialog.h"

namespace {

// Draws the skinned window along two paths: Paint composes the whole window for the current page,
// and DrawButton composes one control at a time. Both share the back buffer, and DrawButton uses
// its top left corner as scratch space, so each path must cover the area it needs before copying
// it out. Text goes through DrawTextIn, and bitmap sizes come from BitmapSize. The code only reads
// the wizard's state (page_, percentage_, the texts and InstallConfig), so a change shows once the
// window or control is redrawn.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr int kBarX = WizardLayout::kBarOrigin.x;
constexpr int kBarY = WizardLayout::kBarOrigin.y;

// A null or unreadable bitmap gives 0 by 0, which DrawButton takes as the sign to use the
// control's own size.
SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info = {};
  SIZE size = {0, 0};
  if (bitmap != nullptr && GetObjectW(bitmap, sizeof(info), &info) != 0) {
    size.cx = info.bmWidth;
    size.cy = info.bmHeight;
  }
  return size;
}

}  // namespace

void DownloadDialog::DrawTextIn(HDC dc, const Library::String& text, HFONT font, RECT rect,
                                UINT format) {
  // A null font, as DeleteFonts leaves behind, falls back to the stock font, so text is still
  // drawn.
  Library::ScopedSelect select(
      dc, font != nullptr ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  // A dark shadow one pixel down and right keeps white text legible over the
  // light parts of the skin (the gold bar under the status line).
  RECT shadow = rect;
  // The rectangle is moved but not resized, so both passes wrap at the same words. Black has to be
  // drawn first, or it would cover the white letters.
  OffsetRect(&shadow, 1, 1);
  SetTextColor(dc, kBlack);
  DrawTextW(dc, text.Text(), -1, &shadow, format);
  SetTextColor(dc, kWhite);
  DrawTextW(dc, text.Text(), -1, &rect, format);
}

void DownloadDialog::Paint() {
  PAINTSTRUCT ps;
  HDC window_dc = BeginPaint(window(), &ps);
  // Without a DC there is nothing to draw on, and EndPaint must not follow a BeginPaint that
  // failed.
  if (window_dc == nullptr) return;
  HDC dc = back_buffer() != nullptr ? back_buffer() : window_dc;
  HBITMAP background = Bitmap(IDB_BACKGROUND);

  // The background goes first: it covers what the last paint or DrawButton left in the back
  // buffer, and everything after it is laid on top.
  const SIZE size = BitmapSize(background);
  DrawBitmap(dc, 0, 0, size.cx, size.cy, background, 0, 0);
  DrawBlended(dc, background, Bitmap(IDB_LOGO), Bitmap(IDB_LOGO_MASK), 0, 0, 0, 0, -1);

  if (page_ != kPageFirst) {
    DrawTextIn(dc, welcome_text_, normal_font_.get(), WizardLayout::kWelcomeRect,
               DT_CENTER | DT_WORDBREAK | DT_NOCLIP);
  }
  const POINT& panel = WizardLayout::kPanelOrigin;
  const SIZE& panel_size = WizardLayout::kPanelSize;
  if (page_ == kPageFirst) {
    const POINT& picture = WizardLayout::kPictureOrigin;
    // The frame is drawn before the picture, which would otherwise be hidden wherever the two
    // overlap.
    DrawBitmap(dc, panel.x, panel.y, panel_size.cx, panel_size.cy, Bitmap(IDB_PANEL_FRAME), 0, 0);
    DrawBitmap(dc, picture.x, picture.y, WizardLayout::kPictureSize.cx,
               WizardLayout::kPictureSize.cy, Bitmap(IDB_PANEL_PICTURE), 0, 0);
  }
  if (page_ == kPageFirst || page_ == kPageDownload) {
    Library::String percent;
    percent.Format(L"%d%%", percentage_);
    DrawTextIn(dc, percent, normal_font_.get(), WizardLayout::kPercentTextRect,
               DT_CENTER | DT_WORDBREAK | DT_NOCLIP);

    // The filled part consists of a left end, a middle and a right end, each skipped while its
    // width is 0. The ends are given the same coordinates for background and target, because the
    // background lies at 0, 0 of the window.
    const Skin::BarGeometry bar = Skin::ProgressBarGeometry(percentage_);
    if (bar.width > 0) {
      DrawBlended(dc, background, Bitmap(IDB_PROGRESS_LEFT), Bitmap(IDB_PROGRESS_LEFT_MASK), kBarX,
                  kBarY, kBarX, kBarY, bar.left_width);
    }
    if (bar.middle_width > 0 && Bitmap(IDB_PROGRESS_MIDDLE) != nullptr) {
      // A single pixel column of the bitmap is stretched to the middle's width, so one bitmap
      // serves every length of the bar.
      Library::ScopedSelect select(bitmap_dc(), Bitmap(IDB_PROGRESS_MIDDLE));
      StretchBlt(dc, kBarX + Skin::kBarEndWidth, kBarY, bar.middle_width, WizardLayout::kBarHeight,
                 bitmap_dc(), 0, 0, 1, WizardLayout::kBarHeight, SRCCOPY);
    }
    if (bar.right_width > 0) {
      // With no middle the right end starts directly after the space of the left end; a middle of
      // 50 pixels moves it 50 pixels to the right.
      const int x = kBarX + Skin::kBarEndWidth + bar.middle_width;
      DrawBlended(dc, background, Bitmap(IDB_PROGRESS_RIGHT), Bitmap(IDB_PROGRESS_RIGHT_MASK), x,
                  kBarY, x, kBarY, bar.right_width);
    }

    // Centred both ways while still wrapping: measure, then place.
    RECT status = WizardLayout::kStatusRect;
    RECT measured = status;
    {
      // Measuring needs the font that draws the text later, or the height would not match.
      // DT_CALCRECT only adjusts the rectangle and draws nothing.
      Library::ScopedSelect select(dc, normal_font_.get());
      DrawTextW(dc, status_text_.Text(), -1, &measured, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
    }
    const int height = measured.bottom - measured.top;
    // Half of the spare height goes above the text: 26 pixels of text in a 40 pixel area start 7
    // pixels down. Text taller than the area gives a negative shift and overflows at both ends,
    // which DT_NOCLIP lets show.
    status.top += ((status.bottom - status.top) - height) >> 1;
    status.bottom = status.top + height;
    DrawTextIn(dc, status_text_, normal_font_.get(), status, DT_CENTER | DT_WORDBREAK | DT_NOCLIP);
  }
  if (page_ == kPageDownload) {
    DrawBitmap(dc, panel.x, panel.y, panel_size.cx, panel_size.cy, Bitmap(IDB_PANEL_FRAME), 0, 0);
    // tip_index_ must stay within 0 to IDS_TIP_COUNT - 1, since it indexes the array directly.
    const Library::String& tip = tips_[tip_index_];
    // Wrapping 16 pixels short of the panel leaves a margin of at least 8 pixels on each side once
    // the text is centred, unless a single word is wider than that.
    RECT frame = {0, 0, panel_size.cx - 16, panel_size.cy};
    RECT measured = frame;
    {
      Library::ScopedSelect select(dc, bold_font_.get());
      DrawTextW(dc, tip.Text(), -1, &measured, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
    }
    const int width = measured.right - measured.left;
    const int height = measured.bottom - measured.top;
    // The measured rectangle starts from 0, 0, so the shift is half of the spare room plus the
    // panel's origin: text 200 wide in a panel 300 wide moves right by 50 and panel.x.
    OffsetRect(&measured, ((panel_size.cx - width) >> 1) + panel.x,
               ((panel_size.cy - height) >> 1) + panel.y);
    DrawTextIn(dc, tip, bold_font_.get(), measured, DT_CENTER | DT_WORDBREAK);
  }

  if (dc != window_dc) {
    // Only the invalid part is copied, so a moving bar does not touch the rest of the window,
    // although the whole picture was rebuilt.
    const RECT& r = ps.rcPaint;
    BitBlt(window_dc, r.left, r.top, r.right - r.left, r.bottom - r.top, dc, r.left, r.top,
           SRCCOPY);
  }
  EndPaint(window(), &ps);
}

void DownloadDialog::DrawButton(const DRAWITEMSTRUCT* item) {
  if (item == nullptr) return;
  const int id = static_cast<int>(item->CtlID);
  const bool check_box =
      id == IDC_DESKTOP_SHORTCUT || id == IDC_START_MENU_SHORTCUT || id == IDC_STARTUP_SHORTCUT;
  const bool selected = (item->itemState & ODS_SELECTED) != 0;
  const bool focused = (item->itemState & ODS_FOCUS) != 0;
  // A pressed control shifts its image down and right, by 1 pixel for a check box and 2 for a
  // button. The areas filled and copied below grow by the same amount.
  const int offset = selected ? (check_box ? 1 : 2) : 0;
  HDC dc = back_buffer() != nullptr ? back_buffer() : item->hDC;

  Library::String caption;
  Library::GetWindowString(item->hwndItem, caption, 81);

  // The disabled look is the starting point; the switch below replaces it for an enabled button.
  HBITMAP image = Bitmap(IDB_LARGE_DISABLED);
  HBITMAP mask = Bitmap(IDB_LARGE_MASK);
  HBITMAP backdrop = Bitmap(IDB_BACKGROUND);
  if (id == IDC_BROWSE) {
    image = Bitmap(IDB_BROWSE_DISABLED);
    mask = Bitmap(IDB_SMALL_MASK);
  } else if (id == IDC_TIP) {
    image = nullptr;
  } else if (check_box) {
    // The tick follows InstallConfig, not the control, because an owner-drawn button keeps no
    // check state. The setting must therefore be changed before the box is redrawn.
    const bool checked = id == IDC_DESKTOP_SHORTCUT      ? InstallConfig.CreateDesktopShortcut
                         : id == IDC_START_MENU_SHORTCUT ? InstallConfig.CreateStartMenuShortcut
                                                         : InstallConfig.StartupShortcut;
    image = checked ? Bitmap(IDB_CHECK_MARK) : nullptr;
    mask = Bitmap(IDB_CHECK_MARK_MASK);
    backdrop = Bitmap(IDB_CHECK_SQUARE);
  }
  if (IsWindowEnabled(item->hwndItem) && !check_box && id != IDC_TIP) {
    // Keyboard focus shows the pressed image as well, but without the shift, which depends on
    // ODS_SELECTED alone.
    const bool lit = selected || focused;
    switch (id) {
      case IDC_BACK:
        image = Bitmap(lit ? IDB_BACK_PRESSED : IDB_BACK_NORMAL);
        break;
      case IDC_FORWARD:
        image = Bitmap(lit ? IDB_FORWARD_PRESSED : IDB_FORWARD_NORMAL);
        break;
      case IDC_CANCEL:
        image = Bitmap(lit ? IDB_CANCEL_PRESSED : IDB_CANCEL_NORMAL);
        break;
      case IDC_BROWSE:
        image = Bitmap(lit ? IDB_BROWSE_PRESSED : IDB_BROWSE_NORMAL);
        break;
      default:
        break;
    }
  }

  const RECT& item_rect = item->rcItem;
  // The whole item is blackened first, because the later steps cover only the box and the label
  // and would leave the gap between them unpainted.
  if (check_box) FillRect(item->hDC, &item_rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // An unchecked box has no image, so the tick's size is used in both states and the copied area
  // stays the same. The tip has no image either and takes the size of its control.
  SIZE image_size = BitmapSize(check_box ? Bitmap(IDB_CHECK_MARK) : image);
  if (image_size.cx == 0) {
    image_size.cx = item_rect.right - item_rect.left;
    image_size.cy = item_rect.bottom - item_rect.top;
  }
  int source_x = 0;
  int source_y = 0;
  if (check_box) {
    RECT black = {0, 0, image_size.cx + offset, image_size.cy + offset};
    FillRect(dc, &black, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const SIZE square = BitmapSize(backdrop);
    DrawBitmap(dc, 0, 0, square.cx, square.cy, backdrop, 0, 0);
  } else {
    // The part of the window background under the control.
    POINT origin = {0, 0};
    // The control's corner in window coordinates is also its place in the background bitmap: a
    // control at 300, 400 takes its backdrop from 300, 400.
    MapWindowPoints(item->hwndItem, window(), &origin, 1);
    source_x = origin.x;
    source_y = origin.y;
    DrawBitmap(dc, 0, 0, image_size.cx + offset, image_size.cy + offset, backdrop, source_x,
               source_y);
  }
  if (image != nullptr) {
    DrawBlended(dc, backdrop, image, mask, source_x, source_y, offset, offset, -1);
  }

  if (!check_box) {
    RECT text = {offset, offset, image_size.cx + offset, image_size.cy + offset};
    // DT_VCENTER works only together with DT_SINGLELINE, so the wrapped tip starts at the top
    // instead.
    const UINT format =
        id == IDC_TIP ? DT_CENTER | DT_WORDBREAK : DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    DrawTextIn(dc, caption, bold_font_.get(), text, format | DT_NOCLIP);
  }
  if (dc != item->hDC) {
    BitBlt(item->hDC, 0, 0, image_size.cx + offset, image_size.cy + offset, dc, 0, 0, SRCCOPY);
  }
  if (check_box) {
    const SIZE square = BitmapSize(Bitmap(IDB_CHECK_SQUARE));
    // The label goes straight to the control, after the copy, and ignores the pressed shift. With
    // a square 20 pixels wide it starts at 30.
    RECT label = {square.cx + 10, 0, item_rect.right, item_rect.bottom};
    FillRect(item->hDC, &label, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    DrawTextIn(item->hDC, caption, bold_font_.get(), label, DT_WORDBREAK);
  }
}
