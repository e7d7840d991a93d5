// An HTTP/1.1 server for the transfer tests (Windows, Winsock), written from the
// protocol alone: on a free port of 127.0.0.1, a thread per connection, kept-alive
// connections, GET of the files a test puts, "Range: bytes=<from>-" answered 206
// when the file allows ranges and "If-Range" (when sent) equals its ETag, else 200.
// Each file may misbehave (Misbehave) on the requests a test names. The server
// records every request, its Range and If-Range headers and the largest number of
// connections busy at once. The destructor releases stalled connections and waits
// a bounded time for every thread.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cdn_test {

class ScriptedHttpServer {
 public:
  enum class Misbehave {
    kNone,
    kStall,       // headers and half the body, then nothing until the server goes
    kWrongBytes,  // one byte of the body changed
    kCutHalf,     // headers and half the body, then the connection is closed
  };
  struct File {
    std::string body;
    bool ranges = true;           // answers ranges (else always the whole file)
    std::string etag = "\"v1\"";  // its validator
    Misbehave misbehave = Misbehave::kNone;
    int misbehave_times = 1 << 30;  // on this many requests, then it behaves
    DWORD delay_ms = 0;             // before each answer
  };
  struct Seen {
    std::string path;
    std::string range;     // the Range header, empty when none
    std::string if_range;  // the If-Range header, empty when none
    int status = 0;
  };

  ScriptedHttpServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 64);
    threads_.push_back(CreateThread(nullptr, 0, &ScriptedHttpServer::AcceptMain, this, 0, nullptr));
  }
  ~ScriptedHttpServer() {
    SetEvent(stop_);
    closesocket(listener_);
    std::vector<HANDLE> threads;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (SOCKET client : clients_) shutdown(client, SD_BOTH);
      threads = threads_;
    }
    for (HANDLE thread : threads) {
      WaitForSingleObject(thread, 10000);
      CloseHandle(thread);
    }
    CloseHandle(stop_);
    WSACleanup();
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  void Put(const std::string& path, File file) {
    std::lock_guard<std::mutex> hold(lock_);
    files_[path] = std::make_shared<File>(std::move(file));
  }
  std::wstring Url(const std::string& path) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + std::wstring(path.begin(), path.end());
  }
  std::vector<Seen> Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  int RequestsFor(const std::string& path) const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(),
                                          [&path](const Seen& s) { return s.path == path; }));
  }
  int MostBusyAtOnce() const { return most_busy_.load(); }
  int Connections() const { return connections_.load(); }
  int Open() const { return open_.load(); }

 private:
  struct Start {
    ScriptedHttpServer* server;
    SOCKET client;
  };

  static DWORD WINAPI AcceptMain(void* self) {
    auto* server = static_cast<ScriptedHttpServer*>(self);
    for (;;) {
      SOCKET client = accept(server->listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return 0;
      std::lock_guard<std::mutex> hold(server->lock_);
      if (WaitForSingleObject(server->stop_, 0) == WAIT_OBJECT_0) {
        closesocket(client);
        return 0;
      }
      ++server->connections_;
      ++server->open_;
      server->clients_.push_back(client);
      server->threads_.push_back(CreateThread(nullptr, 0, &ScriptedHttpServer::ClientMain,
                                              new Start{server, client}, 0, nullptr));
    }
  }

  static DWORD WINAPI ClientMain(void* parameter) {
    std::unique_ptr<Start> start(static_cast<Start*>(parameter));
    start->server->Serve(start->client);
    --start->server->open_;
    closesocket(start->client);
    return 0;
  }

  static std::string Header(const std::string& request, const std::string& name) {
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return static_cast<char>(tolower(static_cast<unsigned char>(c)));
    });
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return std::string();
    size_t value = at + 3 + name.size();
    while (value < request.size() && request[value] == ' ') ++value;
    return request.substr(value, request.find("\r\n", value) - value);
  }

  void Serve(SOCKET client) {
    std::string pending;
    for (;;) {
      size_t end = pending.find("\r\n\r\n");
      while (end == std::string::npos) {
        // Waits in short slices, so that the destructor never waits for a
        // client that keeps its connection open.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(client, &readable);
        timeval tick = {0, 50 * 1000};
        if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
        if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
        char buffer[4096];
        const int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) return;
        pending.append(buffer, static_cast<size_t>(got));
        end = pending.find("\r\n\r\n");
      }
      const std::string request = pending.substr(0, end + 2);
      pending.erase(0, end + 4);
      if (!Answer(client, request)) return;
    }
  }

  // False when the connection is to end.
  bool Answer(SOCKET client, const std::string& request) {
    const size_t space = request.find(' ');
    const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    Seen seen;
    seen.path = path;
    seen.range = Header(request, "range");
    seen.if_range = Header(request, "if-range");
    std::shared_ptr<File> file;
    int request_number = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = files_.find(path);
      if (found != files_.end()) file = found->second;
      for (const Seen& s : seen_) request_number += s.path == path ? 1 : 0;
    }
    const int busy = ++busy_;
    for (int most = most_busy_.load();
         busy > most && !most_busy_.compare_exchange_weak(most, busy);) {
    }
    struct Leave {
      std::atomic<int>& busy;
      ~Leave() { --busy; }
    } leave{busy_};
    if (file == nullptr) {
      seen.status = 404;
      Record(seen);
      const std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      return SendAll(client, head.data(), head.size());
    }
    if (file->delay_ms > 0 && WaitForSingleObject(stop_, file->delay_ms) == WAIT_OBJECT_0) {
      return false;
    }
    std::string body = file->body;
    size_t from = 0;
    if (file->ranges && seen.range.rfind("bytes=", 0) == 0 &&
        (seen.if_range.empty() || seen.if_range == file->etag)) {
      from = std::stoull(seen.range.substr(6));
    }
    const bool partial = from > 0;
    if (partial && from >= body.size()) {
      seen.status = 416;
      Record(seen);
      const std::string head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                               std::to_string(body.size()) + "\r\nContent-Length: 0\r\n\r\n";
      return SendAll(client, head.data(), head.size());
    }
    seen.status = partial ? 206 : 200;
    Record(seen);
    const bool misbehaves =
        file->misbehave != Misbehave::kNone && request_number < file->misbehave_times;
    if (misbehaves && file->misbehave == Misbehave::kWrongBytes && !body.empty()) {
      body[body.size() / 2] ^= 0x5A;
    }
    std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: application/octet-stream\r\nETag: " + file->etag + "\r\n";
    if (partial) {
      head += "Content-Range: bytes " + std::to_string(from) + "-" +
              std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n";
    }
    head += "Content-Length: " + std::to_string(body.size() - from) + "\r\n\r\n";
    if (!SendAll(client, head.data(), head.size())) return false;
    if (misbehaves &&
        (file->misbehave == Misbehave::kStall || file->misbehave == Misbehave::kCutHalf)) {
      const size_t half = (body.size() - from) / 2;
      SendAll(client, body.data() + from, half);
      if (file->misbehave == Misbehave::kStall) WaitForSingleObject(stop_, INFINITE);
      return false;
    }
    return SendAll(client, body.data() + from, body.size() - from);
  }

  void Record(const Seen& seen) {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(seen);
  }

  static bool SendAll(SOCKET client, const char* data, size_t size) {
    while (size > 0) {
      const int sent = send(client, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<File>> files_;
  std::vector<Seen> seen_;
  std::vector<SOCKET> clients_;
  std::vector<HANDLE> threads_;
  HANDLE stop_ = nullptr;
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<int> busy_{0};
  std::atomic<int> most_busy_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
};

}  // namespace cdn_test
