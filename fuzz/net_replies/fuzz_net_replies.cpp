// Fuzzes the locator reply parser. The first input byte picks the request kind
// (even: server list, odd: text); the rest is the reply as received so far. The
// reply is copied to a buffer of exactly its size so ASan sees any read past
// the bytes received; every pointer the parser hands back must lie inside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/locator_protocol.h"

namespace {

void CheckInside(const uint8_t* begin, const uint8_t* end, const uint8_t* p, int length) {
  if (length < 0 || (length > 0 && (p < begin || p + length > end))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t type = (data[0] & 1) ? locator::kTypeText : locator::kTypeServers;
  const std::vector<uint8_t> reply(data + 1, data + size);
  const uint8_t* begin = reply.data();
  const uint8_t* end = begin + reply.size();
  const locator::LocatorReply parsed = locator::ParseLocatorReply(
      reply.empty() ? nullptr : begin, static_cast<int>(reply.size()), type);
  switch (parsed.action) {
    case locator::ReplyAction::kUseServers:
      if (type != locator::kTypeServers) std::abort();
      if (parsed.server_count < 1 || parsed.server_count > locator::kMaxServers) std::abort();
      for (int i = 0; i < parsed.server_count; ++i) {
        const locator::ServerEntry& entry = parsed.servers[i];
        if (entry.name_length > locator::kMaxResolvedNameLength) std::abort();
        if (!entry.numeric) CheckInside(begin, end, entry.name, entry.name_length);
      }
      break;
    case locator::ReplyAction::kUseText:
      if (type != locator::kTypeText) std::abort();
      CheckInside(begin, end, parsed.text, parsed.text_length);
      break;
    default:
      break;
  }
  // Every reply the service could send must also build a request that fits.
  uint8_t request[locator::kMaxMessageSize];
  const int length = locator::BuildLocatorRequest(type, reinterpret_cast<const char*>(begin),
                                                  static_cast<int>(reply.size()), request);
  if (length < locator::kRequestHeaderSize || length > locator::kMaxMessageSize ||
      request[0] != length) {
    std::abort();
  }
  return 0;
}
