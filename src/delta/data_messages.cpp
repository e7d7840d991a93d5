#include "delta/data_messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace delta_server {

uint64_t UpstreamBytes(uint64_t blocks, uint32_t name_size) {
  constexpr uint64_t kEntry = 21;
  constexpr uint64_t kEntriesPerMessage = 12;
  const uint64_t request = 14 + name_size + 1;
  const uint64_t messages = (blocks + kEntriesPerMessage - 1) / kEntriesPerMessage;
  return request + messages + kEntry * blocks + 3;
}

bool LooksIncompressible(const uint8_t* data, size_t size, double saving) {
  if (saving <= 0 || size < 1024) return false;
  // One greedy pass: a 4-byte hash table of recent positions finds the matches, every
  // other byte is a literal counted in a histogram.
  constexpr uint32_t kTableBits = 12;
  constexpr uint32_t kMatchBits = 24;  // about what a match costs in the code
  uint32_t table[1u << kTableBits] = {};
  uint32_t histogram[256] = {};
  uint64_t matches = 0;
  size_t i = 0;
  while (i + 8 <= size) {
    uint32_t v;
    std::memcpy(&v, data + i, 4);
    const uint32_t h = (v * 2654435761u) >> (32 - kTableBits);
    const uint32_t candidate = table[h];
    table[h] = static_cast<uint32_t>(i + 1);
    if (candidate != 0) {
      uint32_t w;
      std::memcpy(&w, data + candidate - 1, 4);
      if (w == v) {
        size_t length = 4;
        const size_t limit = std::min<size_t>(size - i, 521);
        while (length < limit && data[candidate - 1 + length] == data[i + length]) ++length;
        ++matches;
        i += length;
        continue;
      }
    }
    ++histogram[data[i]];
    ++i;
  }
  for (; i < size; ++i) ++histogram[data[i]];
  uint64_t literals = 0;
  for (uint32_t c : histogram) literals += c;
  double bits = static_cast<double>(matches * kMatchBits);
  for (uint32_t c : histogram) {
    if (c != 0) bits += c * std::log2(static_cast<double>(literals) / c);
  }
  return bits > (1.0 - saving) * 8.0 * static_cast<double>(size);
}

DataMessageWriter::DataMessageWriter(bool compress, const MessageSink& sink)
    : DataMessageWriter(compress ? LiteralCoding::Server() : LiteralCoding::Raw(), sink) {}

DataMessageWriter::DataMessageWriter(const LiteralCoding& coding, const MessageSink& sink)
    : coding_(coding),
      sink_(sink),
      encoder_(coding.compress ? std::make_unique<LzEncoder>(coding.encoder) : nullptr) {}

void DataMessageWriter::Send(uint8_t sub_type, int32_t block, const uint8_t* payload, size_t size) {
  uint8_t message[kMaxMessage];
  message[0] = static_cast<uint8_t>(kDataHeader + size);
  message[1] = 'B';
  message[2] = sub_type;
  const uint32_t index = static_cast<uint32_t>(block);
  for (int i = 0; i < 4; ++i) message[3 + i] = static_cast<uint8_t>(index >> (8 * i));
  if (size != 0) std::memcpy(message + kDataHeader, payload, size);
  sink_(message, kDataHeader + size);
  message_bytes_ += kDataHeader + size;
  ++message_count_;
}

void DataMessageWriter::Hold(uint8_t sub_type, const uint8_t* payload, size_t size) {
  FlushHeld(-1);
  held_.assign(payload, payload + size);
  held_type_ = sub_type;
}

void DataMessageWriter::FlushHeld(int32_t block) {
  if (held_type_ == 0) return;
  if (held_type_ == kCompressed && held_.size() > kMaxPayload) {
    Send(kSplit, -1, held_.data(), kMaxPayload);
    Send(kCompressed, block, held_.data() + kMaxPayload, held_.size() - kMaxPayload);
  } else {
    Send(held_type_, block, held_.data(), held_.size());
  }
  held_type_ = 0;
}

void DataMessageWriter::WriteRaw(const uint8_t* data, size_t size) {
  raw_bytes_ += size;
  // Raw bytes fill the held raw message first, so slices and pieces cost no short messages.
  if (held_type_ == kRaw && held_.size() < kMaxPayload) {
    const size_t n = std::min<size_t>(kMaxPayload - held_.size(), size);
    held_.insert(held_.end(), data, data + n);
    data += n;
    size -= n;
  }
  while (size > 0) {
    const size_t n = std::min<size_t>(kMaxPayload, size);
    Hold(kRaw, data, n);
    data += n;
    size -= n;
  }
}

void DataMessageWriter::WriteLiteral(const uint8_t* data, size_t size) {
  if (!coding_.compress) {
    WriteRaw(data, size);
    return;
  }
  const auto hold_block = [this](const uint8_t* block, size_t n, size_t) {
    Hold(kCompressed, block, n);
  };
  while (size > 0) {
    size_t n = std::min<size_t>(kSliceBytes, size);
    // A short rest joins the slice before it rather than being judged alone.
    if (size - n < kSliceBytes / 4) n = size;
    // The slice's start is judged first: most slices show what they are within it, and a
    // compressible start is sent through the encoder without looking further.
    const size_t sample = std::min<size_t>(n, kSliceBytes / 8);
    if (LooksIncompressible(data, sample, coding_.raw_below_saving) &&
        (sample == n || LooksIncompressible(data, n, coding_.raw_below_saving))) {
      // The decoder's history holds only what it decoded: the encoder never sees raw
      // bytes, so its distances stay right.
      WriteRaw(data, n);
    } else {
      encoder_->EncodeRun(data, n, hold_block);
    }
    data += n;
    size -= n;
  }
}

void DataMessageWriter::EndStep(int32_t block) {
  if (held_type_ != 0) {
    FlushHeld(block);
  } else if (block >= 0) {
    Send(kRaw, block, nullptr, 0);
  }
}

void DataMessageWriter::Write(const uint8_t* data, const DeltaStep& step) {
  WriteLiteral(data + step.literal_offset, static_cast<size_t>(step.literal_size));
  EndStep(step.block);
}

void WriteFreshFileMessages(const uint8_t* data, size_t size, const LiteralCoding& coding,
                            const DataMessageWriter::MessageSink& sink) {
  DataMessageWriter writer(coding, sink);
  writer.WriteLiteral(data, size);
  writer.EndStep(-1);
  if (writer.MessageCount() == 0) {
    const uint8_t empty[kDataHeader] = {kDataHeader, 'B', kRaw, 0xFF, 0xFF, 0xFF, 0xFF};
    sink(empty, sizeof(empty));
  }
}

}  // namespace delta_server
