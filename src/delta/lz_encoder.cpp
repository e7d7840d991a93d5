/*
 * Turns a file's literal data into compressed blocks. EncodeRun copies each piece into a sliding
 * window, Parse turns it into a queue of literals and matches priced with the current code table,
 * and CodeTokens writes the queue out as codes, opening, splitting and closing blocks as their
 * limits require. Tokens hold bytes and distances rather than window positions, so they stay valid
 * when the window slides. Frequencies, tables, hash chains and history carry over from block to
 * block and run to run, so runs must be encoded in file order.
 */
#include "delta/lz_encoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace lz;

namespace {

constexpr uint32_t kHashBits = 17;
constexpr uint32_t kChainMask = kHistorySize - 1;
// Input is parsed in pieces of this size; the window keeps the 64-128 KiB of history before
// the piece, and slides by multiples of 64 KiB so the chain slots (position & 0xFFFF) stay.
constexpr uint32_t kPiece = 256 * 1024;
// A slide leaves less than 128 KiB in the window, so a full 256 KiB piece fits into these 384 KiB
// afterwards.
constexpr uint32_t kWindowCapacity = 2 * kHistorySize + kPiece;
// Code word limits used for room checks: group and width bits, length extra, distance.
constexpr uint32_t kMaxSymbolBits = kGroupBits + kMaxWidth;
// An upper bound used before the widths of the next table are in force. The final 8 + 7 is the
// longest distance remainder: 15 bits for distances from 32768 to 65535.
constexpr uint32_t kMaxMatchBits = kMaxSymbolBits + 8 + kDistanceClassBits + 8 + 7;
// A match saving less than this over literals is not worth the risk of a worse parse.
constexpr uint32_t kWorthCheckLength = 16;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t Hash(const uint8_t* p) { return (Load32(p) * 2654435761u) >> (32 - kHashBits); }

// Compares eight bytes at a time. On a little-endian host the lowest set bit of the XOR lies in
// the first differing byte: if bytes 0 to 2 agree and byte 3 differs, the bit number is 24 to 31,
// and shifting right by 3 gives 3. Neither pointer is read at or beyond `limit`.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    const uint64_t diff = x ^ y;
    if (diff != 0) return n + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The length must lie between kMinMatch and kMaxMatch: a shorter one wraps the unsigned
// subtraction, and the table scan has no end check of its own.
inline int LengthSymbol(uint32_t length, uint32_t* extra_bits, uint32_t* extra_value) {
  const uint32_t code = length - kMinMatch;
  if (code < 8) {
    *extra_bits = 0;
    *extra_value = 0;
    return kFirstMatchSymbol + static_cast<int>(code);
  }
  int i = 0;
  while (code >= static_cast<uint32_t>(kLengthBase[i]) + (1u << kLengthExtraBits[i])) ++i;
  *extra_bits = kLengthExtraBits[i];
  *extra_value = code - kLengthBase[i];
  return kFirstExtraLengthSymbol + i;
}

// Below 1024 the classes are 512 wide; from there each class covers one power of two. Distance 700
// gives class 1, 1500 gives 10 - 8 = 2, and 65535 gives 15 - 8 = 7.
inline uint32_t DistanceClass(uint32_t distance) {
  if (distance < 1024) return distance >> 9;
  return (31 - static_cast<uint32_t>(__builtin_clz(distance))) - 8;
}

}  // namespace

