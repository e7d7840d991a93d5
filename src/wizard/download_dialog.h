// DownloadDialog: the install wizard and its download driver.
//
// One skinned dialog (template 149) whose controls form four pages, all drawn
// from the skin bitmaps:
//   page 0 first page (fetches the language fonts) -> 2 licence -> 3 options
//   -> 4 download; Back goes 3 -> 2 and ends the wizard on page 0.
// Behind the pages runs the driver: the state machine of download_state.h, its
// retry policy (three counters of eight retries, a 15-second countdown after a
// failure report or one tick for retry-now failures), progress and status line,
// and the messages of worker_messages.h.
//
// Results of Run: 0 installed, 1 cancelled before the download page, 2
// cancelled on the download page (files kept for a resume), -1 no dialog.
//
// Threading: everything runs on the user-interface thread. Connections call the
// DownloadOwner members from their socket events on that thread; workers post or
// send window messages. The object must outlive its window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "library/string.h"
#include "net/download_owner.h"
#include "wizard/dialog.h"
#include "wizard/download_objects.h"
#include "wizard/download_state.h"
#include "wizard/package_queue.h"

class DownloadDialog : public Dialog, public DownloadOwner {
 public:
  // Skin bitmaps by resource id, in the order they are loaded.
  static constexpr int kBitmapIds[] = {105, 108, 135, 136, 137, 138, 139, 146, 147,
                                       145, 144, 142, 143, 141, 140, 154, 152, 151,
                                       157, 158, 159, 161, 156, 162, 163};
  static constexpr int kBitmapCount = 25;
  static constexpr int kTemplateId = 149;
  static constexpr int kRetrySeconds = 15;
  static constexpr int kMaxRetries = 8;

  // `resume`: open on the download page (an unfinished installation).
  DownloadDialog(HWND parent, HINSTANCE instance, bool resume);
  ~DownloadDialog() override;

  // Runs the wizard modally; returns 0, 1, 2 or -1 (see above).
  int Run() override;
  INT_PTR HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnInitDialog() override;
  void OnDestroy() override;

  // DownloadOwner.
  void ContinueDownload() override;
  void ReportFailure(int message_id, bool retry_now) override;
  void FailDownload(int message_id) override;
  void AddProgress(uint32_t bytes) override;

  void ReportServerError(int code);
  void ShowPage(int page);
  void StartLocate();
  void StartExtraction();
  void RetryNow();
  void TogglePause();
  void SetStatus(int message_id);
  void SetProgress(int percent, bool force);

  // Fonts of the install folder's "fonts" folder; true when every font was
  // taken (or removed) and the folder listing ended normally.
  bool AddFonts();
  bool RemoveFonts();
  void CreateFonts();

  // InstallPath \ "_patch" \ "package_list.ini".
  Library::String PackageListPath() const;
  // The content-network address, prepared once per run (PrepareCdnAddress).
  Library::String CdnBaseUrl();
  bool UseCdn() { return !CdnBaseUrl().IsEmpty(); }

  // Read by the painting code and by tests.
  int state() const { return state_; }
  int page() const { return page_; }
  int percentage() const { return percentage_; }
  int retry_countdown() const { return retry_countdown_; }
  bool paused() const { return paused_; }
  const Library::String& status_text() const { return status_text_; }
  const PackageQueue& queue() const { return queue_; }
  const Library::String& cdn_address() const { return cdn_address_; }
  uint32_t expected_bytes() const { return expected_bytes_; }
  uint32_t done_bytes() const { return done_bytes_; }

  // Creates the window without running a loop, so that a test can drive it by
  // its messages. Returns the window or null.
  HWND CreateForTesting();

 private:
  enum Bitmap {
    kBackground,
    kLogo,
    kLogoMask,
    kBackNormal,
    kBackPressed,
    kForwardNormal,
    kForwardPressed,
    kCancelNormal,
    kCancelPressed,
    kLargeDisabled,
    kLargeMask,
    kBrowseNormal,
    kBrowsePressed,
    kBrowseDisabled,
    kSmallMask,
    kCheckBox,
    kCheckMark,
    kCheckMask,
    kBarLeft,
    kBarLeftMask,
    kBarMiddle,
    kBarRight,
    kBarRightMask,
    kPanelFrame,
    kPanelPicture
  };

  // Driver steps (download_driver.cpp).
  void StartCdnInfo();
  void StartFontPackageInfo();
  void StartFontPackages();
  void StartPackageList();
  void StartPackageInfo();
  void StartPackages();
  bool StartNextContentTransfer();
  int EntryStatus(int usual) const;
  void CloseConnections(bool locator, bool cdn, bool package_list);
  void DropDeltaSession();
  void DropContentDownloader();
  void ApplyStagedFiles();
  bool InstallPackages();
  bool InstallFontPackage();
  bool RegisterCdPackages();
  void SendReport();
  void OnTimerRetry();
  void OnProgressMessage(uint32_t delta, uint32_t total);
  bool HandleWorkerMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void EnableForward(bool enable);
  void SetForwardText(int string_id);

  // Pages and painting (download_dialog.cpp, download_dialog_paint.cpp).
  void LoadLocatorTables();
  void ApplyPixelLayout();
  void BrowseForFolder();
  void OnCommand(int id);
  void Paint();
  void DrawButton(const DRAWITEMSTRUCT* item);
  void DrawTextIn(HDC dc, const Library::String& text, HFONT font, RECT rect, UINT format);
  void InvalidateStatus();
  bool ForEachFont(bool add);
  void DeleteFonts();
  Library::String LoadText(int id, int units = 1024) const;
  void SetControlText(int id, const Library::String& text);

  // User-interface members.
  Library::String welcome_text_;
  Library::String status_text_;
  Library::String licence_text_;
  int page_ = 0;
  int percentage_ = 0;
  Library::String tips_[4];
  int tip_index_ = 0;
  HBITMAP bitmaps_[kBitmapCount] = {};
  HFONT small_font_ = nullptr;
  HFONT normal_font_ = nullptr;
  HFONT bold_font_ = nullptr;

  // Driver members.
  int state_ = kStateIdle;
  uint32_t locator_addresses_[4] = {};
  int locator_ports_[4] = {};
  uint32_t server_addresses_[4] = {};
  int server_ports_[4] = {};
  std::unique_ptr<LocatorLink> locator_;
  std::unique_ptr<LocatorLink> cdn_locator_;
  Library::String cdn_address_;
  bool cdn_address_prepared_ = false;
  std::unique_ptr<PackageListLink> package_list_;
  std::unique_ptr<DeltaLink> delta_;
  std::unique_ptr<ContentLink> content_;
  std::unique_ptr<ExtractorLink> extractor_;
  PackageQueue queue_;
  uint32_t expected_bytes_ = 0;
  uint32_t done_bytes_ = 0;
  bool paused_ = false;
  int retry_countdown_ = 0;
  int locate_retries_ = 0;
  int package_info_retries_ = 0;
  int package_retries_ = 0;
  bool resume_;
};
