// HTTP services of `casino-ops serve` (content network, failure reports,
// dashboard) on cpp-httplib. An HttpService owns one httplib::Server on one
// port; whoever builds the service registers its handlers on server() before
// Start, so further endpoints are added the same way (see README.md).
//
// Limits every HTTP service applies (HttpLimits):
//   - request line and each header line: 8 KiB (the library's build setting);
//     longer ones are answered 400 (target: 414) and the connection closed;
//   - body: `max_body_bytes` (413 above it);
//   - connections: at most `max_connections` served at once, each by a thread
//     of the service's pool; further accepted connections wait in a queue of
//     `max_waiting` and beyond that the accept loop waits, so the kernel's
//     backlog holds the rest;
//   - keep-alive: `keep_alive_requests` requests per connection, closed after
//     `keep_alive_seconds` idle; reads and writes time out after
//     `io_timeout_seconds`.
//
// Threads: handlers run on the pool threads, several at once; whatever they
// share must be thread-safe (RequestLog and ServeStats are).
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "service.h"

namespace casino_ops {

struct HttpLimits {
  size_t max_body_bytes = 0;
  int max_connections = 32;
  int max_waiting = 64;
  int keep_alive_requests = 100;
  int keep_alive_seconds = 5;
  int io_timeout_seconds = 10;
};

class HttpService : public Service {
 public:
  HttpService(ServeContext& context, std::string kind, int port, const HttpLimits& limits);
  ~HttpService() override;
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Register handlers here before Start.
  httplib::Server& server() { return server_; }
  // Listen on this address instead of the context's (call before Start).
  void set_bind_address(const std::string& address) { bind_address_ = address; }

  bool Start(std::string* error) override;
  // Stops accepting, ends kept-alive connections after their current request
  // and joins the listening thread.
  void Stop() override;
  std::string ReadyLine() const override { return kind_ + " " + std::to_string(port_); }
  std::string ListenAddress(const std::string& bind_address) const override {
    return bind_address_.empty() ? bind_address : bind_address_;
  }
  int port() const { return port_; }

 protected:
  ServeContext& context_;

 private:
  std::string kind_;
  int port_;
  std::string bind_address_;  // empty: the context's
  HttpLimits limits_;
  httplib::Server server_;
  std::atomic<bool> listen_ended_{true};
  std::thread thread_;
};

// "a.b.c.d" of the request's peer (httplib's remote_addr).
std::string ClientAddress(const httplib::Request& request);

// Current time in the HTTP date format, e.g. "Tue, 15 Dec 2026 08:30:53 GMT",
// and the parse of that format (other formats: false).
std::string HttpDate(int64_t unix_seconds);
bool ParseHttpDate(const std::string& text, int64_t* unix_seconds);

}  // namespace casino_ops
