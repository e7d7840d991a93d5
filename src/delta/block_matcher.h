// The package server's block matcher: finds the 512-byte blocks of the client's copy of a
// file inside the new file, so that only the rest travels as literal data.
//
// The client describes block i of its copy (bytes 512 i to 512 i + 511, the last block
// padded with zeros) by its rolling checksum and MD4 digest. The matcher moves a 512-byte
// window over the new file one byte at a time (rolling update), looks the weak checksum up
// and confirms a hit with MD4; after a match it jumps past the block. Near the end the
// window runs past the file and counts the missing bytes as zeros, as the client's last
// block does: a block reference there stands for the file's remaining bytes.
//
// The worst case is bounded whatever the client sends. Lookups never walk a chain: the
// distinct weak checksums sit in one open-addressed set, and the (weak, MD4) pairs in
// another that maps each pair to its first block, so a list of 2^21 blocks sharing one
// weak checksum costs one probe per offset like any other list. A weak hit that MD4 does
// not confirm (a false alarm) costs one MD4 of 512 bytes; false alarms are allowed at
// most once per kBytesPerFalseAlarm bytes examined (after a first kFreeFalseAlarms), and
// weak hits past that budget are passed over. An honest list has false alarms far more
// rarely (the weak checksum collides by chance), so it finds the same matches.
#ifndef CASINO_OPS_DELTA_BLOCK_MATCHER_H_
#define CASINO_OPS_DELTA_BLOCK_MATCHER_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace delta_server {

constexpr uint32_t kBlockSize = 512;
constexpr uint64_t kBytesPerFalseAlarm = 256;
constexpr uint64_t kFreeFalseAlarms = 256;

struct ClientBlock {
  uint32_t rolling;    // rolling checksum value
  uint8_t digest[16];  // MD4 digest bytes
};

// One step of the new file: a literal run (possibly empty), then a block reference (block
// index of the client's copy, -1 when the step ends with the literal run alone).
struct DeltaStep {
  uint64_t literal_offset;
  uint64_t literal_size;
  int32_t block;
};

// Reads the client's checksum pairs from their 20-byte wire form (rolling checksum, then
// digest), `count` of them.
std::vector<ClientBlock> ParseClientBlocks(const uint8_t* pairs, size_t count);

// Matches one file against the client's blocks a piece at a time, so the caller holds only
// the bytes from NeededFrom() on. Steps carry file offsets. Not thread-safe; the blocks must
// outlive the matcher.
class BlockMatcher {
 public:
  // max_literal: a literal run is cut into steps of at most this many bytes (block -1), so
  // the bytes a caller must keep stay bounded where nothing matches.
  BlockMatcher(const std::vector<ClientBlock>& client, uint64_t file_size,
               uint64_t max_literal = std::numeric_limits<uint64_t>::max());
  BlockMatcher(const BlockMatcher&) = delete;
  BlockMatcher& operator=(const BlockMatcher&) = delete;

  // The first file offset the caller's bytes must still cover (the literal run under way).
  uint64_t NeededFrom() const { return literal_start_; }
  // Every step of the file has been handed out.
  bool Done() const { return done_; }
  // Moves on over the file's bytes [view_start, view_end) (`view` points at view_start;
  // view_start <= NeededFrom()) until the window reaches `until` or needs bytes past
  // view_end; appends the steps completed. Past the end of the file it appends the last
  // literal run, and Done() holds.
  void Advance(const uint8_t* view, uint64_t view_start, uint64_t view_end, uint64_t until,
               std::vector<DeltaStep>* steps);

  uint64_t FalseAlarms() const { return false_alarms_; }
  uint64_t SkippedWeakHits() const { return skipped_; }

 private:
  void AddWeak(uint32_t rolling);
  bool HasWeak(uint32_t rolling) const;
  // The first block with this weak checksum and digest, `preferred` first; -1 when none.
  int32_t Find(uint32_t rolling, const uint8_t digest[16], int32_t preferred) const;

  const std::vector<ClientBlock>& blocks_;
  uint64_t size_;
  uint64_t max_literal_;
  // Distinct weak checksums, open-addressed (`weak_used_` marks the slots in use).
  std::vector<uint32_t> weak_;
  std::vector<uint8_t> weak_used_;
  uint32_t weak_mask_ = 0;
  size_t weak_count_ = 0;
  // (weak, MD4) pairs: the index of their first block, -1 for an empty slot.
  std::vector<int32_t> strong_;
  uint32_t strong_mask_ = 0;

  uint64_t literal_start_ = 0;
  uint64_t offset_ = 0;
  int32_t preferred_ = 0;
  uint32_t s1_ = 0, s2_ = 0;  // the window [offset_, offset_ + 512), zeros past the end
  bool fresh_ = true;
  bool done_ = false;
  uint64_t examined_ = 0;  // offsets whose weak checksum was looked up
  uint64_t false_alarms_ = 0;
  uint64_t skipped_ = 0;
};

// The steps that rebuild `data` from the client's blocks: literal runs cover every byte
// not covered by a block reference, in order. Block references cover 512 bytes each, or
// the rest of the file at its end.
std::vector<DeltaStep> MatchBlocks(const std::vector<ClientBlock>& client, const uint8_t* data,
                                   size_t size);

}  // namespace delta_server

#endif  // CASINO_OPS_DELTA_BLOCK_MATCHER_H_