// The 8 spare window bytes keep a four-byte load at the last position inside the allocation. A
// chain entry of -1 means no position.
LzEncoder::LzEncoder(const LzEncoderOptions& options)
    : options_(options),
      window_(kWindowCapacity + 8),
      head_(size_t{1} << kHashBits, -1),
      prev_(kHistorySize, -1) {
  options_.table_interval =
      std::min<uint32_t>(std::max<uint32_t>(options_.table_interval, 16), 4096);
  options_.first_table_interval =
      std::min(std::max<uint32_t>(options_.first_table_interval, 16), options_.table_interval);
  // CodeToken retries a token in a fresh block until it fits, so an empty block must have room for
  // the longest match and its end symbol. Lowering these two floors could keep that loop from
  // ending.
  options_.max_block_output = std::max<uint32_t>(options_.max_block_output, kMaxMatch);
  options_.max_block_bytes = std::max<uint32_t>(options_.max_block_bytes, 16);
  options_.max_chain = std::max<uint32_t>(options_.max_chain, 1);
  options_.nice_length = std::min<uint32_t>(std::max<uint32_t>(options_.nice_length, 8), kMaxMatch);
  options_.width_period = std::max<uint32_t>(options_.width_period, 1);
  current_interval_ = options_.first_table_interval;
  model_.Reset();
  // Parse prices its first tokens from code_bits_, so the codes must exist before any data
  // arrives.
  BuildCodes();
  block_.reserve(options_.max_block_bytes + 8);
}

// The order in the loop matters: AppendToWindow may slide the window, which requires everything in
// it to be parsed. Matches are limited to the bytes present, so none reaches past the run, and the
// final drain can close the last block exactly there.
void LzEncoder::EncodeRun(const uint8_t* data, size_t size, const BlockSink& sink) {
  sink_ = &sink;
  while (size > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size, kPiece));
    AppendToWindow(data, piece);
    Parse();
    CodeTokens(false);
    data += piece;
    size -= piece;
  }
  CodeTokens(true);
  FinishBlock();
  sink_ = nullptr;
}

// FinishBlock ignores a block that is not open, so the flag is set by hand to get the lone end
// symbol out. The symbol counts towards the table interval, hence the check first.
void LzEncoder::EncodeEmptyBlock(const BlockSink& sink) {
  sink_ = &sink;
  if (TableChangeDue()) ChangeTable();
  block_open_ = true;
  FinishBlock();
  sink_ = nullptr;
}

// ---- Parsing ---------------------------------------------------------------------------

void LzEncoder::AppendToWindow(const uint8_t* data, size_t size) {
  if (window_size_ + size > kWindowCapacity) Slide();
  std::memcpy(window_.data() + window_size_, data, size);
  window_size_ += static_cast<uint32_t>(size);
}

// With 300000 bytes present, shift is 234464 rounded down to 196608, leaving 103392.
// AppendToWindow calls this only with more than 128 KiB present, so the subtraction cannot wrap.
void LzEncoder::Slide() {
  // Everything is parsed here; keep at least 64 KiB of history.
  const uint32_t shift = (window_size_ - kHistorySize) & ~kChainMask;
  if (shift == 0) return;
  std::memmove(window_.data(), window_.data() + shift, window_size_ - shift);
  window_size_ -= shift;
  parsed_ -= shift;
  inserted_ -= shift;
  const int32_t s = static_cast<int32_t>(shift);
  // Positions that slid out become -1 and end their chains; the others are renumbered along with
  // the window.
  for (int32_t& v : head_) v = v >= s ? v - s : -1;
  for (int32_t& v : prev_) v = v >= s ? v - s : -1;
}

// Hashing needs four bytes, so the last three positions of the window wait until more data is
// appended. inserted_ remembers where to resume.
void LzEncoder::InsertUpTo(uint32_t position) {
  uint32_t p = inserted_;
  const uint8_t* w = window_.data();
  for (; p < position && p + 4 <= window_size_; ++p) {
    const uint32_t h = Hash(w + p);
    prev_[p & kChainMask] = head_[h];
    head_[h] = static_cast<int32_t>(p);
  }
  inserted_ = p;
}

