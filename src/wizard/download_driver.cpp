#include "wizard/download_driver.h"

#include "library/worker_messages.h"

namespace {

// Download result codes (cdn/download_errors.h) as the player reads them.
struct ServerErrorRow {
  uint32_t code;
  StatusCode status;
};
// clang-format off
constexpr ServerErrorRow kServerErrors[] = {
  {1, StatusCode::kPackageTransferProblem},  // cancelled by someone else: not a success
  {2, StatusCode::kServerUnavailable},
  {3, StatusCode::kPackageNotFound},
  {4, StatusCode::kPackageTransferProblem},
  {5, StatusCode::kCannotSavePackage},
  {6, StatusCode::kCannotSavePackage},
  {7, StatusCode::kPackageTransferProblem},
  {9, StatusCode::kDownloadNotVerified},
};
// clang-format on

}  // namespace

Library::String StateReportName(int state) {
  const DriverStateRow& row = DownloadDriver::Row(state);
  if (row.state == state && row.report != nullptr) return Library::String(row.report);
  Library::String name;
  name.Format(L"UNKNOWN STATE: %d", state);
  return name;
}

StagedInstall::Options DownloadDriver::StagedOptions(const Settings& settings) {
  StagedInstall::Options options;
  options.cd_mode = settings.cd_mode;
  options.verify_content = settings.verify_content;
  options.content_keys = settings.content_keys;
  return options;
}

const DriverStateRow& DownloadDriver::Row(int state) {
  for (const DriverStateRow& row : kDriverStates) {
    if (row.state == state) return row;
  }
  return kDriverStates[sizeof(kDriverStates) / sizeof(kDriverStates[0]) - 1];
}

DownloadDriver::DownloadDriver(const Settings& settings, DownloadView* view,
                               DownloadObjectFactory* objects)
    : settings_(settings),
      layout_(settings.install_folder),
      staged_(StagedOptions(settings), &layout_, objects),
      view_(view),
      objects_(objects) {}

DownloadDriver::~DownloadDriver() {
  if (locator_) locator_->Close();
  locator_.reset();
  if (cdn_locator_) cdn_locator_->Close();
  cdn_locator_.reset();
  DropDeltaSession();
  if (content_) content_->Cancel();
  content_.reset();
  dropped_.clear();
  if (package_list_) package_list_->Close();
  package_list_.reset();
  if (extractor_) extractor_->RequestStop();
  extractor_.reset();
  queue_.Release();
  staged_.UnloadFonts();
}

// ---- Status, progress, buttons ------------------------------------------------

StatusCode DownloadDriver::EntryStatus(StatusCode usual) const {
  bool no_failure = true;
  for (int count : retries_) no_failure = no_failure && count == 0;
  return settings_.resume && no_failure ? StatusCode::kResuming : usual;
}

void DownloadDriver::SetStatus(StatusCode code) { view_->ShowStatus(code); }

void DownloadDriver::SetProgress(int percent, bool force) {
  if (percent == percentage_ && !force) return;
  percentage_ = percent > 100 ? 99 : percent;
  view_->ShowProgress(percentage_);
}

void DownloadDriver::ShowForward(ForwardCaption caption, bool enabled) {
  view_->ShowForward(caption, enabled);
}

void DownloadDriver::AddProgress(uint32_t bytes) {
  done_bytes_ += bytes;
  const double percent = expected_bytes_ == 0 ? 0.0 : done_bytes_ * 100.0 / expected_bytes_;
  SetProgress(static_cast<int>(percent), false);
}

void DownloadDriver::Enter(DownloadState state, StatusCode status) {
  state_ = state;
  SetStatus(status);
}

// ---- Transitions ------------------------------------------------------------------

void DownloadDriver::ContinueDownload() {
  const DriverStateRow& row = Row(state_);
  if (row.state != state_) return;
  if (row.finish != nullptr) return (this->*row.finish)();
  if (row.next == state_) return;  // Idle and Failed: nothing follows
  const DownloadState next = view_->CurrentPage() == kPageFirst ? row.next_first : row.next;
  const DriverStateRow& next_row = Row(next);
  if (next_row.starter != nullptr) (this->*next_row.starter)();
}

void DownloadDriver::FailDownload(int status_code) {
  DropContentJob();
  retry_armed_ = false;
  retry_countdown_ = 0;
  view_->RunRetryTimer(false);
  SetStatus(static_cast<StatusCode>(status_code));
  state_ = kStateFailed;
  ShowForward(ForwardCaption::kPause, false);
}

