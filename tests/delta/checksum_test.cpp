#include "delta/checksum.h"

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>

#include <cstring>
#include <memory>
#include <vector>

#include "delta_test_support.h"

namespace {

uint32_t RollingOf(const std::vector<uint8_t>& bytes) {
  CBlock block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return CRollingChecksum(&block).Value();
}

// The checksum by its definition: s1 = sum of bytes, s2 = sum of (n - i) * d[i].
uint32_t RollingByDefinition(const uint8_t* d, uint32_t n) {
  uint32_t s1 = 0, s2 = 0;
  for (uint32_t i = 0; i < n; ++i) {
    s1 += d[i];
    s2 += (n - i) * d[i];
  }
  return (s1 & 0xFFFF) | (s2 << 16);
}

// Proves the known values: abc, 512 zero bytes, and 512 one-bytes where s2 wraps.
TEST(RollingChecksumTest, KnownValues) {
  EXPECT_EQ(RollingOf({'a', 'b', 'c'}), 0x024A0126u);
  EXPECT_EQ(RollingOf(std::vector<uint8_t>(512, 0)), 0u);
  EXPECT_EQ(RollingOf(std::vector<uint8_t>(512, 1)), 0x01000200u);
}

// Proves the four-bytes-per-step computation equals the definition for every tail length.
TEST(RollingChecksumTest, FullComputationEqualsDefinition) {
  const std::vector<uint8_t> data = delta_test::RandomBytes(1100, 5);
  for (uint32_t n = 0; n <= 1100; n += (n < 20 ? 1 : 37)) {
    CBlock block(data.data(), n);
    EXPECT_EQ(CRollingChecksum(&block).Value(), RollingByDefinition(data.data(), n)) << n;
  }
}

// Proves rolling the 512-byte window one byte at a time equals computing each window anew.
TEST(RollingChecksumTest, RollingEqualsFullComputation) {
  for (uint32_t seed : {1u, 2u}) {
    std::vector<uint8_t> data = delta_test::RandomBytes(4096, seed);
    if (seed == 2) std::fill(data.begin() + 1000, data.begin() + 2000, 0xFF);  // high sums
    CBlock first(data.data(), 512);
    std::unique_ptr<CChecksum> previous(first.CreateChecksum(kRollingChecksumKind, nullptr));
    for (uint32_t k = 1; k + 512 <= data.size(); ++k) {
      CBlock next(data.data() + k, 512);
      std::unique_ptr<CChecksum> rolled(next.CreateChecksum(
          kRollingChecksumKind, static_cast<const CRollingChecksum*>(previous.get())));
      ASSERT_EQ(static_cast<CRollingChecksum*>(rolled.get())->Value(),
                RollingByDefinition(data.data() + k, 512))
          << "offset " << k;
      previous = std::move(rolled);
    }
  }
}

// Proves the MD4 checksum of a block is the standard digest of its bytes, serialised as the
// 16 digest bytes, and that it survives a round trip without its block.
TEST(Md4ChecksumTest, DigestSerialisesAsStandardBytes) {
  const std::vector<uint8_t> data = delta_test::RandomBytes(512, 9);
  CBlock block(data.data(), 512);
  CMD4Checksum checksum(&block);
  uint8_t expected[16];
  MD4(data.data(), data.size(), expected);
  uint8_t wire[16];
  EXPECT_EQ(checksum.Serialize(nullptr), 16);
  EXPECT_EQ(checksum.Serialize(wire), 16);
  EXPECT_EQ(0, std::memcmp(wire, expected, 16));

  CMD4Checksum copy;
  EXPECT_EQ(copy.Digest()[0], 0u);
  EXPECT_EQ(copy.Deserialize(wire), 16);
  EXPECT_TRUE(copy.Equals(checksum));
  EXPECT_EQ(copy.Block(), nullptr);
  EXPECT_EQ(checksum.Width(), 4);
}

// Proves CreateChecksum's kinds: 0 rolling, 1 MD4, anything else null; and that a
// deserialised rolling checksum has its value but no block.
TEST(ChecksumTest, CreateChecksumKindsAndDeserialisedBlock) {
  const std::vector<uint8_t> data = {'a', 'b', 'c'};
  CBlock block(data.data(), 3);
  std::unique_ptr<CChecksum> rolling(block.CreateChecksum(0, nullptr));
  std::unique_ptr<CChecksum> md4(block.CreateChecksum(1, nullptr));
  // The kinds are told apart by their widths: the Windows build has no RTTI.
  ASSERT_NE(rolling, nullptr);
  ASSERT_NE(md4, nullptr);
  EXPECT_EQ(rolling->Width(), 1);
  EXPECT_EQ(md4->Width(), 4);
  EXPECT_EQ(block.CreateChecksum(2, nullptr), nullptr);
  EXPECT_EQ(block.CreateChecksum(-1, nullptr), nullptr);

  uint8_t wire[4];
  ASSERT_EQ(rolling->Serialize(wire), 4);
  EXPECT_EQ(wire[0], 0x26);
  EXPECT_EQ(wire[3], 0x02);
  CRollingChecksum copy;
  EXPECT_EQ(copy.Value(), 0u);
  EXPECT_EQ(copy.Deserialize(wire), 4);
  EXPECT_EQ(copy.Value(), 0x024A0126u);
  EXPECT_EQ(copy.Block(), nullptr);
  EXPECT_TRUE(copy.Equals(*static_cast<CRollingChecksum*>(rolling.get())));
  EXPECT_EQ(copy.Width(), 1);
}

}  // namespace
