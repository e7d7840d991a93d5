#include "delta/md4.h"

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>

#include <cstring>
#include <string>

#include "delta_test_support.h"

namespace {

std::string Hex(const uint32_t words[4]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const uint8_t b = static_cast<uint8_t>(words[i] >> (8 * j));
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}

std::string DigestOf(const std::string& text) {
  uint32_t words[4];
  Md4::Digest(reinterpret_cast<const uint8_t*>(text.data()), text.size(), words);
  return Hex(words);
}

// Proves the engine gives the test suite digests of RFC 1320 (section A.5).
TEST(Md4Test, MatchesTheRfcTestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } kCases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DigestOf(c.message), c.digest) << '"' << c.message << '"';
}

// Proves the digest equals OpenSSL's MD4 for every length around the padding boundaries and
// for random lengths.
TEST(Md4Test, EqualsOpenSslOnRandomData) {
  const std::vector<uint8_t> data = delta_test::RandomBytes(5000, 17);
  std::vector<size_t> sizes = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 512, 4999};
  std::mt19937 random(3);
  for (int i = 0; i < 40; ++i) sizes.push_back(random() % data.size());
  for (size_t size : sizes) {
    uint32_t ours[4];
    Md4::Digest(data.data(), size, ours);
    uint8_t theirs[16];
    MD4(data.data(), size, theirs);
    EXPECT_EQ(0, std::memcmp(ours, theirs, 16)) << "size " << size;
  }
}

// Proves the bit interface: a partial last byte keeps only its given bits, an Update of more
// than 512 bits only counts, and a finished context ignores further updates.
TEST(Md4Test, BitInterfaceRules) {
  const uint8_t bytes[2] = {0xFF, 0xFF};
  Md4::Context partial;
  Md4::Begin(&partial);
  Md4::Update(&partial, bytes, 12);  // 1111 1111 1111
  Md4::Context reference;
  const uint8_t masked[2] = {0xFF, 0xF0};
  Md4::Begin(&reference);
  Md4::Update(&reference, masked, 12);
  EXPECT_EQ(0, std::memcmp(partial.state, reference.state, 16));

  Md4::Context counted;
  Md4::Begin(&counted);
  Md4::Update(&counted, bytes, 1024);
  EXPECT_EQ(counted.length[0], 0x00);
  EXPECT_EQ(counted.length[1], 0x04);
  EXPECT_EQ(counted.state[0], 0x67452301u);

  Md4::Context done;
  Md4::Begin(&done);
  Md4::Update(&done, bytes, 0);
  uint32_t before[4];
  std::memcpy(before, done.state, 16);
  Md4::Update(&done, bytes, 8);
  EXPECT_TRUE(done.done);
  EXPECT_EQ(0, std::memcmp(before, done.state, 16));
  EXPECT_EQ(Hex(before), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

}  // namespace
