// CDNSmartPackageDownload: one CDN job on a worker thread of its own (Windows
// only). The package form brings one package up to date in its staging folder
// (InstallLayout::StagingFolder), fetching only the files whose CRC is wrong
// or missing; the list form refreshes package_list.ini when its check value
// changed. The job reports through its WorkerReport (library/worker_report.h),
// which the wizard turns into posted messages:
//
//   report       value                           total          when
//   ServerError  result code 1..8                               a job fails (then StepDone);
//                                                               8 alone when no worker starts
//   Progress     bytes since the last Progress   job total      package form only
//   StepDone                                                    once at the end of every job
//                                                               that ran
//
// Life of an object (the driver creates, starts, cancels and destroys it on
// the user-interface thread):
//
//   created --start()--> started --worker takes DownloadJobLock--> running
//      |                   |                                         |
//      | start() false     | Cancel() before the lock: ends,         | job ends: messages posted,
//      | (empty base URL,  |   no message                            | lock released
//      |  no worker: 8)    v                                         v
//      +---------------> destroyed <-------- finished <--------------+
//
// The destructor waits for a started worker to end; a job that is cancelled
// ends at its next cancellation point (between files, or within one wait slice
// of any transfer, cdn/bounded_transfer.h and cdn/fetch_pool.h) with
// ServerError(1) and StepDone, so the wait is short whatever the server does.
// Every transfer, the list form's too, sees the cancellation; a transfer that
// moves no bytes for the stall bound fails with 4.
//
// A package's files are fetched several at once (SetTransfers, the branding's
// count) by a FetchPool (cdn/fetch_pool.h): each worker transfers, unpacks,
// checks and stages its file, while the job's thread watches the pool in wait
// slices for cancel and stall and turns the bytes it credits into Progress.
// The list, its check value and signature, and the manifests go through the URL
// moniker (cdn/url_download_tools.h).
//
// Package job (RunPackageJob), all under DownloadJobLock:
//   no local list, or "Lobby" at unlimited throughput -> SyncPackageList first
//   package in VerifiedPackages                        -> skipped, done(OK)
//   strategy 1 SyncPackage / 0 DownloadWholePackage    -> on a code 2..8 one repair:
//                                                         SyncPackageList, strategy again
//   code 0: name joins VerifiedPackages, done(OK); else fail(code)
//
// SyncPackage's decision for each file of the manifest:
//   patch copy       install copy           action
//   CRC right        not looked at          kept, counted as done
//   CRC wrong        not looked at          downloaded into the patch folder
//   missing          CRC right              counted as done; copied into the patch
//                                           folder only when another file is downloaded
//   missing          wrong or missing       downloaded into the patch folder
//
// Input from the CDN is not trusted: a package name or local file that would
// leave its folder is refused (the package counts as absent; the manifest does
// not load, 8), a package list that cannot be read fails with 8, a freshly
// downloaded list must match its check value (else 7), and every downloaded
// file is checked against its manifest CRC, zipped or not (else 7).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cdn/fetch_pool.h"
#include "cdn/package_list.h"
#include "cdn/package_manager.h"
#include "cdn/url_download_tools.h"
#include "library/string.h"
#include "library/win_handles.h"
#include "library/worker_report.h"
#include "packages/install_layout.h"
#include "packages/package_statement.h"

class CDNSmartPackageDownload {
 public:
  // Passes transfer progress and cancellation between the URL download tools
  // and its owner object. Worker thread only.
  class CDNProgressHandler : public URLDownloadProgressEventHandler {
   public:
    explicit CDNProgressHandler(CDNSmartPackageDownload* owner) : owner_(owner) {}
    bool IsCancelled() override;
    // Sets the owner's total from `expected` when it has none, accounts delta
    // and reports (not forced).
    void OnProgress(uint32_t delta, uint32_t so_far, uint32_t expected) override;

   private:
    CDNSmartPackageDownload* owner_;
  };

  // Passes only the job's cancellation to a transfer whose bytes are not
  // counted (the package list, its check value, a manifest). Any thread.
  class CDNCancelHandler : public URLDownloadProgressEventHandler {
   public:
    explicit CDNCancelHandler(CDNSmartPackageDownload* owner) : owner_(owner) {}
    bool IsCancelled() override { return owner_->IsCancelled(); }
    void OnProgress(uint32_t, uint32_t, uint32_t) override {}

   private:
    CDNSmartPackageDownload* owner_;
  };

  // Values of the strategy (SetStrategy).
  enum Strategy : int32_t { WholeArchive = 0, PerFileSync = 1 };

