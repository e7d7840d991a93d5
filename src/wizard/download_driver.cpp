// The wizard's download driver: the steps, their transitions, the retry policy,
// progress, the worker messages and the installation of what was fetched.
#include <cstdio>

#include "app/install_config.h"
#include "app/install_folder.h"
#include "cdn/package_list.h"
#include "library/path.h"
#include "wizard/download_dialog.h"
#include "wizard/worker_messages.h"

namespace {

constexpr RECT kStatusRect = {5, 210, 388, 225};
constexpr RECT kBarRect = {5, 210, 387, 230};
constexpr RECT kPercentRect = {400, 211, 435, 230};
constexpr UINT_PTR kRetryTimer = 1;
constexpr wchar_t kInstallerEntry[] = L"Quorvellfetch";

Library::Path InstallFolder() { return Library::Path(InstallConfig.InstallPath); }

Library::Path StagingFolder() {
  Library::Path path = InstallFolder();
  path.Join(Library::String(L"_patch"));
  return path;
}

}  // namespace

// ---- Status and progress ----------------------------------------------------

int DownloadDialog::EntryStatus(int usual) const {
  const bool no_failure =
      locate_retries_ == 0 && package_info_retries_ == 0 && package_retries_ == 0;
  return resume_ && no_failure ? 59 : usual;
}

void DownloadDialog::SetStatus(int message_id) {
  status_text_ = LoadText(message_id);
  InvalidateStatus();
}

void DownloadDialog::InvalidateStatus() {
  if (window() != nullptr) InvalidateRect(window(), &kStatusRect, FALSE);
}

void DownloadDialog::SetProgress(int percent, bool force) {
  if (percent == percentage_ && !force) return;
  percentage_ = percent > 100 ? 99 : percent;
  if (window() == nullptr) return;
  InvalidateRect(window(), &kBarRect, FALSE);
  InvalidateRect(window(), &kPercentRect, FALSE);
  UpdateWindow(window());
}

void DownloadDialog::AddProgress(uint32_t bytes) {
  done_bytes_ += bytes;
  const double percent = expected_bytes_ == 0 ? 0.0 : done_bytes_ * 100.0 / expected_bytes_;
  SetProgress(static_cast<int>(percent), false);
}

void DownloadDialog::OnProgressMessage(uint32_t delta, uint32_t total) {
  done_bytes_ += delta;
  // A queue of one shows the transfer against its own total; a longer queue
  // against the sum of all entries.
  const uint32_t divisor = queue_.count > 1 ? expected_bytes_ : total;
  const double percent = divisor == 0 ? 0.0 : done_bytes_ * 100.0 / divisor;
  SetProgress(static_cast<int>(percent), false);
}

void DownloadDialog::EnableForward(bool enable) {
  if (window() != nullptr) EnableWindow(GetDlgItem(window(), 1070), enable);
}

void DownloadDialog::SetForwardText(int string_id) { SetControlText(1070, LoadText(string_id)); }

// ---- Objects ------------------------------------------------------------------

void DownloadDialog::CloseConnections(bool locator, bool cdn, bool package_list) {
  if (locator && locator_) locator_->Close();
  if (cdn && cdn_locator_) cdn_locator_->Close();
  if (package_list && package_list_) package_list_->Close();
}

void DownloadDialog::DropDeltaSession() {
  if (delta_) delta_->Close();
  delta_.reset();
}

void DownloadDialog::DropContentDownloader() { content_.reset(); }

Library::String DownloadDialog::PackageListPath() const {
  Library::Path path = StagingFolder();
  path.Join(Library::String(L"package_list.ini"));
  return path.Str();
}

Library::String DownloadDialog::CdnBaseUrl() {
  if (!cdn_address_prepared_ && !cdn_address_.IsEmpty()) {
    cdn_address_ = PrepareCdnAddress(cdn_address_, InstallConfig.DisplayName);
    cdn_address_prepared_ = true;
  }
  return cdn_address_;
}

bool DownloadDialog::StartNextContentTransfer() {
  if (queue_.next >= queue_.count) return false;
  content_ = DownloadObjects().CreateContentDownloader(window(), CdnBaseUrl(), PackageListPath(),
                                                       queue_.entries[queue_.next].Name().Text());
  ++queue_.next;
  if (!content_) {
    FailDownload(58);
    return true;
  }
  content_->Start();
  return true;
}

// ---- Step starters --------------------------------------------------------------

