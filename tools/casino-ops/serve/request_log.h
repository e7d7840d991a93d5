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

// Lines may come from several threads (the download service has its own); each
// line is written whole.
class RequestLog {
 public:
  explicit RequestLog(std::ostream& out) : out_(out) {}
  void Line(const std::string& service, const std::string& client, const std::string& what);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

}  // namespace casino_ops
