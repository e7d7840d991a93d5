/*
 * Writes operator settings into text fields reserved in the version block of a Windows installer,
 * and reads them back. Settings arrive as NAME=VALUE text, are checked against the field table,
 * converted from UTF-8 to UTF-16 and written over the reserved room without moving any other byte.
 * StampInstaller then removes a signature, if there is one, and renews the PE checksum, in that
 * order. The position in kDownloadFields identifies a field throughout.
 */
#include "installer_stamp.h"

#include <cstdio>
#include <set>

#include "library/version_block.h"
#include "pe_image.h"

namespace casino_ops {
namespace {

// Decodes strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool DecodeUtf8(const std::string& text, std::u32string* out) {
  // On failure `out` keeps the characters decoded before the bad one, so callers must look at the
  // result first.
  out->clear();
  for (size_t i = 0; i < text.size();) {
    // The lead byte gives the sequence length. C0 and C1 could only start overlong forms, and F5
    // and above would exceed U+10FFFF, so they are rejected here.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      c = lead & 0x07;
    } else {
      return false;
    }
    // The bytes left include the lead, so there must be more than `extra`: E2 82 at the end leaves
    // 2 with extra 2 and fails.
    if (text.size() - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
      // sign.
      c = (c << 6) | (next & 0x3F);
    }
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Catches what the lead byte cannot show: E0 80 80 is an overlong 0, ED A0 80 is the surrogate
    // D800, and F4 90 80 80 is 0x110000.
    if (c < smallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out->push_back(c);
    i += 1 + extra;
  }
  return true;
}

// Expects code points that DecodeUtf8 accepted; a surrogate or a value above U+10FFFF would come
// out malformed.
std::u16string ToUtf16(const std::u32string& text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      // The 20 bits above 0x10000 are split in two halves of ten: U+1F600 leaves 0xF600, which
      // gives D83D and DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Keeps only the low byte of each unit, so it suits ASCII keys only. The key must end with a zero
// unit.
std::string KeyToAscii(const char16_t* key) {
  std::string out;
  for (; *key; ++key) out.push_back(static_cast<char>(*key));
  return out;
}

// A field answers to its setting name or to its version-block key. Both give the same index, so
// using one spelling of each still counts as a duplicate. Returns -1 when neither matches.
int FieldIndex(const std::string& name) {
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    if (name == kDownloadFields[i].name || name == KeyToAscii(kDownloadFields[i].key)) return i;
  }
  return -1;
}

// Wording for error messages only; it has to be kept in step with FieldAllows, which makes the
// decision.
const char* AllowedText(FieldCharacters allowed) {
  switch (allowed) {
    case FieldCharacters::kText:
      return "any character but control characters";
    case FieldCharacters::kEmail:
      return "printable ASCII without blanks";
    case FieldCharacters::kId:
      return "A-Z a-z 0-9 . _ -";
  }
  return "";
}

std::string CodePoint(char32_t c) {
  // Sixteen bytes are enough for the longest text, "U+10FFFF"; short values are padded to four
  // digits, as in "U+000A".
  char text[16];
  std::snprintf(text, sizeof(text), "U+%04X", static_cast<unsigned>(c));
  return text;
}

std::string KnownNames() {
  std::string names;
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    if (i) names += ", ";
    names += kDownloadFields[i].name;
  }
  return names;
}

// The setting's field index and UTF-16 text, or false with a message.
bool CheckSetting(const FieldSetting& setting, int* index, std::u16string* text,
                  std::string* error) {
  *index = FieldIndex(setting.name);
  if (*index < 0) {
    *error = "unknown field '" + setting.name + "' (known: " + KnownNames() + ")";
    return false;
  }
  const DownloadField& field = kDownloadFields[*index];
  std::u32string points;
  if (!DecodeUtf8(setting.value, &points)) {
    *error = std::string(field.name) + ": the value is not valid UTF-8";
    return false;
  }
  for (size_t i = 0; i < points.size(); ++i) {
    if (!FieldAllows(field.allowed, points[i])) {
      *error = std::string(field.name) + ": character " + CodePoint(points[i]) + " at position " +
               std::to_string(i + 1) + " is not allowed (allowed: " + AllowedText(field.allowed) +
               ")";
      return false;
    }
  }
  *text = ToUtf16(points);
  // Room is measured in UTF-16 units, so a character above U+FFFF uses two of them.
  if (text->size() > field.max_units) {
    *error = std::string(field.name) + ": " + std::to_string(text->size()) +
             " UTF-16 units, room for " + std::to_string(field.max_units);
    return false;
  }
  return true;
}

}  // namespace

bool ParseFieldSetting(const std::string& text, FieldSetting* out, std::string* error) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = "'" + text + "' is not NAME=VALUE";
    return false;
  }
  // Splits at the first '=', so "a=b=c" gives the name "a" and the value "b=c". An empty value is
  // accepted and blanks are kept.
  out->name = text.substr(0, equals);
  out->value = text.substr(equals + 1);
  return true;
}