  // The package form: synchronises package_name into its staging folder of
  // `layout` (the job keeps its own copy: the worker never reads the driver's).
  // `report` (not owned; null reports nothing) must outlive this object. base_url
  // has no trailing slash; the list is read from layout.PackageList().
  CDNSmartPackageDownload(WorkerReport* report, const Library::String& base_url,
                          const PackageManagement::InstallLayout& layout,
                          const Library::String& package_name);
  // The list form: refreshes layout.PackageList().
  CDNSmartPackageDownload(WorkerReport* report, const Library::String& base_url,
                          const PackageManagement::InstallLayout& layout);
  // Waits for a started worker to end.
  virtual ~CDNSmartPackageDownload();
  CDNSmartPackageDownload(const CDNSmartPackageDownload&) = delete;
  CDNSmartPackageDownload& operator=(const CDNSmartPackageDownload&) = delete;

  // Starts the worker. False, with no worker and no message, when the base URL
  // is empty; false, with ServerError(8) posted and no StepDone, when the
  // worker could not be created. Call once.
  bool start();
  // Marks the job cancelled (atomically), then SetThroughput(0). Any thread.
  void Cancel();
  bool IsCancelled() const { return cancelled.load() != 0; }
  // The worker's thread handle (null before start), for tests that change its
  // priority from outside.
  HANDLE ThreadForTesting() const { return thread.Get(); }
  // True while a started worker has not ended (it may still write files).
  bool IsRunning() const;

  // Selects the strategy of the package form before start(): PerFileSync (the
  // default) or WholeArchive; any other value makes the job fail with 8.
  void SetStrategy(int32_t value) { strategy = value; }

  // Before start(): every refresh of the package list also fetches
  // package_list.ini.sig (into the list's path + ".sig") and requires the list to be
  // signed by one of `keys`; a list that is not is deleted with its signature
  // and the job fails with DWNLDERR_NOT_VERIFIED.
  void RequireListSignature(const std::vector<PackageManagement::PublicKey>& keys) {
    listKeys = keys;
    listSigned = true;
  }

  // Before start(): how many file transfers a package job keeps in flight
  // (cut to 1..CdnFetch::kMaxTransfers).
  void SetTransfers(uint32_t count) { transfers = count; }

  // Throughput level: 0 unlimited (worker at normal priority), any other value
  // slow (worker at idle priority). Any thread; written atomically.
  void SetThroughput(int32_t level);
  int32_t GetThroughput() const { return throughput.load(); }

 private:
  static constexpr uint32_t kUnsetTime = 0xFFFFFFFFu;
  // At most one timed Progress message per this many milliseconds.
  static constexpr uint32_t kReportIntervalMs = 500;

  static DWORD WINAPI ThreadMain(void* self);
  void RunPackageJob();
  void RunListJob();

  uint32_t RunStrategy();
  uint32_t SyncPackageList();
  uint32_t SyncPackage();
  uint32_t DownloadWholePackage();
  // Fetches `files` with the job's transfers in flight, watching them for
  // cancel and stall and accounting their progress. The first failure's code
  // (1 on cancel, 4 on a stall), or 0; *started: the files whose transfer began.
  uint32_t FetchFiles(std::vector<CdnFetch::FileJob> files, int* started);
  // The package as the list names it, for one strategy run.
  struct ListedPackage {
    URLDownloadTools::PackageList list;  // loaded once for the run
    int section = 0;
    Library::String spelled;  // package_name as the list spells it
  };
  // The opening both strategies share: loads the list, which must be readable
  // and name the package. True when the strategy goes on; false with *result
  // set when the job ends here (an absent package ends it with success).
  bool OpenPackage(ListedPackage* package, uint32_t* result);
  bool IsFileListCurrent(const URLDownloadTools::PackageList& list, int section,
                         const Library::String& manifest_path);

  void FailWithCode(uint32_t code);
  void fail(uint32_t code, const wchar_t* name);
  void done(bool ok);
  const wchar_t* JobName() const;

  // Progress accounting (cdn_progress_handler.cpp). Worker thread only.
  void ReportProgress(bool forced);
  void PostProgress(uint32_t total);
  void KeepWorkerPriority();
  void ClearProgress(uint32_t total);

  Library::String PatchFolder(const Library::String& spelled) const;

  CDNProgressHandler progressHandler;
  CDNCancelHandler cancelHandler{this};
  PackageManager packageManager;
  WorkerReport* reportTo = nullptr;
  bool packageForm = false;
  Library::ScopedHandle thread;
  int32_t strategy = PerFileSync;
  bool listChanged = false;
  bool listSigned = false;
  std::vector<PackageManagement::PublicKey> listKeys;
  Library::String baseUrl;
  PackageManagement::InstallLayout layout;
  Library::String packageName;
  uint32_t expectedCrc = 0;
  uint32_t transfers = CdnFetch::kDefaultTransfers;
  std::atomic<int32_t> throughput{0};
  std::atomic<int32_t> cancelled{0};
  // Set with `cancelled`; shared with the job's transfers, which may outlive it.
  std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>>(false);
  uint32_t bytesDone = 0;
  uint32_t bytesTotal = 0;
  uint32_t bytesPending = 0;
  uint32_t bytesForRate = 0;
  uint32_t startTime = kUnsetTime;
  uint32_t lastReportTime = kUnsetTime;
};
