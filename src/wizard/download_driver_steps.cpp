// The driver's steps: its download objects and the step starters and finishers
// (the transitions are download_driver.cpp; what is staged is installed by
// StagedInstall).
#include "cdn/package_list.h"
#include "library/path.h"
#include "packages/staged_package_check.h"
#include "wizard/download_driver.h"

namespace {

constexpr wchar_t kInstallerEntry[] = L"Quorvellfetch";
constexpr wchar_t kLobby[] = L"Lobby";

}  // namespace

// ---- Objects ------------------------------------------------------------------

void DownloadDriver::CloseConnections(bool locator, bool cdn, bool package_list) {
  if (locator && locator_) locator_->Close();
  if (cdn && cdn_locator_) cdn_locator_->Close();
  if (package_list && package_list_) package_list_->Close();
}

void DownloadDriver::DropDeltaSession() {
  if (delta_) delta_->Close();
  delta_.reset();
}

void DownloadDriver::DropContentJob() {
  ReapDroppedJobs();
  if (!content_) return;
  // Its worker may still be inside a transfer: cancel it and keep the object until
  // the worker has ended, so that its destruction never waits on this thread.
  content_->Cancel();
  dropped_.push_back(std::move(content_));
  ++job_;  // whatever the dropped job still reports is stale
  ReapDroppedJobs();
}

