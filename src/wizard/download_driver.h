// DownloadDriver: the wizard's download state machine. Platform-free.
//
// It runs one step at a time (locate the casino's servers, learn the CDN address,
// fetch the language font package, fetch the package list, work out the packages,
// download them, install them), applies the retry and failure policy, keeps the
// progress, and installs what was fetched. It never draws: it tells a DownloadView
// what to show, and it makes its download objects through a DownloadObjectFactory.
//
// Every rule of a state lives in ONE row of kDriverStates (at the end of this
// header): the starter, where a finished step goes, the failure policy, whether
// Pause applies, the names. ContinueDownload, ReportFailure, RetryNow and
// TogglePause all read that row and nothing else.
//
//   first page:    StartLocate -> 1 Locating -> 9 CdnInfo -> 2 FontPackageInfo
//                    -> 3 FontPackages -> fonts installed: licence page (2)
//   download page: StartLocate -> 1 Locating -> 9 CdnInfo -> 4 PackageList
//                    -> 5 PackageInfo -> 6 Packages (one transfer per queue entry
//                    on the CDN road) -> installed: the wizard ends with 0
//   CD mode:       StartExtraction -> 7 Extracting -> registered: ends with 0
//   failure:       counted  -> retry armed (countdown, then the row's starter);
//                              the ninth failure -> Failed with the row's message
//                  optional -> the step counts as ended (ContinueDownload)
//                  the CDN address: optional once an address is known, else
//                              counted (its own counter)
//                  the package list: optional on the CDN road, counted on the
//                              package-server road (only a reply gives the queue)
//                  fatal    -> Failed ("Retry failed")
//
// Signed content (Settings::verify_content): a staged package moves into the
// installation only when it passes its signed statement
// (packages/staged_package_check.h). At the end of a download step a package
// that fails is deleted from staging and the step fails with
// kDownloadNotVerified, retried as a damaged download is; a retry applies only
// the staged packages that pass and leaves the rest staged. On the CDN road the
// package list must carry its signature before the queue is built from it; a
// list that fails is deleted and the list step runs again on the retry. On a
// CD each archive unpacks into _patch\<archive name> and is checked as the
// package of that name; one that fails ends the run (a CD cannot be fetched
// again).
//
// Jobs: every worker job (a CDN transfer, the extraction) gets a number when it
// starts; worker reports carry it and the driver drops reports of any other job.
// A job is dropped when its step fails, is paused or is started again: it is then
// cancelled and kept aside until its worker has ended (never waited for), and no
// staged file is copied while such a job may still write.
//
// Threading: everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library/path.h"
#include "library/status_code.h"
#include "library/string.h"
#include "library/worker_report.h"
#include "net/download_owner.h"
#include "packages/install_layout.h"
#include "packages/package_statement.h"
#include "wizard/download_objects.h"
#include "wizard/download_state.h"
#include "wizard/package_queue.h"
#include "wizard/staged_install.h"

// Caption of the forward button on the first and the download page.
enum class ForwardCaption { kPause, kResume, kRetryNow };

// Pages of the wizard (page 1 is never shown).
enum WizardPage : int { kPageFirst = 0, kPageLicence = 2, kPageOptions = 3, kPageDownload = 4 };

// Results with which the wizard ends.
enum WizardResult : int { kResultInstalled = 0, kResultCancelled = 1, kResultUnfinished = 2 };

// What the driver shows; the wizard window implements it (tests record it).
class DownloadView {
 public:
  virtual ~DownloadView() = default;
  virtual void ShowStatus(StatusCode code) = 0;
  // The bar and the percentage (0..100) changed.
  virtual void ShowProgress(int percent) = 0;
  virtual void ShowForward(ForwardCaption caption, bool enabled) = 0;
  virtual void ShowPage(int page) = 0;
  virtual int CurrentPage() const = 0;
  virtual void EndWizard(int result) = 0;
  // Starts or stops the retry timer, which calls DownloadDriver::Tick once a second.
  virtual void RunRetryTimer(bool run) = 0;
  // The font package installed its fonts and names `face`; redraw the texts with it.
  virtual void UseFontFace(const Library::String& face) = 0;
  // The reporter through which the workers of job `job` report (owned by the job).
  virtual std::unique_ptr<WorkerReport> MakeWorkerReport(uint32_t job) = 0;
};

