// DownloadDialog: the install wizard's window.
//
// One skinned dialog (template IDD_WIZARD) whose controls form four pages, all
// drawn from the skin bitmaps:
//   page 0 first page (fetches the language fonts) -> 2 licence -> 3 options
//   -> 4 download; Back goes 3 -> 2 and ends the wizard on page 0.
// The window only shows the download driver (download_driver.h), which it owns:
// it implements the driver's DownloadView (status line, bar, forward button,
// pages, retry timer), hands it the buttons and the workers' messages, and never
// decides a transition itself.
//
// Results of Run: 0 installed, 1 cancelled before the download page, 2
// cancelled on the download page (files kept for a resume), -1 no dialog.
//
// Threading: everything runs on the user-interface thread. The object must
// outlive its window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "library/string.h"
#include "library/win_handles.h"
#include "resource_ids.h"
#include "wizard/dialog.h"
#include "wizard/download_driver.h"
#include "wizard/wizard_layout.h"

class DownloadDialog : public Dialog, public DownloadView {
 public:
  // `resume`: open on the download page (an unfinished installation).
  DownloadDialog(HWND parent, HINSTANCE instance, bool resume);
  ~DownloadDialog() override;

  // Runs the wizard modally; returns 0, 1, 2 or -1 (see above).
  int Run() override;
  INT_PTR HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnInitDialog() override;
  void OnDestroy() override;

  // DownloadView.
  void ShowStatus(StatusCode code) override;
  void ShowProgress(int percent) override;
  void ShowForward(ForwardCaption caption, bool enabled) override;
  void ShowPage(int page) override;
  int CurrentPage() const override { return page_; }
  void EndWizard(int result) override { End(result); }
  void RunRetryTimer(bool run) override;
  void UseFontFace(const Library::String& face) override;
  std::unique_ptr<WorkerReport> MakeWorkerReport(uint32_t job) override;

  // (Re)creates the three fonts with InstallConfig.FontFace.
  void CreateFonts();

  // Called once when a run that did not resume comes to the download page
  // (the player's choices are made), before its first step starts; the program
  // entry records the installation as unfinished there, so that a run that
  // ends without its wizard ending (the process killed, the machine down)
  // resumes on the download page. Unset: nothing.
  void set_on_download_page(std::function<void()> on_download_page) {
    on_download_page_ = std::move(on_download_page);
  }

  DownloadDriver& driver() { return *driver_; }
  // Read by the painting code and by tests.
  int page() const { return page_; }
  int percentage() const { return percentage_; }
  const Library::String& status_text() const { return status_text_; }

  // Creates the window without running a loop, so that a test can drive it by
  // its messages. Returns the window or null.
  HWND CreateForTesting();

 private:
  // Pages and painting (download_dialog.cpp, download_dialog_paint.cpp).
  void LoadLocatorTables();
  void ApplyPixelLayout();
  void BrowseForFolder();
  void OnCommand(int id);
  void Paint();
  void DrawButton(const DRAWITEMSTRUCT* item);
  void DrawTextIn(HDC dc, const Library::String& text, HFONT font, RECT rect, UINT format);
  void DeleteFonts();
  Library::String LoadText(int id, int units = 1024) const;
  void SetControlText(int id, const Library::String& text);
  HBITMAP Bitmap(int id) const;

  Library::String welcome_text_;
  Library::String status_text_;
  Library::String licence_text_;
  int page_ = kPageFirst;
  int percentage_ = 0;
  Library::String tips_[IDS_TIP_COUNT];
  int tip_index_ = 0;
  Library::ScopedBitmap bitmaps_[kSkinBitmapCount];
  Library::ScopedFont small_font_;
  Library::ScopedFont normal_font_;
  Library::ScopedFont bold_font_;
  bool resume_;
  std::function<void()> on_download_page_;
  std::unique_ptr<DownloadDriver> driver_;
};
