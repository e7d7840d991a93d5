#include "request_log.h"

#include <ctime>

namespace casino_ops {

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string Printable(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return result;
}

void RequestLog::Line(const std::string& service, const std::string& client,
                      const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << UtcTimestamp() << ' ' << service << ' ' << client << ' ' << Printable(what) << std::endl;
}

}  // namespace casino_ops
