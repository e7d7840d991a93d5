/*
 * Turns the raw bytes of an INI file into a table that can be asked for values. Load reads the
 * bytes and passes them to Parse, which decodes them into one wide text and notes for each key
 * where its value lies in that text. Find copies such a piece out, and GetString and GetInt add
 * the default and the cutting or number rules. Names go through Folded both when stored and when
 * looked up, so a change to the folding must reach both sides.
 */
#include "cdn/ini_reader.h"

#include "cdn/file_bytes.h"

namespace {

// The file's text as UTF-16 units, whatever its encoding.
std::wstring DecodeIniText(const uint8_t* bytes, size_t size) {
  std::wstring text;
  // The size test comes first, so the two mark bytes are read only when they exist.
  if (size >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    const bool little_endian = bytes[0] == 0xFF;
    text.reserve((size - 2) / 2);
    // Starts behind the mark and takes whole pairs only; an odd last byte is dropped.
    for (size_t i = 2; i + 1 < size; i += 2) {
      const unsigned low = little_endian ? bytes[i] : bytes[i + 1];
      const unsigned high = little_endian ? bytes[i + 1] : bytes[i];
      // In little-endian text the bytes 41 00 give low 0x41 and high 0, the letter A; in
      // big-endian text 00 41 gives the same.
      text.push_back(static_cast<wchar_t>(low | (high << 8)));
    }
    return text;
  }
  const bool utf8 = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
  size_t start = utf8 ? 3 : 0;
  // The converters take terminated text, so each run between 0 bytes is converted
  // on its own and each 0 byte becomes a line end.
  while (start < size) {
    size_t end = start;
    while (end < size && bytes[end] != 0) ++end;
    // Two 0 bytes in a row, or one at the start, make an empty run with nothing to convert.
    if (end > start) {
      const std::string run(reinterpret_cast<const char*>(bytes + start), end - start);
      const Library::String wide =
          utf8 ? Library::FromUtf8(run.c_str()) : Library::FromAnsi(run.c_str());
      if (wide.Length() > 0) text.append(wide.Text(), static_cast<size_t>(wide.Length()));
    }
    if (end < size) text.push_back(L'\n');
    // After the last run this is size + 1, which ends the loop just as size would.
    start = end + 1;
  }
  return text;
}

bool IsBlank(wchar_t unit) {
  return unit == L' ' || unit == L'\t' || unit == L'\v' || unit == L'\f';
}

// CR and LF each end a line, so a CR LF pair yields an extra empty line, which Parse skips.
bool IsLineEnd(wchar_t unit) { return unit == L'\r' || unit == L'\n' || unit == 0; }

// Letters outside A to Z stay as they are, so an accented letter in a name must match in its exact
// case.
wchar_t FoldAscii(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') ? static_cast<wchar_t>(unit + (L'a' - L'A')) : unit;
}

std::wstring Folded(const wchar_t* begin, const wchar_t* end) {
  std::wstring name(begin, end);
  for (wchar_t& unit : name) unit = FoldAscii(unit);
  return name;
}

std::wstring Folded(const wchar_t* name) {
  const wchar_t* end = name;
  while (*end != 0) ++end;
  return Folded(name, end);
}

// [begin, end) with blanks removed at both ends.
void Trim(const wchar_t*& begin, const wchar_t*& end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
}

}  // namespace

bool IniDocument::Load(const Library::String& path) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, kMaxIniFileBytes, &bytes)) {
    // Empties the document, so values from an earlier Load can't be found after a failed one.
    Parse(nullptr, 0);
    return false;
  }
  Parse(bytes.data(), bytes.size());
  return true;
}

