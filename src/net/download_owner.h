// The calls by which a download object reports to the download driver.
//
// The driver (the wizard's DownloadDriver) implements this interface; the locator
// connection, the package-list request and the delta session hold a pointer to
// it (never owned) and call it from their socket events. Every call is made on
// the wizard's user-interface thread, never from a worker thread, so an
// implementation needs no lock. Workers on other threads (the content
// downloader, the extraction thread) report by window messages instead.
#pragma once

#include <cstdint>

class DownloadOwner {
 public:
  // The current step has ended successfully; the driver takes its next step.
  virtual void ContinueDownload() = 0;

  // A recoverable failure of the current step. `message_id` is a StatusCode
  // value (library/status_code.h) naming what happened; the wizard chooses the
  // text. `retry_now` true asks for an automatic
  // retry after about one second without a failure report; false asks for a
  // failure report and a 15-second countdown before the retry.
  virtual void ReportFailure(int message_id, bool retry_now) = 0;

  // An unrecoverable failure: the driver shows `message_id` (a StatusCode value)
  // and stops the run (only Cancel remains).
  virtual void FailDownload(int message_id) = 0;

  // `bytes` more bytes of the current step are done (moves the progress bar).
  virtual void AddProgress(uint32_t bytes) = 0;

 protected:
  ~DownloadOwner() = default;
};
