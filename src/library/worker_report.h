// How a worker thread reports on its job to the download driver.
//
// The CDN downloader (one job per object) and the CD extraction thread call these
// from their own threads; the implementation delivers each report to the driver on
// the user-interface thread, tagged with the identity of the job it was made for,
// so that the driver can drop the reports of a job it no longer owns. The wizard's
// implementation posts (or, where marked, sends) the window messages of
// library/worker_messages.h. Implementations are safe to call from any thread and
// must outlive the worker that uses them.
#pragma once

#include <cstdint>

class WorkerReport {
 public:
  virtual ~WorkerReport() = default;

  // CDN downloader (posted): `delta` bytes since the previous Progress of the job,
  // of `total` bytes of the package being transferred.
  virtual void Progress(uint32_t delta, uint32_t total) = 0;
  // CDN downloader (posted): the job failed or was cancelled with a download
  // result code 1..8 (cdn/download_errors.h). A StepDone may follow; it does not
  // make the job a success.
  virtual void ServerError(uint32_t code) = 0;
  // Both workers: the job has ended (posted by the CDN downloader, sent by the
  // extraction thread).
  virtual void StepDone() = 0;

  // Extraction thread (sent, so that the driver has taken them when the call
  // returns): bytes just unpacked, the total to unpack, an unrecoverable failure
  // (a StatusCode value).
  virtual void AddProgress(uint32_t bytes) = 0;
  virtual void SetTotal(uint32_t total) = 0;
  virtual void Fail(int status_code) = 0;
};