class DownloadDriver;

// Failure policy of a state.
enum class FailurePolicy {
  kCounted,   // count with the row's counter; above kMaxRetries: Failed with its message
  kOptional,  // the step may fail: go on as if it had ended
  kFatal,     // no retry here: Failed with "Retry failed"
  // The package list: on the CDN road as kOptional (the list on disk may still
  // serve, and every package is checked against it); on the package-server road
  // as kCounted, since only a reply replaces the placeholder queue and a run that
  // went on without one would install the placeholder alone.
  kOptionalOnCdn,
  // The CDN address on the download page: with an address from an earlier
  // answer the run goes on with it (kOptional); without one (a resumed run, or
  // the first page) kCounted.
  kOptionalWithAddress,
};

// The retry counters: locating, package information and package download (each
// its own state's), and the CDN address and the font package, which spend none
// of those.
enum RetryCounter : int {
  kLocateRetries = 0,
  kInfoRetries = 1,
  kPackageRetries = 2,
  kCdnInfoRetries = 3,
  kFontRetries = 4,
  kNoCounter = 5,
};

// One row of the transition table.
struct DriverStateRow {
  DownloadState state;
  const char* name;                   // the state's name in code and logs
  const wchar_t* report;              // name in failure reports; null: "UNKNOWN STATE: %d"
  void (DownloadDriver::*starter)();  // (re)starts the step; null: none
  DownloadState next;                 // where a finished step goes ...
  DownloadState next_first;           // ... on the first page
  void (DownloadDriver::*finish)();   // a finished step runs this instead, when set
  FailurePolicy failure;
  RetryCounter counter;
  StatusCode final_message;  // shown when the counter runs out
  bool pausable;
};

class DownloadDriver : public DownloadOwner {
 public:
  static constexpr int kMaxRetries = 8;
  static constexpr int kRetrySeconds = 15;

  struct Settings {
    // The install folder the run starts in; from then on the driver's layout
    // (layout()) owns it, and only ChangeInstallFolder moves it.
    Library::String install_folder;
    Library::String display_name;
    Library::String language_code;
    bool resume = false;   // the run resumes an unfinished installation
    bool cd_mode = false;  // the program runs from a CD: no network step at all
    // Signed content: every staged package must pass its signed statement under
    // one of content_keys before it is installed, and the CDN's package list its
    // signature. False: nothing is checked (content_keys is not read). True with
    // no key: nothing passes.
    bool verify_content = false;
    std::vector<PackageManagement::PublicKey> content_keys;
  };

  // `view` and `objects` must outlive the driver. Notes what the install folder
  // holds before the run writes anything (StagedInstall).
  DownloadDriver(const Settings& settings, DownloadView* view, DownloadObjectFactory* objects);
  // Drops every object (the current CDN job is cancelled and waited for) and
  // unloads the fonts the font package added.
  ~DownloadDriver();
  DownloadDriver(const DownloadDriver&) = delete;
  DownloadDriver& operator=(const DownloadDriver&) = delete;

  // DownloadOwner (the connections call these).
  void ContinueDownload() override;
  void ReportFailure(int status_code, bool retry_now) override;
  void FailDownload(int status_code) override;
  void AddProgress(uint32_t bytes) override;

  // From the window.
  void StartLocate();
  void StartExtraction();
  // Starts the current step again. Staged files are applied first on the content
  // road and from a CD, never on the package-server road (its staging copies are
  // resumed there).
  void RetryNow();
  void TogglePause();
  // The forward button on the first or the download page.
  void PressForward();
  // One tick of the retry timer.
  void Tick();
  // Worker reports (WorkerMessage); reports of jobs other than the current one
  // change nothing. `value` is the message's low wParam, `total` its lParam.
  void OnWorkerMessage(unsigned message, uint32_t job, uint32_t value, uint32_t total);

  // The player chose another install folder (Browse): StagedInstall::MoveInstallFolder
  // moves what this run put there and the layout with it.
  bool ChangeInstallFolder(const Library::String& folder);

