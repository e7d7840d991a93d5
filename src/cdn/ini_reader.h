// Reading values from the CDN's INI files (package list, package manifests) and
// from DownloadTrace.ini.
//
// Rules, the same on both builds:
//   - Section and key names match without regard to ASCII letter case.
//   - A line "[name]" opens a section (the name runs to the last ']' and is
//     trimmed); "key = value" gives a key; a line starting with ';' is a comment;
//     a line without '=' is a key with an empty value; lines before the first
//     section belong to no section. Lines end at CR, LF, CR LF or a 0 unit.
//   - Of several sections with one name the first counts; in it, the first line
//     of a key counts.
//   - A value is the text after the first '=' with blanks (space, tab, vertical
//     tab, form feed) removed at both ends.
//   - A missing key, section or file yields the caller's default. A value (or
//     default) longer than the caller's buffer is cut to the buffer size less one
//     unit, as the platform's profile reader does.
//   - File encodings: UTF-16 little-endian after the mark FF FE, UTF-16
//     big-endian after FE FF (the two the platform's profile calls read), UTF-8
//     after EF BB BF, and otherwise 8-bit text in the ANSI code page.
//   - Nothing is cached between calls: IniReadString and IniReadInt open and read
//     the file again each time, so a file replaced a moment ago takes effect at
//     once. A reader that needs many values of one file at one moment loads an
//     IniDocument once and asks it (one consistent snapshot, one read).
//   - Files beyond kMaxIniFileBytes are read up to that size only.
// All functions are free of shared state and may run on any thread; an
// IniDocument belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/string.h"

constexpr uint32_t kMaxIniFileBytes = 16u * 1024 * 1024;

// The sections and keys of one INI file, decoded and indexed once.
class IniDocument {
 public:
  IniDocument() = default;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  // Reads the file at path (see the rules above). False, with an empty
  // document, when the file does not exist or cannot be read.
  bool Load(const Library::String& path);
  // Replaces the document by the `size` raw bytes at `bytes`; reads nothing
  // beyond them.
  void Parse(const uint8_t* bytes, size_t size);

  // True and the value (uncut) when the key is present; false, value untouched,
  // otherwise.
  bool Find(const wchar_t* section, const wchar_t* key, Library::String* value) const;
  // The value cut to buffer_units - 1 units, or default_value (cut the same way)
  // when missing. buffer_units 0 gives the empty text.
  Library::String GetString(const wchar_t* section, const wchar_t* key,
                            const wchar_t* default_value, uint32_t buffer_units) const;
  // The value read by ParseIniInteger; default_value when missing or empty.
  int32_t GetInt(const wchar_t* section, const wchar_t* key, int32_t default_value) const;

  // Number of distinct section names.
  size_t SectionCount() const { return sections_.size(); }

 private:
  struct Value {
    size_t offset;
    size_t length;
  };
  using Section = std::unordered_map<std::wstring, Value>;

  std::wstring text_;
  std::unordered_map<std::wstring, Section> sections_;
};

// One value of the file at path: IniDocument::Load then GetString.
Library::String IniReadString(const Library::String& path, const wchar_t* section,
                              const wchar_t* key, const wchar_t* default_value,
                              uint32_t buffer_units);

// One integer of the file at path: IniDocument::Load then GetInt.
int32_t IniReadInt(const Library::String& path, const wchar_t* section, const wchar_t* key,
                   int32_t default_value);

// Optional blanks, an optional sign, then decimal digits; digits beyond 32 bits
// wrap as in the platform's integer reader; no digits give 0.
int32_t ParseIniInteger(const Library::String& text);

// The leading decimal digits of text as an unsigned 32-bit number: parsing stops
// at the first other unit, no digits give 0, a value beyond 32 bits gives
// 4294967295.
uint32_t ParseUnsignedDecimal(const Library::String& text);
