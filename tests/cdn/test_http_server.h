// A tiny HTTP server for the transfer tests (Windows, Winsock), on a free port
// of 127.0.0.1. Every request gets a 200 answer with the whole body's
// Content-Length, then the body as its mode says:
//   kStallHalf  the first half, then nothing until the server is destroyed;
//   kSlowWhole  all of it in `chunks` pieces, `chunk_delay_ms` apart.
// The destructor releases stalled connections and waits a bounded time for the
// server thread.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <string>

namespace cdn_test {

// Answers clients one at a time on a background thread, so while one connection stalls, later ones
// wait in the listen queue. The constructor binds, reads back its port and starts the thread last;
// ok() tells whether those steps worked before Url() is used. The stop_ event is the thread's
// signal to finish, and the accept loop, the stall and the pause between pieces all watch it. The
// request count is atomic because the test reads it while the server thread adds to it.
class TestHttpServer {
 public:
  enum class Mode { kStallHalf, kSlowWhole };

  TestHttpServer(Mode mode, std::string body, int chunks = 1, DWORD chunk_delay_ms = 0)
      : mode_(mode), body_(std::move(body)), chunks_(chunks), delay_ms_(chunk_delay_ms) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    // Manual reset keeps the event signalled once set: the wait that ends a stall must not consume
    // it, as Serve() checks it again right after.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() then reports for Url().
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    thread_ = CreateThread(nullptr, 0, &TestHttpServer::Main, this, 0, nullptr);
  }
  ~TestHttpServer() {
    // This has to come before the wait, because a stalled thread blocks without a timeout and
    // wakes only on this event.
    SetEvent(stop_);
    if (thread_ != nullptr) {
      WaitForSingleObject(thread_, 10000);
      CloseHandle(thread_);
    }
    closesocket(listener_);
    CloseHandle(stop_);
    WSACleanup();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool ok() const { return listener_ != INVALID_SOCKET && port_ != 0 && thread_ != nullptr; }
  std::wstring Url(const std::wstring& name) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/" + name;
  }
  int requests() const { return requests_.load(); }

 private:
  static DWORD WINAPI Main(void* self) {
    static_cast<TestHttpServer*>(self)->Serve();
    return 0;
  }

  bool Stopped(DWORD wait_ms) const { return WaitForSingleObject(stop_, wait_ms) == WAIT_OBJECT_0; }

  void Serve() {
    while (!Stopped(0)) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(listener_, &readable);
      // The 100 ms limit lets the loop notice a stop even when no client connects.
      timeval tick = {0, 100 * 1000};
      if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      Answer(client);
      closesocket(client);
    }
  }

  void Answer(SOCKET client) {
    std::string request;
    char buffer[1024];
    // A request can arrive in several reads, so the blank line is searched for in all the text
    // gathered; a client that leaves earlier is not counted.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
    }
    ++requests_;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
    SendAll(client, head.data(), head.size());
    if (mode_ == Mode::kStallHalf) {
      SendAll(client, body_.data(), body_.size() / 2);
      Stopped(INFINITE);
      return;
    }
    // Rounds up so that there are never more than chunks_ pieces, which must be at least 1: 10
    // bytes in 4 chunks gives pieces of 3, 3, 3 and 1.
    const size_t piece = (body_.size() + chunks_ - 1) / chunks_;
    for (size_t at = 0; at < body_.size(); at += piece) {
      // The stop wait doubles as the delay, so shutdown cuts it short; the first piece goes out at
      // once.
      if (at > 0 && Stopped(delay_ms_)) return;
      SendAll(client, body_.data() + at, std::min(piece, body_.size() - at));
    }
  }

  static void SendAll(SOCKET client, const char* data, size_t size) {
    while (size > 0) {
      // send() may take only part of the data, so the loop goes on from the first unsent byte.
      const int sent = send(client, data, static_cast<int>(size), 0);
      if (sent <= 0) return;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
  }

  Mode mode_;
  std::string body_;
  int chunks_;
  DWORD delay_ms_;
  HANDLE stop_ = nullptr;
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  HANDLE thread_ = nullptr;
  std::atomic<int> requests_{0};
};

}  // namespace cdn_test
