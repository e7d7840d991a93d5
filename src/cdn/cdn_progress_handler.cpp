// Progress accounting and throughput control of CDNSmartPackageDownload: byte
// counts become Progress messages (at most one timed message per 500 ms while
// transfers run), the transfer rate goes to the trace log, and the worker is
// kept at the priority its throughput level asks for.
#include "cdn/cdn_smart_package_download.h"

#include "cdn/trace.h"
#include "library/os_clock.h"

bool CDNSmartPackageDownload::CDNProgressHandler::IsCancelled() { return owner_->IsCancelled(); }

void CDNSmartPackageDownload::CDNProgressHandler::OnProgress(uint32_t delta, uint32_t,
                                                             uint32_t expected) {
  if (owner_->bytesTotal == 0) owner_->bytesTotal = expected;
  owner_->bytesDone += delta;
  owner_->bytesPending += delta;
  owner_->ReportProgress(false);
}

void CDNSmartPackageDownload::ClearProgress(uint32_t total) {
  bytesTotal = total;
  bytesForRate = 0;
  bytesPending = 0;
  bytesDone = 0;
  startTime = kUnsetTime;
  lastReportTime = kUnsetTime;
}

void CDNSmartPackageDownload::ReportProgress(bool forced) {
  if (bytesDone == 0) return;
  if (startTime == kUnsetTime || bytesTotal == 0) {
    if (forced) PostProgress(bytesTotal);
    return;
  }
  // Differences of the wrapping millisecond clock are taken unsigned.
  const uint32_t now = Library::TickCountMs();
  const uint32_t elapsed = now - startTime;
  if (elapsed != 0 && now - lastReportTime >= kReportIntervalMs) {
    KeepWorkerPriority();
    bytesForRate += bytesPending;
    const uint64_t rate = static_cast<uint64_t>(bytesForRate) * 1000 / elapsed;
    Trace(3, L"    BPS computed as: %d\n", static_cast<int>(rate));
    PostProgress(bytesTotal);
    lastReportTime = now;
  } else if (forced) {
    PostProgress(bytesTotal);
  }
}

// Another program (or the system) may have changed the worker's priority; the
// level asked for wins at every timed report. Timed reports come from inside a
// transfer, on the thread that moves the bytes (cdn/bounded_transfer.h), so that
// is the thread checked.
void CDNSmartPackageDownload::KeepWorkerPriority() {
  const HANDLE current = GetCurrentThread();
  const int priority = GetThreadPriority(current);
  const bool slow = GetThroughput() != 0;
  const int wanted = slow ? THREAD_PRIORITY_IDLE : THREAD_PRIORITY_NORMAL;
  if (priority == wanted) return;
  Trace(1, L"WARNING: Download thread priority was changed on us to %d for %s\n", priority,
        packageName.Text());
  const bool set = SetThreadPriority(current, wanted) != FALSE;
  if (slow) {
    Trace(1,
          set ? L"Successfully switched background thread priority back down to IDLE for %s\n"
              : L"ERROR switching background thread priority back down to IDLE for %s\n",
          packageName.Text());
  } else {
    Trace(1,
          set ? L"Successfully switched foreground thread priority back down to NORMAL for %s\n"
              : L"ERROR switching foreground thread priority back down to NORMAL for %s\n",
          packageName.Text());
  }
}

void CDNSmartPackageDownload::PostProgress(uint32_t total) {
  if (packageForm && reportTo != nullptr) reportTo->Progress(bytesPending, total);
  bytesPending = 0;
}

void CDNSmartPackageDownload::SetThroughput(int32_t level) {
  const int32_t current = throughput.load();
  if (level == current) return;
  if (current != 0 && level == 0) {
    Trace(1,
          SetThreadPriority(thread.Get(), THREAD_PRIORITY_NORMAL)
              ? L"Successfully switched background thread priority back to NORMAL for %s\n"
              : L"ERROR switching background thread priority back to NORMAL for %s\n",
          packageName.Text());
  } else if (current == 0 && level != 0) {
    Trace(1,
          SetThreadPriority(thread.Get(), THREAD_PRIORITY_IDLE)
              ? L"Successfully switched foreground thread priority down to IDLE for %s\n"
              : L"ERROR switching foreground thread priority down to IDLE for %s\n",
          packageName.Text());
  }
  Trace(1, L"Throughput set to %d (%s) for %s\n", level, level != 0 ? L"slow" : L"unlimited",
        packageName.Text());
  throughput.exchange(level);
}
