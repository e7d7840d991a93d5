// The download driver on its own (natively): a recording view, fake download
// objects, and worker reports queued as the window would queue posted messages.
// Each row of the transition table and each fault the driver once had gets a test.
#include "wizard/download_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fake_download_objects.h"
#include "library/os_file.h"
#include "library/path.h"
#include "library/worker_messages.h"
#include "packages/statement_test_support.h"

namespace {

const char kPackageList[] =
    "[manifest]\r\npackage_count=3\r\n"
    "[package1]\r\npackage_name=Lobby\r\ntotal_size=100\r\n"
    "[package2]\r\npackage_name=Quorvellfetch\r\ntotal_size=7\r\nrequire=Lobby(1),Cashier(2)\r\n"
    "[package3]\r\npackage_name=Cashier\r\ntotal_size=250\r\n";

constexpr int kOpen = -99;  // the wizard has not ended

struct Posted {
  unsigned message;
  uint32_t job;
  uint32_t value;
  uint32_t total;
};

class RecordingView : public DownloadView {
 public:
  // Reports of one job, queued in order like posted window messages.
  class QueueReport : public WorkerReport {
   public:
    QueueReport(RecordingView* view, uint32_t job) : view_(view), job_(job) {}
    void Progress(uint32_t delta, uint32_t total) override {
      Add(WorkerMessage::Progress, delta, total);
    }
    void ServerError(uint32_t code) override { Add(WorkerMessage::ServerError, code, 0); }
    void StepDone() override { Add(WorkerMessage::StepDone, 0, 0); }
    void AddProgress(uint32_t bytes) override { Add(WorkerMessage::AddProgress, bytes, 0); }
    void SetTotal(uint32_t total) override { Add(WorkerMessage::SetTotal, total, 0); }
    void Fail(int code) override { Add(WorkerMessage::Fail, static_cast<uint32_t>(code), 0); }

   private:
    void Add(unsigned message, uint32_t value, uint32_t total) {
      view_->queue.push_back({message, job_, value, total});
    }
    RecordingView* view_;
    uint32_t job_;
  };

  void ShowStatus(StatusCode code) override { status = code; }
  void ShowProgress(int value) override { percent = value; }
  void ShowForward(ForwardCaption value, bool on) override {
    caption = value;
    enabled = on;
  }
  void ShowPage(int value) override { page = value; }
  int CurrentPage() const override { return page; }
  void EndWizard(int value) override { result = value; }
  void RunRetryTimer(bool run) override { timer = run; }
  void UseFontFace(const Library::String& value) override { face = Narrow(value.Text()); }
  std::unique_ptr<WorkerReport> MakeWorkerReport(uint32_t job) override {
    return std::make_unique<QueueReport>(this, job);
  }

  StatusCode status = StatusCode::kNone;
  int percent = 0;
  ForwardCaption caption = ForwardCaption::kPause;
  bool enabled = false;
  int page = kPageFirst;
  int result = kOpen;
  bool timer = false;
  std::string face;
  std::deque<Posted> queue;
};

class DownloadDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    const wchar_t* temp = _wgetenv(L"TEMP");
    root_ = std::wstring(temp != nullptr ? temp : L"C:\\windows\\temp") +
            L"\\download_driver_test_" + std::to_wstring(counter_++);
#else
    root_ = L"/tmp/download_driver_test_" + std::to_wstring(counter_++);
#endif
    Library::DeleteTree(Library::Path(Library::String(root_.c_str())));
    Library::Os::MakeDirectory(root_.c_str());
    folder_ = root_ + L"/Royal Casino";
  }
  void TearDown() override {
    driver_.reset();
    Library::DeleteTree(Library::Path(Library::String(root_.c_str())));
  }

  void Open(bool resume, bool first_page, bool cd_mode = false) {
    DownloadDriver::Settings settings;
    settings.install_folder = folder_.c_str();
    settings.display_name = L"Royal";
    settings.language_code = L"EN";
    settings.resume = resume;
    settings.cd_mode = cd_mode;
    settings.verify_content = verify_content_;
    settings.content_keys = content_keys_;
    view_.page = first_page ? kPageFirst : kPageDownload;
    driver_ = std::make_unique<DownloadDriver>(settings, &view_, &objects_);
    Library::Os::MakeDirectory(folder_.c_str());
  }

  void WriteFile(const std::wstring& path, const std::string& text) {
#ifdef _WIN32
    FILE* f = _wfopen(path.c_str(), L"wb");
#else
    FILE* f = std::fopen(Library::Os::NativePath(path.c_str()).c_str(), "wb");
#endif
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string ReadText(const std::wstring& path) {
#ifdef _WIN32
    FILE* f = _wfopen(path.c_str(), L"rb");
#else
    FILE* f = std::fopen(Library::Os::NativePath(path.c_str()).c_str(), "rb");
#endif
    if (f == nullptr) return "<missing>";
    std::string text;
    char chunk[256];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
  }
  bool Exists(const std::wstring& path) {
    return Library::PathExists(Library::Path(Library::String(path.c_str())));
  }

  void WritePackageList() {
    Library::Os::MakeDirectory(folder_.c_str());
    Library::Os::MakeDirectory((folder_ + L"\\_patch").c_str());
    WriteFile(folder_ + L"\\_patch\\package_list.ini", kPackageList);
  }

  // Delivers the queued worker reports, in order.
  void Pump() {
    while (!view_.queue.empty()) {
      const Posted p = view_.queue.front();
      view_.queue.pop_front();
      driver_->OnWorkerMessage(p.message, p.job, p.value, p.total);
    }
  }
  WorkerReport& LastJob() { return *objects_.job_reports.back(); }
  // A report of job `job` as its worker would post it, also after its object is gone.
  void PostAs(uint32_t job, unsigned message, uint32_t value = 0) {
    view_.queue.push_back({message, job, value, 0});
  }
  void CdnReply(const wchar_t* address) {
    ASSERT_NE(objects_.cdn_address, nullptr);
    *objects_.cdn_address = address;
    driver_->ContinueDownload();
  }

  // Download page on the CDN road with the three-entry list; ends with the first
  // transfer (Quorvellfetch) started.
  void ToCdnPackages() {
    WritePackageList();
    Open(true, false);
    driver_->StartLocate();
    driver_->ContinueDownload();
    CdnReply(L"http://cdn.example/");
    ASSERT_EQ(driver_->state(), kStatePackageList);
    LastJob().StepDone();
    Pump();
    ASSERT_EQ(driver_->state(), kStatePackages);
    ASSERT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
  }

  FakeDownloadObjects objects_;
  RecordingView view_;
  std::unique_ptr<DownloadDriver> driver_;
  std::wstring root_;
  std::wstring folder_;
  // The content check the driver is opened with.
  bool verify_content_ = false;
  std::vector<PackageManagement::PublicKey> content_keys_;
  static inline int counter_ = 0;
};

// ---- One test per row of the transition table --------------------------------

