// Small ASCII helpers for protocol and file-format text: hex digits and letter
// case. Only the 26 ASCII letters change case; every other byte is left alone,
// as the formats that use these helpers define.
#pragma once

#include <string>

namespace Library {

// The value of a hex digit (0-9, a-f, A-F), or -1 for anything else.
inline int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<int>(c - L'0');
  if (c >= L'a' && c <= L'f') return static_cast<int>(c - L'a') + 10;
  if (c >= L'A' && c <= L'F') return static_cast<int>(c - L'A') + 10;
  return -1;
}
inline int HexDigitValue(char c) {
  return HexDigitValue(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

// `text` with A-Z made a-z.
inline std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace Library
