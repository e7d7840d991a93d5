/*
 * Builds log lines from text that may come from peers. Line stamps the time and passes its message
 * through Printable, which checks the bytes as UTF-8; Quoted does the same for one field and adds
 * quotes and escapes. A Quoted field inside a message passes Printable twice, and the second pass
 * leaves it unchanged.
 */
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

namespace {

// The length of the valid UTF-8 sequence at text[at] (1 to 4), or 0 when the
// bytes there are not one: overlong forms, surrogates and code points above
// U+10FFFF are not valid.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this test also keeps the reads below
  // in bounds.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      const unsigned char u = static_cast<unsigned char>(text[at]);
      // A lone byte 0xE9 at the end of the text becomes \xE9: the high half 14 picks 'E', the low
      // half 9 picks '9'.
      result += "\\x";
      result.push_back(kHex[u >> 4]);
      result.push_back(kHex[u & 15]);
      // Moves one byte only, so a valid sequence right after a bad byte is still recognised.
      ++at;
      continue;
    }
    const unsigned char u = static_cast<unsigned char>(text[at]);
    if (length == 1 && (u < 0x20 || u == 0x7F)) {
      result.push_back('?');
    } else {
      result.append(text, at, length);
    }
    at += length;
  }
  return result;
}

std::string Quoted(const std::string& text) {
  std::string result = "\"";
  for (const char c : Printable(text)) {
    if (c == '"' || c == '\\') result.push_back('\\');
    result.push_back(c);
  }
  result.push_back('"');
  return result;
}

void RequestLog::Line(const std::string& service, const std::string& client,
                      const std::string& what) {
  // Held for the whole line, so lines from different threads do not mix.
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << UtcTimestamp() << ' ' << service << ' ' << client << ' ' << Printable(what) << std::endl;
}

}  // namespace casino_ops