struct RowCase {
  DownloadState state;
  // What the step's end leads to: the next state, or a page, or a result.
  DownloadState after_done;
  int page_after_done;
  int result_after_done;
  // Failure: counted (retry armed, same state), optional (moves to after_done) or
  // fatal (Failed).
  FailurePolicy failure;
  StatusCode final_message;  // after nine counted failures
  bool pausable;
  const char* restarted;  // the call RetryNow makes again, or null
};

// clang-format off
const RowCase kRowCases[] = {
  {kStateLocating,        kStateCdnInfo,         kPageFirst,   kOpen,             FailurePolicy::kCounted,  StatusCode::kCannotLocateServer,     false, "server-locator:locate"},
  {kStateCdnInfo,         kStateFontPackageInfo, kPageFirst,   kOpen,             FailurePolicy::kCounted,  StatusCode::kCannotLocateServer,     false, "cdn-locator:locate"},
  {kStateFontPackageInfo, kStateFontPackages,    kPageFirst,   kOpen,             FailurePolicy::kCounted,  StatusCode::kCannotDownloadInfo,     true,  "delta:start"},
  {kStateFontPackages,    kStateFontPackages,    kPageLicence, kOpen,             FailurePolicy::kCounted,  StatusCode::kCannotDownloadPackages, true,  "delta:start"},
  {kStatePackageList,     kStatePackageInfo,     kPageDownload, kOpen,            FailurePolicy::kCounted,  StatusCode::kCannotDownloadInfo,     false, "package-list:start"},
  {kStatePackageInfo,     kStatePackages,        kPageDownload, kOpen,            FailurePolicy::kCounted,  StatusCode::kCannotDownloadInfo,     true,  "delta:start"},
  {kStatePackages,        kStatePackages,        kPageDownload, kResultInstalled, FailurePolicy::kCounted,  StatusCode::kCannotDownloadPackages, true,  "delta:start"},
  {kStateExtracting,      kStateExtracting,      kPageDownload, kResultInstalled, FailurePolicy::kFatal,    StatusCode::kNone,                   false, nullptr},
  {kStateFailed,          kStateFailed,          kPageDownload, kOpen,            FailurePolicy::kFatal,    StatusCode::kNone,                   false, nullptr},
  {kStateIdle,            kStateIdle,            kPageDownload, kOpen,            FailurePolicy::kFatal,    StatusCode::kNone,                   false, nullptr},
};
// clang-format on

class DriverRowTest : public DownloadDriverTest, public ::testing::WithParamInterface<RowCase> {
 protected:
  // Brings a fresh driver (delta road) into `state`.
  void Reach(DownloadState state) {
    const bool first = state == kStateLocating || state == kStateCdnInfo ||
                       state == kStateFontPackageInfo || state == kStateFontPackages;
    if (state == kStateExtracting) {
      Open(false, false, true);
      driver_->StartExtraction();
      return;
    }
    Open(false, first);
    if (state == kStateIdle) return;
    driver_->StartLocate();
    if (state == kStateFailed) {
      driver_->FailDownload(ToInt(StatusCode::kOutOfMemory));
      return;
    }
    while (driver_->state() != state) driver_->ContinueDownload();
  }
};

// Tests one row: where the finished step goes, what a failure does, Pause, and the restart.
TEST_P(DriverRowTest, RowRules) {
  const RowCase& c = GetParam();
  Reach(c.state);
  ASSERT_EQ(driver_->state(), c.state);

  driver_->ContinueDownload();
  EXPECT_EQ(driver_->state(), c.after_done);
  EXPECT_EQ(view_.page, c.page_after_done);
  EXPECT_EQ(view_.result, c.result_after_done);

  TearDown();
  SetUp();
  objects_ = FakeDownloadObjects();
  Reach(c.state);
  driver_->TogglePause();
  EXPECT_EQ(driver_->paused(), c.pausable);
  if (c.pausable) driver_->TogglePause();

  objects_.Clear();
  driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), false);
  switch (c.failure) {
    case FailurePolicy::kOptional:
      EXPECT_EQ(driver_->state(), c.after_done);
      EXPECT_FALSE(view_.timer);
      break;
    case FailurePolicy::kFatal:
      EXPECT_EQ(driver_->state(), kStateFailed);
      EXPECT_FALSE(view_.timer);
      break;
    case FailurePolicy::kOptionalOnCdn:
    case FailurePolicy::kOptionalWithAddress:
      ADD_FAILURE() << "the cases name the policy of the package-server road";
      break;
    case FailurePolicy::kCounted: {
      EXPECT_EQ(driver_->state(), c.state);
      EXPECT_EQ(view_.status, StatusCode::kCannotConnect);
      EXPECT_EQ(view_.caption, ForwardCaption::kRetryNow);
      EXPECT_TRUE(view_.timer);
      EXPECT_EQ(driver_->retry_countdown(), DownloadDriver::kRetrySeconds);
      for (int tick = 0; tick <= DownloadDriver::kRetrySeconds; ++tick) driver_->Tick();
      EXPECT_EQ(driver_->state(), c.state);
      ASSERT_NE(c.restarted, nullptr);
      EXPECT_EQ(objects_.Count(c.restarted), 1);
      for (int failure = 2; failure <= DownloadDriver::kMaxRetries + 1; ++failure) {
        driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), true);
        driver_->Tick();
      }
      EXPECT_EQ(driver_->state(), kStateFailed);
      EXPECT_EQ(view_.status, c.final_message);
      EXPECT_FALSE(view_.timer);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DriverRowTest, ::testing::ValuesIn(kRowCases),
                         [](const ::testing::TestParamInfo<RowCase>& info) {
                           return std::string(DownloadDriver::Row(info.param.state).name);
                         });

// Tests that every state of the machine has its row and its report name.
TEST(DriverTableTest, EveryStateHasOneRow) {
  for (int state = kStateIdle; state <= kStateCdnInfo; ++state) {
    int rows = 0;
    for (const DriverStateRow& row : kDriverStates) rows += row.state == state ? 1 : 0;
    EXPECT_EQ(rows, 1) << state;
  }
  EXPECT_STREQ(StateReportName(kStatePackages).Text(), L"DOWNLOADING_PACKAGES");
  EXPECT_STREQ(StateReportName(kStateFontPackages).Text(), L"UNKNOWN STATE: 3");
}

// ---- The faults ---------------------------------------------------------------

// Tests that a transfer ending in ServerError then StepDone is a failure, never a success:
// nothing is recorded as installed, the ninth failure shows "Could not download game packages."
TEST_F(DownloadDriverTest, FailedTransferIsNeverSuccess) {
  ToCdnPackages();
  for (int failure = 1; failure <= DownloadDriver::kMaxRetries + 1; ++failure) {
    SCOPED_TRACE(failure);
    LastJob().StepDone();  // Quorvellfetch
    Pump();
    LastJob().StepDone();  // Lobby
    Pump();
    ASSERT_EQ(objects_.log.back(), "content:Cashier:start");
    LastJob().ServerError(7);  // the downloader's repair failed too
    LastJob().StepDone();
    Pump();
    EXPECT_EQ(objects_.Count("save:3"), 0);
    EXPECT_EQ(view_.result, kOpen);
    if (failure <= DownloadDriver::kMaxRetries) {
      EXPECT_EQ(view_.status, StatusCode::kPackageTransferProblem);
      driver_->Tick();  // retry-now: the step starts again
      ASSERT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
    }
  }
  EXPECT_EQ(driver_->state(), kStateFailed);
  EXPECT_EQ(view_.status, StatusCode::kCannotDownloadPackages);
}