void DownloadDialog::StartLocate() {
  if (IsRunningFromCd()) return;
  state_ = kStateLocating;
  SetStatus(EntryStatus(60));
  if (locator_) {
    locator_->Close();
  } else {
    locator_ = DownloadObjects().CreateServerLocator(locator_addresses_, locator_ports_,
                                                     server_addresses_, server_ports_, this);
    if (!locator_) return FailDownload(58);
  }
  locator_->Locate();
}

void DownloadDialog::StartCdnInfo() {
  if (IsRunningFromCd()) return;
  state_ = kStateCdnInfo;
  SetStatus(EntryStatus(60));
  CloseConnections(true, false, false);
  if (cdn_locator_) {
    cdn_locator_->Close();
  } else {
    cdn_locator_ =
        DownloadObjects().CreateCdnLocator(locator_addresses_, locator_ports_, &cdn_address_, this);
    if (!cdn_locator_) return FailDownload(58);
  }
  cdn_locator_->Locate();
}

void DownloadDialog::StartFontPackageInfo() {
  if (IsRunningFromCd()) return;
  state_ = kStateFontPackageInfo;
  if (!queue_.SetSingle(FontPackageName(InstallConfig.LanguageCode))) return FailDownload(58);
  SetStatus(EntryStatus(61));
  CloseConnections(true, true, true);
  DropDeltaSession();
  DropContentDownloader();
  if (UseCdn()) {
    content_ = DownloadObjects().CreateContentDownloader(window(), CdnBaseUrl(), PackageListPath(),
                                                         nullptr);
    if (!content_) return FailDownload(58);
    content_->Start();
  } else {
    delta_ = DownloadObjects().CreateDeltaSession(server_addresses_, server_ports_, queue_.entries,
                                                  queue_.count, this);
    if (!delta_) return FailDownload(58);
    delta_->Start();
  }
}

void DownloadDialog::StartFontPackages() {
  if (IsRunningFromCd()) return;
  state_ = kStateFontPackages;
  expected_bytes_ = queue_.TotalSize();
  done_bytes_ = 0;
  SetStatus(62);
  SetProgress(0, true);
  EnableForward(true);
  DropContentDownloader();
  if (UseCdn()) {
    queue_.next = 0;
    if (!StartNextContentTransfer()) ContinueDownload();
  } else if (!delta_) {
    FailDownload(58);
  } else {
    delta_->Close();
    delta_->Start();
  }
}

void DownloadDialog::StartPackageList() {
  if (IsRunningFromCd()) return;
  state_ = kStatePackageList;
  SetStatus(EntryStatus(61));
  if (!queue_.SetSingle(Library::String(L"Lobby"))) return FailDownload(58);
  CloseConnections(true, true, false);
  DropContentDownloader();
  if (UseCdn()) {
    content_ = DownloadObjects().CreateContentDownloader(window(), CdnBaseUrl(), PackageListPath(),
                                                         nullptr);
    if (!content_) return FailDownload(58);
    content_->Start();
    return;
  }
  if (package_list_) {
    package_list_->Close();
  } else {
    package_list_ = DownloadObjects().CreatePackageListRequest(
        server_addresses_, server_ports_, &queue_.entries, &queue_.count, this);
    if (!package_list_) return FailDownload(58);
  }
  package_list_->Start();
}

void DownloadDialog::StartPackageInfo() {
  if (IsRunningFromCd()) return;
  state_ = kStatePackageInfo;
  SetStatus(EntryStatus(61));
  CloseConnections(true, true, true);
  DropDeltaSession();
  DropContentDownloader();
  if (UseCdn()) {
    PackageListFile list(PackageListPath());
    if (!BuildPackageQueue(list, Library::String(kInstallerEntry), &queue_))
      return FailDownload(58);
    ContinueDownload();
    return;
  }
  delta_ = DownloadObjects().CreateDeltaSession(server_addresses_, server_ports_, queue_.entries,
                                                queue_.count, this);
  if (!delta_) return FailDownload(58);
  delta_->Start();
}

void DownloadDialog::StartPackages() {
  if (IsRunningFromCd()) return;
  state_ = kStatePackages;
  expected_bytes_ = 0;
  done_bytes_ = 0;
  expected_bytes_ = queue_.TotalSize();
  queue_.next = 0;
  SetStatus(62);
  SetProgress(0, true);
  EnableForward(true);
  DropContentDownloader();
  if (UseCdn()) {
    // An empty queue has nothing to fetch: go straight to the installation.
    if (!StartNextContentTransfer()) ContinueDownload();
  } else if (!delta_) {
    FailDownload(58);
  } else {
    delta_->Close();
    delta_->Start();
  }
}