// Returns a length only if it beats `better_than`, else 0 with `distance` untouched. The position
// itself enters the chains only after the search; entered earlier, it would be its own first
// candidate at distance 0.
uint32_t LzEncoder::FindMatch(uint32_t position, uint32_t better_than, uint32_t* distance) {
  InsertUpTo(position);
  const uint32_t limit = std::min<uint32_t>(kMaxMatch, window_size_ - position);
  uint32_t best = better_than;
  if (limit < static_cast<uint32_t>(kMinMatch) || best >= limit) {
    InsertUpTo(position + 1);
    return 0;
  }
  const uint8_t* w = window_.data();
  const uint8_t* here = w + position;
  const int32_t lowest =
      position > kMaxDistance ? static_cast<int32_t>(position - kMaxDistance) : 0;
  uint32_t chain = options_.max_chain;
  // A quarter of the steps, rounded up so that at least one remains: 10 becomes 3.
  if (better_than >= options_.good_length) chain = (chain + 3) >> 2;
  uint32_t found = 0;
  int32_t candidate = head_[Hash(here)];
  while (candidate >= lowest && chain-- > 0) {
    const uint8_t* there = w + candidate;
    // A longer match must agree at index `best`, so this one byte rejects most candidates cheaply.
    // `best` stays below `limit` here, which keeps the read inside the window. The four-byte test
    // removes hash collisions.
    if (there[best] == here[best] && Load32(there) == Load32(here)) {
      const uint32_t length = MatchLength(there, here, limit);
      if (length > best) {
        best = length;
        found = length;
        *distance = position - static_cast<uint32_t>(candidate);
        if (length >= options_.nice_length || length >= limit) break;
      }
    }
    const int32_t next = prev_[static_cast<uint32_t>(candidate) & kChainMask];
    // Links must lead to strictly older positions, so one that does not ends the walk. A link of
    // -1 passes here and fails the loop's test against `lowest`.
    if (next >= candidate) break;
    candidate = next;
  }
  InsertUpTo(position + 1);
  return found;
}

uint32_t LzEncoder::LiteralBits(uint32_t position, uint32_t count) const {
  uint32_t bits = 0;
  for (uint32_t i = 0; i < count; ++i) bits += code_bits_[window_[position + i]];
  return bits;
}

uint32_t LzEncoder::MatchBits(uint32_t length, uint32_t distance) const {
  return MatchSymbolBits(length, distance);
}

// Prices come from the table in force when the piece is parsed; coding starts afterwards, so they
// are estimates for tokens that later tables will code.
void LzEncoder::Parse() {
  const uint32_t end = window_size_;
  while (parsed_ < end) {
    uint32_t p = parsed_;
    uint32_t distance = 0;
    uint32_t length = FindMatch(p, kMinMatch - 1, &distance);
    if (length != 0 && length < kWorthCheckLength &&
        MatchBits(length, distance) >= LiteralBits(p, length)) {
      length = 0;
    }
    if (length == 0) {
      queue_.push_back(Token{0, window_[p]});
      parsed_ = p + 1;
      continue;
    }
    // Lazy evaluation: a literal here and a better match one byte on may cost less.
    for (uint32_t step = 0;
         step < options_.lazy_steps && length < options_.nice_length && p + 1 < end; ++step) {
      uint32_t distance2 = 0;
      const uint32_t length2 = FindMatch(p + 1, length, &distance2);
      if (length2 == 0) break;
      // Both choices are priced over the same bytes. With length 5 here and 7 one byte on, each
      // covers 8 bytes: a match of 5 and 3 literals against a literal and a match of 7.
      const uint32_t keep =
          MatchBits(length, distance) + LiteralBits(p + length, length2 + 1 - length);
      const uint32_t defer = LiteralBits(p, 1) + MatchBits(length2, distance2);
      if (defer >= keep) break;
      queue_.push_back(Token{0, window_[p]});
      ++p;
      length = length2;
      distance = distance2;
    }
    queue_.push_back(Token{static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
    parsed_ = p + length;
    // Positions left out of the chains are never candidates: every chain link is set when
    // its position is inserted.
    if (length > options_.insert_limit) {
      inserted_ = std::max(inserted_, parsed_);
    } else {
      InsertUpTo(parsed_);
    }
  }
}

// ---- Coding ----------------------------------------------------------------------------

void LzEncoder::CodeTokens(bool all) {
  // Unless draining, a full table interval of tokens stays queued, so that ChooseWidths can look
  // at what the next table will code.
  const size_t keep = all ? 0 : options_.table_interval + 16;
  while (queue_.size() - queue_head_ > keep) {
    CodeToken(queue_[queue_head_]);
    ++queue_head_;
  }
  // Coded tokens are removed in bulk, since erasing from the front moves all that remain.
  if (queue_head_ > 65536 || queue_head_ == queue_.size()) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_head_));
    queue_head_ = 0;
  }
}