struct RepeatedFailureCase {
  const char* what;
  uint32_t first;        // the download result of the first failed transfer
  uint32_t second;       // ... and of the retry's
  bool bytes_between;    // the retry received bytes before it failed
  int second_countdown;  // seconds before the second retry
};

// clang-format off
const RepeatedFailureCase kRepeatedFailures[] = {
  {"BrokenTwice",             4, 4, false, DownloadDriver::kRetrySeconds},
  {"UnreachableTwice",        2, 2, false, DownloadDriver::kRetrySeconds},
  {"BrokenThenUnreachable",   4, 2, false, DownloadDriver::kRetrySeconds},
  {"BrokenAfterBytesArrived", 4, 4, true,  0},
  {"NotFoundTwice",           3, 3, false, 0},
  {"DamagedTwice",            7, 7, false, 0},
  {"DamagedThenBroken",       7, 4, false, 0},
};
// clang-format on

class RepeatedFailureTest : public DownloadDriverTest,
                            public ::testing::WithParamInterface<RepeatedFailureCase> {};

// Tests that a server that cannot be reached (or breaks off) again on the quick retry gets the
// failure report and the countdown, so that a restarting server is not out of retries within
// seconds, while other failures, and one after the server sent bytes again, retry at once.
TEST_P(RepeatedFailureTest, SecondFailureWaitsOnlyWhenTheServerStaysAway) {
  const RepeatedFailureCase& c = GetParam();
  ToCdnPackages();
  LastJob().Progress(100, 1000);
  LastJob().ServerError(c.first);
  LastJob().StepDone();
  Pump();
  ASSERT_EQ(driver_->retry_countdown(), 0);
  ASSERT_EQ(objects_.reports, 0);
  driver_->Tick();  // the quick retry
  ASSERT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
  if (c.bytes_between) LastJob().Progress(100, 1000);
  LastJob().ServerError(c.second);
  LastJob().StepDone();
  Pump();
  EXPECT_EQ(view_.caption, ForwardCaption::kRetryNow);
  EXPECT_EQ(driver_->retry_countdown(), c.second_countdown);
  EXPECT_EQ(objects_.reports, c.second_countdown > 0 ? 1 : 0);
  EXPECT_EQ(driver_->retries(kPackageRetries), 2);
  for (int tick = 0; tick <= c.second_countdown; ++tick) driver_->Tick();
  EXPECT_EQ(objects_.Count("content:Quorvellfetch:start"), 3);
  EXPECT_EQ(driver_->state(), kStatePackages);
}

INSTANTIATE_TEST_SUITE_P(Failures, RepeatedFailureTest, ::testing::ValuesIn(kRepeatedFailures),
                         [](const ::testing::TestParamInfo<RepeatedFailureCase>& info) {
                           return std::string(info.param.what);
                         });

// Tests that the StepDone of a package-list job that failed on the download page moves nothing:
// the queue goes on with its own transfers only.
TEST_F(DownloadDriverTest, StaleStepDoneOfFailedListJobIsIgnored) {
  WritePackageList();
  Open(true, false);
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"http://cdn.example/");
  const uint32_t list_job = driver_->current_job();
  PostAs(list_job, WorkerMessage::ServerError, 2);  // optional step: goes on to the packages
  Pump();
  ASSERT_EQ(driver_->state(), kStatePackages);
  ASSERT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
  PostAs(list_job, WorkerMessage::StepDone);  // the list job's own end, after its failure
  Pump();
  EXPECT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
  EXPECT_EQ(objects_.Count("content:Lobby:start"), 0);
}

// Tests that after a failure and retry in the package step, the dropped job's StepDone moves
// nothing, its object waits (never joined) until its worker ends, and no staged file is copied
// while it may still write.
TEST_F(DownloadDriverTest, DroppedJobIsCancelledNotWaitedForAndStagingWaits) {
  objects_.workers_keep_running = true;
  ToCdnPackages();
  Library::Os::MakeDirectory((folder_ + L"\\_patch\\Quorvellfetch").c_str());
  WriteFile(folder_ + L"\\_patch\\Quorvellfetch\\half.bin", "half");
  WorkerReport& first = LastJob();
  first.ServerError(4);
  Pump();
  EXPECT_EQ(objects_.log.back(), "content:Quorvellfetch:cancel");
  driver_->Tick();  // retry: the dropped job's worker is still running
  EXPECT_FALSE(Exists(folder_ + L"\\half.bin"));
  EXPECT_EQ(objects_.Count("content:Quorvellfetch:end"), 0);
  first.StepDone();
  Pump();
  EXPECT_EQ(objects_.Count("content:Lobby:start"), 0);
  *objects_.job_running[1] = false;  // the dropped worker ends
  driver_->Tick();
  EXPECT_EQ(objects_.Count("content:Quorvellfetch:end"), 1);
}

// Tests that the second content-network address (download page) is prepared like the first.
TEST_F(DownloadDriverTest, EveryCdnAddressIsPrepared) {
  WritePackageList();
  Open(false, true);
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"http://cdn.example/<name>/");
  EXPECT_STREQ(driver_->CdnBaseUrl().Text(), L"http://cdn.example/Royal");
  view_.page = kPageDownload;
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"http://cdn2.example/<name>/");
  EXPECT_STREQ(driver_->CdnBaseUrl().Text(), L"http://cdn2.example/Royal");
}

// Tests that a failure of either font step arms a retry (no "Retry failed" countdown) and the
// ninth stops with that step's message.
TEST_F(DownloadDriverTest, FontStepsAreRetried) {
  for (DownloadState state : {kStateFontPackageInfo, kStateFontPackages}) {
    SCOPED_TRACE(state);
    TearDown();
    SetUp();
    Open(false, true);
    driver_->StartLocate();
    while (driver_->state() != state) driver_->ContinueDownload();
    driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), true);
    EXPECT_EQ(driver_->state(), state);
    EXPECT_EQ(view_.status, StatusCode::kCannotConnect);
    driver_->Tick();
    EXPECT_EQ(driver_->state(), state);
    EXPECT_NE(view_.status, StatusCode::kRetryFailed);
  }
}

// Tests that a failed CDN address request is retried (locating counter) rather than sending a
// CDN casino down the package-server road with an empty address.
TEST_F(DownloadDriverTest, FailedCdnAddressRequestIsRetried) {
  Open(false, true);
  driver_->StartLocate();
  driver_->ContinueDownload();
  ASSERT_EQ(driver_->state(), kStateCdnInfo);
  driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), false);
  EXPECT_EQ(driver_->state(), kStateCdnInfo);
  EXPECT_EQ(objects_.Count("delta:start"), 0);
  EXPECT_EQ(driver_->retries(kCdnInfoRetries), 1);
  EXPECT_EQ(driver_->retries(kLocateRetries), 0);
  for (int tick = 0; tick <= DownloadDriver::kRetrySeconds; ++tick) driver_->Tick();
  EXPECT_EQ(objects_.Count("cdn-locator:locate"), 2);
  CdnReply(L"http://cdn.example/");
  EXPECT_EQ(objects_.log.back(), "content-list:start");
}

