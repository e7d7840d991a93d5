// The driver's steps: its download objects, the step starters and finishers, and
// the installation of what was fetched (the transitions are download_driver.cpp).
#include "cdn/cdn_schema.h"
#include "cdn/package_list.h"
#include "cdn/trace.h"
#include "library/os_file.h"
#include "library/path.h"
#include "packages/staged_package_check.h"
#include "wizard/download_driver.h"

namespace {

constexpr wchar_t kInstallerEntry[] = L"Quorvellfetch";
constexpr wchar_t kLobby[] = L"Lobby";

Library::Path Child(const Library::String& folder, const wchar_t* name) {
  Library::Path path(folder);
  path.Join(Library::String(name));
  return path;
}

// The top-level names in `folder` ("." and ".." left out).
std::vector<Library::String> ListNames(const Library::String& folder) {
  std::vector<Library::String> names;
  Library::Path pattern(folder);
  pattern.Join(Library::String(L"*"));
  Library::Os::FolderListing listing;
  for (bool more = listing.Open(pattern.Text()); more; more = listing.Next()) {
    const Library::String& name = listing.Name();
    if (name.Compare(L".") == 0 || name.Compare(L"..") == 0) continue;
    names.push_back(name);
  }
  return names;
}

// `folder` with every "/" turned into "\\" and no trailing separator, for comparing.
Library::String FolderKey(const Library::String& folder) {
  Library::Path key(folder);
  key.ReplaceChar(L'/', L'\\');
  while (key.EndsWith(L'\\')) key.DropLast(1);
  return key.Str();
}

bool Contains(const std::vector<Library::String>& names, const Library::String& name) {
  for (const Library::String& n : names) {
    if (n.CompareNoCase(name.Text()) == 0) return true;
  }
  return false;
}

}  // namespace

bool DownloadDriver::FolderWithin(const Library::String& inner, const Library::String& outer) {
  const Library::String in = FolderKey(inner);
  const Library::String out = FolderKey(outer);
  if (out.IsEmpty() || in.Length() < out.Length()) return false;
  Library::String head;
  head.Assign(in.Text(), static_cast<uint32_t>(out.Length()));
  if (head.CompareNoCase(out.Text()) != 0) return false;
  return in.Length() == out.Length() || in.Text()[out.Length()] == L'\\';
}

