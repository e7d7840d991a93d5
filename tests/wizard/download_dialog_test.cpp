// The driver, driven through the real wizard window (template IDD_WIZARD and the string
// table of the test's own resources) with fake download objects. The test plays
// the connections' part by calling the owner calls, and the workers' part by
// posting their messages; timer ticks are sent by hand, so nothing waits for time.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/install_config.h"
#include "fake_download_objects.h"
#include "library/worker_messages.h"
#include "resource_ids.h"
#include "wizard/download_dialog.h"
#include "wizard/folder_browser.h"
#include "wizard/font_resources.h"
#include "wizard/wizard_layout.h"

namespace {

constexpr int kForward = IDC_FORWARD;
constexpr int kCancel = IDC_CANCEL;
constexpr int kBack = IDC_BACK;
constexpr int kCannotConnect = ToInt(StatusCode::kCannotConnect);
constexpr int kTimedOut = ToInt(StatusCode::kConnectTimedOut);
constexpr int kOpen = -99;  // the wizard has not ended

const char kPackageList[] =
    "[manifest]\r\npackage_count=4\r\n"
    "[package1]\r\npackage_name=Lobby\r\ntotal_size=100\r\n"
    "[package2]\r\npackage_name=Quorvellfetch\r\ntotal_size=7\r\nrequire=Lobby(1),Cashier(2)\r\n"
    "[package3]\r\npackage_name=Cashier\r\ntotal_size=250\r\n"
    "[package4]\r\npackage_name=Fonts - Latin\r\ntotal_size=9\r\n";

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInstallConfigForTesting();
    InstallConfig.Instance = GetModuleHandleW(nullptr);
    InstallConfig.DisplayName = L"Royal";
    InstallConfig.FolderName = L"Royal Casino";
    InstallConfig.LanguageCode = L"EN";
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"wizard_driver_" + std::to_wstring(GetCurrentProcessId()) +
              L"_" + std::to_wstring(counter_++);
    InstallConfig.InstallPath = folder_.c_str();
  }

  void TearDown() override {
    dialog_.reset();
    DeleteTreeForTest(folder_);
  }

  static void DeleteTreeForTest(const std::wstring& path) {
    std::wstring from = path + L'\0';
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationW(&op);
  }

  void Open(bool resume) {
    dialog_ = std::make_unique<DownloadDialog>(nullptr, GetModuleHandleW(nullptr), resume);
    window_ = dialog_->CreateForTesting();
    ASSERT_NE(window_, nullptr) << "CreateDialogParamW failed: " << GetLastError();
  }

  void WritePackageList() {
    std::wstring patch = folder_ + L"\\_patch";
    CreateDirectoryW(folder_.c_str(), nullptr);
    CreateDirectoryW(patch.c_str(), nullptr);
    FILE* f = _wfopen((patch + L"\\package_list.ini").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(kPackageList, 1, sizeof(kPackageList) - 1, f);
    std::fclose(f);
  }

  // Handles the worker messages waiting in the queue (and nothing else, so a
  // real timer tick never interferes).
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, window_, WorkerMessage::AddProgress, WorkerMessage::ServerError,
                        PM_REMOVE)) {
      DispatchMessageW(&msg);
    }
  }
  // Posts a worker message of the driver's current job (or of `job`).
  void Post(UINT message, uint32_t value = 0, LPARAM lparam = 0) {
    PostAs(dialog_->driver().current_job(), message, value, lparam);
  }
  void PostAs(uint32_t job, UINT message, uint32_t value = 0, LPARAM lparam = 0) {
    PostMessageW(window_, message, WorkerMessage::Pack(job, value), lparam);
    Pump();
  }
  void Click(int id) {
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, id)));
  }
  void Tick() { SendMessageW(window_, WM_TIMER, kRetryTimer, 0); }
  std::wstring Status() const { return dialog_->status_text().Text(); }
  std::wstring ForwardText() const {
    wchar_t text[64] = {};
    GetDlgItemTextW(window_, kForward, text, 64);
    return text;
  }
  int Result() const {
    return window_ != nullptr && dialog_->result() != -1 ? dialog_->result() : kOpen;
  }

  FakeDownloadObjects objects_;
  ScopedDownloadObjectsForTesting use_fakes_{&objects_};
  std::unique_ptr<DownloadDialog> dialog_;
  HWND window_ = nullptr;
  std::wstring folder_;
  static inline int counter_ = 0;
};

