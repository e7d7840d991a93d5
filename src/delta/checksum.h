// Block checksums: the weak rolling checksum and the strong MD4 digest that describe one
// 512-byte block of a file to the package server.
//
// Wire forms (little-endian):
//   CRollingChecksum  4 bytes: value
//   CMD4Checksum     16 bytes: A, B, C, D (the standard MD4 digest bytes)
//
// Rolling checksum of n bytes d[0..n-1] (32-bit sums with wrap-around):
//   s1 = d[0] + ... + d[n-1];  s2 = sum of (n - i) * d[i];  value = (s1 & 0xFFFF) | (s2 << 16)
// The rolling update moves a 512-byte window one byte forward in constant time; it serves
// only 512-byte windows.
#ifndef DELTA_CHECKSUM_H_
#define DELTA_CHECKSUM_H_

#include <cstdint>

#include "delta/serializer.h"

class CChecksum;
class CRollingChecksum;

enum ChecksumKind { kRollingChecksumKind = 0, kMd4ChecksumKind = 1 };

// A view of one block of file data; the data is not owned.
class CBlock {
 public:
  CBlock(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}
  virtual ~CBlock() = default;

  const uint8_t* Data() const { return data_; }
  uint32_t Length() const { return length_; }

  // A new checksum of this block owned by the caller: kind 0 a CRollingChecksum (rolled
  // from `previous` when given: the block must then start one byte after previous's block
  // and be 512 bytes long), kind 1 a CMD4Checksum, any other kind null.
  CChecksum* CreateChecksum(int kind, const CRollingChecksum* previous) const;

 private:
  const uint8_t* data_;
  uint32_t length_;
};

class CChecksum : public CSerializer {
 public:
  ~CChecksum() override = default;
  // Size of the value in 32-bit words.
  virtual int Width() const = 0;
};

class CRollingChecksum : public CChecksum {
 public:
  static constexpr uint32_t kWindow = 512;

  // With a block: computed at once, fully, or rolled from `previous` when that is given.
  // Without a block (before Deserialize): value 0.
  explicit CRollingChecksum(const CBlock* block = nullptr,
                            const CRollingChecksum* previous = nullptr);

  int Serialize(uint8_t* out) override;
  int Deserialize(const uint8_t* in) override;
  int Width() const override { return 1; }
  virtual bool Equals(const CRollingChecksum& other) const { return value_ == other.value_; }

  uint32_t Value() const { return value_; }
  const CBlock* Block() const { return block_; }

  // The value of n bytes computed from scratch, four bytes per step.
  static uint32_t Compute(const uint8_t* data, uint32_t n, uint32_t* s1, uint32_t* s2);

 private:
  uint32_t value_ = 0;
  const CBlock* block_ = nullptr;
  uint32_t s1_ = 0;
  uint32_t s2_ = 0;
  uint8_t first_byte_ = 0;
};

class CMD4Checksum : public CChecksum {
 public:
  // With a block: the MD4 of its whole 64-byte pieces (all of a 512-byte block).
  explicit CMD4Checksum(const CBlock* block = nullptr);

  int Serialize(uint8_t* out) override;
  int Deserialize(const uint8_t* in) override;
  int Width() const override { return 4; }
  virtual bool Equals(const CMD4Checksum& other) const;

  const uint32_t* Digest() const { return digest_; }
  const CBlock* Block() const { return block_; }

 private:
  uint32_t digest_[4] = {0, 0, 0, 0};
  const CBlock* block_ = nullptr;
};

#endif  // DELTA_CHECKSUM_H_
