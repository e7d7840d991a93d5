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

namespace casino_ops {

struct ServeContext {
  asio::io_context& io;
  std::vector<CasinoConfig> casinos;
  std::string bind_address = "127.0.0.1";
  RequestLog& log;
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

}  // namespace casino_ops