// The control's own visibility (the test's dialog window itself stays hidden).
bool Shown(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

enum Action { kStart, kContinue, kCdnReply, kStepDone, kClickForward };

struct Step {
  Action action;
  int state;              // state afterwards
  int page;               // page afterwards
  const char* last_log;   // the driver's last call to the objects, or null
  const wchar_t* status;  // status line afterwards, or null
  int result = kOpen;     // wizard result afterwards
};

struct DriverRun {
  const char* name;
  bool resume;
  bool package_list_file;
  std::vector<Step> steps;
};

// Tests the runs the transitions produce: fresh on both roads and resumed.
TEST_F(DriverTest, RunsFromStartToEnd) {
  const wchar_t* kResuming = L"Resuming previous installation...";
  const DriverRun runs[] = {
      {"fresh, delta road",
       false,
       false,
       {
           {kStart, 1, 0, "server-locator:locate", L"Locating casino server..."},
           {kContinue, 9, 0, "cdn-locator:locate", L"Locating casino server..."},
           {kContinue, 2, 0, "delta:start", L"Connecting to server..."},
           {kContinue, 3, 0, "delta:start", L"Downloading files..."},
           {kContinue, 3, 2, "save:1", nullptr},
           {kClickForward, 3, 3, nullptr, nullptr},
           {kClickForward, 1, 4, "server-locator:locate", L"Locating casino server..."},
           {kContinue, 9, 4, "cdn-locator:locate", nullptr},
           {kContinue, 4, 4, "package-list:start", L"Connecting to server..."},
           {kContinue, 5, 4, "delta:start", L"Connecting to server..."},
           {kContinue, 6, 4, "delta:start", L"Downloading files..."},
           {kContinue, 6, 4, "save:1", nullptr, 0},
       }},
      {"fresh, content-network road",
       false,
       true,
       {
           {kStart, 1, 0, "server-locator:locate", nullptr},
           {kContinue, 9, 0, "cdn-locator:locate", nullptr},
           {kCdnReply, 2, 0, "content-list:start", nullptr},
           {kStepDone, 3, 0, "content:Fonts - Latin:start", nullptr},
           {kStepDone, 3, 2, "save:1", nullptr},
           {kClickForward, 3, 3, nullptr, nullptr},
           {kClickForward, 1, 4, "server-locator:locate", nullptr},
           {kContinue, 9, 4, "cdn-locator:locate", nullptr},
           {kContinue, 4, 4, "content-list:start", nullptr},
           {kStepDone, 6, 4, "content:Quorvellfetch:start", L"Downloading files..."},
           {kStepDone, 6, 4, "content:Lobby:start", nullptr},
           {kStepDone, 6, 4, "content:Cashier:start", nullptr},
           {kStepDone, 6, 4, "save:3", nullptr, 0},
       }},
      {"resumed, delta road",
       true,
       false,
       {
           {kStart, 1, 4, "server-locator:locate", kResuming},
           {kContinue, 9, 4, "cdn-locator:locate", kResuming},
           {kContinue, 4, 4, "package-list:start", kResuming},
           {kContinue, 5, 4, "delta:start", kResuming},
           {kContinue, 6, 4, "delta:start", L"Downloading files..."},
           {kContinue, 6, 4, "save:1", nullptr, 0},
       }},
  };
  for (const DriverRun& run : runs) {
    SCOPED_TRACE(run.name);
    TearDown();
    SetUp();
    objects_.Clear();
    if (run.package_list_file) WritePackageList();
    int index = 0;
    for (const Step& step : run.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      switch (step.action) {
        case kStart:
          Open(run.resume);
          break;
        case kContinue:
          dialog_->driver().ContinueDownload();
          break;
        case kCdnReply:
          ASSERT_NE(objects_.cdn_address, nullptr);
          *objects_.cdn_address = L"http://cdn.example/<name>/";
          dialog_->driver().ContinueDownload();
          break;
        case kStepDone:
          Post(WorkerMessage::StepDone);
          break;
        case kClickForward:
          Click(kForward);
          break;
      }
      EXPECT_EQ(dialog_->driver().state(), step.state);
      EXPECT_EQ(dialog_->page(), step.page);
      if (step.last_log != nullptr) {
        ASSERT_FALSE(objects_.log.empty());
        EXPECT_EQ(objects_.log.back(), step.last_log);
      }
      if (step.status != nullptr) {
        EXPECT_EQ(Status(), step.status);
      }
      EXPECT_EQ(Result(), step.result);
    }
    EXPECT_EQ(objects_.reports, 0);
  }
}

// Tests that eight locating failures each arm "Retry Now" and the ninth stops the run.
TEST_F(DriverTest, NinthLocatingFailureStops) {
  Open(false);
  for (int failure = 1; failure <= 8; ++failure) {
    dialog_->driver().ReportFailure(kCannotConnect, true);
    EXPECT_EQ(Status(), L"Unable to establish connection.");
    EXPECT_EQ(ForwardText(), L"Retry Now");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, kForward)));
    Tick();
    EXPECT_EQ(dialog_->driver().state(), kStateLocating);
  }
  EXPECT_EQ(objects_.Count("server-locator:locate"), 9);
  dialog_->driver().ReportFailure(kCannotConnect, true);
  EXPECT_EQ(dialog_->driver().state(), kStateFailed);
  EXPECT_EQ(Status(), L"Could not locate casino server.");
  Tick();
  EXPECT_EQ(objects_.Count("server-locator:locate"), 9);  // no retry
}

