// Test helpers for the Windows connection tests: a bounded message pump, a
// recording DownloadOwner and a scripted TCP peer on 127.0.0.1.
#pragma once

// Winsock before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "library/win_handles.h"
#include "net/download_owner.h"
#include "net/net.h"

namespace net_test {

// Dispatches this thread's messages until `done` holds or `timeout_ms` passed.
// Returns done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms);
// Dispatches messages for `ms` milliseconds (to show that something does NOT happen).
void PumpFor(DWORD ms);

// Removes the connect events already queued for `window` (a loopback connect may
// complete, and its event be posted, inside Connect).
void DropQueuedConnectEvents(HWND window);

// Net::Startup/Shutdown for one test.
class ScopedNetStartup {
 public:
  ScopedNetStartup() : ok_(Net::Startup(GetModuleHandleW(nullptr))) {}
  ~ScopedNetStartup() {
    if (ok_) Net::Shutdown();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

struct OwnerCall {
  enum Kind { kContinue, kReport, kFail, kProgress } kind;
  int id = 0;
  bool retry_now = false;
  bool operator==(const OwnerCall& o) const {
    return kind == o.kind && id == o.id && retry_now == o.retry_now;
  }
};
std::string Describe(const std::vector<OwnerCall>& calls);
void PrintTo(const OwnerCall& call, std::ostream* out);

class RecordingOwner : public DownloadOwner {
 public:
  void ContinueDownload() override {
    calls.push_back({OwnerCall::kContinue});
    if (on_continue) on_continue();
  }
  void ReportFailure(int id, bool retry_now) override {
    calls.push_back({OwnerCall::kReport, id, retry_now});
  }
  void FailDownload(int id) override { calls.push_back({OwnerCall::kFail, id}); }
  void AddProgress(uint32_t bytes) override {
    calls.push_back({OwnerCall::kProgress, static_cast<int>(bytes)});
  }
  std::vector<OwnerCall> calls;
  std::function<void()> on_continue;
};

// A TCP peer on 127.0.0.1 (free port) that serves each accepted connection with
// a script (the same one, or one per connection in turn), on its own thread with
// blocking sockets and bounded waits.
class ScriptedPeer {
 public:
  struct Step {
    enum Kind {
      kReadRequest,    // read one request: its length byte (or, after a 0, its 16-bit
                       // little-endian length) says how much
      kReadChecksums,  // read the delta client's checksum messages up to and including
                       // the end of checksums (3, 'B', 0)
      kReadToEnd,      // read until the client closes or resets (at most 10 s)
      kSend,           // send `bytes`
      kWaitSignal,     // wait until Signal() (at most 10 s)
      kPause,          // wait `bytes` milliseconds (decimal text, at most 10 s)
      kClose,          // graceful close, ends the connection
      kReset,          // abortive close, ends the connection
      kHold,           // keep the connection open until the peer is destroyed
    };
    Step(Kind k, std::string b = std::string()) : kind(k), bytes(std::move(b)) {}  // NOLINT
    Kind kind;
    std::string bytes;
  };
  ScriptedPeer(std::initializer_list<Step> steps) : ScriptedPeer(std::vector<Step>(steps)) {}
  explicit ScriptedPeer(const std::vector<Step>& steps);
  // One script per connection in the order they are accepted; connections after
  // the last script play the last one again.
  explicit ScriptedPeer(const std::vector<std::vector<Step>>& scripts);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return port_; }
  void Signal() { SetEvent(signal_.Get()); }
  // All bytes received, over all connections.
  std::string received();
  int connections() const { return connections_.load(); }

 private:
  void Serve();
  void RunScript(SOCKET s, const std::vector<Step>& steps);
  bool ReadExactly(SOCKET s, char* out, int n);
  // One message whose first byte is its length (after a 0, a 16-bit length follows).
  bool ReadMessage(SOCKET s, std::string* message);

  std::vector<std::vector<Step>> scripts_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  Library::ScopedHandle stop_;
  Library::ScopedHandle signal_;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, for the
// object's lifetime.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  int port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

// Environment variable as an int (0 when missing).
int EnvInt(const char* name);
std::string EnvString(const char* name);

}  // namespace net_test