void IniDocument::Parse(const uint8_t* bytes, size_t size) {
  sections_.clear();
  // Stored values are offsets into text_, so the sections and the text must be replaced together.
  text_ = bytes != nullptr ? DecodeIniText(bytes, size) : std::wstring();
  const wchar_t* const text_begin = text_.data();
  const wchar_t* const text_end = text_begin + text_.size();
  const wchar_t* position = text_begin;
  Section* current = nullptr;  // null: before any section, or in a repeated one
  while (position < text_end) {
    const wchar_t* line_end = position;
    while (line_end < text_end && !IsLineEnd(*line_end)) ++line_end;
    const wchar_t* begin = position;
    const wchar_t* end = line_end;
    // Steps over the line end. For a last line without one this passes text_end, and the loop
    // stops.
    position = line_end + 1;
    Trim(begin, end);
    // Tested after trimming, so an indented ';' also starts a comment.
    if (begin == end || *begin == L';') continue;
    if (*begin == L'[') {
      const wchar_t* name_begin = begin + 1;
      const wchar_t* name_end = end;
      // Searches backwards for the last ']': "[a]b] x" gives the name "a]b". Without any ']' the
      // name runs to the end of the line.
      for (const wchar_t* p = end; p > name_begin; --p) {
        if (p[-1] == L']') {
          name_end = p - 1;
          break;
        }
      }
      Trim(name_begin, name_end);
      // emplace leaves an existing section alone; current then becomes null and the lines of the
      // repeated section are skipped. The pointer stays good while more sections are added,
      // because unordered_map doesn't move its elements when it grows.
      auto inserted = sections_.emplace(Folded(name_begin, name_end), Section());
      current = inserted.second ? &inserted.first->second : nullptr;
      continue;
    }
    if (current == nullptr) continue;
    const wchar_t* equals = begin;
    while (equals < end && *equals != L'=') ++equals;
    const wchar_t* key_begin = begin;
    const wchar_t* key_end = equals;
    Trim(key_begin, key_end);
    // Without '=' both value pointers equal end, which gives length 0. For "Key = a=b" the split
    // is at the first '=', so the key is "key" and the value "a=b".
    const wchar_t* value_begin = equals < end ? equals + 1 : end;
    const wchar_t* value_end = end;
    Trim(value_begin, value_end);
    // emplace ignores a key that is already there, which makes the first line win.
    current->emplace(Folded(key_begin, key_end),
                     Value{static_cast<size_t>(value_begin - text_begin),
                           static_cast<size_t>(value_end - value_begin)});
  }
}

bool IniDocument::Find(const wchar_t* section, const wchar_t* key, Library::String* value) const {
  if (section == nullptr || key == nullptr) return false;
  const auto found_section = sections_.find(Folded(section));
  if (found_section == sections_.end()) return false;
  const auto found_key = found_section->second.find(Folded(key));
  if (found_key == found_section->second.end()) return false;
  // A null value pointer turns the call into a plain test for presence.
  if (value != nullptr) {
    value->Assign(text_.data() + found_key->second.offset,
                  static_cast<uint32_t>(found_key->second.length));
  }
  return true;
}

Library::String IniDocument::GetString(const wchar_t* section, const wchar_t* key,
                                       const wchar_t* default_value, uint32_t buffer_units) const {
  Library::String result;
  // The default applies only when the key is absent; a key that is present but empty gives the
  // empty text.
  if (!Find(section, key, &result)) result.Assign(default_value);
  // Handled first, because 0 - 1 would wrap to 4294967295 and nothing would be cut.
  if (buffer_units == 0) {
    result.Clear();
  } else if (static_cast<uint32_t>(result.Length()) > buffer_units - 1) {
    // With buffer_units 4 the value "abcdef" gets its end at index 3 and becomes "abc".
    result.SetAt(buffer_units - 1, 0);
  }
  return result;
}

int32_t IniDocument::GetInt(const wchar_t* section, const wchar_t* key,
                            int32_t default_value) const {
  Library::String text;
  // Unlike GetString, an empty value also gives the default. A value without digits, such as
  // "abc", gives 0 instead.
  if (!Find(section, key, &text) || text.IsEmpty()) return default_value;
  return ParseIniInteger(text);
}

Library::String IniReadString(const Library::String& path, const wchar_t* section,
                              const wchar_t* key, const wchar_t* default_value,
                              uint32_t buffer_units) {
  IniDocument document;
  // The result can be ignored: a failed Load leaves an empty document, which yields the default.
  document.Load(path);
  return document.GetString(section, key, default_value, buffer_units);
}

int32_t IniReadInt(const Library::String& path, const wchar_t* section, const wchar_t* key,
                   int32_t default_value) {
  IniDocument document;
  document.Load(path);
  return document.GetInt(section, key, default_value);
}

int32_t ParseIniInteger(const Library::String& text) {
  const wchar_t* p = text.Text();
  if (p == nullptr) return 0;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == L'-' || *p == L'+') {
    negative = *p == L'-';
    ++p;
  }
  // Unsigned, so that overflow wraps in a defined way: "4294967295" comes out as -1.
  uint32_t number = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    number = number * 10u + static_cast<uint32_t>(*p - L'0');
  }
  if (negative) number = 0u - number;
  return static_cast<int32_t>(number);
}

// Accepts neither blanks nor a sign, so " 5" and "-5" both give 0.
uint32_t ParseUnsignedDecimal(const Library::String& text) {
  const wchar_t* p = text.Text();
  if (p == nullptr) return 0;
  uint64_t number = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    number = number * 10u + static_cast<uint64_t>(*p - L'0');
    // Checked after each digit, so the 64-bit number can't overflow itself; "4294967296" stops
    // here.
    if (number > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(number);
}