// Tests that a retry on the package-server road leaves a half-downloaded staging copy where
// it is, for the session to resume, and never copies it over the installed file.
TEST_F(DownloadDriverTest, DeltaRetryKeepsHalfStagedFilesOutOfTheInstallation) {
  Open(true, false);
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"");
  while (driver_->state() != kStatePackages) driver_->ContinueDownload();
  Library::Os::MakeDirectory((folder_ + L"\\_patch").c_str());
  Library::Os::MakeDirectory((folder_ + L"\\_patch\\Lobby").c_str());
  WriteFile(folder_ + L"\\_patch\\Lobby\\media.bin", "the first half");
  WriteFile(folder_ + L"\\media.bin", "the whole installed copy");
  objects_.Clear();
  driver_->ReportFailure(ToInt(StatusCode::kCommunicationError), false);
  for (int tick = 0; tick <= DownloadDriver::kRetrySeconds; ++tick) driver_->Tick();
  EXPECT_EQ(objects_.Count("delta:start"), 1);
  EXPECT_EQ(ReadText(folder_ + L"\\media.bin"), "the whole installed copy");
  EXPECT_EQ(ReadText(folder_ + L"\\_patch\\Lobby\\media.bin"), "the first half");
}

// How a package-list request on the package-server road can end without its reply.
struct ListFailureCase {
  const char* name;
  StatusCode message;
  bool retry_now;
  int countdown;  // seconds before the automatic retry
};

// clang-format off
const ListFailureCase kListFailures[] = {
  {"connection_reset", StatusCode::kCommunicationError, false, DownloadDriver::kRetrySeconds},
  {"no_connection",     StatusCode::kCannotConnect,      true,  0},
  {"connect_timed_out", StatusCode::kConnectTimedOut,    false, DownloadDriver::kRetrySeconds},
};
// clang-format on

class ListFailureTest : public DownloadDriverTest,
                        public ::testing::WithParamInterface<ListFailureCase> {
 protected:
  // Download page on the package-server road, up to the package-list request.
  void ToPackageList() {
    Open(false, false);
    driver_->StartLocate();
    driver_->ContinueDownload();
    CdnReply(L"");
    ASSERT_EQ(driver_->state(), kStatePackageList);
    ASSERT_NE(objects_.list_packages, nullptr);
  }
  // The request's reply: the installer entry and the packages it requires.
  void Reply() {
    const char* names[] = {"Quorvellfetch", "Lobby", "Client"};
    auto* fresh = new PackageManagement::Package[3];
    for (int i = 0; i < 3; ++i) fresh[i].SetName(Library::FromAnsi(names[i]));
    delete[] * objects_.list_packages;
    *objects_.list_packages = fresh;
    *objects_.list_count = 3;
    driver_->ContinueDownload();
  }
};

// Tests that a list request that fails is retried (countdown, then the request again) and
// nothing is installed from the placeholder list; the reply of the retry is what is installed.
TEST_P(ListFailureTest, FailedListIsRetriedNeverInstalled) {
  const ListFailureCase& c = GetParam();
  ToPackageList();
  objects_.Clear();
  driver_->ReportFailure(ToInt(c.message), c.retry_now);
  EXPECT_EQ(driver_->state(), kStatePackageList);
  EXPECT_EQ(view_.status, c.message);
  EXPECT_EQ(view_.caption, ForwardCaption::kRetryNow);
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(driver_->retry_countdown(), c.countdown);
  EXPECT_EQ(objects_.reports, c.retry_now ? 0 : 1);
  EXPECT_EQ(objects_.Count("delta:start"), 0);
  EXPECT_EQ(view_.result, kOpen);
}