// Tests the two kinds of retry: retry-now on the next tick without a report; otherwise a report
// and a 15-tick countdown, the retry coming on the sixteenth tick.
TEST_F(DriverTest, RetryNowAndCountdown) {
  Open(false);
  dialog_->driver().ReportFailure(kTimedOut, true);
  EXPECT_EQ(objects_.reports, 0);
  EXPECT_EQ(dialog_->driver().retry_countdown(), 0);
  Tick();
  EXPECT_EQ(objects_.Count("server-locator:locate"), 2);
  EXPECT_EQ(ForwardText(), L"Pause");

  dialog_->driver().ReportFailure(kTimedOut, false);
  ASSERT_EQ(objects_.reports, 1);
  EXPECT_EQ(objects_.log.back(), "report:Royal:DOWNLOADING_CASINO_INFO");
  EXPECT_EQ(dialog_->driver().retry_countdown(), 15);
  for (int tick = 0; tick < 15; ++tick) Tick();
  EXPECT_EQ(objects_.Count("server-locator:locate"), 2);
  Tick();
  EXPECT_EQ(objects_.Count("server-locator:locate"), 3);

  // "Retry Now" pressed during a countdown retries at once.
  dialog_->driver().ReportFailure(kTimedOut, false);
  Click(kForward);
  EXPECT_EQ(objects_.Count("server-locator:locate"), 4);
  EXPECT_EQ(dialog_->driver().retry_countdown(), 0);
}

