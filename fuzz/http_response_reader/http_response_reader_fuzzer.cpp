// Fuzzes the plain-HTTP answer reader with the bytes a server sent, split where
// the first byte says: reading stays within the bytes, every call takes no more
// than it was given, the body bytes lie inside what was taken, the body never
// runs past a given length and a finished answer stays finished.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cdn/http_response_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  ++data;
  --size;
  CdnHttp::HttpResponseReader reader;
  bool head = true;
  uint64_t body = 0;
  size_t at = 0;
  while (at < size) {
    const size_t count = std::min(piece, size - at);
    size_t taken = 0;
    CdnHttp::HttpResponseReader::Result result;
    if (head) {
      result = reader.ReadHead(data + at, count, &taken);
      if (result == CdnHttp::HttpResponseReader::Result::kHeadDone) head = false;
    } else {
      const uint64_t plain = reader.PlainBytesAhead();
      size_t data_at = 0;
      size_t data_size = 0;
      result = reader.ReadBody(data + at, count, &taken, &data_at, &data_size);
      if (data_at + data_size > taken) __builtin_trap();
      if (plain > 0 && data_at != 0) __builtin_trap();
      body += data_size;
      if (reader.length() != UINT64_MAX && body > reader.length()) __builtin_trap();
    }
    if (taken > count) __builtin_trap();
    if (result == CdnHttp::HttpResponseReader::Result::kBad) return 0;
    if (result == CdnHttp::HttpResponseReader::Result::kDone) {
      if (!reader.done()) __builtin_trap();
      return 0;
    }
    if (taken == 0) __builtin_trap();  // no progress on bytes given
    at += taken;
  }
  reader.EndOfInput();
  return 0;
}
