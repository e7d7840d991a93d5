// The services of `casino-ops serve`. Every service runs on one shared Asio
// io_context (one thread) and is built from the same list of casino configs;
// serve_command.cpp starts them all, writes the ready file, and stops them on
// SIGINT or SIGTERM. To add a service: implement Service, add a factory that
// turns the configs (and any options of its own) into Service objects, and call
// it from BuildServices in serve_command.cpp (README.md has the steps).
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>
#include <vector>

#include "casino_config.h"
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
};

// Ends one connection of a service: its timeout timer is cancelled, the socket shut
// down both ways and closed (errors ignored: the peer may be gone already).
inline void ShutConnection(asio::ip::tcp::socket& socket, asio::steady_timer& timer) {
  asio::error_code ignored;
  timer.cancel();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A service that listens on one TCP port of the bind address and hands every
// accepted connection to OnAccept. `kind` names it in errors and the ready line.
class TcpService : public Service {
 public:
  TcpService(ServeContext& context, std::string kind, int port)
      : context_(context), kind_(std::move(kind)), port_(port), acceptor_(context.io) {}

  bool Start(std::string* error) override {
    asio::error_code code;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(context_.bind_address, code),
                                           static_cast<unsigned short>(port_));
    if (!code) acceptor_.open(endpoint.protocol(), code);
    if (!code) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), code);
    if (!code) acceptor_.bind(endpoint, code);
    if (!code) acceptor_.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
      *error = kind_ + " on " + context_.bind_address + ":" + std::to_string(port_) + ": " +
               code.message();
      return false;
    }
    port_ = acceptor_.local_endpoint().port();
    Accept();
    return true;
  }

  void Stop() override {
    asio::error_code ignored;
    acceptor_.close(ignored);
  }

  std::string ReadyLine() const override { return kind_ + " " + std::to_string(port_); }

 protected:
  // Called on the io_context's thread for every accepted connection.
  virtual void OnAccept(asio::ip::tcp::socket socket) = 0;

  ServeContext& context_;

 private:
  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
      if (error) return;  // closed by Stop
      OnAccept(std::move(socket));
      Accept();
    });
  }

  std::string kind_;
  int port_;
  asio::ip::tcp::acceptor acceptor_;
};

}  // namespace casino_ops