// Tests the retry of a failed list request: it asks again with the placeholder list, and the
// run installs exactly what the reply names.
TEST_P(ListFailureTest, RetryAsksAgainAndInstallsTheReply) {
  const ListFailureCase& c = GetParam();
  ToPackageList();
  objects_.Clear();
  driver_->ReportFailure(ToInt(c.message), c.retry_now);
  for (int tick = 0; tick <= c.countdown; ++tick) driver_->Tick();
  EXPECT_EQ(driver_->state(), kStatePackageList);
  EXPECT_EQ(objects_.Count("package-list:start"), 1);
  ASSERT_EQ(driver_->queue().count, 1u);
  EXPECT_STREQ(driver_->queue().entries[0].Name().Text(), L"Lobby");
  EXPECT_EQ(driver_->retries(kInfoRetries), 1);
  Reply();
  ASSERT_EQ(driver_->state(), kStatePackageInfo);
  driver_->ContinueDownload();
  driver_->ContinueDownload();
  EXPECT_EQ(view_.result, kResultInstalled);
  EXPECT_EQ(objects_.Count("save:3"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, ListFailureTest, ::testing::ValuesIn(kListFailures),
                         [](const ::testing::TestParamInfo<ListFailureCase>& info) {
                           return std::string(info.param.name);
                         });

// Tests Browse after the fonts came: the run's files move to the chosen folder, the default
// folder (made by this run) is gone, and the fonts are unloaded there and loaded from the new one.
TEST_F(DownloadDriverTest, BrowseLeavesNothingInTheDefaultFolder) {
  Open(false, true);
  driver_->StartLocate();
  while (driver_->state() != kStateFontPackages) driver_->ContinueDownload();
  Library::Os::MakeDirectory((folder_ + L"\\fonts").c_str());
  WriteFile(folder_ + L"\\fonts\\face.ttf", "font");
  driver_->ContinueDownload();  // installs the font package
  ASSERT_EQ(view_.page, kPageLicence);
  const std::wstring chosen = root_ + L"/Games/Royal Casino";
  Library::Os::MakeDirectory((root_ + L"/Games").c_str());
  ASSERT_TRUE(driver_->ChangeInstallFolder(Library::String(chosen.c_str())));
  EXPECT_FALSE(Exists(folder_));
  EXPECT_TRUE(Exists(chosen + L"\\fonts\\face.ttf"));
  ASSERT_EQ(objects_.fonts_loaded.size(), 1u);
  EXPECT_EQ(objects_.fonts_loaded[0], Narrow((chosen + L"\\fonts").c_str()));
  driver_.reset();
  EXPECT_TRUE(objects_.fonts_loaded.empty());
}

// Tests Browse from a folder that existed before the run: only what the run added moves.
TEST_F(DownloadDriverTest, BrowseKeepsWhatWasThereBefore) {
  Library::Os::MakeDirectory(folder_.c_str());
  WriteFile(folder_ + L"\\mine.txt", "player's");
  Open(false, true);
  Library::Os::MakeDirectory((folder_ + L"\\_patch").c_str());
  WriteFile(folder_ + L"\\_patch\\package_list.ini", kPackageList);
  const std::wstring chosen = root_ + L"/Other";
  ASSERT_TRUE(driver_->ChangeInstallFolder(Library::String(chosen.c_str())));
  EXPECT_TRUE(Exists(folder_ + L"\\mine.txt"));
  EXPECT_FALSE(Exists(folder_ + L"\\_patch"));
  EXPECT_TRUE(Exists(chosen + L"\\_patch\\package_list.ini"));
  EXPECT_FALSE(Exists(chosen + L"\\mine.txt"));
}

// Tests that Browse moves the one layout the driver owns: the CDN jobs, the delta session and
// the installed store are given the chosen folder from then on, never the one the run began in.
TEST_F(DownloadDriverTest, BrowseMovesTheLayoutEveryObjectGets) {
  Open(false, true);
  EXPECT_EQ(Narrow(driver_->layout().Root().Text()), Narrow(folder_.c_str()));
  driver_->StartLocate();
  while (driver_->state() != kStateFontPackages) driver_->ContinueDownload();
  driver_->ContinueDownload();  // installs the font package
  ASSERT_EQ(view_.page, kPageLicence);
  ASSERT_EQ(objects_.delta_roots.size(), 1u);
  EXPECT_EQ(objects_.delta_roots[0], Narrow(folder_.c_str()));
  ASSERT_EQ(objects_.save_roots.size(), 1u);
  EXPECT_EQ(objects_.save_roots[0], Narrow(folder_.c_str()));

  const std::wstring chosen = root_ + L"/Other/Royal Casino";
  Library::Os::MakeDirectory((root_ + L"/Other").c_str());
  ASSERT_TRUE(driver_->ChangeInstallFolder(Library::String(chosen.c_str())));
  EXPECT_EQ(Narrow(driver_->layout().Root().Text()), Narrow(chosen.c_str()));
  EXPECT_EQ(Narrow(driver_->layout().PackageList().Text()),
            Narrow((chosen + L"\\_patch\\package_list.ini").c_str()));

  // The download page on the package-server road: the session stages below the new folder.
  view_.page = kPageDownload;
  driver_->StartLocate();
  while (driver_->state() != kStatePackages) driver_->ContinueDownload();
  driver_->ContinueDownload();  // installs the queue
  EXPECT_EQ(view_.result, kResultInstalled);
  ASSERT_EQ(objects_.delta_roots.size(), 2u);
  EXPECT_EQ(objects_.delta_roots[1], Narrow(chosen.c_str()));
  ASSERT_EQ(objects_.save_roots.size(), 2u);
  EXPECT_EQ(objects_.save_roots[1], Narrow(chosen.c_str()));

  // On the CDN road the jobs get it too.
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"http://cdn.example/");
  ASSERT_EQ(driver_->state(), kStatePackageList);
  ASSERT_EQ(objects_.job_roots.size(), 1u);
  EXPECT_EQ(objects_.job_roots[0], Narrow(chosen.c_str()));
}

// Tests that a CDN run whose list step failed and took the list with it never installs the
// placeholder queue ("Lobby" alone): the list step runs again, and the run installs what the
// new list names.
TEST_F(DownloadDriverTest, QueueIsNeverBuiltWithoutAList) {
  Open(true, false);
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"http://cdn.example/");
  ASSERT_EQ(driver_->state(), kStatePackageList);
  LastJob().ServerError(7);  // the list's CRC did not match: the job deleted it
  LastJob().StepDone();
  Pump();
  EXPECT_EQ(objects_.Count("content:Lobby:start"), 0);
  EXPECT_EQ(driver_->state(), kStatePackageInfo);
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(view_.result, kOpen);

  WritePackageList();  // the edge has the whole publication now
  for (int tick = 0; tick <= DownloadDriver::kRetrySeconds; ++tick) driver_->Tick();
  ASSERT_EQ(driver_->state(), kStatePackageList);
  EXPECT_EQ(objects_.log.back(), "content-list:start");
  LastJob().StepDone();
  Pump();
  ASSERT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
  for (int job = 0; job < 3; ++job) {
    LastJob().StepDone();
    Pump();
  }
  EXPECT_EQ(objects_.Count("content:Cashier:start"), 1);
  EXPECT_EQ(objects_.log.back(), "save:3");
  EXPECT_EQ(view_.result, kResultInstalled);
}

// Tests that a transfer's private file (".part") that a transfer left behind still holds in a
// staging folder never enters the installation, while the package's files do.
TEST_F(DownloadDriverTest, TransferPartFilesNeverEnterTheInstallation) {
  ToCdnPackages();
  Library::Os::MakeDirectory((folder_ + L"\\_patch\\Lobby").c_str());
  Library::Os::MakeDirectory((folder_ + L"\\_patch\\Lobby\\media").c_str());
  WriteFile(folder_ + L"\\_patch\\Lobby\\rules.txt", "rules");
  WriteFile(folder_ + L"\\_patch\\Lobby\\media\\big.bin.3.part", "half of it");
  for (int job = 0; job < 3; ++job) {
    LastJob().StepDone();
    Pump();
  }
  EXPECT_EQ(view_.result, kResultInstalled);
  EXPECT_EQ(ReadText(folder_ + L"\\rules.txt"), "rules");
  EXPECT_FALSE(Exists(folder_ + L"\\media\\big.bin.3.part"));
}

// Where Browse points, and whether the run's files may move there.
struct BrowseCase {
  const char* name;
  const wchar_t* chosen;  // below the test root; "<default>" is the current folder
  bool blocked;           // the chosen folder holds a file named like the run's folder "fonts"
};

// clang-format off
const BrowseCase kRefusedBrowses[] = {
  {"current_folder_itself",  L"<default>\\Royal Casino", false},
  {"current_folder_slashes", L"<default>/Royal Casino/", false},
  {"copy_fails",             L"Other",                   true},
};
// clang-format on

class RefusedBrowseTest : public DownloadDriverTest,
                          public ::testing::WithParamInterface<BrowseCase> {};

// Tests that Browse never loses the run's files: moving the folder into itself is refused, and
// a copy that fails deletes no source; the run stays in its folder with its fonts loaded there.
TEST_P(RefusedBrowseTest, RunFilesStayWhole) {
  const BrowseCase& c = GetParam();
  Open(false, true);
  driver_->StartLocate();
  while (driver_->state() != kStateFontPackages) driver_->ContinueDownload();
  Library::Os::MakeDirectory((folder_ + L"\\fonts").c_str());
  WriteFile(folder_ + L"\\fonts\\face.ttf", "font");
  driver_->ContinueDownload();  // installs the font package
  ASSERT_EQ(view_.page, kPageLicence);
  std::wstring chosen = c.chosen;
  if (chosen.rfind(L"<default>", 0) == 0) {
    chosen = folder_ + chosen.substr(9);
  } else {
    chosen = root_ + L"/" + chosen;
    Library::Os::MakeDirectory(chosen.c_str());
  }
  if (c.blocked) WriteFile(chosen + L"\\fonts", "the player's own file");

  EXPECT_FALSE(driver_->ChangeInstallFolder(Library::String(chosen.c_str())));
  EXPECT_EQ(ReadText(folder_ + L"\\fonts\\face.ttf"), "font");
  EXPECT_FALSE(Exists(folder_ + L"\\Royal Casino"));
  ASSERT_EQ(objects_.fonts_loaded.size(), 1u);
  EXPECT_EQ(objects_.fonts_loaded[0], Narrow((folder_ + L"\\fonts").c_str()));
  if (c.blocked) {
    EXPECT_EQ(ReadText(chosen + L"\\fonts"), "the player's own file");
  }
  driver_.reset();
  EXPECT_TRUE(objects_.fonts_loaded.empty());
}