// Tests that a failed package-list step sends its report and moves on only on the content
// road when the list on disk may serve; without a list there the queue would be the
// placeholder alone, so the package information step fails and the list is fetched again
// after the countdown. On the package-server road only a reply gives the queue, so it is
// retried. A failed content-network step without an address sends its report and is retried (a
// CDN casino must not go down the package-server road with an empty address).
TEST_F(DriverTest, FailedOptionalStepsMoveOn) {
  struct Case {
    bool resume;
    bool cdn;
    bool list_on_disk;
    int failing_state;
    int next_state;
    const char* report;
    bool retried;
  } cases[] = {
      {false, false, false, 9, 9, "report:Royal:DOWNLOADING_CASINO_CDNINFO", true},
      {true, false, false, 4, 4, "report:Royal:DOWNLOADING_PACKAGE_LIST", true},
      {true, true, true, 4, 6, "report:Royal:DOWNLOADING_PACKAGE_LIST", false},
      {true, true, false, 4, 5, "report:Royal:DOWNLOADING_PACKAGE_LIST", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_state);
    SCOPED_TRACE(c.cdn);
    SCOPED_TRACE(c.list_on_disk);
    TearDown();
    SetUp();
    if (c.list_on_disk) WritePackageList();
    Open(c.resume);
    while (dialog_->driver().state() != c.failing_state) {
      if (c.cdn && dialog_->driver().state() == kStateCdnInfo) {
        *objects_.cdn_address = L"http://cdn.example/";
      }
      dialog_->driver().ContinueDownload();
    }
    objects_.Clear();
    dialog_->driver().ReportFailure(kCannotConnect, false);
    EXPECT_EQ(dialog_->driver().state(), c.next_state);
    ASSERT_FALSE(objects_.log.empty());
    EXPECT_EQ(objects_.log.front(), c.report);
    EXPECT_EQ(dialog_->driver().retry_countdown(), c.retried ? 15 : 0);
    EXPECT_EQ(ForwardText() == L"Retry Now", c.retried);
  }
}

// Tests that Pause cancels a content transfer, that its ServerError 1 and StepDone change
// nothing, and that Resume starts the state again.
TEST_F(DriverTest, PauseCancelsTransferAndResumeRestarts) {
  WritePackageList();
  Open(true);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn.example/";
  dialog_->driver().ContinueDownload();  // 9 -> 4 on the content road
  Post(WorkerMessage::StepDone);         // 4 -> 5 -> 6, first transfer
  Post(WorkerMessage::StepDone);         // second transfer
  ASSERT_EQ(dialog_->driver().state(), kStatePackages);
  ASSERT_EQ(objects_.log.back(), "content:Lobby:start");

  const uint32_t job = dialog_->driver().current_job();
  Click(kForward);
  EXPECT_TRUE(dialog_->driver().paused());
  EXPECT_EQ(objects_.log.back(), "content:Lobby:end");  // cancelled, its worker gone
  EXPECT_EQ(objects_.Count("content:Lobby:cancel"), 1);
  EXPECT_EQ(ForwardText(), L"Resume");
  PostAs(job, WorkerMessage::ServerError, 1);
  PostAs(job, WorkerMessage::StepDone);
  EXPECT_EQ(objects_.log.back(), "content:Lobby:end");
  EXPECT_EQ(dialog_->driver().retry_countdown(), 0);

  Click(kForward);
  EXPECT_FALSE(dialog_->driver().paused());
  EXPECT_EQ(dialog_->driver().state(), kStatePackages);
  EXPECT_EQ(objects_.log.back(), "content:Quorvellfetch:start");  // the state starts again
  EXPECT_EQ(ForwardText(), L"Pause");
}

// Tests Pause on the delta road: the session's reading stops and restarts.
TEST_F(DriverTest, PauseOnDeltaSession) {
  Open(true);
  for (int i = 0; i < 4; ++i) dialog_->driver().ContinueDownload();
  ASSERT_EQ(dialog_->driver().state(), kStatePackages);
  Click(kForward);
  EXPECT_EQ(objects_.log.back(), "delta:pause");
  Click(kForward);
  EXPECT_EQ(objects_.log.back(), "delta:resume");
}

