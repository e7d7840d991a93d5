/*
 * Converts between 32-bit numbers and their enciphered hex text. Decoding turns hex groups into
 * bytes, deciphers them as one run, cuts the result at the first 0 unit and parses it as base 36;
 * encoding takes the same path backwards. The overloads without a cipher build a
 * BlowfishEncryption for the call and forward to the others. Malformed text raises no error: it
 * still yields some text or number.
 */
#include "cdn/protected_text.h"

#include <algorithm>
#include <vector>

#include "library/ascii.h"

namespace {

// A unit that is no hex digit counts as 0, as the format's decoder always did.
int HexDigitValue(wchar_t unit) { return std::max(0, Library::HexDigitValue(unit)); }

// Returns -1 for a non-digit, which ParseBase36 needs in order to tell the end of the number from
// the digit 0.
int Base36DigitValue(wchar_t unit) {
  if (unit >= L'0' && unit <= L'9') return unit - L'0';
  if (unit >= L'a' && unit <= L'z') return unit - L'a' + 10;
  if (unit >= L'A' && unit <= L'Z') return unit - L'A' + 10;
  return -1;
}

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool IsWhiteSpace(wchar_t unit) { return unit == L' ' || (unit >= L'\t' && unit <= L'\r'); }

}  // namespace

Library::String DecodeProtectedText(const Library::String& text, const Encryption& cipher) {
  const wchar_t* units = text.Text();
  const int32_t length = text.Length();
  Library::String result;
  if (units == nullptr || length < 4) return result;
  const size_t groups = static_cast<size_t>(length) / 4;
  std::vector<uint8_t> bytes(groups * 2);
  for (size_t k = 0; k < groups; ++k) {
    const wchar_t* group = units + 4 * k;
    // The group "1a2b" gives unit 0x1A2B, stored as the bytes 2B 1A.
    const unsigned unit =
        static_cast<unsigned>(HexDigitValue(group[0]) << 12 | HexDigitValue(group[1]) << 8 |
                              HexDigitValue(group[2]) << 4 | HexDigitValue(group[3]));
    bytes[2 * k] = static_cast<uint8_t>(unit & 0xFF);
    bytes[2 * k + 1] = static_cast<uint8_t>(unit >> 8);
  }
  // The buffer is deciphered in one call because in CFB mode each block depends on the ciphertext
  // before it; separate calls per group would give different text.
  cipher.DecryptInPlace(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::vector<wchar_t> plain(groups);
  for (size_t k = 0; k < groups; ++k) {
    plain[k] = static_cast<wchar_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  }
  // The text ends at a deciphered 0 unit, as the terminated text it stands for.
  size_t length_before_zero = 0;
  while (length_before_zero < groups && plain[length_before_zero] != 0) ++length_before_zero;
  result.Assign(plain.data(), static_cast<uint32_t>(length_before_zero));
  return result;
}

Library::String DecodeProtectedText(const Library::String& text) {
  const BlowfishEncryption cipher;
  return DecodeProtectedText(text, cipher);
}

uint32_t ParseBase36(const wchar_t* text, size_t length) {
  size_t i = 0;
  while (i < length && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  uint64_t number = 0;
  bool overflow = false;
  for (; i < length; ++i) {
    const int digit = Base36DigitValue(text[i]);
    if (digit < 0) break;
    number = number * 36u + static_cast<uint64_t>(digit);
    if (number > 0xFFFFFFFFu) {
      overflow = true;
      // Clamping keeps the next multiplication far inside 64 bits however many digits follow, and
      // the flag remembers the overflow even though number goes on changing.
      number = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  uint32_t value = static_cast<uint32_t>(number);
  // Unsigned subtraction wraps, so "-1" gives 4294967295. An overflowing number has already
  // returned above, whatever its sign.
  return negative ? 0u - value : value;
}

uint32_t DecodeProtectedNumber(const Library::String& text, const Encryption& cipher) {
  Library::String plain = DecodeProtectedText(text, cipher);
  // White space as the C runtime's wide test knows it, not just ASCII blanks.
  plain.TrimLeft();
  return ParseBase36(plain.Text(), static_cast<size_t>(plain.Length()));
}

uint32_t DecodeProtectedNumber(const Library::String& text) {
  const BlowfishEncryption cipher;
  return DecodeProtectedNumber(text, cipher);
}

std::string EncodeProtectedNumber(uint32_t value, const Encryption& cipher) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // 36^6 is below 2^32 and 36^7 above it, so there are at most 7 digits, which also fits the 14
  // bytes used below.
  char base36[8];
  int count = 0;
  // Digits come out lowest first: 71 is stored as 'z', '1' and reversed below to "1z". Testing at
  // the end of the loop gives zero its single digit.
  do {
    base36[count++] = kDigits[value % 36];
    value /= 36;
  } while (value != 0);
  uint8_t bytes[14];
  for (int i = 0; i < count; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(base36[count - 1 - i]);
    bytes[2 * i + 1] = 0;
  }
  cipher.EncryptInPlace(bytes, 2 * count);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Reads the pair low byte first, matching the decoder, then writes the highest hex digit
    // first.
    const unsigned unit = static_cast<unsigned>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kHex[(unit >> shift) & 0xF]);
  }
  return text;
}

std::string EncodeProtectedNumber(uint32_t value) {
  const BlowfishEncryption cipher;
  return EncodeProtectedNumber(value, cipher);
}
