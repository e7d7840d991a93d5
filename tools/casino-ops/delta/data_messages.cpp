/*
 * Turns delta steps into framed messages for a sink and counts the bytes and messages sent. Write
 * splits a literal run into payloads, raw or compressed, and puts the step's block reference on
 * the last message, since the reference applies after the payload. Steps must be written in file
 * order, and one encoder serves all compressed runs of a writer.
 */
#include "casino-ops/delta/data_messages.h"

#include <algorithm>

namespace delta_server {

// For 30 blocks and a name size of 10 the request is 25 bytes, the entries need 3 messages, and
// the total is 25 + 3 + 630 + 3 = 661.
uint64_t UpstreamBytes(uint64_t blocks, uint32_t name_size) {
  constexpr uint64_t kEntry = 21;
  constexpr uint64_t kEntriesPerMessage = 12;
  const uint64_t request = 14 + name_size + 1;
  const uint64_t messages = (blocks + kEntriesPerMessage - 1) / kEntriesPerMessage;
  return request + messages + kEntry * blocks + 3;
}

DataMessageWriter::DataMessageWriter(bool compress, const MessageSink& sink)
    : compress_(compress),
      sink_(sink),
      encoder_(compress ? std::make_unique<LzEncoder>() : nullptr) {}

// The size must not exceed kMaxPayload, or the length byte wraps and the buffer overflows. The
// sink gets a pointer to this stack buffer, valid only during the call.
void DataMessageWriter::Send(uint8_t sub_type, int32_t block, const uint8_t* payload, size_t size) {
  uint8_t message[kMaxMessage];
  message[0] = static_cast<uint8_t>(kDataHeader + size);
  message[1] = 'B';
  message[2] = sub_type;
  const uint32_t index = static_cast<uint32_t>(block);
  for (int i = 0; i < 4; ++i) message[3 + i] = static_cast<uint8_t>(index >> (8 * i));
  std::copy(payload, payload + size, message + kDataHeader);
  sink_(message, kDataHeader + size);
  message_bytes_ += kDataHeader + size;
  ++message_count_;
}

void DataMessageWriter::Write(const uint8_t* data, const DeltaStep& step) {
  const uint8_t* literal = data + step.literal_offset;
  if (step.literal_size == 0) {
    if (step.block >= 0) Send(kRaw, step.block, nullptr, 0);
    return;
  }
  if (!compress_) {
    // A run of 600 bytes goes out as 248, 248 and 104. done is advanced before sending so that the
    // last piece can be recognised and carry the block.
    for (uint64_t done = 0; done < step.literal_size;) {
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(kMaxPayload, step.literal_size - done));
      done += n;
      Send(kRaw, done == step.literal_size ? step.block : -1, literal + done - n, n);
    }
    return;
  }
  // Blocks are held back by one so the last block of the run carries the block reference.
  std::vector<uint8_t> held;
  // A compressed block of 300 bytes becomes an 'S' message of 248 and a 'C' message of 52. Two
  // messages are the most sent here, so a block must not exceed 496 bytes.
  auto flush = [&](int32_t block) {
    if (held.size() > kMaxPayload) {
      Send(kSplit, -1, held.data(), kMaxPayload);
      Send(kCompressed, block, held.data() + kMaxPayload, held.size() - kMaxPayload);
    } else {
      Send(kCompressed, block, held.data(), held.size());
    }
  };
  bool have = false;
  encoder_->EncodeRun(literal, static_cast<size_t>(step.literal_size),
                      [&](const uint8_t* block, size_t size, size_t) {
                        if (have) flush(-1);
                        held.assign(block, block + size);
                        have = true;
                      });
  if (have) flush(step.block);
}

}  // namespace delta_server
