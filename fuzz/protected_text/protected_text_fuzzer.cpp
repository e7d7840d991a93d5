// Fuzzes the protected-text decoder with arbitrary texts (two input bytes per
// unit), and checks that every value encodes to a text that decodes back to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdn/protected_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<wchar_t> units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  units.push_back(0);
  const Library::String text(units.data());
  const Library::String plain = DecodeProtectedText(text);
  if (plain.Length() > text.Length() / 4) __builtin_trap();
  DecodeProtectedNumber(text);

  if (size >= 4) {
    const uint32_t value = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                           static_cast<uint32_t>(data[3]) << 24;
    const std::string encoded = EncodeProtectedNumber(value);
    if (encoded.size() % 4 != 0 || encoded.size() > 28) __builtin_trap();
    if (DecodeProtectedNumber(Library::String(encoded.c_str())) != value) __builtin_trap();
  }
  return 0;
}