INSTANTIATE_TEST_SUITE_P(Browses, RefusedBrowseTest, ::testing::ValuesIn(kRefusedBrowses),
                         [](const ::testing::TestParamInfo<BrowseCase>& info) {
                           return std::string(info.param.name);
                         });

// Tests that the font steps and the CDN address spend none of the counters of locating, package
// information and package download: after failures there, the package step still has eight.
TEST_F(DownloadDriverTest, EveryCountedStateHasItsOwnRetries) {
  Open(false, true);
  driver_->StartLocate();
  driver_->ContinueDownload();
  ASSERT_EQ(driver_->state(), kStateCdnInfo);
  driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), true);
  driver_->Tick();
  for (DownloadState state : {kStateFontPackageInfo, kStateFontPackages}) {
    while (driver_->state() != state) driver_->ContinueDownload();
    for (int failure = 0; failure < 2; ++failure) {
      driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), true);
      driver_->Tick();
    }
  }
  EXPECT_EQ(driver_->retries(kLocateRetries), 0);
  EXPECT_EQ(driver_->retries(kInfoRetries), 0);
  EXPECT_EQ(driver_->retries(kPackageRetries), 0);
  driver_->ContinueDownload();
  ASSERT_EQ(view_.page, kPageLicence);

  view_.page = kPageDownload;
  driver_->StartLocate();
  while (driver_->state() != kStatePackages) driver_->ContinueDownload();
  for (int failure = 1; failure <= DownloadDriver::kMaxRetries; ++failure) {
    driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), true);
    driver_->Tick();
    ASSERT_EQ(driver_->state(), kStatePackages) << failure;
  }
  driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), true);
  EXPECT_EQ(driver_->state(), kStateFailed);
  EXPECT_EQ(view_.status, StatusCode::kCannotDownloadPackages);
}

// Tests the second CDN-address request (download page): when it fails, the run goes on with
// the address it already has, without a retry; a resumed run, which has none, retries it.
TEST_F(DownloadDriverTest, SecondCdnAddressFailureGoesOnWithTheFirst) {
  WritePackageList();
  Open(false, true);
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"http://cdn.example/");
  view_.page = kPageDownload;
  driver_->StartLocate();
  driver_->ContinueDownload();
  ASSERT_EQ(driver_->state(), kStateCdnInfo);
  driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), false);
  EXPECT_EQ(driver_->state(), kStatePackageList);
  EXPECT_EQ(objects_.log.back(), "content-list:start");
  EXPECT_FALSE(view_.timer);
  EXPECT_STREQ(driver_->CdnBaseUrl().Text(), L"http://cdn.example");

  TearDown();
  SetUp();
  objects_ = FakeDownloadObjects();
  Open(true, false);
  driver_->StartLocate();
  driver_->ContinueDownload();
  driver_->ReportFailure(ToInt(StatusCode::kCannotConnect), false);
  EXPECT_EQ(driver_->state(), kStateCdnInfo);
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(driver_->retries(kCdnInfoRetries), 1);
}

// ---- Other rules --------------------------------------------------------------

// Tests Pause on the CDN road: the job is dropped (its ServerError 1 and StepDone change
// nothing) and Resume starts the step again.
TEST_F(DownloadDriverTest, PauseDropsTransferAndResumeRestarts) {
  ToCdnPackages();
  const uint32_t job = driver_->current_job();
  driver_->PressForward();
  EXPECT_TRUE(driver_->paused());
  EXPECT_EQ(view_.caption, ForwardCaption::kResume);
  PostAs(job, WorkerMessage::ServerError, 1);
  PostAs(job, WorkerMessage::StepDone);
  Pump();
  EXPECT_EQ(objects_.log.back(), "content:Quorvellfetch:end");
  EXPECT_FALSE(view_.timer);
  driver_->PressForward();
  EXPECT_FALSE(driver_->paused());
  EXPECT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
  EXPECT_EQ(view_.caption, ForwardCaption::kPause);
}

// Tests a whole CDN run on the download page, with progress against the queue's total.
TEST_F(DownloadDriverTest, CdnRunInstallsAllQueuedPackages) {
  ToCdnPackages();
  ASSERT_EQ(driver_->expected_bytes(), 357u);
  LastJob().Progress(100, 7);
  Pump();
  EXPECT_EQ(view_.percent, 28);
  LastJob().StepDone();
  Pump();
  LastJob().StepDone();
  Pump();
  LastJob().StepDone();
  Pump();
  EXPECT_EQ(objects_.log.back(), "save:3");
  EXPECT_EQ(view_.result, kResultInstalled);
  EXPECT_EQ(view_.percent, 100);
}

// A package list the run cannot install from, and the step it ends.
struct UnusableListCase {
  const char* name;
  const char* list;
  bool first_page;  // the font step (first page) or the packages (download page)
};

// clang-format off
const UnusableListCase kUnusableLists[] = {
  {"font package beyond the count",
   "[manifest]\r\npackage_count=1\r\n"
   "[package1]\r\npackage_name=Lobby\r\ntotal_size=100\r\n"
   "[package2]\r\npackage_name=Fonts - Latin\r\ntotal_size=9\r\n", true},
  {"font package not listed",
   "[manifest]\r\npackage_count=1\r\n"
   "[package1]\r\npackage_name=Lobby\r\ntotal_size=100\r\n", true},
  {"required package beyond the count",
   "[manifest]\r\npackage_count=2\r\n"
   "[package1]\r\npackage_name=Lobby\r\ntotal_size=100\r\n"
   "[package2]\r\npackage_name=Quorvellfetch\r\ntotal_size=7\r\nrequire=Lobby(1),Cashier(2)\r\n"
   "[package3]\r\npackage_name=Cashier\r\ntotal_size=250\r\n", false},
  {"required package not listed",
   "[manifest]\r\npackage_count=2\r\n"
   "[package1]\r\npackage_name=Lobby\r\ntotal_size=100\r\n"
   "[package2]\r\npackage_name=Quorvellfetch\r\ntotal_size=7\r\nrequire=Lobby(1),Cashier(2)\r\n", false},
};
// clang-format on

class UnusableListTest : public DownloadDriverTest,
                         public ::testing::WithParamInterface<UnusableListCase> {};