  // The CDN address as the downloaders use it (every "<name>" replaced, one
  // trailing slash dropped), from the latest locator reply.
  Library::String CdnBaseUrl() const;
  // The CDN road: the latest locator reply named a content network.
  bool UseCdn() const;
  // The install folder and what it holds. The download objects get this layout
  // (a copy where a worker reads it); ChangeInstallFolder moves its root.
  const PackageManagement::InstallLayout& layout() const { return layout_; }

  int state() const { return state_; }
  int percentage() const { return percentage_; }
  int retry_countdown() const { return retry_countdown_; }
  bool paused() const { return paused_; }
  const PackageQueue& queue() const { return queue_; }
  uint32_t expected_bytes() const { return expected_bytes_; }
  uint32_t done_bytes() const { return done_bytes_; }
  uint32_t current_job() const { return job_; }
  int retries(RetryCounter counter) const { return retries_[counter]; }
  // The install folder did not exist before this run (it made it).
  bool folder_made_by_run() const { return staged_.folder_made_by_run(); }
  uint32_t* locator_addresses() { return locator_addresses_; }
  int* locator_ports() { return locator_ports_; }

  // The row of `state` (a fallback row for states without one).
  static const DriverStateRow& Row(int state);

  // Step starters (the table's starter column).
  void StartCdnInfo();
  void StartFontPackageInfo();
  void StartFontPackages();
  void StartPackageList();
  void StartPackageInfo();
  void StartPackages();
  // Finishers (the table's finish column).
  void FinishFontPackages();
  void FinishPackages();
  void FinishExtraction();

 private:
  void Enter(DownloadState state, StatusCode status);
  StatusCode EntryStatus(StatusCode usual) const;
  void StartTransfers();
  static StagedInstall::Options StagedOptions(const Settings& settings);
  void SetStatus(StatusCode code);
  void SetProgress(int percent, bool force);
  void ShowForward(ForwardCaption caption, bool enabled);
  void ReportServerError(uint32_t code);
  void SendReport();

  void CloseConnections(bool locator, bool cdn, bool package_list);
  void DropDeltaSession();
  // Cancels the current CDN job and keeps it aside until its worker has ended.
  void DropContentJob();
  void ReapDroppedJobs();
  bool DroppedJobsRunning();
  bool StartContentJob(const wchar_t* package_name);
  bool StartNextTransfer();
  bool StartDelta();

  // Installing what the step fetched (StagedInstall): kNone, kDownloadNotVerified
  // when a package failed its check (deleted from staging), or kInstallFilesFailed
  // when the files could not be moved in or the installed store not written.
  // The queue's packages:
  StatusCode InstallPackages();
  // The font package, whose fonts are then loaded and whose face the view uses:
  StatusCode InstallFontPackage();
  // What a CD unpacked, recorded as the packages of the installed store:
  StatusCode RegisterCdPackages();
  // CDN road: true when the package list names every queued package. A list that
  // names fewer (a package_count short of its sections, a required package never
  // listed) cannot be installed from.
  bool ListNamesQueue() const;
  // Removes such a list, so the next attempt fetches it again, and fails the step
  // with the retry policy.
  void FailUnusableList();

  Settings settings_;
  PackageManagement::InstallLayout layout_;
  // Applies, checks and records what is staged, and moves the install folder.
  StagedInstall staged_;
  DownloadView* view_;
  DownloadObjectFactory* objects_;