void DownloadDriver::NoteFolderBeforeRun() {
  folder_existed_ = Library::PathExists(Library::Path(layout_.Root()));
  names_present_ = ListNames(layout_.Root());
}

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
  if (!CdnBaseUrl().IsEmpty()) {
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
  if (!CdnBaseUrl().IsEmpty()) {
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
  if (!CdnBaseUrl().IsEmpty()) {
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
  if (!CdnBaseUrl().IsEmpty()) {
    if (!Library::IsFile(Library::Path(layout_.PackageList().Str()))) {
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
      Library::DeletePath(Library::Path(layout_.PackageList().Str()));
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
  if (!CdnBaseUrl().IsEmpty() && queue_.next < queue_.count) {
    StartNextTransfer();
    return;
  }
  if (!CdnBaseUrl().IsEmpty() && !ListNamesQueue()) return FailUnusableList();
  SetProgress(100, true);
  const StagedFilesResult applied = ApplyStagedFiles(true);
  if (applied.refused > 0) return ReportFailure(ToInt(StatusCode::kDownloadNotVerified), true);
  if (!applied.copied) return FailDownload(ToInt(StatusCode::kInstallFilesFailed));
  objects_->AddFonts(layout_.FontsFolder().Str());
  fonts_loaded_from_ = layout_.Root();
  const bool recorded = RecordInstalled(queue_.entries, queue_.count);
  // The font package's record names its face in the label; without one the
  // wizard keeps the face it has.
  if (queue_.count > 0 && !queue_.entries[0].Label().IsEmpty()) {
    view_->UseFontFace(queue_.entries[0].Label());
  }
  if (!recorded) return FailDownload(ToInt(StatusCode::kInstallFilesFailed));
  view_->ShowPage(kPageLicence);
}

void DownloadDriver::FinishPackages() {
  if (!CdnBaseUrl().IsEmpty() && queue_.next < queue_.count) {
    StartNextTransfer();
    return;
  }
  if (!CdnBaseUrl().IsEmpty() && !ListNamesQueue()) return FailUnusableList();
  SetProgress(100, true);
  // A package that fails its check is deleted from staging and fetched again,
  // as a damaged download is; nothing is recorded installed meanwhile.
  const StagedFilesResult applied = ApplyStagedFiles(true);
  if (applied.refused > 0) return ReportFailure(ToInt(StatusCode::kDownloadNotVerified), true);
  if (!applied.copied || !RecordInstalled(queue_.entries, queue_.count)) {
    return FailDownload(ToInt(StatusCode::kInstallFilesFailed));
  }
  view_->EndWizard(kResultInstalled);
}

void DownloadDriver::FinishExtraction() {
  SetProgress(100, true);
  // A CD cannot be fetched again: a package that fails its check ends the run.
  const StagedFilesResult applied = ApplyStagedFiles(true);
  if (applied.refused > 0) return FailDownload(ToInt(StatusCode::kDownloadNotVerified));
  PackageQueue found;
  if (!applied.copied || !ListCdPackages(&found) || !RecordInstalled(found.entries, found.count)) {
    return FailDownload(ToInt(StatusCode::kInstallFilesFailed));
  }
  view_->EndWizard(kResultInstalled);
}

// ---- Installing -----------------------------------------------------------------------

bool DownloadDriver::StagedPackagePasses(const Library::Path& staging,
                                         const Library::String& name) const {
  return PackageManagement::CheckStagedPackage(staging.Str(), layout_.Root(), name,
                                               settings_.content_keys) ==
         PackageManagement::PackageCheck::kVerified;
}

DownloadDriver::StagedFilesResult DownloadDriver::ApplyStagedFiles(bool delete_refused) {
  const Library::Path install(layout_.Root());
  const Library::Path staging_root = layout_.StagingRoot();
  StagedFilesResult result;
  if (settings_.cd_mode && settings_.verify_content) {
    // One staging folder per CD archive, named like the package it must hold.
    for (const Library::String& name : ListNames(staging_root.Str())) {
      const Library::Path staging = layout_.StagingFolder(name);
      if (!Library::IsDirectory(staging)) continue;
      if (!StagedPackagePasses(staging, name)) {
        ++result.refused;
        if (delete_refused) objects_->RemoveFolderTree(staging.Str());
        continue;
      }
      result.copied = ApplyStagingFolder(staging, install) && result.copied;
    }
    return result;
  }
  if (settings_.cd_mode) {
    if (Library::IsDirectory(staging_root))
      result.copied = ApplyStagingFolder(staging_root, install);
    return result;
  }
  for (uint32_t i = 0; i < queue_.count; ++i) {
    const Library::String& name = queue_.entries[i].Name();
    // Names come from the servers: one that could leave _patch (".." or a
    // separator) would make this copy and delete outside the staging folder.
    if (!URLDownloadTools::IsSafePackageName(name)) continue;
    const Library::Path staging = layout_.StagingFolder(name);
    if (!Library::IsDirectory(staging)) continue;
    if (settings_.verify_content && !StagedPackagePasses(staging, name)) {
      ++result.refused;
      if (delete_refused) {
        objects_->RemoveFolderTree(staging.Str());
        // The CDN manifest that described the refused files goes too, and the
        // downloader forgets the package was synchronised: the retry fetches
        // the package afresh rather than trusting either.
        Library::DeletePath(layout_.Manifest(name));
        objects_->ForgetFetchedContent(CdnBaseUrl());
      }
      continue;
    }
    result.copied = ApplyStagingFolder(staging, install) && result.copied;
  }
  return result;
}

bool DownloadDriver::ApplyStagingFolder(const Library::Path& staging,
                                        const Library::Path& install) {
  uint32_t error = 0;
  // Staging lies inside the install folder: each file is renamed into place
  // rather than copied, which for thousands of files is the difference between
  // a moment and a long wait. A transfer left behind may still hold its private
  // file here (it deletes it itself once the platform lets it go): that file
  // never enters the installation.
  if (!Library::MoveTree(staging, install, &error, CdnSchema::kTransferPartSuffix)) {
    // Kept: what could not be installed is still there for the next attempt,
    // and the run is never recorded as installed without it.
    Trace(1, L"ERROR: could not install the files of %s into %s (error %u)\n", staging.Text(),
          install.Text(), static_cast<unsigned>(error));
    return false;
  }
  objects_->RemoveFolderTree(staging.Str());
  return true;
}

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
  Library::DeletePath(Library::Path(layout_.PackageList().Str()));
  // On the download page the queue came from that list: it is built again from
  // the new one. The font step's queue is the font package whatever the list.
  if (state_ == kStatePackages) refetch_list_ = true;
  ReportFailure(ToInt(StatusCode::kUnrecognizedServerError), false);
}

bool DownloadDriver::RecordInstalled(PackageManagement::Package* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    objects_->LoadInstalledPackage(layout_, &entries[i]);
    entries[i].SetInstalled(true);
  }
  return objects_->SaveInstalledPackages(layout_, entries, count);
}

bool DownloadDriver::ListCdPackages(PackageQueue* found) {
  std::vector<Library::String> names;
  for (const Library::String& name : ListNames(layout_.InstalledStore().Str())) {
    if (name.CompareNoCase(PackageManagement::InstallLayout::kInstalledListName) != 0) {
      names.push_back(name);
    }
  }
  if (!found->Allocate(static_cast<uint32_t>(names.size()))) return false;
  for (uint32_t i = 0; i < found->count; ++i) found->entries[i].SetName(names[i]);
  return true;
}

bool DownloadDriver::ChangeInstallFolder(const Library::String& folder) {
  if (folder.Compare(layout_.Root().Text()) == 0) return true;
  const Library::String from = layout_.Root();
  const PackageManagement::InstallLayout old_layout(from);
  const PackageManagement::InstallLayout new_layout(folder);
  // Moving a folder into one of its own subfolders (the player chose the current
  // folder itself, and the folder name was joined to it) would copy it into
  // itself and then delete what was copied; the other way round, the move would
  // end by deleting the target.
  if (FolderWithin(folder, from) || FolderWithin(from, folder)) return false;
  const Library::Path to(folder);
  const bool existed = Library::PathExists(to);
  if (!Library::EnsureDirectory(to)) return false;
  const std::vector<Library::String> names_before = ListNames(folder);

  if (!fonts_loaded_from_.IsEmpty()) objects_->RemoveFonts(old_layout.FontsFolder().Str());
  // Move what this run put into the old folder: all of it when the run made the
  // folder, else the entries that were not there before the run. Everything is
  // copied first; a source is deleted only once every copy succeeded, so a failed
  // copy loses nothing: the copies go again and the run stays in the old folder.
  std::vector<Library::String> moving;
  for (const Library::String& name : ListNames(from)) {
    if (!Contains(names_present_, name)) moving.push_back(name);
  }
  bool copied = true;
  for (const Library::String& name : moving) {
    const Library::Path source = Child(from, name.Text());
    const Library::Path target = Child(folder, name.Text());
    if (Library::IsDirectory(source)) {
      copied = Library::EnsureDirectory(target) && Library::CopyTree(source, target, nullptr);
    } else {
      copied = Library::Os::CopyFileOver(source.Text(), target.Text(), false);
    }
    if (!copied) break;
  }
  if (!copied) {
    for (const Library::String& name : moving) {
      if (Contains(names_before, name)) continue;
      const Library::Path target = Child(folder, name.Text());
      if (Library::IsDirectory(target)) {
        objects_->RemoveFolderTree(target.Str());
      } else {
        Library::DeletePath(target);
      }
    }
    if (!existed) objects_->RemoveFolderTree(folder);
    if (!fonts_loaded_from_.IsEmpty()) objects_->AddFonts(old_layout.FontsFolder().Str());
    return false;
  }
  for (const Library::String& name : moving) {
    const Library::Path source = Child(from, name.Text());
    if (Library::IsDirectory(source)) {
      objects_->RemoveFolderTree(source.Str());
    } else {
      Library::DeletePath(source);
    }
  }
  if (!folder_existed_) objects_->RemoveFolderTree(from);

  layout_.SetRoot(folder);
  folder_existed_ = existed;
  names_present_ = names_before;
  if (!fonts_loaded_from_.IsEmpty()) {
    objects_->AddFonts(new_layout.FontsFolder().Str());
    fonts_loaded_from_ = folder;
  }
  return true;
}
