/*
 * Computes a block's two checksums, a rolling sum and an MD4 digest, and converts both to and from
 * bytes. CreateChecksum makes either kind from a block, and the rolling one can be derived from
 * the checksum of the window one byte earlier. Objects filled by Deserialize carry values but no
 * block.
 */
#include "delta/checksum.h"

#include <new>

#include "delta/md4.h"

CChecksum* CBlock::CreateChecksum(int kind, const CRollingChecksum* previous) const {
  // Null means an unknown kind or no memory. The previous checksum matters to the rolling kind
  // alone.
  switch (kind) {
    case kRollingChecksumKind:
      return new (std::nothrow) CRollingChecksum(this, previous);
    case kMd4ChecksumKind:
      return new (std::nothrow) CMD4Checksum(this);
    default:
      return nullptr;
  }
}

uint32_t CRollingChecksum::Compute(const uint8_t* d, uint32_t n, uint32_t* s1_out,
                                   uint32_t* s2_out) {
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  uint32_t i = 0;
  // Does four single-byte steps at once with the same result: bytes 1, 2, 3, 4 give s1 = 10 and s2
  // = 4 + 6 + 6 + 4 = 20, as the running sums 1 + 3 + 6 + 10 do.
  for (; i + 4 <= n; i += 4) {
    s2 += 4 * (s1 + d[i]) + 3 * d[i + 1] + 2 * d[i + 2] + d[i + 3];
    s1 += d[i] + d[i + 1] + d[i + 2] + d[i + 3];
  }
  for (; i < n; ++i) {
    s1 += d[i];
    s2 += s1;
  }
  if (s1_out != nullptr) *s1_out = s1;
  if (s2_out != nullptr) *s2_out = s2;
  return (s1 & 0xFFFF) | (s2 << 16);
}

CRollingChecksum::CRollingChecksum(const CBlock* block, const CRollingChecksum* previous)
    : block_(block) {
  if (block == nullptr) return;
  const uint8_t* d = block->Data();
  // Valid only when previous covers the window starting one byte earlier, both kWindow bytes long:
  // just the entering last byte is read, and the leaving one comes from previous->first_byte_.
  if (previous != nullptr) {
    s1_ = previous->s1_ - previous->first_byte_ + d[kWindow - 1];
    s2_ = previous->s2_ - kWindow * previous->first_byte_ + s1_;
    value_ = (s1_ & 0xFFFF) | (s2_ << 16);
  } else {
    value_ = Compute(d, block->Length(), &s1_, &s2_);
  }
  // Kept so that the next window can subtract it; an empty block has no byte to read.
  first_byte_ = block->Length() != 0 ? d[0] : 0;
}

int CRollingChecksum::Serialize(uint8_t* out) {
  int n = CSerializer::Serialize(out);
  // The base part goes first, then the value; Deserialize reads them in the same order.
  return n + WriteUInt32(out != nullptr ? out + n : nullptr, value_);
}

int CRollingChecksum::Deserialize(const uint8_t* in) {
  int n = CSerializer::Deserialize(in);
  n += ReadUInt32(in + n, &value_);
  block_ = nullptr;
  return n;
}

CMD4Checksum::CMD4Checksum(const CBlock* block) : block_(block) {
  if (block == nullptr) return;
  Md4::Context context;
  Md4::Begin(&context);
  const uint8_t* d = block->Data();
  for (uint32_t offset = 0; block->Length() - offset >= 64; offset += 64) {
    // The length is given in bits: 512 for each 64-byte piece, so a 512-byte block takes eight
    // calls before the closing one with length 0.
    Md4::Update(&context, d + offset, 512);
  }
  Md4::Update(&context, d, 0);
  for (int i = 0; i < 4; ++i) digest_[i] = context.state[i];
}

int CMD4Checksum::Serialize(uint8_t* out) {
  int n = CSerializer::Serialize(out);
  for (uint32_t word : digest_) n += WriteUInt32(out != nullptr ? out + n : nullptr, word);
  return n;
}

int CMD4Checksum::Deserialize(const uint8_t* in) {
  int n = CSerializer::Deserialize(in);
  for (uint32_t& word : digest_) n += ReadUInt32(in + n, &word);
  block_ = nullptr;
  return n;
}

bool CMD4Checksum::Equals(const CMD4Checksum& other) const {
  return digest_[0] == other.digest_[0] && digest_[1] == other.digest_[1] &&
         digest_[2] == other.digest_[2] && digest_[3] == other.digest_[3];
}
