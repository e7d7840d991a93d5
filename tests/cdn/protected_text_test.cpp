#include "cdn/protected_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cdn/encryption.h"

namespace {

// A key pair fixed here (not the build's settings), so that the expected texts
// hold on every build. They were computed with an independent Blowfish
// (Python's `cryptography`, CFB mode) from the four encoding steps.
const uint8_t kKey[] = {'V', 'q', '7', 'k', 'X'};
const uint8_t kIv[] = {'r', 'M', '2', 't', 'Z', '9', 'w', 'K'};

const BlowfishEncryption& FixedCipher() {
  static const BlowfishEncryption cipher(kKey, 5, kIv);
  return cipher;
}

Library::String Wide(const std::string& ascii) { return Library::String(ascii.c_str()); }

struct Vector {
  uint32_t value;
  const char* text;
};

const Vector kVectors[] = {
    {0, "3103"},
    {1, "3102"},
    {35, "3149"},
    {36, "310295ed"},
    {4294967295u, "310295a753e8b1da1d42c1497709"},
};

}  // namespace

// Tests that encoding and decoding agree with the independently computed texts
// (the same assertions run on the native and the Windows build).
TEST(ProtectedTextTest, FixedVectorsEncodeAndDecode) {
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.value);
    EXPECT_EQ(EncodeProtectedNumber(vector.value, FixedCipher()), vector.text);
    EXPECT_EQ(DecodeProtectedNumber(Wide(vector.text), FixedCipher()), vector.value);
  }
}

// Tests that texts made with the build's key pair decode back to their values.
TEST(ProtectedTextTest, BuildKeyRoundTrip) {
  for (uint32_t value : {0u, 1u, 35u, 36u, 4294967295u, 0x1234ABCDu}) {
    SCOPED_TRACE(value);
    const std::string text = EncodeProtectedNumber(value);
    EXPECT_EQ(DecodeProtectedNumber(Wide(text)), value);
  }
  EXPECT_EQ(EncodeProtectedNumber(4294967295u).size(), 28u);
}

// Tests how texts that are not whole protected values decode.
TEST(ProtectedTextTest, MalformedTexts) {
  const BlowfishEncryption& cipher = FixedCipher();
  // Empty text: empty result, number 0.
  EXPECT_TRUE(DecodeProtectedText(Library::String(), cipher).IsEmpty());
  EXPECT_EQ(DecodeProtectedNumber(Library::String(), cipher), 0u);
  // A trailing group of 1 to 3 characters is ignored: "3102" + "ff" decodes as "3102".
  EXPECT_EQ(DecodeProtectedText(Wide("3102ff"), cipher).Length(), 1);
  EXPECT_EQ(DecodeProtectedNumber(Wide("3102ff"), cipher), 1u);
  EXPECT_EQ(DecodeProtectedNumber(Wide("310"), cipher), 0u);
  // Characters that are not hex digits count as 0.
  EXPECT_TRUE(DecodeProtectedText(Wide("zz-!"), cipher) ==
              DecodeProtectedText(Wide("0000"), cipher));
  EXPECT_TRUE(DecodeProtectedText(Wide("31g2"), cipher) ==
              DecodeProtectedText(Wide("3102"), cipher));
  // Upper-case hex digits equal lower-case ones.
  EXPECT_EQ(DecodeProtectedNumber(Wide("310295ED"), cipher), 36u);
}

// Tests the base-36 parse of a deciphered text.
TEST(ProtectedTextTest, Base36Parse) {
  struct Case {
    const wchar_t* text;
    uint32_t expected;
  };
  const Case cases[] = {
      {L"", 0},
      {L"!", 0},
      {L"0", 0},
      {L"z", 35},
      {L"Z", 35},
      {L"1z", 71},
      {L" \t1z", 71},
      {L"+1z", 71},
      {L"-1", 4294967295u},
      {L"1z!9", 71},
      {L"1z7xmrj", 4294967295u},  // 4306424959: beyond 32 bits
      {L"1z141z3", 4294967295u},  // exactly 4294967295
      {L"zzzzzzzzzzzz", 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    size_t length = 0;
    while (c.text[length] != 0) ++length;
    EXPECT_EQ(ParseBase36(c.text, length), c.expected);
  }
}
