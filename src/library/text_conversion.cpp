// UTF-8 conversion (our own codec, so both builds agree on every byte) and the whole-text
// conversion helpers. The ANSI code page itself is in code_page_win.cpp/code_page_native.cpp.
#include <cstring>
#include <string>

#include "library/string.h"

namespace Library {

// Walks the text a code point at a time, builds each one's bytes in a small local array and copies
// them only when the whole sequence fits. A null text yields just the terminator; a null or
// zero-sized out is left untouched and gives 0.
uint32_t WideToUtf8(char* out, const wchar_t* text, uint32_t out_bytes) {
  if (!out || out_bytes == 0) return 0;
  uint32_t n = 0;
  if (text) {
    for (const wchar_t* p = text; *p; ++p) {
      uint32_t cp = static_cast<uint32_t>(*p);
      // Reading p[1] stays within the text because *p is not 0, so at worst p[1] is the
      // terminator, which is no low surrogate. Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600, and the extra ++p skips the second unit.
      if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
        ++p;
      } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = 0xFFFD;
      }
      char bytes[4];
      uint32_t k;
      if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        k = 1;
      } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        k = 2;
      } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        k = 3;
      } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
        k = 4;
      }
      // The + 1 keeps a byte for the terminator. With out_bytes 4 and two 2-byte characters, the
      // second needs 2 + 2 + 1 = 5, so the loop ends with n = 2.
      if (n + k + 1 > out_bytes) break;
      std::memcpy(out + n, bytes, k);
      n += k;
    }
  }
  out[n] = 0;
  return n;
}

namespace {

// Decodes one UTF-8 sequence at p; returns the code point (0xFFFD for an invalid sequence)
// and sets *used to the bytes consumed (at least 1).
uint32_t DecodeUtf8(const unsigned char* p, size_t* used) {
  unsigned char b = p[0];
  *used = 1;
  if (b < 0x80) return b;
  uint32_t cp;
  size_t k;
  uint32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms, so they join stray continuation bytes in the
  // final branch, which consumes one byte.
  if (b >= 0xC2 && b <= 0xDF) {
    cp = b & 0x1F;
    k = 2;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    cp = b & 0x0F;
    k = 3;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    cp = b & 0x07;
    k = 4;
    min = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (size_t i = 1; i < k; ++i) {
    // A terminating 0 fails this test too, so a truncated sequence never reads past the text. The
    // offending byte is left for the next call: E2 82 41 becomes one U+FFFD, then 'A'.
    if ((p[i] & 0xC0) != 0x80) {
      *used = i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *used = k;
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. All of its bytes count as
  // used, so it yields a single U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

}  // namespace

uint32_t Utf8ToWide(wchar_t* out, const char* text, uint32_t out_units) {
  if (!out || out_units == 0) return 0;
  uint32_t n = 0;
  if (text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
      size_t used;
      uint32_t cp = DecodeUtf8(p, &used);
      if (cp >= 0x10000) {
        // A pair needs two units plus the terminator and is written whole or not at all.
        if (n + 3 > out_units) break;
        cp -= 0x10000;
        out[n++] = static_cast<wchar_t>(0xD800 + (cp >> 10));
        out[n++] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      } else {
        if (n + 2 > out_units) break;
        out[n++] = static_cast<wchar_t>(cp);
      }
      p += used;
    }
  }
  out[n] = 0;
  return n;
}

std::string ToUtf8(const wchar_t* text) {
  std::string result;
  if (!text) return result;
  size_t units = 0;
  while (text[units]) ++units;
  // A unit up to 0xFFFF takes at most 3 bytes and a surrogate pair 4 for two units, so nothing is
  // cut; the second resize drops the terminator and the slack.
  result.resize(units * 3 + 1);
  uint32_t n = WideToUtf8(&result[0], text, static_cast<uint32_t>(result.size()));
  result.resize(n);
  return result;
}

std::string ToAnsi(const wchar_t* text) {
  std::string result;
  if (!text) return result;
  size_t units = 0;
  while (text[units]) ++units;
  // Double-byte code pages need up to two bytes per unit.
  result.resize(units * 2 + 1);
  uint32_t n = WideToAnsi(&result[0], text, static_cast<uint32_t>(result.size()));
  result.resize(n);
  return result;
}

String FromUtf8(const char* text) {
  String result;
  if (!text) return result;
  size_t bytes = std::strlen(text);
  if (bytes > String::kMaxLength) return result;
  // UTF-8 never decodes to more units than it has bytes, so bytes + 1 is enough room. UnlockBuffer
  // must follow the conversion, since it takes the length from the first 0.
  wchar_t* buffer = result.LockBuffer(static_cast<uint32_t>(bytes) + 1);
  if (!buffer) return result;
  Utf8ToWide(buffer, text, static_cast<uint32_t>(bytes) + 1);
  result.UnlockBuffer();
  return result;
}

String FromAnsi(const char* text) { return String(text); }

}  // namespace Library
