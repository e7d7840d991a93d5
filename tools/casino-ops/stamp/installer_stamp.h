// Stamping: writes download identification fields into the reserved room of a
// built install.exe's version block, in place, without rebuilding.
//
// The fields are found exactly as the installer finds them at start-up
// (LocateDownloadFields, library/version_block.h: the first translation's string
// table). Each field's room is the value the build reserved (res/version_room.h);
// a stamp writes the UTF-16 text and fills the rest of the room with nulls, so no
// other byte of the file moves. Afterwards the PE checksum is recomputed. A signed
// input loses its signature (the certificate table is cut off): the caller re-signs
// or tells the operator.
//
// Stamping the same input with the same settings gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace casino_ops {

// One requested field: its name as in kDownloadFields ("DownloadAffiliateID") or
// its version-block key ("Download Affiliate ID"), and the UTF-8 value.
struct FieldSetting {
  std::string name;
  std::string value;
};

// Parses "NAME=VALUE" (the value may be empty or contain '='). False with a
// message when there is no '=' or no name.
bool ParseFieldSetting(const std::string& text, FieldSetting* out, std::string* error);

// Parses a fields file: UTF-8, one NAME=VALUE per line; blank lines and lines
// starting with '#' are skipped; a CR before the line end is dropped.
bool ParseFieldFile(const std::string& text, std::vector<FieldSetting>* out, std::string* error);

// Checks every setting against its field (known name, given once, valid UTF-8,
// characters the field allows, length within its room) without touching a file.
// False with a message naming the first offending field.
bool CheckFieldSettings(const std::vector<FieldSetting>& settings, std::string* error);

struct StampResult {
  bool ok = false;
  std::string error;               // why nothing was written
  bool signature_removed = false;  // the input was signed; the output is not
};

// Stamps `input` (the bytes of an install.exe) into `output`. On failure `output`
// is left empty and the result says why: a setting CheckFieldSettings refuses, or
// an input that is not a program with a version block whose first translation
// holds every download field with its full reserved room.
StampResult StampInstaller(const std::vector<uint8_t>& input,
                           const std::vector<FieldSetting>& settings, std::vector<uint8_t>* output);

// Reads the download fields of an install.exe file the way the installer does.
// False with a message when the file has no version block.
bool ReadStampedFields(const std::vector<uint8_t>& file, std::vector<std::u16string>* texts,
                       std::string* error);

// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD).
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace casino_ops
