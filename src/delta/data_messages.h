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
//
// Raw and compressed messages may alternate within one file: the client's decoder keeps
// the history of what it decoded only, and the writer's encoder sees exactly those bytes,
// so its distances count in the same stream.
#ifndef CASINO_OPS_DELTA_DATA_MESSAGES_H_
#define CASINO_OPS_DELTA_DATA_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "delta/block_matcher.h"
#include "delta/lz_encoder.h"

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

// How literal data becomes messages.
struct LiteralCoding {
  bool compress = true;  // false: every literal byte goes raw
  // A slice of a literal run whose cheap estimate (literals at their byte entropy, matches
  // found by a small hash table within the slice) saves less than this fraction of its
  // size goes raw, at the cost of a copy, instead of through the encoder. 0: never.
  double raw_below_saving = 0.04;
  LzEncoderOptions encoder = LzEncoderOptions::Fast();

  // The package server while a client waits.
  static LiteralCoding Server() { return LiteralCoding(); }
  // Encodings written ahead of time (publish): the smallest output.
  static LiteralCoding Thorough() {
    LiteralCoding coding;
    coding.encoder = LzEncoderOptions::Thorough();
    return coding;
  }
  static LiteralCoding Raw() {
    LiteralCoding coding;
    coding.compress = false;
    return coding;
  }
};

// Literal runs are cut into slices of this many bytes for the raw-or-compressed choice.
constexpr uint32_t kSliceBytes = 64 * 1024;

// True when the slice's estimate says the encoder would save less than `saving` of its
// size. Costs one pass over the slice at several hundred MB/s.
bool LooksIncompressible(const uint8_t* data, size_t size, double saving);

class DataMessageWriter {
 public:
  using MessageSink = std::function<void(const uint8_t* message, size_t size)>;

  // compress: literal runs as LiteralCoding::Server(); otherwise raw.
  DataMessageWriter(bool compress, const MessageSink& sink);
  DataMessageWriter(const LiteralCoding& coding, const MessageSink& sink);

  // Sends one step of the file: its literal run from data, then its block reference.
  void Write(const uint8_t* data, const DeltaStep& step);

  // The same in pieces, for a sender that encodes only as much as its socket takes: any
  // number of WriteLiteral calls (the literal run in order, pieces of any size), then
  // EndStep with the step's block reference (-1 for none). Messages reach the sink as they
  // are made, except the last one of the step, which is held until EndStep (it carries
  // the block reference).
  void WriteLiteral(const uint8_t* data, size_t size);
  void EndStep(int32_t block);

  uint64_t MessageBytes() const { return message_bytes_; }
  uint64_t MessageCount() const { return message_count_; }
  uint64_t RawBytes() const { return raw_bytes_; }  // literal bytes sent raw

 private:
  void Send(uint8_t sub_type, int32_t block, const uint8_t* payload, size_t size);
  void Hold(uint8_t sub_type, const uint8_t* payload, size_t size);
  void FlushHeld(int32_t block);
  void WriteRaw(const uint8_t* data, size_t size);

  LiteralCoding coding_;
  MessageSink sink_;
  // Made only when compressing: a raw writer holds no encoder state (about 1 MiB).
  std::unique_ptr<LzEncoder> encoder_;
  // The message held back: raw bytes, or one compressed block (two messages when longer
  // than a payload).
  std::vector<uint8_t> held_;
  uint8_t held_type_ = 0;  // 0: nothing held
  uint64_t message_bytes_ = 0;
  uint64_t message_count_ = 0;
  uint64_t raw_bytes_ = 0;
};

// All data messages of a file for a client with no copy of it and nothing staged (resume
// offset 0, no block checksums): its literal data, or one empty raw message for an empty
// file (the client moves on only after a data message).
void WriteFreshFileMessages(const uint8_t* data, size_t size, const LiteralCoding& coding,
                            const DataMessageWriter::MessageSink& sink);

}  // namespace delta_server

#endif  // CASINO_OPS_DELTA_DATA_MESSAGES_H_
