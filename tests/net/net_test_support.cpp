/*
 * Pumps window messages on the test's thread while a second thread plays a scripted TCP server on
 * loopback. The two threads share the received bytes under a mutex, an atomic connection count and
 * two events, one that lets a script go on and one that ends it. Serve takes one connection at a
 * time and hands the socket to RunScript, which closes it on every path. The server's timed waits
 * also watch the stop event, so destroying the peer cuts a script short.
 */
#include "net_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace net_test {

// Checks the condition after each dispatched message, so a state that the next message would undo
// is still seen.
bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (done()) return true;
    }
    if (done()) return true;
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    if (GetTickCount() - start >= timeout_ms) return done();
    // The 10 ms cap matters because progress on the peer's thread posts no message that would wake
    // this one.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void DropQueuedConnectEvents(HWND window) {
  MSG message;
  while (PeekMessageW(&message, window, Net::kConnectEventMessage, Net::kConnectEventMessage,
                      PM_REMOVE)) {
  }
}

void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

std::string Describe(const std::vector<OwnerCall>& calls) {
  std::ostringstream out;
  for (const OwnerCall& c : calls) {
    switch (c.kind) {
      case OwnerCall::kContinue:
        out << "Continue ";
        break;
      case OwnerCall::kReport:
        out << "Report(" << c.id << "," << c.retry_now << ") ";
        break;
      case OwnerCall::kFail:
        out << "Fail(" << c.id << ") ";
        break;
      case OwnerCall::kProgress:
        out << "Progress(" << c.id << ") ";
        break;
    }
  }
  return out.str();
}

// GoogleTest finds this by argument-dependent lookup and uses it to print calls in failed
// comparisons.
void PrintTo(const OwnerCall& call, std::ostream* out) { *out << Describe({call}); }

namespace {

// The zeroed port lets the system pick a free one, which getsockname reads back. The caller owns
// the socket, which is bound but not yet listening.
SOCKET BindLoopback(int* port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  *port = ntohs(address.sin_port);
  return s;
}

// Waits up to `ms` for `s` to be readable, or for `stop`.
bool WaitReadable(SOCKET s, HANDLE stop, DWORD ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Short 20 ms slices keep the stop event noticed soon. The set is rebuilt each turn because
    // select overwrites it.
    timeval tick = {0, 20000};
    if (select(0, &set, nullptr, nullptr, &tick) > 0) return true;
  }
  return false;
}

}  // namespace

ScriptedPeer::ScriptedPeer(const std::vector<Step>& steps)
    : ScriptedPeer(std::vector<std::vector<Step>>{steps}) {}

// The stop event is manual-reset, so it stays set for every later wait. The signal event is
// auto-reset: one Signal releases one kWaitSignal step, even if it comes before that step.
ScriptedPeer::ScriptedPeer(const std::vector<std::vector<Step>>& scripts)
    : scripts_(scripts),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      signal_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  listener_ = BindLoopback(&port_);
  if (listener_ != INVALID_SOCKET && listen(listener_, 8) == 0) {
    thread_ = std::thread([this] { Serve(); });
  }
}

// The thread is joined before the listener is closed, because Serve uses that socket until it
// returns.
ScriptedPeer::~ScriptedPeer() {
  SetEvent(stop_.Get());
  if (thread_.joinable()) thread_.join();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
}

std::string ScriptedPeer::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScriptedPeer::Serve() {
  while (WaitForSingleObject(stop_.Get(), 0) != WAIT_OBJECT_0) {
    if (!WaitReadable(listener_, stop_.Get(), 100)) continue;
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    // With two scripts, the third connection has index 2, which is clamped to 1, the last script.
    const size_t index = static_cast<size_t>(connections_++);
    RunScript(
        s, scripts_.empty() ? std::vector<Step>() : scripts_[std::min(index, scripts_.size() - 1)]);
  }
}

// TCP may split a message, so this loops until n bytes are in. They are recorded only once
// complete, and the 10 second limit restarts with each piece.
bool ScriptedPeer::ReadExactly(SOCKET s, char* out, int n) {
  int got = 0;
  while (got < n) {
    if (!WaitReadable(s, stop_.Get(), 10000)) return false;
    const int r = recv(s, out + got, n - got, 0);
    if (r <= 0) return false;
    got += r;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  received_.append(out, n);
  return true;
}

// The length counts its own bytes but not a leading 0: {5} leaves 4 bytes to read, and {0, 0x10,
// 0} leaves 16 - 2 = 14. A long length below 2 is rejected.
bool ScriptedPeer::ReadMessage(SOCKET s, std::string* message) {
  char head[3];
  if (!ReadExactly(s, head, 1)) return false;
  int rest = static_cast<unsigned char>(head[0]) - 1;
  message->assign(head, 1);
  if (head[0] == 0) {
    if (!ReadExactly(s, head + 1, 2)) return false;
    message->append(head + 1, 2);
    rest = (static_cast<unsigned char>(head[1]) | static_cast<unsigned char>(head[2]) << 8) - 2;
  }
  if (rest < 0) return false;
  std::string body(static_cast<size_t>(rest), '\0');
  if (rest > 0 && !ReadExactly(s, &body[0], rest)) return false;
  message->append(body);
  return true;
}

void ScriptedPeer::RunScript(SOCKET s, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kReadRequest: {
        std::string request;
        if (!ReadMessage(s, &request)) {
          closesocket(s);
          return;
        }
        break;
      }
      case Step::kReadChecksums: {
        std::string message;
        do {
          if (!ReadMessage(s, &message)) {
            closesocket(s);
            return;
          }
        } while (message != std::string{'\x03', 'B', '\0'});
        break;
      }
      case Step::kReadToEnd: {
        char chunk[1024];
        // The 10 second limit applies to each wait for data, not to the whole step.
        for (;;) {
          if (!WaitReadable(s, stop_.Get(), 10000)) break;
          const int r = recv(s, chunk, sizeof(chunk), 0);
          if (r <= 0) break;
          std::lock_guard<std::mutex> lock(mutex_);
          received_.append(chunk, r);
        }
        break;
      }
      case Step::kSend:
        send(s, step.bytes.data(), static_cast<int>(step.bytes.size()), 0);
        break;
      case Step::kWaitSignal: {
        HANDLE both[] = {signal_.Get(), stop_.Get()};
        WaitForMultipleObjects(2, both, FALSE, 10000);
        break;
      }
      case Step::kPause:
        WaitForSingleObject(stop_.Get(),
                            static_cast<DWORD>(std::min(10000, std::atoi(step.bytes.c_str()))));
        break;
      case Step::kClose:
        shutdown(s, SD_SEND);
        closesocket(s);
        return;
      case Step::kReset: {
        // Lingering for zero seconds makes closesocket reset the connection instead of ending it
        // in order.
        linger reset = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
        closesocket(s);
        return;
      }
      case Step::kHold:
        WaitForSingleObject(stop_.Get(), 30000);
        closesocket(s);
        return;
    }
  }
  closesocket(s);
}

// Staying bound keeps the port from being handed out elsewhere, and without listen a connect to it
// is refused.
RefusingPort::RefusingPort() { socket_ = BindLoopback(&port_); }

RefusingPort::~RefusingPort() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

int EnvInt(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atoi(value);
}

std::string EnvString(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace net_test
