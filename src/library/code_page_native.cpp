// The ANSI code page of the native build: Windows-1252, so that both builds turn the same
// bytes into the same text.
#include <cstdint>

#include "library/string.h"

namespace Library {
namespace {

// Units of the bytes 0x80-0x9F. The five bytes 1252 leaves undefined map to the C1 control
// of the same value, as Windows maps them.
const uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char UnitToByte(uint32_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == unit) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

uint32_t AnsiToWide(wchar_t* out, const char* text, uint32_t out_units) {
  if (!out || out_units == 0) return 0;
  uint32_t n = 0;
  if (text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
      if (n + 1 >= out_units) break;
      unsigned char b = *p;
      out[n++] = static_cast<wchar_t>((b >= 0x80 && b <= 0x9F) ? kHighControls[b - 0x80] : b);
    }
  }
  out[n] = 0;
  return n;
}

uint32_t WideToAnsi(char* out, const wchar_t* text, uint32_t out_bytes) {
  if (!out || out_bytes == 0) return 0;
  uint32_t n = 0;
  if (text) {
    for (const wchar_t* p = text; *p; ++p) {
      if (n + 1 >= out_bytes) break;
      uint32_t unit = static_cast<uint32_t>(*p);
      // A surrogate pair is one character that 1252 can't show: one default character.
      if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) ++p;
      out[n++] = UnitToByte(unit);
    }
  }
  out[n] = 0;
  return n;
}

}  // namespace Library
