/*
 * Turns a new file into steps of literal bytes and references to the client's blocks. The
 * constructor fills one table with the distinct weak checksums and another with the (weak, MD4)
 * pairs. Advance slides the window, asks HasWeak first, and only on a hit computes an MD4 and
 * calls Find. Its position, sums and pending literal run persist between calls, so a file can be
 * fed in pieces, in order.
 */
#include "delta/block_matcher.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "delta/md4.h"

namespace delta_server {
namespace {

// Spreads similar checksums over the slots. Xor-shifts and odd multipliers can be undone, so two
// different inputs never give the same 32-bit result; they can only meet once the mask is applied.
uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A per-process key for the pair table: the client chooses its digests freely, and a
// hash it could predict would let it pile every pair onto one probe sequence.
uint32_t PairKey() {
  // Set once and then constant: a slot filled by the constructor is found again only with the same
  // key.
  static const uint32_t key = std::random_device()() | 1u;
  return key;
}

uint32_t PairHash(uint32_t rolling, const uint8_t digest[16]) {
  uint32_t h = Mix(rolling ^ PairKey());
  for (int i = 0; i < 16; i += 4) h = Mix(h ^ Load32(digest + i)) + PairKey();
  return h;
}

uint32_t TableSize(size_t entries) {
  // A power of two, so that a mask can replace the modulo, and at least twice the entries, so that
  // every probe reaches an empty slot. 600 entries get 2048 slots.
  uint32_t size = 1024;
  while (size < entries * 2) size <<= 1;
  return size;
}

void BlockDigest(const uint8_t* block_start, uint64_t left, uint8_t digest[16]) {
  uint8_t padded[kBlockSize];
  const uint8_t* block = block_start;
  if (left < kBlockSize) {
    std::memset(padded, 0, sizeof(padded));
    std::memcpy(padded, block_start, left);
    block = padded;
  }
  uint32_t words[4];
  Md4::Digest(block, kBlockSize, words);
  // Writes each word low byte first, the order in which the client's digest bytes are compared:
  // 0x04030201 becomes 01 02 03 04.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(words[i] >> (8 * j));
}

}  // namespace

std::vector<ClientBlock> ParseClientBlocks(const uint8_t* pairs, size_t count) {
  std::vector<ClientBlock> blocks(count);
  for (size_t i = 0; i < count; ++i) {
    // The caller must supply 20 * count readable bytes; nothing is checked here.
    const uint8_t* p = pairs + 20 * i;
    blocks[i].rolling = Load32(p);
    std::memcpy(blocks[i].digest, p + 4, 16);
  }
  return blocks;
}

// A literal limit of 0 is raised to 1, because the loop for an empty block list in Advance would
// otherwise never move on.
BlockMatcher::BlockMatcher(const std::vector<ClientBlock>& client, uint64_t file_size,
                           uint64_t max_literal)
    : blocks_(client), size_(file_size), max_literal_(std::max<uint64_t>(1, max_literal)) {
  // The tables stay unallocated here, so Advance has to test for an empty list before any lookup.
  if (client.empty()) return;
  const uint32_t slots = TableSize(client.size());
  // The weak set grows with the distinct values: a list of one value keeps it small.
  weak_.assign(1024, 0);
  weak_used_.assign(1024, 0);
  weak_mask_ = 1023;
  strong_.assign(slots, -1);
  strong_mask_ = slots - 1;
  for (size_t i = 0; i < client.size(); ++i) {
    const ClientBlock& block = client[i];
    AddWeak(block.rolling);
    // Blocks go in in file order: an equal pair already in keeps the first block.
    for (uint32_t at = PairHash(block.rolling, block.digest) & strong_mask_;;
         at = (at + 1) & strong_mask_) {
      const int32_t there = strong_[at];
      if (there < 0) {
        strong_[at] = static_cast<int32_t>(i);
        break;
      }
      if (client[there].rolling == block.rolling &&
          std::memcmp(client[there].digest, block.digest, 16) == 0) {
        break;
      }
    }
  }
}

void BlockMatcher::AddWeak(uint32_t rolling) {
  // Doubles the table before it would be more than half full: with 1024 slots, when 512 values are
  // in and another call comes. The values are collected first because every slot changes with the
  // mask, and the count restarts because adding them again counts them.
  if ((weak_count_ + 1) * 2 > weak_.size()) {
    std::vector<uint32_t> values;
    values.reserve(weak_count_);
    for (size_t at = 0; at < weak_.size(); ++at) {
      if (weak_used_[at]) values.push_back(weak_[at]);
    }
    weak_.assign(weak_.size() * 2, 0);
    weak_used_.assign(weak_.size(), 0);
    weak_mask_ = static_cast<uint32_t>(weak_.size() - 1);
    weak_count_ = 0;
    for (const uint32_t value : values) AddWeak(value);
  }
  for (uint32_t at = Mix(rolling) & weak_mask_;; at = (at + 1) & weak_mask_) {
    if (!weak_used_[at]) {
      weak_used_[at] = 1;
      weak_[at] = rolling;
      ++weak_count_;
      return;
    }
    if (weak_[at] == rolling) return;
  }
}

bool BlockMatcher::HasWeak(uint32_t rolling) const {
  // Ends at the first free slot, which the half-full limit guarantees.
  for (uint32_t at = Mix(rolling) & weak_mask_; weak_used_[at]; at = (at + 1) & weak_mask_) {
    if (weak_[at] == rolling) return true;
  }
  return false;
}

int32_t BlockMatcher::Find(uint32_t rolling, const uint8_t digest[16], int32_t preferred) const {
  // The block after the last match first: the usual case for unchanged regions.
  if (preferred >= 0 && static_cast<size_t>(preferred) < blocks_.size() &&
      blocks_[preferred].rolling == rolling &&
      std::memcmp(blocks_[preferred].digest, digest, 16) == 0) {
    // The pair table knows only the first of several equal blocks. If blocks 3 and 4 are equal, a
    // match of 3 makes 4 preferred, and the next equal window refers to 4.
    return preferred;
  }
  for (uint32_t at = PairHash(rolling, digest) & strong_mask_; strong_[at] >= 0;
       at = (at + 1) & strong_mask_) {
    const ClientBlock& block = blocks_[strong_[at]];
    if (block.rolling == rolling && std::memcmp(block.digest, digest, 16) == 0) {
      return strong_[at];
    }
  }
  return -1;
}

void BlockMatcher::Advance(const uint8_t* view, uint64_t view_start, uint64_t view_end,
                           uint64_t until, std::vector<DeltaStep>* steps) {
  if (done_) return;
  view_end = std::min(view_end, size_);
  auto at = [&](uint64_t i) -> uint32_t { return i < size_ ? view[i - view_start] : 0; };
  auto cut_literal = [&]() {
    if (offset_ - literal_start_ >= max_literal_) {
      steps->push_back(DeltaStep{literal_start_, offset_ - literal_start_, -1});
      literal_start_ = offset_;
    }
  };
  if (blocks_.empty()) {
    const uint64_t limit = std::min(until, view_end);
    while (offset_ < limit) {
      // Without blocks nothing can match, so the offset jumps by whole literal runs. With a
      // maximum of 100 and a limit of 250, two steps of 100 go out and 50 bytes stay pending.
      offset_ = literal_start_ + std::min(max_literal_, limit - literal_start_);
      cut_literal();
    }
  }
  while (!blocks_.empty() && offset_ < size_ && offset_ < until) {
    cut_literal();
    // The window and the byte the roll brings in must be at hand.
    if (std::min(offset_ + kBlockSize + 1, size_) > view_end) return;
    // After a jump of a whole block the old sums are of no use, so they are built anew. The first
    // byte ends up in s2_ 512 times, the last one once.
    if (fresh_) {
      s1_ = s2_ = 0;
      for (uint32_t i = 0; i < kBlockSize; ++i) {
        s1_ += at(offset_ + i);
        s2_ += s1_;
      }
      fresh_ = false;
    }
    const uint32_t rolling = (s1_ & 0xFFFF) | (s2_ << 16);
    ++examined_;
    if (HasWeak(rolling)) {
      // After 25600 examined offsets the budget is 256 + 100 = 356 false alarms. A hit passed over
      // only leaves its byte in the literal run, so the steps still rebuild the file, with more
      // literal data.
      if (false_alarms_ >= kFreeFalseAlarms + examined_ / kBytesPerFalseAlarm) {
        ++skipped_;
      } else {
        uint8_t digest[16];
        BlockDigest(view + (offset_ - view_start), size_ - offset_, digest);
        const int32_t block = Find(rolling, digest, preferred_);
        if (block >= 0) {
          steps->push_back(DeltaStep{literal_start_, offset_ - literal_start_, block});
          preferred_ = block + 1;
          offset_ += kBlockSize;
          // The last block may reach past the end: a match at 600 in a file of 1000 bytes moves
          // the offset to 1112, while the literal start stops at 1000 and no tail is emitted.
          literal_start_ = std::min(offset_, size_);
          fresh_ = true;
          continue;
        }
        ++false_alarms_;
      }
    }
    const uint32_t out = view[offset_ - view_start];
    s1_ = s1_ - out + at(offset_ + kBlockSize);
    // Takes out the 512 times the leaving byte was counted, then adds the new s1_, which gives
    // each remaining byte one more count and the new byte its first. s1_ must therefore be updated
    // first.
    s2_ = s2_ - kBlockSize * out + s1_;
    ++offset_;
  }
  if (offset_ >= size_) {
    if (literal_start_ < size_) {
      steps->push_back(DeltaStep{literal_start_, size_ - literal_start_, -1});
      literal_start_ = size_;
    }
    done_ = true;
  }
}

std::vector<DeltaStep> MatchBlocks(const std::vector<ClientBlock>& client, const uint8_t* data,
                                   size_t size) {
  std::vector<DeltaStep> steps;
  BlockMatcher matcher(client, size);
  matcher.Advance(data, 0, size, size, &steps);
  return steps;
}

}  // namespace delta_server
