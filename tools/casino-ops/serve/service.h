// The services of `casino-ops serve`. Every service runs on one shared Asio
// io_context (one thread) and is built from the same list of casino configs;
// serve_command.cpp starts them all, writes the ready file, reloads them on
// SIGHUP and stops them on SIGINT or SIGTERM. To add a service: implement Service, add a factory
// that turns the configs (and any options of its own) into Service objects, and call it from
// BuildServices in serve_command.cpp (README.md has the steps).
#pragma once

#include <boost/asio.hpp>
#include <memory>
#include <string>
#include <vector>

#include "casino_config.h"
#include "connection_limits.h"
#include "request_log.h"
#include "serve_stats.h"

namespace casino_ops {

class ReportStore;

struct ServeContext {
  asio::io_context& io;
  std::vector<CasinoConfig> casinos;
  std::string bind_address = "127.0.0.1";
  RequestLog& log;
  // Counters the services add to and the dashboard shows.
  std::shared_ptr<ServeStats> stats = std::make_shared<ServeStats>();
  // Where failure reports are stored besides the report log; null: log only.
  ReportStore* reports = nullptr;
};

class Service {
 public:
  virtual ~Service() = default;
  // Binds and starts accepting. False with a message when it cannot listen.
  virtual bool Start(std::string* error) = 0;
  // Stops accepting and closes open connections; the io_context then runs out.
  virtual void Stop() = 0;
  // "<kind> <port>" for the ready file, e.g. "locator 20000" (the bound port).
  virtual std::string ReadyLine() const = 0;
  // The address it listens on, for the start-up lines. By default serve's --bind.
  virtual std::string ListenAddress(const std::string& bind_address) const { return bind_address; }
  // Reads again from disk what the service serves (serve does it on SIGHUP), without
  // stopping: connections under way keep what they started with, new ones get the
  // new content; when it cannot be read, the old content stays and the log says why.
  // Called on the io_context's thread. By default there is nothing to read again.
  virtual void Reload() {}
};

// Ends one connection of a service: its timeout timer is cancelled, the socket shut
// down both ways and closed (errors ignored: the peer may be gone already).
inline void ShutConnection(asio::ip::tcp::socket& socket, asio::steady_timer& timer) {
  boost::system::error_code ignored;
  timer.cancel();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// The listen backlog: the system's maximum (net.core.somaxconn, read from
// `somaxconn_file`; SOMAXCONN when it cannot be read), so that a burst of
// connections waits in the kernel rather than being refused.
int ListenBacklog(const char* somaxconn_file = "/proc/sys/net/core/somaxconn");

// A service that listens on one TCP port of the bind address and hands every
// accepted connection to OnAccept. `kind` names it in errors, log lines and the
// ready line. Runs on the io_context's thread.
//
// Connections count against `limits` (connection_limits.h): one over either cap
// is closed at once, before a byte is read, and logged (one line a second at
// most, with the number of refusals held back). A failed accept never ends the
// accept loop: a connection the peer dropped is passed over; a shortage of
// descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) or any other failure
// waits a moment (50 ms, doubling up to 1 s while it lasts) and accepts again.
class TcpService : public Service {
 public:
  TcpService(ServeContext& context, std::string kind, int port, ConnectionLimits limits);

  bool Start(std::string* error) override;
  // Closes the acceptor and stops the retry and log timers.
  void Stop() override;
  std::string ReadyLine() const override { return kind_ + " " + std::to_string(port_); }
  // Listen on this address instead of the context's (call before Start).
  void set_bind_address(const std::string& address) { bind_address_ = address; }
  std::string ListenAddress(const std::string& bind_address) const override {
    return bind_address_.empty() ? bind_address : bind_address_;
  }
  int port() const { return port_; }

 protected:
  // Called on the io_context's thread for every connection under the caps. The
  // connection keeps `slot` for as long as it lives: its place under the caps.
  virtual void OnAccept(asio::ip::tcp::socket socket, ConnectionSlot slot) = 0;

  ServeContext& context_;

 private:
  void Accept();
  void Admit(asio::ip::tcp::socket socket);
  void AcceptFailed(const boost::system::error_code& error);
  // Writes the line of the refusals held back when the throttle lets it.
  void ScheduleRefusalSummary();

  std::string kind_;
  int port_;
  std::string bind_address_;  // empty: the context's
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<ConnectionCounter> counter_;
  LogThrottle refusal_log_;
  LogThrottle failure_log_;
  asio::steady_timer retry_timer_;
  asio::steady_timer summary_timer_;
  bool summary_pending_ = false;
  std::chrono::milliseconds backoff_{0};
  uint64_t failed_accepts_ = 0;  // since the last accept that worked
};

}  // namespace casino_ops