void DownloadDialog::StartExtraction() {
  if (!IsRunningFromCd()) return;
  state_ = kStateExtracting;
  SetStatus(57);
  SetProgress(0, true);
  expected_bytes_ = 0;
  done_bytes_ = 0;
  extractor_.reset();
  extractor_ = DownloadObjects().CreateExtractor(window());
  if (!extractor_) FailDownload(58);
}

// ---- Transitions ------------------------------------------------------------------

void DownloadDialog::ContinueDownload() {
  switch (state_) {
    case kStateLocating:
      StartCdnInfo();
      break;
    case kStateCdnInfo:
      if (page_ != 0) {
        StartPackageList();
      } else {
        StartFontPackageInfo();
      }
      break;
    case kStateFontPackageInfo:
      StartFontPackages();
      break;
    case kStateFontPackages:
      SetProgress(100, true);
      if (InstallFontPackage()) {
        ShowPage(2);
      } else {
        FailDownload(66);
      }
      break;
    case kStatePackageList:
      StartPackageInfo();
      break;
    case kStatePackageInfo:
      StartPackages();
      break;
    case kStatePackages:
      if (UseCdn() && queue_.next < queue_.count) {
        DropContentDownloader();
        StartNextContentTransfer();
        break;
      }
      SetProgress(100, true);
      if (InstallPackages()) {
        End(0);
      } else {
        FailDownload(66);
      }
      break;
    case kStateExtracting:
      SetProgress(100, true);
      if (RegisterCdPackages()) {
        End(0);
      } else {
        FailDownload(66);
      }
      break;
    default:
      break;
  }
}

void DownloadDialog::FailDownload(int message_id) {
  SetStatus(message_id);
  state_ = kStateFailed;
}

void DownloadDialog::ReportFailure(int message_id, bool retry_now) {
  if (!retry_now) SendReport();
  switch (state_) {
    case kStateLocating:
      if (++locate_retries_ > kMaxRetries) return FailDownload(63);
      break;
    case kStatePackageList:
    case kStateCdnInfo:
      // The package list and the content-network address are optional: go on.
      ContinueDownload();
      return;
    case kStatePackageInfo:
      if (++package_info_retries_ > kMaxRetries) return FailDownload(64);
      break;
    case kStatePackages:
      if (++package_retries_ > kMaxRetries) return FailDownload(65);
      break;
    default:
      FailDownload(56);
      break;
  }
  SetStatus(message_id);
  retry_countdown_ = retry_now ? 0 : kRetrySeconds;
  SetForwardText(45);
  EnableForward(true);
  if (window() != nullptr) SetTimer(window(), kRetryTimer, 1000, nullptr);
}

void DownloadDialog::ReportServerError(int code) {
  int message_id;
  switch (code) {
    case 0:
    case 1:
      return;
    case 2:
      message_id = 69;
      break;
    case 3:
      message_id = 71;
      break;
    case 4:
    case 7:
      message_id = 72;
      break;
    case 5:
    case 6:
      message_id = 75;
      break;
    default:
      message_id = 70;
      break;
  }
  ReportFailure(message_id, true);
}

void DownloadDialog::OnTimerRetry() {
  if (retry_countdown_ > 0) {
    --retry_countdown_;
  } else {
    RetryNow();
  }
}

void DownloadDialog::RetryNow() {
  SetForwardText(43);
  EnableForward(false);
  if (window() != nullptr) KillTimer(window(), kRetryTimer);
  retry_countdown_ = 0;
  ApplyStagedFiles();
  paused_ = false;
  switch (state_) {
    case kStateLocating:
      return StartLocate();
    case kStateFontPackageInfo:
      return StartFontPackageInfo();
    case kStateFontPackages:
      return StartFontPackages();
    case kStatePackageList:
      return StartPackageList();
    case kStatePackageInfo:
      return StartPackageInfo();
    case kStatePackages:
      return StartPackages();
    case kStateCdnInfo:
      return StartCdnInfo();
    default:
      return FailDownload(56);
  }
}

void DownloadDialog::TogglePause() {
  if (state_ != kStateFontPackageInfo && state_ != kStateFontPackages &&
      state_ != kStatePackageInfo && state_ != kStatePackages) {
    return;
  }
  const bool was_paused = paused_;
  paused_ = !paused_;
  if (delta_) delta_->SetPaused(paused_);
  if (content_) {
    if (paused_) {
      content_->Cancel();
    } else {
      RetryNow();
    }
  }
  if (paused_ != was_paused) SetForwardText(paused_ ? 44 : 43);
}