// Tests that a CDN package list which does not name every package the step fetched
// is a failed step with the retry policy (failure report, countdown, retry with the
// list fetched again and, on the download page, the queue built again from it), never
// an installation and never a dead end.
TEST_P(UnusableListTest, IsARetriedStepNotADeadEnd) {
  const UnusableListCase& c = GetParam();
  const std::wstring list = folder_ + L"\\_patch\\package_list.ini";
  Open(!c.first_page, c.first_page);
  Library::Os::MakeDirectory((folder_ + L"\\_patch").c_str());
  WriteFile(list, c.list);
  const DownloadState step = c.first_page ? kStateFontPackages : kStatePackages;
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"http://cdn.example/");
  LastJob().StepDone();  // the list job
  Pump();
  ASSERT_EQ(driver_->state(), step);
  while (driver_->state() == step && !view_.timer && view_.result == kOpen &&
         view_.page != kPageLicence) {
    LastJob().StepDone();  // each package job, as the CDN job ends for an unlisted one
    Pump();
  }

  EXPECT_EQ(driver_->state(), step);
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(view_.caption, ForwardCaption::kRetryNow);
  EXPECT_EQ(view_.status, StatusCode::kUnrecognizedServerError);
  EXPECT_NE(view_.page, kPageLicence);
  EXPECT_EQ(view_.result, kOpen);
  EXPECT_EQ(objects_.Count("save:1") + objects_.Count("save:3"), 0);
  EXPECT_EQ(objects_.reports, 1);
  EXPECT_FALSE(Exists(list));  // the next attempt fetches the list again

  // The countdown runs out: the step starts again and, with a good list, ends.
  WriteFile(list,
            "[manifest]\r\npackage_count=4\r\n" +
                std::string(kPackageList).substr(sizeof("[manifest]\r\npackage_count=3\r\n") - 1) +
                "[package4]\r\npackage_name=Fonts - Latin\r\ntotal_size=9\r\n");
  for (int tick = 0; tick <= DownloadDriver::kRetrySeconds; ++tick) driver_->Tick();
  EXPECT_FALSE(view_.timer);
  if (!c.first_page) {
    // The queue came from the unusable list: the retry fetches the list and builds it anew.
    ASSERT_EQ(driver_->state(), kStatePackageList);
    EXPECT_EQ(objects_.Count("content-list:start"), 2);
    LastJob().StepDone();
    Pump();
  }
  while (view_.result == kOpen && view_.page != kPageLicence) {
    ASSERT_EQ(driver_->state(), step);
    LastJob().StepDone();
    Pump();
  }
  if (c.first_page) {
    EXPECT_EQ(view_.page, kPageLicence);
  } else {
    EXPECT_EQ(view_.result, kResultInstalled);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, UnusableListTest, ::testing::ValuesIn(kUnusableLists),
                         [](const ::testing::TestParamInfo<UnusableListCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

// Tests that staged files which cannot be copied into the install folder (here
// a name the folder holds as a folder; under Windows also a path beyond the
// platform's limit) fail the installation with "Error installing files." and
// keep the staging folder, instead of recording the packages as installed.
TEST_F(DownloadDriverTest, StagedFilesThatCannotBeInstalledAreNeverRecorded) {
  ToCdnPackages();
  Library::Os::MakeDirectory((folder_ + L"\\_patch\\Lobby").c_str());
  WriteFile(folder_ + L"\\_patch\\Lobby\\blocked.txt", "staged");
  Library::Os::MakeDirectory((folder_ + L"\\blocked.txt").c_str());
  for (int job = 0; job < 3; ++job) {
    LastJob().StepDone();
    Pump();
  }
  EXPECT_EQ(view_.result, kOpen);
  EXPECT_EQ(view_.status, StatusCode::kInstallFilesFailed);
  EXPECT_EQ(objects_.Count("save:3"), 0);
  EXPECT_TRUE(Exists(folder_ + L"\\_patch\\Lobby\\blocked.txt"));
}

// Tests CD mode: the extraction's reports move the bar; its Fail stops the run.
TEST_F(DownloadDriverTest, ExtractionReports) {
  Open(false, false, true);
  driver_->StartExtraction();
  LastJob().SetTotal(200);
  LastJob().AddProgress(50);
  Pump();
  EXPECT_EQ(view_.percent, 25);
  LastJob().Fail(ToInt(StatusCode::kInstallFilesFailed));
  Pump();
  EXPECT_EQ(driver_->state(), kStateFailed);
  EXPECT_EQ(view_.status, StatusCode::kInstallFilesFailed);
}

// ---- Signed content ------------------------------------------------------------------

namespace fs = std::filesystem;
using statement_test::TestSigner;

// The packages of kPackageList, each with one file of its own and its record.
std::map<std::string, std::string> PackageFiles(const std::string& name) {
  return {{"installed/" + name, "record of " + name}, {name + "/" + name + ".bin", name + " data"}};
}

class SignedContentTest : public DownloadDriverTest {
 protected:
  fs::path Native(const std::wstring& path) const {
#ifdef _WIN32
    return fs::path(path);
#else
    return fs::path(Library::Os::NativePath(path.c_str()));
#endif
  }
  fs::path Install() const { return Native(folder_); }
  fs::path Staging(const std::string& name) const {
    return Install() / "_patch" / fs::u8path(name);
  }
  void Stage(const std::string& name) {
    statement_test::WriteSignedPackage(Staging(name), name, PackageFiles(name), signer_);
  }
  void SignList() {
    std::ifstream in(Install() / "_patch" / "package_list.ini", std::ios::binary);
    const std::string list((std::istreambuf_iterator<char>(in)), {});
    statement_test::WriteFile(Install() / "_patch" / "package_list.ini.sig", signer_.Sign(list));
  }
  // The CDN run of ToCdnPackages with every package staged (and `tamper` run on the
  // staging folders), up to the last transfer's end.
  void RunCdnPackages(const std::function<void()>& tamper) {
    ToCdnPackages();
    for (const char* name : {"Quorvellfetch", "Lobby", "Cashier"}) Stage(name);
    tamper();
    for (int i = 0; i < 3; ++i) {
      LastJob().StepDone();
      Pump();
    }
  }
  bool Installed(const std::string& name) const {
    return fs::exists(Install() / fs::u8path(name) / fs::u8path(name + ".bin"));
  }

  TestSigner signer_;
};

// Tests that a signed build installs packages whose staged files pass their signed statements,
// statements included, and that its CDN jobs fetch the list's signature.
TEST_F(SignedContentTest, SignedPackagesAreInstalled) {
  verify_content_ = true;
  content_keys_ = {signer_.PublicKey()};
  WritePackageList();
  SignList();
  RunCdnPackages([] {});
  EXPECT_EQ(view_.result, kResultInstalled);
  EXPECT_EQ(objects_.log.back(), "save:3");
  for (const char* name : {"Quorvellfetch", "Lobby", "Cashier"}) {
    EXPECT_TRUE(Installed(name)) << name;
    EXPECT_FALSE(fs::exists(Staging(name))) << name;
  }
  EXPECT_TRUE(fs::exists(Install() / "signed" / "Lobby.statement"));
  ASSERT_FALSE(objects_.list_keys_given.empty());
  for (bool given : objects_.list_keys_given) EXPECT_TRUE(given);
}

// Ways a staged Lobby can fail its check.
struct RefusalCase {
  const char* what;
  void (*tamper)(const fs::path& lobby);
};
// clang-format off
const RefusalCase kRefusals[] = {
  {"changed_file", [](const fs::path& lobby) { statement_test::WriteFile(lobby / "Lobby" / "Lobby.bin", "Lobby dat4"); }},
  {"extra_file",   [](const fs::path& lobby) { statement_test::WriteFile(lobby / "evil.dll", "x"); }},
  {"no_signature", [](const fs::path& lobby) { fs::remove(lobby / "signed" / "Lobby.statement.sig"); }},
  {"other_key",    [](const fs::path& lobby) {
     fs::remove_all(lobby);
     statement_test::WriteSignedPackage(lobby, "Lobby", PackageFiles("Lobby"), TestSigner());
   }},
};
// clang-format on

class RefusedPackageTest : public SignedContentTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

// Tests each way a staged package can fail its check in a signed build: that package is deleted
// from staging with its CDN manifest and nothing of it installed, nothing is recorded, and the
// step is retried at once with the not-verified text, counted as a package download failure.
TEST_P(RefusedPackageTest, RefusedPackageIsDeletedAndRetried) {
  verify_content_ = true;
  content_keys_ = {signer_.PublicKey()};
  WritePackageList();
  SignList();
  statement_test::WriteFile(Install() / "installed" / "Lobby.ini", "[Manifest]\n");
  statement_test::WriteFile(Install() / "installed" / "Cashier.ini", "[Manifest]\n");
  RunCdnPackages([&] { GetParam().tamper(Staging("Lobby")); });
  EXPECT_EQ(view_.status, StatusCode::kDownloadNotVerified);
  EXPECT_EQ(view_.result, kOpen);
  EXPECT_EQ(driver_->state(), kStatePackages);
  EXPECT_EQ(driver_->retries(kPackageRetries), 1);
  EXPECT_EQ(driver_->retry_countdown(), 0);
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(objects_.Count("save:3"), 0);
  EXPECT_FALSE(Installed("Lobby"));
  EXPECT_FALSE(fs::exists(Install() / "evil.dll"));
  EXPECT_EQ(objects_.Count("remove-tree:" + Narrow((folder_ + L"\\_patch\\Lobby").c_str())), 1);
  EXPECT_FALSE(fs::exists(Install() / "installed" / "Lobby.ini"));
  EXPECT_EQ(objects_.Count("forget:http://cdn.example"), 1);
  EXPECT_TRUE(fs::exists(Install() / "installed" / "Cashier.ini"));
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedPackageTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.what);
                         });

