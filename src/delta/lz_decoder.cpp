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
      uint64_t word;
      std::memcpy(&word, next_, 8);
      word = __builtin_bswap64(word);  // the bytes MSB first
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

constexpr uint32_t kLookupBits = kGroupBits + kMaxWidth;
constexpr uint32_t kInvalidSymbol = 511;

void BuildLookup(LzDecoder* d) {
  const Model& model = d->model;
  for (uint32_t group = 0; group < static_cast<uint32_t>(kGroupCount); ++group) {
    const uint32_t width = model.width[group];
    const uint32_t length = kGroupBits + width;
    for (uint32_t value = 0; value < (1u << width); ++value) {
      const uint32_t position = model.base[group] + value;
      const uint32_t symbol =
          position < static_cast<uint32_t>(kSymbolCount) ? model.order[position] : kInvalidSymbol;
      const uint16_t entry = static_cast<uint16_t>((length << 9) | symbol);
      const uint32_t first = ((group << width) | value) << (kLookupBits - length);
      const uint32_t count = 1u << (kLookupBits - length);
      for (uint32_t i = 0; i < count; ++i) d->lookup[first + i] = entry;
    }
  }
}

// Copies a match of `length` bytes from `distance` back to output[produced]. The bytes
// produced by this call are still only in the output (the ring is brought up to date when
// the block ends), so the source lies in the output, in the ring, or first in one and then
// the other. Byte order matters when distance < length: each byte may be one this same
// match produced.
void CopyMatch(const LzDecoder* d, uint8_t* output, uint32_t produced, uint32_t distance,
               uint32_t length) {
  constexpr uint32_t kMask = kHistorySize - 1;
  uint8_t* to = output + produced;
  if (distance <= produced) {
    const uint8_t* from = to - distance;
    if (distance >= length) {
      std::memcpy(to, from, length);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else if (distance >= 8) {
      uint32_t i = 0;
      for (; i + 8 <= length; i += 8) std::memcpy(to + i, from + i, 8);
      for (; i < length; ++i) to[i] = from[i];
    } else {
      for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
    return;
  }
  // From the ring: the bytes before this call.
  const uint32_t back = distance - produced;
  const uint32_t from_ring = back < length ? back : length;
  const uint32_t start = (d->output_count - back) & kMask;
  if (start + from_ring <= kHistorySize) {
    std::memcpy(to, d->history + start, from_ring);
  } else {
    const uint32_t first = kHistorySize - start;
    std::memcpy(to, d->history + start, first);
    std::memcpy(to + first, d->history, from_ring - first);
  }
  for (uint32_t i = from_ring; i < length; ++i) to[i] = output[i - from_ring];
}

// Appends the bytes a block produced to the ring and the counts.
void CommitHistory(LzDecoder* d, const uint8_t* output, uint32_t produced) {
  constexpr uint32_t kMask = kHistorySize - 1;
  if (produced == 0) return;
  const uint32_t kept = produced < kHistorySize ? produced : kHistorySize;
  const uint8_t* bytes = output + (produced - kept);
  const uint32_t at = (d->output_count + (produced - kept)) & kMask;
  const uint32_t first = kHistorySize - at < kept ? kHistorySize - at : kept;
  std::memcpy(d->history + at, bytes, first);
  if (kept > first) std::memcpy(d->history, bytes + first, kept - first);
  d->output_count += produced;
  d->history_filled =
      kHistorySize - d->history_filled <= produced ? kHistorySize : d->history_filled + produced;
}

}  // namespace

LzDecoder* LzDecoderCreate() {
  LzDecoder* decoder = new (std::nothrow) LzDecoder;
  if (decoder == nullptr) return nullptr;
  decoder->output_count = 0;
  decoder->history_filled = 0;
  decoder->model.Reset();
  BuildLookup(decoder);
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
    // Longest symbol: 4 + 8 code bits, 8 length bits, 3 + 8 + 7 distance bits = 38. The
    // lookup may see bits past the input's end; only a code within the bits available counts.
    const uint32_t entry = d->lookup[reader.Peek(kLookupBits)];
    const uint32_t code_length = entry >> 9;
    if (code_length > reader.Available()) return false;
    reader.Skip(code_length);
    const uint32_t symbol = entry & 511;
    if (symbol == kInvalidSymbol) return false;  // a position beyond the symbol order
    model.Count(static_cast<int>(symbol));

    if (symbol < static_cast<uint32_t>(kFirstMatchSymbol)) {
      if (produced == room) return false;
      output[produced++] = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol == static_cast<uint32_t>(kNewTableSymbol)) {
      model.RebuildOrder();
      uint8_t widths[kGroupCount];
      if (!ReadWidths(reader, widths)) return false;
      model.SetWidths(widths);
      BuildLookup(d);
      continue;
    }
    if (symbol == static_cast<uint32_t>(kEndOfBlockSymbol)) {
      CommitHistory(d, output, produced);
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
    // Only history that was written: never distance 0, never before the file's first byte.
    if (distance == 0 || (distance > produced && distance - produced > d->history_filled)) {
      return false;
    }
    if (room - produced < length) return false;
    CopyMatch(d, output, produced, distance, length);
    produced += length;
  }
}