  int state_ = kStateIdle;
  int percentage_ = 0;
  uint32_t locator_addresses_[4] = {};
  int locator_ports_[4] = {};
  uint32_t server_addresses_[4] = {};
  int server_ports_[4] = {};
  std::unique_ptr<LocatorLink> locator_;
  std::unique_ptr<LocatorLink> cdn_locator_;
  Library::String cdn_reply_;  // written by the CDN locator, prepared on use
  std::unique_ptr<PackageListLink> package_list_;
  std::unique_ptr<DeltaLink> delta_;
  std::unique_ptr<ContentLink> content_;
  std::vector<std::unique_ptr<ContentLink>> dropped_;
  std::unique_ptr<ExtractorLink> extractor_;
  uint32_t job_ = 0;  // the current worker job; 0 before the first
  PackageQueue queue_;
  uint32_t expected_bytes_ = 0;
  uint32_t done_bytes_ = 0;
  bool paused_ = false;
  bool paused_transfer_ = false;  // Pause dropped a CDN job; Resume starts the step again
  // The package list failed its signature, was missing when the queue was to be
  // built, or did not name every queued package: the retry fetches it again and
  // builds the queue from it.
  bool refetch_list_ = false;
  bool retry_armed_ = false;
  int retry_countdown_ = 0;
  int retries_[kNoCounter] = {};
  // The last transfer failed because the server could not be reached or the
  // transfer broke (download result 2 or 4), and no bytes have arrived since.
  bool server_unreachable_ = false;
};

// clang-format off
// The transition table. Columns: state, name, report name, starter, next when
// done, next when done on the first page, finisher (instead of next), failure
// policy, retry counter, message when the counter runs out, pausable.
inline constexpr DriverStateRow kDriverStates[] = {
  {kStateLocating,        "Locating",        L"DOWNLOADING_CASINO_INFO",    &DownloadDriver::StartLocate,          kStateCdnInfo,        kStateCdnInfo,         nullptr,                               FailurePolicy::kCounted,  kLocateRetries,  StatusCode::kCannotLocateServer,     false},
  {kStateCdnInfo,         "CdnInfo",         L"DOWNLOADING_CASINO_CDNINFO", &DownloadDriver::StartCdnInfo,         kStatePackageList,    kStateFontPackageInfo, nullptr,                               FailurePolicy::kOptionalWithAddress, kCdnInfoRetries, StatusCode::kCannotLocateServer, false},
  {kStateFontPackageInfo, "FontPackageInfo", nullptr,                       &DownloadDriver::StartFontPackageInfo, kStateFontPackages,   kStateFontPackages,    nullptr,                               FailurePolicy::kCounted,  kFontRetries,    StatusCode::kCannotDownloadInfo,     true},
  {kStateFontPackages,    "FontPackages",    nullptr,                       &DownloadDriver::StartFontPackages,    kStateIdle,           kStateIdle,            &DownloadDriver::FinishFontPackages,   FailurePolicy::kCounted,  kFontRetries,    StatusCode::kCannotDownloadPackages, true},
  {kStatePackageList,     "PackageList",     L"DOWNLOADING_PACKAGE_LIST",   &DownloadDriver::StartPackageList,     kStatePackageInfo,    kStatePackageInfo,     nullptr,                               FailurePolicy::kOptionalOnCdn, kInfoRetries, StatusCode::kCannotDownloadInfo,   false},
  {kStatePackageInfo,     "PackageInfo",     L"DOWNLOADING_PACKAGE_INFO",   &DownloadDriver::StartPackageInfo,     kStatePackages,       kStatePackages,        nullptr,                               FailurePolicy::kCounted,  kInfoRetries,    StatusCode::kCannotDownloadInfo,     true},
  {kStatePackages,        "Packages",        L"DOWNLOADING_PACKAGES",       &DownloadDriver::StartPackages,        kStateIdle,           kStateIdle,            &DownloadDriver::FinishPackages,       FailurePolicy::kCounted,  kPackageRetries, StatusCode::kCannotDownloadPackages, true},
  {kStateExtracting,      "Extracting",      nullptr,                       nullptr,                               kStateIdle,           kStateIdle,            &DownloadDriver::FinishExtraction,     FailurePolicy::kFatal,    kNoCounter,      StatusCode::kNone,                   false},
  {kStateFailed,          "Failed",          nullptr,                       nullptr,                               kStateFailed,         kStateFailed,          nullptr,                               FailurePolicy::kFatal,    kNoCounter,      StatusCode::kNone,                   false},
  {kStateIdle,            "Idle",            nullptr,                       nullptr,                               kStateIdle,           kStateIdle,            nullptr,                               FailurePolicy::kFatal,    kNoCounter,      StatusCode::kNone,                   false},
};
// clang-format on
