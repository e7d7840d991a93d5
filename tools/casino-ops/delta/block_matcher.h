// The package server's block matcher: finds the 512-byte blocks of the client's copy of a
// file inside the new file, so that only the rest travels as literal data.
//
// The client describes block i of its copy (bytes 512 i to 512 i + 511, the last block
// padded with zeros) by its rolling checksum and MD4 digest. The matcher moves a 512-byte
// window over the new file one byte at a time (rolling update), looks the weak checksum up
// and confirms a hit with MD4; after a match it jumps past the block. Near the end the
// window runs past the file and counts the missing bytes as zeros, as the client's last
// block does: a block reference there stands for the file's remaining bytes.
#ifndef CASINO_OPS_DELTA_BLOCK_MATCHER_H_
#define CASINO_OPS_DELTA_BLOCK_MATCHER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace delta_server {

constexpr uint32_t kBlockSize = 512;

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

// The steps that rebuild `data` from the client's blocks: literal runs cover every byte
// not covered by a block reference, in order. Block references cover 512 bytes each, or
// the rest of the file at its end.
std::vector<DeltaStep> MatchBlocks(const std::vector<ClientBlock>& client, const uint8_t* data,
                                   size_t size);

}  // namespace delta_server

#endif  // CASINO_OPS_DELTA_BLOCK_MATCHER_H_