// With an interval of 256 a change is due once 255 symbols are out; at 254, a token and a block
// end still fit.
bool LzEncoder::TableChangeDue() const {
  // Room for this symbol and a block end before the interval is used up.
  return since_table_ + 2 > current_interval_;
}

// Must add up to exactly the bits PutMatch writes, because the block limit is checked against this
// sum.
uint32_t LzEncoder::MatchSymbolBits(uint32_t length, uint32_t distance) const {
  uint32_t extra_bits, extra_value;
  const int symbol = LengthSymbol(length, &extra_bits, &extra_value);
  return code_bits_[symbol] + extra_bits + kDistanceClassBits + 9 +
         kDistanceExtra[DistanceClass(distance)];
}

// Each pass either writes the token or closes the block and tries again. Costs are taken after a
// possible table change, since that changes the code lengths.
void LzEncoder::CodeToken(Token token) {
  const uint32_t budget = options_.max_block_bytes * 8;
  uint32_t length = token.length;
  for (;;) {
    if (TableChangeDue()) ChangeTable();
    const uint32_t bits =
        length == 0 ? code_bits_[token.value] : MatchSymbolBits(length, token.value);
    const uint32_t output = length == 0 ? 1 : length;
    const uint32_t end_bits = code_bits_[kEndOfBlockSymbol];
    if (block_bits_ + bits + end_bits <= budget &&
        block_output_ + output <= options_.max_block_output) {
      if (length == 0) {
        PutSymbol(token.value);
        block_output_ += 1;
      } else {
        PutMatch(length, token.value);
      }
      return;
    }
    // A match that overruns the block's output room is split: the rest, same distance, opens
    // the next block.
    const uint32_t room = options_.max_block_output - block_output_;
    if (length != 0 && room < length) {
      // The rest must stay a valid match, so at least kMinMatch bytes are held back. With room for
      // 68 bytes, a match of 200 becomes 68 here and 132 in the next block. If the first part
      // would be too short, the block closes without it.
      const uint32_t first = std::min(room, length - kMinMatch);
      if (first >= static_cast<uint32_t>(kMinMatch) &&
          block_bits_ + MatchSymbolBits(first, token.value) + end_bits <= budget) {
        PutMatch(first, token.value);
        length -= first;
      }
    }
    FinishBlock();
  }
}

// The widths are chosen on a copy of the model that has already counted the 272, so they suit the
// order that will result. The symbol itself goes out under the old table, and only then do the
// real model and the codes change.
void LzEncoder::ChangeTable() {
  const uint32_t budget = options_.max_block_bytes * 8;
  Model next;
  uint8_t widths[kGroupCount];
  // The first tables of a file, and every width_period-th after them, get widths chosen
  // for what is queued; the others keep the widths of the table before, which fit the
  // order's shape as long as the data stays alike.
  const bool choose = current_interval_ < options_.table_interval ||
                      tables_since_widths_ + 1 >= options_.width_period;
  for (;;) {
    next = model_;
    next.Count(kNewTableSymbol);
    next.RebuildOrder();
    if (choose) {
      ChooseWidths(next, widths);
    } else {
      for (int k = 0; k < kGroupCount; ++k) widths[k] = model_.width[k];
    }
    // Room for the 272, the width list (one 1 bit per group and as many 0 bits as the last width),
    // then one longest match and a block end under the new table.
    const uint32_t need = code_bits_[kNewTableSymbol] + kGroupCount + widths[kGroupCount - 1] +
                          kMaxMatchBits + kMaxSymbolBits;
    if (!block_open_ || block_bits_ + need <= budget) break;
    FinishBlock();  // counts a 273: choose again
  }
  PutSymbol(kNewTableSymbol);
  model_.RebuildOrder();
  // Each width is sent as its increase over the one before, in 0 bits closed by a 1: widths 2, 3,
  // 3 give 001, 01, 1. Widths must therefore never decrease.
  uint32_t previous = 0;
  for (int k = 0; k < kGroupCount; ++k) {
    for (uint32_t i = previous; i < widths[k]; ++i) PutBits(0, 1);
    PutBits(1, 1);
    previous = widths[k];
  }
  model_.SetWidths(widths);
  BuildCodes();
  since_table_ = 0;
  tables_since_widths_ = choose ? 0 : tables_since_widths_ + 1;
  // The interval doubles up to its limit: 256, 512, 1024, 2048, 4096 with the defaults.
  current_interval_ = std::min(current_interval_ * 2, options_.table_interval);
  ++table_changes_;
}

