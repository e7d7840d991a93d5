#include "cdn/encryption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The published Blowfish CFB-64 test vector (Eric Young's set).
const char kVectorKey[] = "0123456789ABCDEFF0E1D2C3B4A59687";
const char kVectorIv[] = "FEDCBA9876543210";
const char kVectorPlain[] = "7654321 Now is the time for ";  // 29 bytes with its terminator
const char kVectorCipher[] = "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3";

BlowfishEncryption VectorCipher() {
  const std::vector<uint8_t> key = FromHex(kVectorKey);
  const std::vector<uint8_t> iv = FromHex(kVectorIv);
  return BlowfishEncryption(key.data(), static_cast<int>(key.size()), iv.data());
}

}  // namespace

// Tests that Encrypt and Decrypt reproduce the published CFB-64 vector, with
// separate buffers and in place.
TEST(BlowfishEncryptionTest, MatchesPublishedCfb64Vector) {
  const std::vector<uint8_t> key = FromHex(kVectorKey);
  const std::vector<uint8_t> iv = FromHex(kVectorIv);
  const BlowfishEncryption cipher(key.data(), static_cast<int>(key.size()), iv.data());
  const std::vector<uint8_t> expected = FromHex(kVectorCipher);
  const int32_t length = static_cast<int32_t>(sizeof(kVectorPlain));
  ASSERT_EQ(expected.size(), sizeof(kVectorPlain));

  std::vector<uint8_t> out(sizeof(kVectorPlain));
  EXPECT_EQ(cipher.Encrypt(reinterpret_cast<const uint8_t*>(kVectorPlain), out.data(), length),
            length);
  EXPECT_EQ(out, expected);

  std::vector<uint8_t> back(out.size());
  EXPECT_EQ(cipher.Decrypt(out.data(), back.data(), length), length);
  EXPECT_EQ(0, std::memcmp(back.data(), kVectorPlain, sizeof(kVectorPlain)));

  std::vector<uint8_t> buffer(kVectorPlain, kVectorPlain + sizeof(kVectorPlain));
  EXPECT_EQ(cipher.EncryptInPlace(buffer.data(), length), length);
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(cipher.DecryptInPlace(buffer.data(), length), length);
  EXPECT_EQ(0, std::memcmp(buffer.data(), kVectorPlain, sizeof(kVectorPlain)));
}

// Tests that every call starts from the IV at position 0: the same input gives
// the same output on repeated calls, and a short call equals the start of a
// long one.
TEST(BlowfishEncryptionTest, EachCallStartsAfresh) {
  const BlowfishEncryption cipher = VectorCipher();
  const uint8_t plain[3] = {'a', 0, 'b'};
  uint8_t first[3], second[3];
  cipher.Encrypt(plain, first, 3);
  cipher.Encrypt(plain, second, 3);
  EXPECT_EQ(0, std::memcmp(first, second, 3));

  uint8_t one[1];
  cipher.Encrypt(plain, one, 1);
  EXPECT_EQ(one[0], first[0]);
}

// Tests that a length below 1 does nothing and returns 0.
TEST(BlowfishEncryptionTest, NonPositiveLengthDoesNothing) {
  const BlowfishEncryption cipher;
  uint8_t buffer[4] = {1, 2, 3, 4};
  const uint8_t original[4] = {1, 2, 3, 4};
  EXPECT_EQ(cipher.Encrypt(original, buffer, 0), 0);
  EXPECT_EQ(cipher.Decrypt(original, buffer, -5), 0);
  EXPECT_EQ(cipher.EncryptInPlace(buffer, 0), 0);
  EXPECT_EQ(cipher.DecryptInPlace(buffer, -1), 0);
  EXPECT_EQ(0, std::memcmp(buffer, original, 4));
}