// Appends to `out` without clearing it; after an error the settings of the earlier lines remain
// there.
bool ParseFieldFile(const std::string& text, std::vector<FieldSetting>* out, std::string* error) {
  size_t start = 0;
  int line_number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // For a last line without a newline this goes one past the end of the text, which ends the
    // loop.
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skipped lines have been counted already, so error messages give the line number an editor
    // shows. Only a '#' in the first column starts a comment.
    if (line.empty() || line[0] == '#') continue;
    FieldSetting setting;
    if (!ParseFieldSetting(line, &setting, error)) {
      *error = "line " + std::to_string(line_number) + ": " + *error;
      return false;
    }
    out->push_back(setting);
  }
  return true;
}

bool CheckFieldSettings(const std::vector<FieldSetting>& settings, std::string* error) {
  std::set<int> seen;
  for (const FieldSetting& setting : settings) {
    int index = -1;
    std::u16string text;
    if (!CheckSetting(setting, &index, &text, error)) return false;
    // Compares indexes rather than names, so a field given once by name and once by key is also
    // caught.
    if (!seen.insert(index).second) {
      *error = std::string(kDownloadFields[index].name) + ": given twice";
      return false;
    }
  }
  return true;
}

// All checks come before the copy is changed, and `output` stays empty on failure. `output` must
// not be the same vector as `input`, because it is cleared before the input is read.
StampResult StampInstaller(const std::vector<uint8_t>& input,
                           const std::vector<FieldSetting>& settings,
                           std::vector<uint8_t>* output) {
  StampResult result;
  output->clear();
  if (!CheckFieldSettings(settings, &result.error)) return result;

  PeImage image;
  if (!ParsePeImage(input, &image, &result.error)) return result;
  if (!image.has_version) {
    result.error = "no version block: not an install.exe with reserved download fields";
    return result;
  }
  const uint8_t* block = input.data() + image.version_offset;
  DownloadFieldLocations where;
  if (!LocateDownloadFields(block, image.version_size, &where)) {
    result.error = "the version block has no translation table";
    return result;
  }
  // Checks all fields, not just those being set, so a file that lacks room for one of them is
  // refused whatever the settings are.
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    const DownloadField& field = kDownloadFields[i];
    // Type 1 marks text in a version block. The extra unit is for the closing zero: a field of 10
    // units needs a length of at least 11.
    if (!where.found[i] || where.values[i].type != 1 ||
        where.values[i].length < field.max_units + 1u) {
      result.error = "no reserved room for " + std::string(field.name) + " in translation " +
                     std::string(where.translation.begin(), where.translation.end()) +
                     ": not an install.exe built with reserved download fields";
      return result;
    }
  }

  std::vector<uint8_t> stamped = input;
  for (const FieldSetting& setting : settings) {
    int index = -1;
    std::u16string text;
    // The result can be ignored because CheckFieldSettings has already accepted the same settings;
    // the call is repeated for the index and the text.
    CheckSetting(setting, &index, &text, &result.error);
    const VersionValue& value = where.values[index];
    uint8_t* at = stamped.data() + image.version_offset + value.offset;
    // Covers the whole reserved length, so no end of a longer earlier value survives: "abc" in a
    // length of 11 is followed by 8 zeros.
    for (size_t unit = 0; unit < value.length; ++unit) {
      const char16_t c = unit < text.size() ? text[unit] : 0;
      // Units are stored low byte first: 0x20AC becomes AC 20.
      at[2 * unit] = static_cast<uint8_t>(c & 0xFF);
      at[2 * unit + 1] = static_cast<uint8_t>(c >> 8);
    }
  }
  if (image.certificate_size != 0) {
    // A signature no longer matches once bytes have changed. It goes after the fields are written,
    // while the parsed offsets still describe the copy.
    if (!RemoveSignature(&stamped, image, &result.error)) return result;
    result.signature_removed = true;
  }
  // Comes last because a PE checksum covers the whole file; a later change would make it stale.
  const uint32_t checksum = PeChecksum(stamped, image.checksum_offset);
  for (int i = 0; i < 4; ++i) {
    stamped[image.checksum_offset + i] = static_cast<uint8_t>(checksum >> (8 * i));
  }
  *output = std::move(stamped);
  result.ok = true;
  result.error.clear();
  return result;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a high and a low half and steps over the second: D83D DE00 gives U+1F600. A half
    // without its partner becomes U+FFFD, so the result is valid UTF-8 for any input.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool ReadStampedFields(const std::vector<uint8_t>& file, std::vector<std::u16string>* texts,
                       std::string* error) {
  PeImage image;
  if (!ParsePeImage(file, &image, error)) return false;
  if (!image.has_version) {
    *error = "no version block";
    return false;
  }
  // Sized beforehand because the reader is given a bare pointer to the first element; texts[i]
  // belongs to kDownloadFields[i].
  texts->assign(kDownloadFieldCount, std::u16string());
  ReadDownloadFieldTexts(file.data() + image.version_offset, image.version_size, texts->data());
  return true;
}

}  // namespace casino_ops
