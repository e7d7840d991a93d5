// The window messages that carry worker reports (WorkerReport) to the wizard window.
//
// | message     | value       | wParam low 32 bits                 | lParam                 |
// |-------------|-------------|------------------------------------|------------------------|
// | AddProgress | WM_USER + 1 | bytes just finished                | 0                      |
// | Fail        | WM_USER + 2 | StatusCode value                   | 0                      |
// | SetTotal    | WM_USER + 3 | total bytes to unpack              | 0                      |
// | StepDone    | WM_USER + 4 | 0                                  | 0                      |
// | Progress    | WM_USER + 5 | bytes since the job's last Progress| total bytes of package |
// | ServerError | WM_USER + 6 | download result code 1..8          | 0                      |
//
// wParam's high 32 bits carry the job identity (install.exe is 64-bit, so WPARAM
// holds 64 bits): the driver numbers every worker job it starts and drops the
// messages of any job but its current one. Job 0 is used by tests of the workers.
// The extraction thread sends (SendMessageW) its messages; the CDN downloader posts.
#pragma once

#include <cstdint>

namespace WorkerMessage {

constexpr unsigned kUser = 0x400;  // WM_USER
constexpr unsigned AddProgress = kUser + 1;
constexpr unsigned Fail = kUser + 2;
constexpr unsigned SetTotal = kUser + 3;
constexpr unsigned StepDone = kUser + 4;
constexpr unsigned Progress = kUser + 5;
constexpr unsigned ServerError = kUser + 6;

constexpr uint64_t Pack(uint32_t job, uint32_t value) {
  return (static_cast<uint64_t>(job) << 32) | value;
}
constexpr uint32_t JobOf(uint64_t wparam) { return static_cast<uint32_t>(wparam >> 32); }
constexpr uint32_t ValueOf(uint64_t wparam) { return static_cast<uint32_t>(wparam); }

}  // namespace WorkerMessage

#ifdef _WIN32
#include <windows.h>

#include "library/worker_report.h"

// Reports of job `job` as messages to `window`: Progress, ServerError and StepDone
// posted, AddProgress, SetTotal and Fail sent. A null window drops everything.
class WindowWorkerReport : public WorkerReport {
 public:
  WindowWorkerReport(HWND window, uint32_t job) : window_(window), job_(job) {}
  void Progress(uint32_t delta, uint32_t total) override {
    Post(WorkerMessage::Progress, delta, total);
  }
  void ServerError(uint32_t code) override { Post(WorkerMessage::ServerError, code, 0); }
  void StepDone() override { Post(WorkerMessage::StepDone, 0, 0); }
  void AddProgress(uint32_t bytes) override { Send(WorkerMessage::AddProgress, bytes); }
  void SetTotal(uint32_t total) override { Send(WorkerMessage::SetTotal, total); }
  void Fail(int status_code) override {
    Send(WorkerMessage::Fail, static_cast<uint32_t>(status_code));
  }

 private:
  void Post(UINT message, uint32_t value, uint32_t l) {
    if (window_ != nullptr)
      PostMessageW(window_, message, WorkerMessage::Pack(job_, value), static_cast<LPARAM>(l));
  }
  void Send(UINT message, uint32_t value) {
    if (window_ != nullptr) SendMessageW(window_, message, WorkerMessage::Pack(job_, value), 0);
  }

  HWND window_;
  uint32_t job_;
};
#endif