// Tests that a build without the key setting installs the same unsigned, tampered content as it
// always did: nothing is checked and no signature is fetched.
TEST_F(SignedContentTest, UnsignedBuildChecksNothing) {
  WritePackageList();
  RunCdnPackages([&] {
    kRefusals[0].tamper(Staging("Lobby"));
    kRefusals[1].tamper(Staging("Lobby"));
    fs::remove_all(Staging("Cashier") / "signed");
  });
  EXPECT_EQ(view_.result, kResultInstalled);
  EXPECT_EQ(objects_.log.back(), "save:3");
  EXPECT_TRUE(fs::exists(Install() / "evil.dll"));
  for (bool given : objects_.list_keys_given) EXPECT_FALSE(given);
}

// Tests that a retry moves only staged packages that pass and leaves an incomplete one staged for
// the next attempt.
TEST_F(SignedContentTest, RetryKeepsAPackageThatDoesNotPassYet) {
  verify_content_ = true;
  content_keys_ = {signer_.PublicKey()};
  WritePackageList();
  SignList();
  ToCdnPackages();
  Stage("Quorvellfetch");
  Stage("Lobby");
  fs::remove(Staging("Lobby") / "Lobby" / "Lobby.bin");  // not fetched yet
  LastJob().ServerError(4);
  LastJob().StepDone();
  Pump();
  ASSERT_TRUE(view_.timer);
  driver_->Tick();  // the retry
  EXPECT_TRUE(Installed("Quorvellfetch"));
  EXPECT_TRUE(fs::exists(Staging("Lobby") / "signed" / "Lobby.statement"));
  EXPECT_EQ(objects_.Count("remove-tree:" + Narrow((folder_ + L"\\_patch\\Lobby").c_str())), 0);
}

// Tests the package list of a signed build: one without a valid signature is deleted, the step
// fails with the not-verified text, and the retry fetches the list again; a signed one is used.
TEST_F(SignedContentTest, UnsignedListIsFetchedAgain) {
  verify_content_ = true;
  content_keys_ = {signer_.PublicKey()};
  WritePackageList();
  Open(true, false);
  driver_->StartLocate();
  driver_->ContinueDownload();
  CdnReply(L"http://cdn.example/");
  LastJob().StepDone();
  Pump();
  EXPECT_EQ(view_.status, StatusCode::kDownloadNotVerified);
  EXPECT_EQ(driver_->state(), kStatePackageInfo);
  EXPECT_EQ(driver_->retries(kInfoRetries), 1);
  EXPECT_FALSE(fs::exists(Install() / "_patch" / "package_list.ini"));
  objects_.Clear();
  driver_->Tick();
  EXPECT_EQ(driver_->state(), kStatePackageList);
  EXPECT_EQ(objects_.log.back(), "content-list:start");
  WritePackageList();
  SignList();
  LastJob().StepDone();
  Pump();
  EXPECT_EQ(driver_->state(), kStatePackages);
  EXPECT_EQ(objects_.log.back(), "content:Quorvellfetch:start");
}

// Tests the CD road of a signed build: each archive unpacks into its own staging folder, the
// packages that pass are installed and one that fails ends the run with the not-verified text.
TEST_F(SignedContentTest, CdPackagesAreChecked) {
  verify_content_ = true;
  content_keys_ = {signer_.PublicKey()};
  Open(false, false, true);
  driver_->StartExtraction();
  EXPECT_TRUE(objects_.extract_per_archive);
  EXPECT_EQ(objects_.extract_folder, Narrow((folder_ + L"\\_patch").c_str()));
  Stage("Lobby");
  Stage("Cashier");
  LastJob().StepDone();
  Pump();
  EXPECT_EQ(view_.result, kResultInstalled);
  EXPECT_TRUE(Installed("Lobby"));
  EXPECT_TRUE(Installed("Cashier"));

  objects_.Clear();
  driver_->StartExtraction();
  Stage("Lobby");
  kRefusals[0].tamper(Staging("Lobby"));
  LastJob().StepDone();
  Pump();
  EXPECT_EQ(driver_->state(), kStateFailed);
  EXPECT_EQ(view_.status, StatusCode::kDownloadNotVerified);
  EXPECT_EQ(objects_.Count("save:2"), 0);
}

// Tests that an unsigned build's CD road unpacks straight into the install folder, as always.
TEST_F(SignedContentTest, UnsignedCdUnpacksIntoTheInstallFolder) {
  Open(false, false, true);
  driver_->StartExtraction();
  EXPECT_FALSE(objects_.extract_per_archive);
  EXPECT_EQ(objects_.extract_folder, Narrow(folder_.c_str()));
}

}  // namespace
