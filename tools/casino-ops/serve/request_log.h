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
// log lines or fields, and writes every byte that is not part of a valid UTF-8
// sequence as the four characters \xHH (upper-case hex), so that what is kept
// is valid UTF-8 for the databases, the log and the dashboard.
std::string Printable(const std::string& text);

// `text` made Printable, between double quotes, with '"' and '\' escaped by a
// backslash: a quoted field of a log line that a peer's bytes cannot end early.
std::string Quoted(const std::string& text);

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