void DownloadDriver::ReportFailure(int status_code, bool retry_now) {
  const DriverStateRow& row = Row(state_);
  if (row.state != state_ || state_ == kStateFailed) return;
  if (!retry_now) SendReport();
  // Whatever the failed job still reports is stale from here on.
  DropContentJob();
  FailurePolicy policy = row.failure;
  if (policy == FailurePolicy::kOptionalOnCdn || policy == FailurePolicy::kOptionalWithAddress) {
    // The package list on the CDN road; the CDN address once there is one.
    policy = UseCdn() ? FailurePolicy::kOptional : FailurePolicy::kCounted;
  }
  switch (policy) {
    case FailurePolicy::kOptional:
      ContinueDownload();
      return;
    case FailurePolicy::kFatal:
      return FailDownload(ToInt(StatusCode::kRetryFailed));
    case FailurePolicy::kCounted:
    case FailurePolicy::kOptionalOnCdn:
    case FailurePolicy::kOptionalWithAddress:
      if (++retries_[row.counter] > kMaxRetries) return FailDownload(ToInt(row.final_message));
      break;
  }
  SetStatus(static_cast<StatusCode>(status_code));
  retry_countdown_ = retry_now ? 0 : kRetrySeconds;
  retry_armed_ = true;
  ShowForward(ForwardCaption::kRetryNow, true);
  view_->RunRetryTimer(true);
}

void DownloadDriver::ReportServerError(uint32_t code) {
  if (code == 0) return;
  StatusCode status = StatusCode::kUnrecognizedServerError;
  for (const ServerErrorRow& row : kServerErrors) {
    if (row.code == code) status = row.status;
  }
  // A server that cannot be reached, or that broke off a transfer, is retried
  // at once the first time (a dropped connection); when the retry meets the
  // same, the server is down (e.g. restarting): the report and the countdown
  // give it time to come back rather than spending every retry within seconds.
  const bool unreachable = code == 2 || code == 4;
  const bool retry_now = !(unreachable && server_unreachable_);
  server_unreachable_ = unreachable;
  ReportFailure(ToInt(status), retry_now);
}

void DownloadDriver::Tick() {
  ReapDroppedJobs();
  if (!retry_armed_) return;
  if (retry_countdown_ > 0) {
    --retry_countdown_;
  } else {
    RetryNow();
  }
}

void DownloadDriver::RetryNow() {
  if (state_ == kStateFailed) return;
  ShowForward(ForwardCaption::kPause, false);
  retry_armed_ = false;
  view_->RunRetryTimer(false);
  retry_countdown_ = 0;
  // A dropped job may still be writing into the staging folders: their files are
  // applied later (at the installation), never while a worker may write them. On the
  // package-server road a staging copy may be half a file: it stays where it is, the
  // session resumes it, and it is applied once its package passed the digest check.
  if (!DroppedJobsRunning() && (settings_.cd_mode || UseCdn())) {
    staged_.ApplyStagedFiles(queue_, CdnBaseUrl(), false);
  }
  paused_ = false;
  paused_transfer_ = false;
  const DriverStateRow& row = Row(state_);
  if (row.state == state_ && row.starter != nullptr) {
    (this->*row.starter)();
  } else {
    FailDownload(ToInt(StatusCode::kRetryFailed));
  }
}

void DownloadDriver::TogglePause() {
  const DriverStateRow& row = Row(state_);
  if (row.state != state_ || !row.pausable) return;
  paused_ = !paused_;
  if (delta_) delta_->SetPaused(paused_);
  if (paused_ && content_) {
    DropContentJob();
    paused_transfer_ = true;
  } else if (!paused_ && paused_transfer_) {
    paused_transfer_ = false;
    RetryNow();
  }
  ShowForward(paused_ ? ForwardCaption::kResume : ForwardCaption::kPause, true);
}

void DownloadDriver::PressForward() {
  if (retry_armed_) {
    RetryNow();
  } else {
    TogglePause();
  }
}

void DownloadDriver::OnWorkerMessage(unsigned message, uint32_t job, uint32_t value,
                                     uint32_t total) {
  ReapDroppedJobs();
  if (job != job_ || job_ == 0) return;  // a job this driver no longer owns
  switch (message) {
    case WorkerMessage::AddProgress:
      AddProgress(value);
      break;
    case WorkerMessage::Fail:
      FailDownload(static_cast<int>(value));
      break;
    case WorkerMessage::SetTotal:
      expected_bytes_ = value;
      break;
    case WorkerMessage::StepDone:
      ++job_;  // the job has ended; nothing more of it counts
      ContinueDownload();
      break;
    case WorkerMessage::Progress: {
      if (value > 0) server_unreachable_ = false;  // the server is sending again
      done_bytes_ += value;
      // A queue of one shows the transfer against its own total; a longer queue
      // against the sum of all entries.
      const uint32_t divisor = queue_.count > 1 ? expected_bytes_ : total;
      const double percent = divisor == 0 ? 0.0 : done_bytes_ * 100.0 / divisor;
      SetProgress(static_cast<int>(percent), false);
      break;
    }
    case WorkerMessage::ServerError:
      ReportServerError(value);
      break;
    default:
      break;
  }
}

void DownloadDriver::SendReport() {
  objects_->SendFailureReport(settings_.display_name, StateReportName(state_));
}
