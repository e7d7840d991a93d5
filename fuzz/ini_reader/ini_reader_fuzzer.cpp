// Fuzzes the INI reader with the raw bytes of a file (any encoding): parsing
// must stay within the bytes, every lookup must terminate, and a found value
// must be a trimmed, single-line text.
#include <cstddef>
#include <cstdint>

#include "cdn/ini_reader.h"

namespace {

bool IsBlankOrLineEnd(wchar_t unit) {
  return unit == L' ' || unit == L'\t' || unit == L'\v' || unit == L'\f' || unit == L'\r' ||
         unit == L'\n';
}

void CheckValue(const Library::String& value) {
  const int32_t length = value.Length();
  const wchar_t* text = value.Text();
  if (length < 0 || text == nullptr) __builtin_trap();
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') __builtin_trap();
  }
  if (length > 0 && (IsBlankOrLineEnd(text[0]) || IsBlankOrLineEnd(text[length - 1]))) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IniDocument document;
  document.Parse(data, size);
  static const wchar_t* const kSections[] = {L"manifest", L"package1",      L"Manifest",
                                             L"file1",    L"DownloadTrace", L"s"};
  static const wchar_t* const kKeys[] = {
      L"package_count", L"package_name", L"file_count", L"local_file", L"crc", L"LogLevel", L"k"};
  for (const wchar_t* section : kSections) {
    for (const wchar_t* key : kKeys) {
      Library::String value;
      if (document.Find(section, key, &value)) CheckValue(value);
      const Library::String cut = document.GetString(section, key, L"default", 5);
      if (cut.Length() > 4) __builtin_trap();
      document.GetInt(section, key, 0);
      ParseUnsignedDecimal(value);
    }
  }
  return 0;
}