// Finds the cheapest non-decreasing widths by dynamic programming over the groups. A group of
// width w covers the next 2^w positions of the order, and each use of them costs kGroupBits + w
// bits; prefix sums give the uses in a range by one subtraction.
void LzEncoder::ChooseWidths(const Model& next, uint8_t widths[kGroupCount]) const {
  constexpr int P = kSymbolCount;
  constexpr int W = kMaxWidth + 1;
  constexpr uint32_t kInf = std::numeric_limits<uint32_t>::max();

  // How often each position of the new order will be used under the new table: the queued
  // tokens of one interval, the block ends they need and the next table change.
  uint16_t position_of[kSymbolCount];
  for (int i = 0; i < P; ++i) position_of[next.order[i]] = static_cast<uint16_t>(i);
  uint32_t count[P] = {};
  const size_t available = queue_.size() - queue_head_;
  const size_t n = std::min<size_t>(available, options_.table_interval);
  uint64_t output = 0;
  uint64_t bits = 0;
  for (size_t i = 0; i < n; ++i) {
    const Token& t = queue_[queue_head_ + i];
    int symbol;
    if (t.length == 0) {
      symbol = t.value;
      output += 1;
      bits += code_bits_[symbol];
    } else {
      uint32_t extra_bits, extra_value;
      symbol = LengthSymbol(t.length, &extra_bits, &extra_value);
      output += t.length;
      bits += MatchSymbolBits(t.length, t.value);
    }
    ++count[position_of[symbol]];
  }
  // An estimate at current code lengths. With the default limits, 10000 bytes in 20000 bits give 1
  // + max(6, 5) = 7 blocks.
  const uint64_t blocks = 1 + std::max<uint64_t>(output / options_.max_block_output,
                                                 bits / (options_.max_block_bytes * 8));
  count[position_of[kEndOfBlockSymbol]] += static_cast<uint32_t>(blocks);
  count[position_of[kNewTableSymbol]] += 1;

  uint64_t prefix[P + 1];
  prefix[0] = 0;
  for (int i = 0; i < P; ++i) prefix[i + 1] = prefix[i] + count[i];

  // State: groups assigned, positions covered, width of the last group. Cost in bits.
  static thread_local uint32_t cost[2][P][W];
  // Not cleared between calls: the walk back visits only states reached in this call, whose
  // entries were written by it.
  static thread_local uint16_t parent[kGroupCount + 1][P][W];  // (p << 4) | w of the state before
  for (int p = 0; p < P; ++p)
    for (int w = 0; w < W; ++w) cost[0][p][w] = kInf;
  cost[0][0][0] = 0;
  uint64_t best = std::numeric_limits<uint64_t>::max();
  int best_group = 0, best_p = 0, best_w = 0, best_last = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    uint32_t(*from)[W] = cost[g & 1];
    uint32_t(*to)[W] = cost[(g + 1) & 1];
    for (int p = 0; p < P; ++p)
      for (int w = 0; w < W; ++w) to[p][w] = kInf;
    for (int p = 0; p < P; ++p) {
      for (int w = 0; w < W; ++w) {
        const uint32_t c = from[p][w];
        if (c == kInf) continue;
        for (int w2 = w; w2 < W; ++w2) {
          const int p2 = std::min(P, p + (1 << w2));
          const uint64_t total =
              c + static_cast<uint64_t>(kGroupBits + w2) * (prefix[p2] - prefix[p]);
          if (p2 == P) {
            // Covered: the remaining groups repeat this width for free; the widths cost
            // their final value in 0 bits.
            if (total + w2 < best) {
              best = total + w2;
              best_group = g;
              best_p = p;
              best_w = w;
              best_last = w2;
            }
          } else if (total < to[p2][w2]) {
            to[p2][w2] = static_cast<uint32_t>(total);
            parent[g + 1][p2][w2] = static_cast<uint16_t>((p << 4) | w);
          }
        }
      }
    }
  }
  for (int k = best_group; k < kGroupCount; ++k) widths[k] = static_cast<uint8_t>(best_last);
  int p = best_p, w = best_w;
  // Walks back from the state before the covering group; `w` is the width of group g - 1 in that
  // state.
  for (int g = best_group; g > 0; --g) {
    widths[g - 1] = static_cast<uint8_t>(w);
    const uint16_t back = parent[g][p][w];
    p = back >> 4;
    w = back & 15;
  }
}

