// The wizard window's side of the download driver (DownloadView) and its fonts.
#include "app/install_config.h"
#include "library/path.h"
#include "library/resources.h"
#include "library/worker_messages.h"
#include "wizard/download_dialog.h"
#include "wizard/status_texts.h"

namespace {

// Turns the driver's requests into changes of the window and keeps the fonts that Paint and
// DrawButton use. Status and progress are stored first and then only invalidate their areas, so
// Paint does the drawing from the stored values. The requests that touch controls or the timer do
// nothing until the window exists. A new font face goes through InstallConfig, from which
// CreateFonts rebuilds the whole set.
int ForwardTextId(ForwardCaption caption) {
  switch (caption) {
    case ForwardCaption::kResume:
      return IDS_RESUME;
    case ForwardCaption::kRetryNow:
      return IDS_RETRY_NOW;
    case ForwardCaption::kPause:
    default:
      return IDS_PAUSE;
  }
}

}  // namespace

// ---- DownloadView ---------------------------------------------------------------

void DownloadDialog::ShowStatus(StatusCode code) {
  // The text is stored before the window check, so a status set early appears at the first paint.
  status_text_ = code == StatusCode::kNone ? Library::String() : LoadText(StatusTextId(code));
  if (window() == nullptr) return;
  SetControlText(IDC_STATUS, status_text_);
  // No erase is requested, because Paint lays the background down again and erasing first would
  // flicker.
  InvalidateRect(window(), &WizardLayout::kStatusRect, FALSE);
}

void DownloadDialog::ShowProgress(int percent) {
  percentage_ = percent;
  if (window() == nullptr) return;
  InvalidateRect(window(), &WizardLayout::kBarRect, FALSE);
  InvalidateRect(window(), &WizardLayout::kPercentRect, FALSE);
  // WM_PAINT otherwise waits until the message queue is empty, so a stream of worker messages
  // could hold the bar back; this paints at once.
  UpdateWindow(window());
}

void DownloadDialog::ShowForward(ForwardCaption caption, bool enabled) {
  if (window() == nullptr) return;
  SetControlText(IDC_FORWARD, LoadText(ForwardTextId(caption)));
  EnableWindow(GetDlgItem(window(), IDC_FORWARD), enabled);
}

void DownloadDialog::RunRetryTimer(bool run) {
  if (window() == nullptr) return;
  if (run) {
    // Starting a timer that already runs replaces it and begins a new period, so ticks never
    // double. Without a callback the ticks arrive as WM_TIMER messages.
    SetTimer(window(), kRetryTimer, kRetryPeriodMs, nullptr);
  } else {
    KillTimer(window(), kRetryTimer);
  }
}

void DownloadDialog::UseFontFace(const Library::String& face) {
  // The face must be stored first, since CreateFonts reads it from there.
  InstallConfig.FontFace = face;
  CreateFonts();
}

std::unique_ptr<WorkerReport> DownloadDialog::MakeWorkerReport(uint32_t job) {
  // The job number travels with the reporter, which lets OnWorkerMessage ignore reports of a job
  // that has been replaced.
  return std::make_unique<WindowWorkerReport>(window(), job);
}

// ---- Fonts ------------------------------------------------------------------------

void DownloadDialog::CreateFonts() {
  DeleteFonts();
  LOGFONTW font = {};
  font.lfCharSet = LanguageCharset(InstallConfig.LanguageCode);
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = PROOF_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_ROMAN;
  // The copy is cut to LF_FACESIZE units including the terminator, so a longer face name is
  // truncated rather than overrunning the field.
  lstrcpynW(font.lfFaceName, InstallConfig.FontFace.Text(), LF_FACESIZE);
  // The 96 is fixed, not the screen's resolution: the skin is laid out in pixels.
  auto make = [&](int points, int weight) {
    // A negative height asks for the character height without internal leading. 10 points give -13
    // and 8 points give -11, as MulDiv rounds to the nearest whole number.
    font.lfHeight = -MulDiv(points, 96, 72);
    font.lfWeight = weight;
    return CreateFontIndirectW(&font);
  };
  small_font_.reset(make(8, FW_NORMAL));
  normal_font_.reset(make(10, FW_NORMAL));
  bold_font_.reset(make(10, FW_BOLD));
  // These controls still hold the handle that DeleteFonts destroyed and must be given the new one.
  // WM_SETFONT passes no ownership, so small_font_ has to live as long as they use it.
  for (int id : {IDC_LICENCE, IDC_OPTIONS_BACKDROP, IDC_TIP, IDC_FOLDER}) {
    SendDlgItemMessageW(window(), id, WM_SETFONT, reinterpret_cast<WPARAM>(small_font_.get()),
                        FALSE);
  }
}

void DownloadDialog::DeleteFonts() {
  for (Library::ScopedFont* font : {&small_font_, &normal_font_, &bold_font_}) font->reset();
}