bool DownloadDialog::HandleWorkerMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WorkerMessage::AddProgress:
      AddProgress(static_cast<uint32_t>(wparam));
      return true;
    case WorkerMessage::Fail:
      FailDownload(static_cast<int>(wparam));
      return true;
    case WorkerMessage::SetTotal:
      if (wparam != 0) expected_bytes_ = *reinterpret_cast<const uint32_t*>(wparam);
      return true;
    case WorkerMessage::StepDone:
      // A transfer cancelled by Pause still ends with StepDone; taking it as a
      // finished step would install (and record) a package cut short. Resume
      // starts the step again instead.
      if (paused_) return true;
      ContinueDownload();
      return true;
    case WorkerMessage::Progress:
      OnProgressMessage(static_cast<uint32_t>(wparam), static_cast<uint32_t>(lparam));
      return true;
    case WorkerMessage::ServerError:
      ReportServerError(static_cast<int>(wparam));
      return true;
    default:
      return false;
  }
}

// ---- Installing -----------------------------------------------------------------------

void DownloadDialog::ApplyStagedFiles() {
  const Library::Path install = InstallFolder();
  if (IsRunningFromCd()) {
    const Library::Path staging = StagingFolder();
    Library::CopyTree(staging, install, nullptr);
    RemoveFolderTree(staging.Text());
    return;
  }
  for (uint32_t i = 0; i < queue_.count; ++i) {
    const Library::String& name = queue_.entries[i].Name();
    // Names come from the servers: one that could leave _patch (".." or a
    // separator) would make this copy and delete outside the staging folder.
    if (!URLDownloadTools::IsSafePackageName(name)) continue;
    Library::Path staging = StagingFolder();
    staging.Join(name);
    Library::CopyTree(staging, install, nullptr);
    RemoveFolderTree(staging.Text());
  }
}

bool DownloadDialog::InstallPackages() {
  ApplyStagedFiles();
  DownloadObjectFactory& objects = DownloadObjects();
  for (uint32_t i = 0; i < queue_.count; ++i) {
    objects.LoadInstalledPackage(InstallConfig.InstallPath, &queue_.entries[i]);
    queue_.entries[i].SetInstalled(true);
  }
  return objects.SaveInstalledPackages(InstallConfig.InstallPath, queue_.entries, queue_.count);
}

bool DownloadDialog::InstallFontPackage() {
  ApplyStagedFiles();
  AddFonts();
  DownloadObjectFactory& objects = DownloadObjects();
  for (uint32_t i = 0; i < queue_.count; ++i) {
    objects.LoadInstalledPackage(InstallConfig.InstallPath, &queue_.entries[i]);
    queue_.entries[i].SetInstalled(true);
  }
  // The font package's record names its face in the label; without one the
  // wizard keeps the face it has.
  if (queue_.count > 0 && !queue_.entries[0].Label().IsEmpty()) {
    InstallConfig.FontFace = queue_.entries[0].Label();
  }
  CreateFonts();
  return objects.SaveInstalledPackages(InstallConfig.InstallPath, queue_.entries, queue_.count);
}

bool DownloadDialog::RegisterCdPackages() {
  ApplyStagedFiles();
  Library::Path installed = InstallFolder();
  installed.Join(Library::String(L"installed"));
  Library::Path pattern(installed);
  pattern.Join(Library::String(L"*"));
  PackageQueue found;
  for (int pass = 0; pass < 2; ++pass) {
    // First pass counts, second fills: the listing is read twice, as it may
    // not be held.
    uint32_t n = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.Text(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (lstrcmpW(data.cFileName, L".") == 0 || lstrcmpW(data.cFileName, L"..") == 0 ||
            lstrcmpiW(data.cFileName, L"packages") == 0) {
          continue;
        }
        if (pass == 1 && n < found.count) found.entries[n].SetName(Library::String(data.cFileName));
        ++n;
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    if (pass == 0 && !found.Allocate(n)) return false;
  }
  DownloadObjectFactory& objects = DownloadObjects();
  for (uint32_t i = 0; i < found.count; ++i) {
    objects.LoadInstalledPackage(InstallConfig.InstallPath, &found.entries[i]);
    found.entries[i].SetInstalled(true);
  }
  return objects.SaveInstalledPackages(InstallConfig.InstallPath, found.entries, found.count);
}

void DownloadDialog::SendReport() {
  DownloadObjects().SendFailureReport(InstallConfig.DisplayName, StateReportName(state_));
}
