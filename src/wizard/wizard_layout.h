// The wizard window's fixed geometry (pixels of the 442 x 233 skin), its skin
// bitmaps and its timers: each defined once, used by the pages, the painting and
// the tests.
#pragma once

#include <windows.h>

#include "resource_ids.h"

namespace WizardLayout {

constexpr int kWidth = 442;
constexpr int kHeight = 233;
// The status line over the bar, and the areas repainted when bar or percentage move.
constexpr RECT kStatusRect = {5, 210, 388, 225};
constexpr RECT kBarRect = {5, 210, 387, 230};
constexpr RECT kPercentRect = {400, 211, 435, 230};
// Where the percentage and the welcome text are drawn.
constexpr RECT kPercentTextRect = {400, 211, 435, 225};
constexpr RECT kWelcomeRect = {7, 155, 158, 210};
// The panel: its frame at the top right, the first page's picture inside it.
constexpr POINT kPanelOrigin = {158, 6};
constexpr SIZE kPanelSize = {278, 158};
constexpr POINT kPictureOrigin = {159, 7};
constexpr SIZE kPictureSize = {276, 156};
// The area of the tip, repainted when the download page opens.
constexpr RECT kTipPanelRect = {158, 6, 438, 193};
// The progress bar's left end; its height.
constexpr POINT kBarOrigin = {5, 210};
constexpr int kBarHeight = 19;

}  // namespace WizardLayout

// The wizard window's timers.
enum WizardTimer : UINT_PTR {
  kTipTimer = 0,    // the next tip, every kTipPeriodMs
  kRetryTimer = 1,  // DownloadDriver::Tick, every kRetryPeriodMs while a retry is armed
};
constexpr UINT kTipPeriodMs = 30000;
constexpr UINT kRetryPeriodMs = 1000;

// The skin bitmaps, in the order they are loaded.
constexpr int kSkinBitmapIds[] = {IDB_BACKGROUND,          IDB_LOGO,
                                  IDB_LOGO_MASK,           IDB_BACK_NORMAL,
                                  IDB_BACK_PRESSED,        IDB_FORWARD_NORMAL,
                                  IDB_FORWARD_PRESSED,     IDB_CANCEL_NORMAL,
                                  IDB_CANCEL_PRESSED,      IDB_LARGE_DISABLED,
                                  IDB_LARGE_MASK,          IDB_BROWSE_NORMAL,
                                  IDB_BROWSE_PRESSED,      IDB_BROWSE_DISABLED,
                                  IDB_SMALL_MASK,          IDB_CHECK_SQUARE,
                                  IDB_CHECK_MARK,          IDB_CHECK_MARK_MASK,
                                  IDB_PROGRESS_LEFT,       IDB_PROGRESS_LEFT_MASK,
                                  IDB_PROGRESS_MIDDLE,     IDB_PROGRESS_RIGHT,
                                  IDB_PROGRESS_RIGHT_MASK, IDB_PANEL_FRAME,
                                  IDB_PANEL_PICTURE};
constexpr int kSkinBitmapCount = sizeof(kSkinBitmapIds) / sizeof(kSkinBitmapIds[0]);