// A code is the group number followed by the offset in the group. With widths starting 2, 3,
// position 6 is offset 2 of group 1: code (1 << 3) | 2 = 10, in 7 bits.
void LzEncoder::BuildCodes() {
  std::memset(code_bits_, 0, sizeof(code_bits_));
  for (int g = 0; g < kGroupCount; ++g) {
    const uint32_t w = model_.width[g];
    const uint32_t start = model_.base[g];
    // The groups may cover more positions than there are symbols, so the last ones used are cut
    // off and later ones stay empty.
    const uint32_t stop = std::min<uint32_t>(model_.base[g + 1], kSymbolCount);
    for (uint32_t position = start; position < stop; ++position) {
      const int symbol = model_.order[position];
      code_[symbol] = static_cast<uint16_t>((static_cast<uint32_t>(g) << w) | (position - start));
      code_bits_[symbol] = static_cast<uint8_t>(kGroupBits + w);
    }
  }
}

// Writes the highest bit first; `value` must fit in `count` bits. With 5 bits pending, 7 more make
// 12: one byte goes out and 4 bits stay. Old bits above bit_count_ are dropped by the cast.
void LzEncoder::PutBits(uint32_t value, uint32_t count) {
  bit_buffer_ = (bit_buffer_ << count) | value;
  bit_count_ += count;
  block_bits_ += count;
  while (bit_count_ >= 8) {
    bit_count_ -= 8;
    block_.push_back(static_cast<uint8_t>(bit_buffer_ >> bit_count_));
  }
}

// Every symbol must go through here so that the model counts it as the decoder does. Decoded bytes
// are added by the callers.
void LzEncoder::PutSymbol(int symbol) {
  PutBits(code_[symbol], code_bits_[symbol]);
  model_.Count(symbol);
  ++since_table_;
  ++symbols_;
  block_open_ = true;
}

void LzEncoder::PutMatch(uint32_t length, uint32_t distance) {
  uint32_t extra_bits, extra_value;
  PutSymbol(LengthSymbol(length, &extra_bits, &extra_value));
  if (extra_bits != 0) PutBits(extra_value, extra_bits);
  const uint32_t distance_class = DistanceClass(distance);
  PutBits(distance_class, kDistanceClassBits);
  PutBits(distance - kDistanceBase[distance_class] * 512u, 9 + kDistanceExtra[distance_class]);
  block_output_ += length;
}

// Padding leaves no pending bits, so the next block starts on a byte boundary. The buffer is
// reused, so the sink must take what it needs from the bytes before it returns.
void LzEncoder::FinishBlock() {
  if (!block_open_) return;
  PutSymbol(kEndOfBlockSymbol);
  if (bit_count_ != 0) PutBits(0, 8 - bit_count_);
  (*sink_)(block_.data(), block_.size(), block_output_);
  block_.clear();
  block_bits_ = 0;
  block_output_ = 0;
  block_open_ = false;
}
