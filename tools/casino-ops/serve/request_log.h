// One line per request of any service, on standard output:
//   2026-12-15T03:04:05Z <service> <client address:port> <what happened>
#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace casino_ops {

// UTC time as 2026-12-15T03:04:05Z.
std::string UtcTimestamp();

// Replaces control characters (and DEL) by '?' so a peer's bytes cannot forge
// log lines or fields.
std::string Printable(const std::string& text);

// Thread-safe: the HTTP services write from their pool threads.
class RequestLog {
 public:
  explicit RequestLog(std::ostream& out) : out_(out) {}
  void Line(const std::string& service, const std::string& client, const std::string& what);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

}  // namespace casino_ops
