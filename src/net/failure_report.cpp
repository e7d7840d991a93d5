/*
 * Posts one form over a short-lived connection without holding up the thread that asks for it. The
 * starting function builds a worker on the calling thread and hands it to a new thread, which from
 * then on owns it and ends by requesting its destruction on the window's thread. The two threads
 * meet in a pair of atomic flags: the connection hooks set them and Run polls them. The hooks run
 * only while the calling thread pumps messages.
 */
#include "net/failure_report.h"

#include <winsock2.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "library/win_handles.h"
#include "net/failure_report_request.h"
#include "net/net.h"

namespace {

constexpr DWORD kPollIntervalMs = 100;
constexpr DWORD kLingerMs = 2000;
constexpr int kMaxTextLength = 255;

// Winsock's dotted-address reading, then a name lookup; 255.255.255.255 when
// neither works (the connection attempt then fails).
uint32_t ResolveReportHost(const char* host) {
  unsigned long address = inet_addr(host);
  if (address == INADDR_NONE) {
    const hostent* entry = gethostbyname(host);
    if (entry != nullptr && entry->h_addrtype == AF_INET && entry->h_addr_list != nullptr &&
        entry->h_addr_list[0] != nullptr) {
      std::memcpy(&address, entry->h_addr_list[0], sizeof(address));
    }
  }
  return ntohl(address);
}

class HTTPWorker : public Net {
 public:
  // The address is a placeholder that Run replaces, which keeps the name lookup off the calling
  // thread.
  HTTPWorker(int port, const char* path, const char* host, const char* body, int body_length)
      : Net(0xFFFFFFFFu, port), path_(path, Cut(path)), host_(host, Cut(host)) {
    if (body != nullptr && body_length > 0) body_.assign(body, body_length);
  }

  // The report thread's work; returns the exit code.
  DWORD Run() {
    SetServer(ResolveReportHost(host_.c_str()), server_port());
    bool sent = false;
    if (Connect()) {
      DWORD waited = 0;
      while (!report_connected_.load() && !failed_.load() && has_socket() &&
             waited < static_cast<DWORD>(Net::kDefaultConnectTimeoutMs)) {
        Sleep(kPollIntervalMs);
        waited += kPollIntervalMs;
      }
    }
    // The connection can be made and lost between two polls, so both flags are tested again before
    // anything is sent.
    if (report_connected_.load() && !failed_.load()) {
      // Path and host were cut to 255 bytes each (a text of 300 keeps its first 255), so with the
      // fixed lines the header stays below the buffer's 1024.
      char header[kFailureReportHeaderBufferSize];
      const int length = FormatFailureReportHeader(
          path_.c_str(), host_.c_str(), static_cast<int>(body_.size()), header, sizeof(header));
      sent = length > 0 && Send(header, length) &&
             (body_.empty() || Send(body_.data(), static_cast<int>(body_.size())));
    }
    // Close resets the connection, so bytes still queued need this time to leave. The pause
    // follows a failed attempt too.
    Sleep(kLingerMs);
    Close();
    return sent ? 1 : 0;
  }

  void Finish() { DestroyOnWindowThread(); }

 protected:
  void OnConnect() override { report_connected_.store(true); }
  void OnConnectFailed(int error) override { failed_.store(true); }
  void OnDisconnect() override { failed_.store(true); }

 private:
  static size_t Cut(const char* text) {
    const size_t length = std::strlen(text);
    return length < kMaxTextLength ? length : kMaxTextLength;
  }

  std::string path_;
  std::string host_;
  std::string body_;
  std::atomic<bool> report_connected_{false};
  std::atomic<bool> failed_{false};
};

DWORD WINAPI ReportThread(void* parameter) {
  HTTPWorker* worker = static_cast<HTTPWorker*>(parameter);
  const DWORD result = worker->Run();
  worker->Finish();
  return result;
}

}  // namespace

bool SendFailureReportForTesting(const char* host, int port, const char* path, const char* body,
                                 int body_length, HANDLE* thread) {
  if (path == nullptr || *path == '\0' || host == nullptr || *host == '\0') return false;
  // Created here so that its window, and so its socket events, belong to the
  // calling thread's message loop.
  HTTPWorker* worker = new (std::nothrow) HTTPWorker(port, path, host, body, body_length);
  if (worker == nullptr) return false;
  // Once the thread has started, the worker must not be touched here. Closing an unreleased handle
  // does not stop the thread.
  Library::ScopedHandle handle(CreateThread(nullptr, 0, &ReportThread, worker, 0, nullptr));
  if (!handle) {
    delete worker;
    return false;
  }
  if (thread != nullptr) *thread = handle.Release();
  return true;
}

bool SendFailureReport(const char* host, const char* path, const char* body, int body_length) {
  return SendFailureReportForTesting(host, kFailureReportPort, path, body, body_length, nullptr);
}
