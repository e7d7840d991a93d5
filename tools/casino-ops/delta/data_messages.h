// The package server's data messages for one file: literal runs (compressed or raw) and
// block references, as the client's delta session reads them.
//
// Data message (little-endian):
//   0      length L of the whole message (at most 255)
//   1      'B'
//   2      sub-type: 'C' one or more complete compressed blocks (completing a pending
//          'S' part when there is one), 'S' the first part of a compressed block (kept
//          pending; its block index is ignored), anything else raw bytes ('R' here)
//   3..6   block index, signed 32-bit, -1 for none; applied after the payload
//   7..L-1 payload
// A compressed block is at most two payloads long and decodes to at most LzBound(1024)
// bytes; this writer puts one block per 'C' message (or 'S' + 'C' pair).
#ifndef CASINO_OPS_DELTA_DATA_MESSAGES_H_
#define CASINO_OPS_DELTA_DATA_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "casino-ops/delta/block_matcher.h"
#include "casino-ops/delta/lz_encoder.h"

namespace delta_server {

constexpr uint32_t kMaxMessage = 255;
constexpr uint32_t kDataHeader = 7;
constexpr uint32_t kMaxPayload = kMaxMessage - kDataHeader;  // 248
constexpr uint8_t kCompressed = 'C';
constexpr uint8_t kSplit = 'S';
constexpr uint8_t kRaw = 'R';

// Bytes on the wire from the client for a file request of `blocks` checksum pairs and a name
// of `name_size` bytes (terminator included): the request, the 21-byte entries in messages
// of up to 12, and the end of checksums.
uint64_t UpstreamBytes(uint64_t blocks, uint32_t name_size);

class DataMessageWriter {
 public:
  using MessageSink = std::function<void(const uint8_t* message, size_t size)>;

  // compress: literal runs as compressed blocks (one encoder for the file); otherwise raw.
  DataMessageWriter(bool compress, const MessageSink& sink);

  // Sends one step of the file: its literal run from data, then its block reference.
  void Write(const uint8_t* data, const DeltaStep& step);

  uint64_t MessageBytes() const { return message_bytes_; }
  uint64_t MessageCount() const { return message_count_; }

 private:
  void Send(uint8_t sub_type, int32_t block, const uint8_t* payload, size_t size);

  bool compress_;
  MessageSink sink_;
  // Made only when compressing: a raw writer holds no encoder state (about 1 MiB).
  std::unique_ptr<LzEncoder> encoder_;
  uint64_t message_bytes_ = 0;
  uint64_t message_count_ = 0;
};

}  // namespace delta_server

#endif  // CASINO_OPS_DELTA_DATA_MESSAGES_H_