// Tests the Progress message against the transfer's own total (queue of one) and against the
// queue's total (several entries).
TEST_F(DriverTest, ProgressWithOneAndSeveralEntries) {
  WritePackageList();
  Open(false);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn.example";
  dialog_->driver().ContinueDownload();  // 9 -> 2 (content road)
  Post(WorkerMessage::StepDone);         // 2 -> 3, queue of one
  ASSERT_EQ(dialog_->driver().queue().count, 1u);
  Post(WorkerMessage::Progress, 50, 200);
  EXPECT_EQ(dialog_->percentage(), 25);
  Post(WorkerMessage::Progress, 100, 200);
  EXPECT_EQ(dialog_->percentage(), 75);

  TearDown();
  SetUp();
  WritePackageList();
  Open(true);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn.example";
  dialog_->driver().ContinueDownload();
  Post(WorkerMessage::StepDone);
  ASSERT_EQ(dialog_->driver().queue().count, 3u);
  ASSERT_EQ(dialog_->driver().expected_bytes(), 357u);
  Post(WorkerMessage::Progress, 100, 7);
  EXPECT_EQ(dialog_->percentage(), 28);  // 100 * 100 / 357
}

// Tests that the resume text shows only until the first counted failure.
TEST_F(DriverTest, ResumingTextOnlyBeforeFirstFailure) {
  Open(true);
  EXPECT_EQ(Status(), L"Resuming previous installation...");
  dialog_->driver().ReportFailure(kCannotConnect, true);
  Tick();
  EXPECT_EQ(Status(), L"Locating casino server...");
  dialog_->driver().ContinueDownload();
  EXPECT_EQ(Status(), L"Locating casino server...");
}

