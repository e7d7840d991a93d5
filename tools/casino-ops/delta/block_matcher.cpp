/*
 * Compares a new file with the checksums of the client's old copy and yields the steps that
 * rebuild the new one. ParseClientBlocks turns the wire bytes into blocks, and MatchBlocks indexes
 * them by weak checksum and slides a window over the data. A cheap bucket test comes first, then
 * the full weak checksum, and only then the costly digest, so that few positions need an MD4. Each
 * match closes the literal run before it and restarts the window after the block.
 */
#include "casino-ops/delta/block_matcher.h"

#include <cstring>

#include "delta/md4.h"

namespace delta_server {
namespace {

// Weak checksums hash into buckets; blocks with the same bucket are chained.
class BlockIndex {
 public:
  // The bucket count is a power of two, so that a mask can replace a division, and at least twice
  // the number of blocks: 3000 blocks need 6000 and get 8192. The index keeps a reference to the
  // vector, which must outlive it unchanged.
  explicit BlockIndex(const std::vector<ClientBlock>& blocks) : blocks_(blocks) {
    uint32_t buckets = 1024;
    while (buckets < blocks.size() * 2) buckets <<= 1;
    mask_ = buckets - 1;
    head_.assign(buckets, -1);
    next_.assign(blocks.size(), -1);
    // Chain in reverse so each chain lists blocks in file order.
    for (size_t i = blocks.size(); i-- > 0;) {
      const uint32_t b = Bucket(blocks[i].rolling);
      next_[i] = head_[b];
      head_[b] = static_cast<int32_t>(i);
    }
  }

  bool MayContain(uint32_t rolling) const { return head_[Bucket(rolling)] >= 0; }

  // A block with this weak checksum and digest, preferring `preferred` (the block after the
  // last match, the usual case for unchanged regions); -1 when none.
  int32_t Find(uint32_t rolling, const uint8_t digest[16], int32_t preferred) const {
    // The caller passes the last match plus one, which can lie just past the final block, hence
    // the range check. When several blocks have equal content, this keeps references running in
    // sequence instead of returning to the first duplicate.
    if (preferred >= 0 && static_cast<size_t>(preferred) < blocks_.size() &&
        blocks_[preferred].rolling == rolling &&
        std::memcmp(blocks_[preferred].digest, digest, 16) == 0) {
      return preferred;
    }
    for (int32_t i = head_[Bucket(rolling)]; i >= 0; i = next_[i]) {
      if (blocks_[i].rolling == rolling && std::memcmp(blocks_[i].digest, digest, 16) == 0) {
        return i;
      }
    }
    return -1;
  }

  bool HasWeak(uint32_t rolling) const {
    for (int32_t i = head_[Bucket(rolling)]; i >= 0; i = next_[i]) {
      if (blocks_[i].rolling == rolling) return true;
    }
    return false;
  }

 private:
  // The low bits of the product depend only on the low bits of the checksum. The shifted half
  // brings the s2 part into the bits that the mask keeps.
  uint32_t Bucket(uint32_t rolling) const {
    return ((rolling >> 16) ^ (rolling * 2654435761u)) & mask_;
  }

  const std::vector<ClientBlock>& blocks_;
  uint32_t mask_;
  std::vector<int32_t> head_;
  std::vector<int32_t> next_;
};

// Requires offset < size, as the unsigned subtraction below would wrap otherwise. A short tail is
// copied and padded, so the digest never reads past the data.
void BlockDigest(const uint8_t* data, size_t size, uint64_t offset, uint8_t digest[16]) {
  uint8_t padded[kBlockSize];
  const uint8_t* block = data + offset;
  if (size - offset < kBlockSize) {
    std::memset(padded, 0, sizeof(padded));
    std::memcpy(padded, data + offset, size - offset);
    block = padded;
  }
  uint32_t words[4];
  Md4::Digest(block, kBlockSize, words);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(words[i] >> (8 * j));
}

}  // namespace

std::vector<ClientBlock> ParseClientBlocks(const uint8_t* pairs, size_t count) {
  std::vector<ClientBlock> blocks(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pairs + 20 * i;
    blocks[i].rolling = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    std::memcpy(blocks[i].digest, p + 4, 16);
  }
  return blocks;
}

std::vector<DeltaStep> MatchBlocks(const std::vector<ClientBlock>& client, const uint8_t* data,
                                   size_t size) {
  std::vector<DeltaStep> steps;
  if (client.empty() || size == 0) {
    if (size != 0) steps.push_back(DeltaStep{0, size, -1});
    return steps;
  }
  const BlockIndex index(client);
  auto at = [&](uint64_t i) -> uint32_t { return i < size ? data[i] : 0; };

  uint64_t literal_start = 0;
  uint64_t offset = 0;
  int32_t preferred = 0;
  // Window [offset, offset + 512) with zeros past the end; s1, s2 as the rolling checksum.
  uint32_t s1 = 0, s2 = 0;
  bool fresh = true;
  while (offset < size) {
    if (fresh) {
      // Adding s1 in every round gives the first byte of the window weight 512 in s2 and the last
      // byte weight 1.
      s1 = s2 = 0;
      for (uint32_t i = 0; i < kBlockSize; ++i) {
        s1 += at(offset + i);
        s2 += s1;
      }
      fresh = false;
    }
    // Letting the sums wrap at 32 bits is harmless, because only their low 16 bits enter the
    // checksum.
    const uint32_t rolling = (s1 & 0xFFFF) | (s2 << 16);
    if (index.MayContain(rolling) && index.HasWeak(rolling)) {
      uint8_t digest[16];
      BlockDigest(data, size, offset, digest);
      const int32_t block = index.Find(rolling, digest, preferred);
      if (block >= 0) {
        steps.push_back(DeltaStep{literal_start, offset - literal_start, block});
        preferred = block + 1;
        // A match on the padded tail moves past the end: in a 1000-byte file a match at 600 gives
        // 1112. Clamping literal_start to 1000 then keeps a literal tail from being added.
        offset += kBlockSize;
        literal_start = offset < size ? offset : size;
        fresh = true;
        continue;
      }
    }
    const uint32_t out = data[offset];
    // The leaving byte had weight 512 in s2 and each remaining byte gains one, which adding the
    // new s1 supplies. s1 must therefore be updated before s2.
    s1 = s1 - out + at(offset + kBlockSize);
    s2 = s2 - kBlockSize * out + s1;
    ++offset;
  }
  if (literal_start < size) steps.push_back(DeltaStep{literal_start, size - literal_start, -1});
  return steps;
}

}  // namespace delta_server
