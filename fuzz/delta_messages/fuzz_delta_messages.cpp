// Fuzzes the delta session's message readers. The first input byte picks the
// direction (even: server messages, odd: client messages); the rest is read as a
// stream of messages the way the session and the package server read it. The
// bytes are copied to a buffer of exactly their size so ASan sees any read past
// them; every message read must lie inside the bytes given.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "delta/delta_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool server = (data[0] & 1) == 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* begin = bytes.data();
  const int count = static_cast<int>(bytes.size());
  int at = 0;
  while (at < count) {
    delta_protocol::ReadStatus status;
    int used = 0;
    if (server) {
      delta_protocol::ServerMessage message;
      status = delta_protocol::ReadServerMessage(begin + at, count - at, &message);
      used = message.size;
      if (status == delta_protocol::ReadStatus::kComplete && message.payload_size > 0 &&
          (message.payload < begin + at ||
           message.payload + message.payload_size > begin + count)) {
        std::abort();
      }
    } else {
      delta_protocol::ClientMessage message;
      status = delta_protocol::ReadClientMessage(begin + at, count - at, &message);
      used = message.size;
      if (status == delta_protocol::ReadStatus::kComplete && message.entries > 0 &&
          message.pairs + message.entries * delta_protocol::kChecksumEntrySize > begin + count) {
        std::abort();
      }
    }
    if (status != delta_protocol::ReadStatus::kComplete) break;
    if (used < 2 || used > count - at) std::abort();
    at += used;
  }
  return 0;
}