// Tests the result of Cancel (and of Back on the first page) on each page.
TEST_F(DriverTest, CancelResultByPage) {
  struct Case {
    int page;  // 0, 2, 3 or 4
    int button;
    int result;
  } cases[] = {{0, kCancel, 1}, {2, kCancel, 1}, {3, kCancel, 1},
               {4, kCancel, 2}, {0, kBack, 1},   {4, IDCANCEL, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    TearDown();
    SetUp();
    Open(c.page == 4);
    if (c.page == 2 || c.page == 3) {
      for (int i = 0; i < 4; ++i) dialog_->driver().ContinueDownload();
      ASSERT_EQ(dialog_->page(), 2);
    }
    if (c.page == 3) Click(kForward);
    ASSERT_EQ(dialog_->page(), c.page);
    Click(c.button);
    EXPECT_EQ(Result(), c.result);
  }
}

// Tests the options page: Back returns to the licence, the check boxes flip their settings.
TEST_F(DriverTest, OptionsPageButtons) {
  Open(false);
  for (int i = 0; i < 4; ++i) dialog_->driver().ContinueDownload();
  Click(kForward);
  ASSERT_EQ(dialog_->page(), 3);
  EXPECT_TRUE(Shown(GetDlgItem(window_, IDC_DESKTOP_SHORTCUT)));
  Click(IDC_DESKTOP_SHORTCUT);
  Click(IDC_STARTUP_SHORTCUT);
  EXPECT_FALSE(InstallConfig.CreateDesktopShortcut);
  EXPECT_TRUE(InstallConfig.CreateStartMenuShortcut);
  EXPECT_TRUE(InstallConfig.StartupShortcut);
  Click(kBack);
  EXPECT_EQ(dialog_->page(), 2);
  EXPECT_FALSE(Shown(GetDlgItem(window_, IDC_DESKTOP_SHORTCUT)));
  EXPECT_TRUE(Shown(GetDlgItem(window_, IDC_LICENCE)));
}

// Tests that the options page's backdrop lies under the check boxes and clips them out, so its
// repaint never hides them.
TEST_F(DriverTest, BackdropStaysUnderCheckBoxes) {
  Open(false);
  for (int id : {IDC_LICENCE, IDC_OPTIONS_BACKDROP}) {
    HWND edit = GetDlgItem(window_, id);
    EXPECT_NE(GetWindowLongW(edit, GWL_STYLE) & WS_CLIPSIBLINGS, 0) << id;
    bool below = false;
    for (HWND w = GetDlgItem(window_, IDC_DESKTOP_SHORTCUT); w != nullptr;
         w = GetWindow(w, GW_HWNDNEXT)) {
      if (w == edit) below = true;
    }
    EXPECT_TRUE(below) << id;  // after the check box in the order from the top
  }
}

// Tests the title (string 31 and a blank), the licence paragraphs (ended by the first empty
// string, after its separator) and the tips timer.
TEST_F(DriverTest, TitleLicenceAndTips) {
  Open(false);
  wchar_t text[4096] = {};
  GetWindowTextW(window_, text, 4096);
  EXPECT_STREQ(text, L"Demo Casino Setup ");

  for (int i = 0; i < 4; ++i) dialog_->driver().ContinueDownload();
  ASSERT_EQ(dialog_->page(), 2);
  GetDlgItemTextW(window_, IDC_LICENCE, text, 4096);
  const std::wstring licence = text;
  EXPECT_EQ(
      licence.rfind(L"Royal - Terms of Use\r\n\r\nThis is the demonstration installer of Royal. "
                    L"It installs the Royal client",
                    0),
      0u);
  EXPECT_EQ(licence.substr(licence.size() - 16), L"these terms.\r\n\r\n");
  size_t separators = 0;
  for (size_t at = licence.find(L"\r\n\r\n"); at != std::wstring::npos;
       at = licence.find(L"\r\n\r\n", at + 4)) {
    ++separators;
  }
  EXPECT_EQ(separators, 5u);

  const wchar_t* tips[] = {L"Royal starts by itself when the installation is complete.",
                           L"You can pause the download and resume it later.",
                           L"If you cancel now, the next start of the installer picks up where it "
                           L"stopped.",
                           L"Thank you for choosing Royal."};
  for (const wchar_t* tip : tips) {
    SendMessageW(window_, WM_TIMER, kTipTimer, 0);
    GetDlgItemTextW(window_, IDC_TIP, text, 4096);
    EXPECT_STREQ(text, tip);
  }
}

// Tests that the fonts' face comes from the font package's installed record.
TEST_F(DriverTest, FontPackageNamesTheFace) {
  objects_.installed_label = L"Tahoma";
  Open(false);
  for (int i = 0; i < 4; ++i) dialog_->driver().ContinueDownload();
  EXPECT_EQ(dialog_->page(), 2);
  EXPECT_STREQ(InstallConfig.FontFace.Text(), L"Tahoma");
}

// Tests that a failed installation of the packages stops with "Error installing files.".
TEST_F(DriverTest, FailedInstallStops) {
  objects_.save_result = false;
  Open(true);
  for (int i = 0; i < 5; ++i) dialog_->driver().ContinueDownload();
  EXPECT_EQ(dialog_->driver().state(), kStateFailed);
  EXPECT_EQ(Status(), L"Error installing files.");
  EXPECT_EQ(Result(), kOpen);
  Click(kCancel);
  EXPECT_EQ(Result(), kResultUnfinished);
}

// Tests the CDN downloader's error codes' texts (all retried at once, without a report).
TEST_F(DriverTest, ServerErrorTexts) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {{2, L"The package server is currently unavailable."},
               {3, L"The package was not found."},
               {4, L"There was a problem transfering the package."},
               {7, L"There was a problem transfering the package."},
               {5, L"Unable to save package."},
               {6, L"Unable to save package."},
               {8, L"Unrecognized server error."}};
  WritePackageList();
  Open(true);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn.example";
  dialog_->driver().ContinueDownload();
  Post(WorkerMessage::StepDone);  // package list -> the first transfer
  ASSERT_EQ(dialog_->driver().state(), kStatePackages);
  for (const Case& c : cases) {
    Post(WorkerMessage::ServerError, c.code);
    EXPECT_EQ(Status(), c.text) << c.code;
    Tick();
  }
  EXPECT_EQ(objects_.reports, 0);
}

