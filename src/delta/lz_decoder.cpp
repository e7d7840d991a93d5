#include "delta/lz_decoder.h"

#include <cstring>
#include <new>

namespace {

using namespace lz;

// MSB-first bit reader over a bounded input. Bytes are loaded ahead into a 64-bit
// accumulator; the bytes a block consumes are those holding the bits actually read, the
// same count a reader refilling one byte at a time would take.
class BitReader {
 public:
  BitReader(const uint8_t* input, uint32_t size) : next_(input), end_(input + size) {}

  // Makes at least 57 bits available when the input has them.
  void Refill() {
    if (end_ - next_ >= 8) {
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = (word << 8) | next_[i];
      bits_ |= word >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      while (count_ <= 56 && next_ < end_) {
        bits_ |= static_cast<uint64_t>(*next_++) << (56 - count_);
        count_ += 8;
      }
    }
  }
  uint32_t Available() const { return count_; }
  // Callers check Available() first; n is 1..32.
  uint32_t Take(uint32_t n) {
    const uint32_t value = static_cast<uint32_t>(bits_ >> (64 - n));
    bits_ <<= n;
    count_ -= n;
    return value;
  }
  uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
  void Skip(uint32_t n) {
    bits_ <<= n;
    count_ -= n;
  }
  // Bytes holding the bits read so far (a partly read byte counts whole).
  uint32_t Consumed(const uint8_t* input) const {
    return static_cast<uint32_t>(next_ - input) - count_ / 8;
  }

 private:
  const uint8_t* next_;
  const uint8_t* end_;
  uint64_t bits_ = 0;  // MSB-aligned
  uint32_t count_ = 0;
};

// Reads the widths after symbol 272: per group, 0 bits then a 1 bit; the input running out
// ends the count. A width above kMaxWidth is rejected.
bool ReadWidths(BitReader& reader, uint8_t widths[kGroupCount]) {
  uint32_t width = 0;
  for (int k = 0; k < kGroupCount; ++k) {
    for (;;) {
      if (reader.Available() == 0) {
        reader.Refill();
        if (reader.Available() == 0) break;
      }
      if (reader.Take(1) != 0) break;
      if (++width > static_cast<uint32_t>(kMaxWidth)) return false;
    }
    widths[k] = static_cast<uint8_t>(width);
  }
  return true;
}

// Copies a match of `length` bytes from `distance` back, through the ring, into both the
// output and the ring. Byte order matters when distance < length: each byte may be one
// produced by this same match.
void CopyMatch(LzDecoder* d, uint8_t* out, uint32_t distance, uint32_t length) {
  constexpr uint32_t kMask = kHistorySize - 1;
  const uint32_t to = d->output_count & kMask;
  const uint32_t from = (to - distance) & kMask;
  uint8_t* history = d->history;
  if (distance >= length && from + length <= kHistorySize && to + length <= kHistorySize) {
    std::memcpy(out, history + from, length);
    std::memcpy(history + to, out, length);
    return;
  }
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t byte = history[(from + i) & kMask];
    out[i] = byte;
    history[(to + i) & kMask] = byte;
  }
}

}  // namespace

LzDecoder* LzDecoderCreate() {
  LzDecoder* decoder = new (std::nothrow) LzDecoder;
  if (decoder == nullptr) return nullptr;
  decoder->output_count = 0;
  decoder->history_filled = 0;
  decoder->model.Reset();
  return decoder;
}

void LzDecoderFree(LzDecoder* decoder) { delete decoder; }

bool LzDecode(LzDecoder* d, uint8_t* output, uint32_t& output_left, const uint8_t* input,
              uint32_t& input_left) {
  BitReader reader(input, input_left);
  Model& model = d->model;
  uint32_t produced = 0;
  const uint32_t room = output_left;

  for (;;) {
    reader.Refill();
    // Longest symbol: 4 + 8 group bits, 8 length bits, 3 + 8 + 7 distance bits = 38.
    if (reader.Available() < kGroupBits) return false;
    const uint32_t group = reader.Peek(kGroupBits);
    const uint32_t width = model.width[group];
    if (reader.Available() < kGroupBits + width) return false;
    uint32_t position = model.base[group];
    if (width != 0) {
      position += reader.Peek(kGroupBits + width) & ((1u << width) - 1);
    }
    reader.Skip(kGroupBits + width);
    if (position >= static_cast<uint32_t>(kSymbolCount)) return false;
    const uint32_t symbol = model.order[position];
    model.Count(symbol);

    if (symbol < static_cast<uint32_t>(kFirstMatchSymbol)) {
      if (produced == room) return false;
      output[produced++] = static_cast<uint8_t>(symbol);
      d->history[d->output_count & (kHistorySize - 1)] = static_cast<uint8_t>(symbol);
      ++d->output_count;
      if (d->history_filled < kHistorySize) ++d->history_filled;
      continue;
    }
    if (symbol == static_cast<uint32_t>(kNewTableSymbol)) {
      model.RebuildOrder();
      uint8_t widths[kGroupCount];
      if (!ReadWidths(reader, widths)) return false;
      model.SetWidths(widths);
      continue;
    }
    if (symbol == static_cast<uint32_t>(kEndOfBlockSymbol)) {
      output_left -= produced;
      input_left -= reader.Consumed(input);
      return true;
    }

    // A match: length code, then the distance.
    uint32_t code = symbol - kFirstMatchSymbol;
    if (code >= 8) {
      const uint32_t extra = kLengthExtraBits[code - 8];
      if (reader.Available() < extra) return false;
      code = kLengthBase[code - 8] + reader.Take(extra);
    }
    if (reader.Available() < static_cast<uint32_t>(kDistanceClassBits)) return false;
    const uint32_t distance_class = reader.Take(kDistanceClassBits);
    const uint32_t low_bits = kDistanceExtra[distance_class] + 1;
    if (reader.Available() < 8 + low_bits) return false;
    const uint32_t distance = reader.Take(8 + low_bits) + kDistanceBase[distance_class] * 512u;
    const uint32_t length = code + kMinMatch;
    if (distance == 0 || distance > d->history_filled) return false;
    if (room - produced < length) return false;
    CopyMatch(d, output + produced, distance, length);
    produced += length;
    d->output_count += length;
    d->history_filled =
        d->history_filled + length < kHistorySize ? d->history_filled + length : kHistorySize;
  }
}
