// HTTP services of `casino-ops serve` (content network, failure reports,
// dashboard, download): an HTTP/1.1 server of our own on Boost.Beast's parser,
// on the io_context every service shares. An HttpService listens on one port
// (TcpService: the accept loop and the connection caps) and answers requests
// through the HttpRouter (http_message.h) that its factory fills before Start.
//
// Limits (HttpLimits, each acting with a line in the request log):
//   - connections: `connections.max_connections` open at once on the service
//     and `connections.max_per_address` from one client address (an IPv6
//     client by its /64); one over either is closed before a byte is read;
//   - time: a kept-alive connection waits `idle_seconds` for the next
//     request's first byte (then closed without a line); from that byte the
//     request line and headers must be in within `header_seconds` and the
//     whole request within `request_seconds` (a client sending a byte every
//     few seconds is cut); an answer that moves no byte for
//     `send_idle_seconds` is cut;
//   - size: request line and headers at most `max_header_bytes` (431; 414 when
//     the request line alone is longer) and `max_header_lines` lines (431);
//     a body above `max_body_bytes` is refused (413) before it is read;
//   - keep-alive: `keep_alive_requests` requests per connection, the last
//     answer says "Connection: close".
// A refused request is answered with "Connection: close"; the server then
// stops sending, reads and drops what the client still sends for a moment
// (so the client reads the answer rather than a reset) and closes.
// The listen backlog is the system's maximum (ListenBacklog()).
//
// Threads: the connections run on the io_context's thread, as do HttpRun::kOnLoop
// handlers (they must not block). HttpRun::kOnWorker handlers run on the
// service's `worker_threads`, several at once: what they share must be
// thread-safe (RequestLog, ServeStats and ReportStore are).
#pragma once

#include <memory>
#include <set>
#include <string>

#include "http_message.h"
#include "service.h"

namespace casino_ops {

struct HttpLimits {
  ConnectionLimits connections = {256, 32};
  int idle_seconds = 5;
  int header_seconds = 10;
  int request_seconds = 30;
  int send_idle_seconds = 30;
  size_t max_header_bytes = 8192;
  int max_header_lines = 100;
  size_t max_body_bytes = 0;
  int keep_alive_requests = 1000;
  int worker_threads = 2;  // started only when a route runs on workers
};

class HttpConnection;

// What a service's connections share with it; outlives the service while a
// connection lives. Used on the io_context's thread only, but for `router`
// (read-only once started) and `log`.
struct HttpSite {
  HttpSite(std::string kind, const HttpLimits& limits, RequestLog& log)
      : kind(std::move(kind)), limits(limits), log(log) {}
  const std::string kind;
  const HttpLimits limits;
  RequestLog& log;
  HttpRouter router;
  asio::thread_pool* workers = nullptr;  // owned by the service; null once stopped
  std::set<HttpConnection*> open;        // every live connection, closed by Stop
};

class HttpService : public TcpService {
 public:
  HttpService(ServeContext& context, std::string kind, int port, const HttpLimits& limits);
  ~HttpService() override;
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Add routes here before Start.
  HttpRouter& router() { return site_->router; }
  const HttpLimits& limits() const { return site_->limits; }

  bool Start(std::string* error) override;
  // Stops accepting and closes every open connection (an answer under way is
  // cut); handlers still running on workers finish, their answers are dropped.
  void Stop() override;

 protected:
  void OnAccept(asio::ip::tcp::socket socket, ConnectionSlot slot) override;

 private:
  std::shared_ptr<HttpSite> site_;
  std::unique_ptr<asio::thread_pool> workers_;
};

// The peer's address of a request (no port).
inline std::string ClientAddress(const HttpRequest& request) { return request.client_address; }

}  // namespace casino_ops