// Tests that a package name from the list that climbs out of _patch ("..\\..\\x") is never
// copied from nor deleted when the staged files are applied.
TEST_F(DriverTest, UnsafePackageNameStaysOutsideStaging) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring victim_name = L"victim_" + std::to_wstring(GetCurrentProcessId());
  const std::wstring victim = std::wstring(temp) + victim_name;
  ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
  const std::wstring kept = victim + L"\\keep.txt";
  FILE* f = _wfopen(kept.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  std::wstring patch = folder_ + L"\\_patch";
  CreateDirectoryW(folder_.c_str(), nullptr);
  CreateDirectoryW(patch.c_str(), nullptr);
  std::string list =
      "[manifest]\r\npackage_count=1\r\n[package1]\r\npackage_name=Quorvellfetch\r\n"
      "total_size=1\r\nrequire=..\\..\\" +
      Narrow(victim_name.c_str()) + "(1)\r\n";
  f = _wfopen((patch + L"\\package_list.ini").c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(list.data(), 1, list.size(), f);
  std::fclose(f);

  Open(true);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn.example";
  dialog_->driver().ContinueDownload();
  Post(WorkerMessage::StepDone);  // package list -> queue of two -> first transfer
  ASSERT_EQ(dialog_->driver().queue().count, 2u);
  Post(WorkerMessage::StepDone);
  // The list does not name the unsafe entry: nothing is installed, and the retry
  // applies the staged files before it starts again.
  Post(WorkerMessage::StepDone);
  EXPECT_NE(Result(), kResultInstalled);
  for (int tick = 0; tick <= DownloadDriver::kRetrySeconds; ++tick) Tick();
  EXPECT_NE(GetFileAttributesW(kept.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(kept.c_str());
  RemoveDirectoryW(victim.c_str());
}

// Tests Browse: the chosen folder joined with the folder name becomes the install folder.
TEST_F(DriverTest, BrowseChoosesParentFolder) {
  const std::wstring parent = folder_ + L"_parent";
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  ScopedFolderBrowserForTesting browser([&parent](BROWSEINFOW* info) -> LPITEMIDLIST {
    EXPECT_NE(info->hwndOwner, nullptr);
    EXPECT_STREQ(info->lpszTitle, L"Select an Install Directory");
    return ILCreateFromPathW(parent.c_str());
  });
  Open(false);
  for (int i = 0; i < 4; ++i) dialog_->driver().ContinueDownload();
  Click(kForward);
  Click(IDC_BROWSE);
  const std::wstring chosen = parent + L"\\Royal Casino";
  EXPECT_EQ(InstallConfig.InstallPath.Text(), chosen);
  wchar_t shown[MAX_PATH] = {};
  GetDlgItemTextW(window_, IDC_FOLDER, shown, MAX_PATH);
  EXPECT_EQ(std::wstring(shown), chosen);
  // The default folder was this run's: nothing of it is left.
  EXPECT_EQ(GetFileAttributesW(folder_.c_str()), INVALID_FILE_ATTRIBUTES);
  dialog_.reset();
  DeleteTreeForTest(parent);
}

// Tests that a cancelled folder dialog leaves the folder as it was.
TEST_F(DriverTest, BrowseCancelledKeepsFolder) {
  ScopedFolderBrowserForTesting browser([](BROWSEINFOW*) -> LPITEMIDLIST { return nullptr; });
  Open(false);
  Click(IDC_BROWSE);
  EXPECT_EQ(InstallConfig.InstallPath.Text(), folder_);
}

// Tests the fonts folder: missing is fine; a file the system refuses as a font makes the result
// false while the listing goes on.
TEST_F(DriverTest, FontsFolderResults) {
  Open(false);
  const std::wstring fonts = folder_ + L"\\fonts";
  const Library::String fonts_folder(fonts.c_str());
  EXPECT_TRUE(AddFontsFrom(fonts_folder));
  ASSERT_TRUE(CreateDirectoryW(fonts.c_str(), nullptr));
  EXPECT_TRUE(AddFontsFrom(fonts_folder));  // empty
  FILE* f = _wfopen((fonts + L"\\not_a_font.ttf").c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("plain text", f);
  std::fclose(f);
  EXPECT_FALSE(AddFontsFrom(fonts_folder));
  EXPECT_FALSE(RemoveFontsFrom(fonts_folder));
}

}  // namespace

// The faults the driver once had, through the real window (the native driver tests hold
// the same cases against the driver alone).
namespace {

// Tests (fault 1) that a transfer that ends in ServerError then StepDone must not count as done.
TEST_F(DriverTest, Fault1FailedTransferIsNeverSuccess) {
  WritePackageList();
  Open(true);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn.example/";
  dialog_->driver().ContinueDownload();
  Post(WorkerMessage::StepDone);  // list -> queue -> Quorvellfetch
  Post(WorkerMessage::StepDone);  // Lobby
  Post(WorkerMessage::StepDone);  // Cashier
  ASSERT_EQ(objects_.log.back(), "content:Cashier:start");
  const uint32_t job = dialog_->driver().current_job();
  PostAs(job, WorkerMessage::ServerError, 7);
  PostAs(job, WorkerMessage::StepDone);
  EXPECT_EQ(objects_.Count("save:3"), 0);
  EXPECT_EQ(Result(), kOpen);
}

// Tests (fault 2) that the StepDone of a failed list job on the download page moves nothing.
TEST_F(DriverTest, Fault2StaleStepDoneIgnored) {
  WritePackageList();
  Open(true);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn.example/";
  dialog_->driver().ContinueDownload();
  const uint32_t list_job = dialog_->driver().current_job();
  PostAs(list_job, WorkerMessage::ServerError, 2);  // optional list step: on to the packages
  ASSERT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
  PostAs(list_job, WorkerMessage::StepDone);  // the failed list job's own end
  EXPECT_EQ(objects_.Count("content:Lobby:start"), 0);
}

// Tests (fault 3) that the second CDN address is prepared like the first.
TEST_F(DriverTest, Fault3SecondAddressPrepared) {
  Open(false);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn.example/<name>/";
  dialog_->driver().ContinueDownload();
  EXPECT_STREQ(dialog_->driver().CdnBaseUrl().Text(), L"http://cdn.example/Royal");
  dialog_->ShowPage(4);
  dialog_->driver().ContinueDownload();
  *objects_.cdn_address = L"http://cdn2.example/<name>/";
  dialog_->driver().ContinueDownload();
  EXPECT_STREQ(dialog_->driver().CdnBaseUrl().Text(), L"http://cdn2.example/Royal");
}

// Tests (fault 4) that a font step failure is retried, not "Retry failed".
TEST_F(DriverTest, Fault4FontStepsRetried) {
  Open(false);
  for (int i = 0; i < 2; ++i) dialog_->driver().ContinueDownload();
  ASSERT_EQ(dialog_->driver().state(), kStateFontPackageInfo);
  dialog_->driver().ReportFailure(kCannotConnect, true);
  EXPECT_EQ(dialog_->driver().state(), kStateFontPackageInfo);
  Tick();
  EXPECT_EQ(dialog_->driver().state(), kStateFontPackageInfo);
  EXPECT_NE(Status(), L"Retry failed");
}

// Tests (fault 5) that Browse leaves nothing of this run in the default folder.
TEST_F(DriverTest, Fault5BrowseLeavesNothingBehind) {
  const std::wstring parent = folder_ + L"_parent";
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  ScopedFolderBrowserForTesting browser(
      [&parent](BROWSEINFOW*) -> LPITEMIDLIST { return ILCreateFromPathW(parent.c_str()); });
  Open(false);
  for (int i = 0; i < 4; ++i) dialog_->driver().ContinueDownload();
  Click(kForward);
  Click(IDC_BROWSE);
  EXPECT_EQ(GetFileAttributesW(folder_.c_str()), INVALID_FILE_ATTRIBUTES);
  dialog_.reset();
  DeleteTreeForTest(parent);
}

// Tests (fault 6) that a failed CDN address request is retried like any step.
TEST_F(DriverTest, Fault6CdnAddressRequestRetried) {
  Open(false);
  dialog_->driver().ContinueDownload();
  ASSERT_EQ(dialog_->driver().state(), kStateCdnInfo);
  dialog_->driver().ReportFailure(kCannotConnect, false);
  EXPECT_EQ(dialog_->driver().state(), kStateCdnInfo);
  EXPECT_EQ(objects_.Count("delta:start"), 0);
}

}  // namespace