void DownloadDriver::ReapDroppedJobs() {
  for (size_t i = 0; i < dropped_.size();) {
    if (dropped_[i]->Running()) {
      ++i;
    } else {
      dropped_.erase(dropped_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

bool DownloadDriver::DroppedJobsRunning() {
  ReapDroppedJobs();
  return !dropped_.empty();
}

bool DownloadDriver::StartContentJob(const wchar_t* package_name) {
  DropContentJob();
  ++job_;
  content_ = objects_->CreateContentDownloader(
      view_->MakeWorkerReport(job_), CdnBaseUrl(), layout_, package_name,
      settings_.verify_content ? &settings_.content_keys : nullptr);
  if (!content_) {
    FailDownload(ToInt(StatusCode::kOutOfMemory));
    return false;
  }
  content_->Start();
  return true;
}

bool DownloadDriver::StartNextTransfer() {
  if (queue_.next >= queue_.count) return false;
  const uint32_t index = queue_.next++;
  StartContentJob(queue_.entries[index].Name().Text());
  return true;
}

bool DownloadDriver::StartDelta() {
  delta_ = objects_->CreateDeltaSession(server_addresses_, server_ports_, queue_.entries,
                                        queue_.count, layout_, this);
  if (!delta_) {
    FailDownload(ToInt(StatusCode::kOutOfMemory));
    return false;
  }
  delta_->Start();
  return true;
}

bool DownloadDriver::UseCdn() const { return !CdnBaseUrl().IsEmpty(); }

Library::String DownloadDriver::CdnBaseUrl() const {
  return PrepareCdnAddress(cdn_reply_, settings_.display_name);
}

// ---- Step starters --------------------------------------------------------------

void DownloadDriver::StartLocate() {
  if (settings_.cd_mode) return;
  Enter(kStateLocating, EntryStatus(StatusCode::kLocating));
  if (locator_) {
    locator_->Close();
  } else {
    locator_ = objects_->CreateServerLocator(locator_addresses_, locator_ports_, server_addresses_,
                                             server_ports_, this);
    if (!locator_) return FailDownload(ToInt(StatusCode::kOutOfMemory));
  }
  locator_->Locate();
}

void DownloadDriver::StartCdnInfo() {
  if (settings_.cd_mode) return;
  Enter(kStateCdnInfo, EntryStatus(StatusCode::kLocating));
  CloseConnections(true, false, false);
  if (cdn_locator_) {
    cdn_locator_->Close();
  } else {
    cdn_locator_ =
        objects_->CreateCdnLocator(locator_addresses_, locator_ports_, &cdn_reply_, this);
    if (!cdn_locator_) return FailDownload(ToInt(StatusCode::kOutOfMemory));
  }
  cdn_locator_->Locate();
}

void DownloadDriver::StartFontPackageInfo() {
  if (settings_.cd_mode) return;
  state_ = kStateFontPackageInfo;
  if (!queue_.SetSingle(FontPackageName(settings_.language_code))) {
    return FailDownload(ToInt(StatusCode::kOutOfMemory));
  }
  SetStatus(EntryStatus(StatusCode::kConnecting));
  CloseConnections(true, true, true);
  DropDeltaSession();
  DropContentJob();
  if (UseCdn()) {
    StartContentJob(nullptr);
  } else {
    StartDelta();
  }
}

void DownloadDriver::StartFontPackages() {
  if (settings_.cd_mode) return;
  Enter(kStateFontPackages, StatusCode::kDownloading);
  StartTransfers();
}

void DownloadDriver::StartPackages() {
  if (settings_.cd_mode) return;
  if (refetch_list_) {
    // The retry after a list that did not name every queued package: the queue is
    // built again from a list fetched anew.
    refetch_list_ = false;
    StartPackageList();
    return;
  }
  Enter(kStatePackages, StatusCode::kDownloading);
  StartTransfers();
}

void DownloadDriver::StartTransfers() {
  expected_bytes_ = queue_.TotalSize();
  done_bytes_ = 0;
  queue_.next = 0;
  SetProgress(0, true);
  ShowForward(ForwardCaption::kPause, true);
  DropContentJob();
  if (UseCdn()) {
    // An empty queue has nothing to fetch: go straight to the installation.
    if (!StartNextTransfer()) ContinueDownload();
  } else if (!delta_) {
    FailDownload(ToInt(StatusCode::kOutOfMemory));
  } else {
    delta_->Close();
    delta_->Start();
  }
}

void DownloadDriver::StartPackageList() {
  if (settings_.cd_mode) return;
  Enter(kStatePackageList, EntryStatus(StatusCode::kConnecting));
  if (!queue_.SetSingle(Library::String(kLobby))) {
    return FailDownload(ToInt(StatusCode::kOutOfMemory));
  }
  CloseConnections(true, true, false);
  DropContentJob();
  if (UseCdn()) {
    StartContentJob(nullptr);
    return;
  }
  if (package_list_) {
    package_list_->Close();
  } else {
    package_list_ = objects_->CreatePackageListRequest(server_addresses_, server_ports_,
                                                       &queue_.entries, &queue_.count, this);
    if (!package_list_) return FailDownload(ToInt(StatusCode::kOutOfMemory));
  }
  package_list_->Start();
}

void DownloadDriver::StartPackageInfo() {
  if (settings_.cd_mode) return;
  if (refetch_list_) {
    // The retry after a list that failed its signature: fetch the list again.
    refetch_list_ = false;
    StartPackageList();
    return;
  }
  Enter(kStatePackageInfo, EntryStatus(StatusCode::kConnecting));
  CloseConnections(true, true, true);
  DropDeltaSession();
  DropContentJob();
  if (UseCdn()) {
    if (!Library::IsFile(layout_.PackageList())) {
      // The list step failed and took the local list with it (a list whose CRC
      // did not match is deleted). A queue not built from a list would be the
      // placeholder alone, and the run would install it as if it were all: the
      // list step runs again on the retry.
      refetch_list_ = true;
      return ReportFailure(ToInt(StatusCode::kUnrecognizedServerError), false);
    }
    if (settings_.verify_content &&
        !PackageManagement::CheckSignedFile(layout_.PackageList().Str(), settings_.content_keys)) {
      // The queue is never built from a list the operator did not sign.
      Library::DeletePath(layout_.PackageList());
      Library::DeletePath(Library::Path(layout_.PackageList().Str() + Library::String(L".sig")));
      refetch_list_ = true;
      return ReportFailure(ToInt(StatusCode::kDownloadNotVerified), true);
    }
    PackageListFile list(layout_.PackageList().Str());
    if (!BuildPackageQueue(list, Library::String(kInstallerEntry), &queue_)) {
      return FailDownload(ToInt(StatusCode::kOutOfMemory));
    }
    ContinueDownload();
    return;
  }
  StartDelta();
}

void DownloadDriver::StartExtraction() {
  if (!settings_.cd_mode) return;
  Enter(kStateExtracting, StatusCode::kExtracting);
  SetProgress(0, true);
  expected_bytes_ = 0;
  done_bytes_ = 0;
  extractor_.reset();
  ++job_;
  // Checked content is unpacked into staging, one folder per archive (package),
  // and installed only once it passes; unchecked content goes straight in.
  extractor_ =
      settings_.verify_content
          ? objects_->CreateExtractor(view_->MakeWorkerReport(job_), layout_.StagingRoot().Str(),
                                      true)
          : objects_->CreateExtractor(view_->MakeWorkerReport(job_), layout_.Root(), false);
  if (!extractor_) FailDownload(ToInt(StatusCode::kOutOfMemory));
}

void DownloadDriver::FinishFontPackages() {
  if (UseCdn() && queue_.next < queue_.count) {
    StartNextTransfer();
    return;
  }
  if (UseCdn() && !ListNamesQueue()) return FailUnusableList();
  SetProgress(100, true);
  const StatusCode installed = InstallFontPackage();
  if (installed == StatusCode::kDownloadNotVerified) return ReportFailure(ToInt(installed), true);
  if (installed != StatusCode::kNone) return FailDownload(ToInt(installed));
  view_->ShowPage(kPageLicence);
}

void DownloadDriver::FinishPackages() {
  if (UseCdn() && queue_.next < queue_.count) {
    StartNextTransfer();
    return;
  }
  if (UseCdn() && !ListNamesQueue()) return FailUnusableList();
  SetProgress(100, true);
  // A package that fails its check is deleted from staging and fetched again,
  // as a damaged download is; nothing is recorded installed meanwhile.
  const StatusCode installed = InstallPackages();
  if (installed == StatusCode::kDownloadNotVerified) return ReportFailure(ToInt(installed), true);
  if (installed != StatusCode::kNone) return FailDownload(ToInt(installed));
  view_->EndWizard(kResultInstalled);
}

void DownloadDriver::FinishExtraction() {
  SetProgress(100, true);
  // A CD cannot be fetched again: a package that fails its check ends the run.
  const StatusCode registered = RegisterCdPackages();
  if (registered != StatusCode::kNone) return FailDownload(ToInt(registered));
  view_->EndWizard(kResultInstalled);
}

// ---- Installing -------------------------------------------------------------------------

StatusCode DownloadDriver::InstallPackages() {
  const StagedInstall::Applied applied = staged_.ApplyStagedFiles(queue_, CdnBaseUrl(), true);
  if (applied.refused > 0) return StatusCode::kDownloadNotVerified;
  if (!applied.copied || !staged_.RecordInstalled(queue_.entries, queue_.count)) {
    return StatusCode::kInstallFilesFailed;
  }
  return StatusCode::kNone;
}

StatusCode DownloadDriver::InstallFontPackage() {
  const StagedInstall::Applied applied = staged_.ApplyStagedFiles(queue_, CdnBaseUrl(), true);
  if (applied.refused > 0) return StatusCode::kDownloadNotVerified;
  if (!applied.copied) return StatusCode::kInstallFilesFailed;
  staged_.LoadFonts();
  const bool recorded = staged_.RecordInstalled(queue_.entries, queue_.count);
  // The font package's record names its face in the label; without one the
  // wizard keeps the face it has.
  if (queue_.count > 0 && !queue_.entries[0].Label().IsEmpty()) {
    view_->UseFontFace(queue_.entries[0].Label());
  }
  return recorded ? StatusCode::kNone : StatusCode::kInstallFilesFailed;
}

StatusCode DownloadDriver::RegisterCdPackages() {
  const StagedInstall::Applied applied = staged_.ApplyStagedFiles(queue_, CdnBaseUrl(), true);
  if (applied.refused > 0) return StatusCode::kDownloadNotVerified;
  PackageQueue found;
  if (!applied.copied || !staged_.ListCdPackages(&found) ||
      !staged_.RecordInstalled(found.entries, found.count)) {
    return StatusCode::kInstallFilesFailed;
  }
  return StatusCode::kNone;
}

// ---- The package list ---------------------------------------------------------------

bool DownloadDriver::ListNamesQueue() const {
  PackageListFile list(layout_.PackageList().Str());
  for (uint32_t i = 0; i < queue_.count; ++i) {
    if (list.SectionNumber(queue_.entries[i].Name()) == 0) return false;
  }
  return true;
}

void DownloadDriver::FailUnusableList() {
  // The CDN job counts a package its list does not name as done (there is nothing
  // of it to fetch), so the step would otherwise go on to record a package that
  // never came. It is one unexpected answer, like a reply that makes no sense:
  // retried after the countdown, with the list fetched anew.
  Library::DeletePath(layout_.PackageList());
  // On the download page the queue came from that list: it is built again from
  // the new one. The font step's queue is the font package whatever the list.
  if (state_ == kStatePackages) refetch_list_ = true;
  ReportFailure(ToInt(StatusCode::kUnrecognizedServerError), false);
}

bool DownloadDriver::ChangeInstallFolder(const Library::String& folder) {
  return staged_.MoveInstallFolder(folder);
}
