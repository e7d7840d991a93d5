// Reading a version block (the VS_VERSIONINFO resource) and finding the download
// identification fields in it. Platform-free: the installer reads its own block
// with GetFileVersionInfoW and looks the fields up here, and `casino-ops stamp`
// finds the same fields in an install.exe file here before writing them, so
// what the stamper writes is by construction what the installer reads.
//
// Block format: a tree of nodes, little-endian, each node starting on a 4-byte
// boundary counted from the start of the block:
//
//   offset 0  uint16  wLength       bytes of the node, its children included
//   offset 2  uint16  wValueLength  size of the value: UTF-16 units for a text
//                                   (wType 1, terminating null included), bytes
//                                   for binary data (wType 0)
//   offset 4  uint16  wType         1 text, 0 binary
//   offset 6          szKey         UTF-16 key, null-terminated, padded to 4 bytes
//   then              Value         wValueLength units or bytes, padded to 4 bytes
//   then              Children      nodes, up to wLength
//
// The root is "VS_VERSION_INFO"; its children "StringFileInfo" (one string table
// per translation, keyed like "040904b0", whose children are the texts) and
// "VarFileInfo" (its "Translation" value: pairs of uint16 language, code page).
//
// Every read stays inside the bytes given; a malformed node ends the lookup with
// false. Nothing here allocates beyond the returned texts or keeps state.
#ifndef CASINO_LIBRARY_VERSION_BLOCK_H_
#define CASINO_LIBRARY_VERSION_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Where a value lies in the block.
struct VersionValue {
  size_t offset = 0;    // first byte of the value, from the block's start
  uint16_t length = 0;  // wValueLength as stored (units for a text, bytes otherwise)
  uint16_t type = 0;    // wType: 1 text, 0 binary
};

// Looks `path` up as VerQueryValueW does: keys separated by backslashes from the
// root ("\\StringFileInfo\\040904b0\\Download Name"), compared ignoring ASCII case,
// the first matching child taken at each level. False when the path names no node
// or a node on the way is malformed. The block's size is the smaller of `size`
// and the root's wLength.
bool FindVersionValue(const uint8_t* block, size_t size, const std::u16string& path,
                      VersionValue* out);

// The text of a text value: its units up to the first null or its length.
std::u16string VersionText(const uint8_t* block, size_t size, const VersionValue& value);

// Which characters a download field may hold.
enum class FieldCharacters {
  kText,   // any character but control characters (C0, DEL, C1) and U+FFFE/U+FFFF
  kEmail,  // printable ASCII without the blank (0x21-0x7E)
  kId,     // A-Z a-z 0-9 . _ -
};

// One download identification field of the version block.
struct DownloadField {
  const char* name;         // option and record name: "DownloadAffiliateID", "CustomName01"
  const char16_t* key;      // version-block key: u"Download Affiliate ID", u"Custom Name 01"
  uint16_t max_units;       // room reserved by the build, in UTF-16 units (res/version_room.h)
  FieldCharacters allowed;  // characters a stamp may write
};

// The fields in the order the installer reads them: Download Name, E-Mail, ID,
// Affiliate ID, then Custom Name 01, Custom Value 01, ... Custom Value 10.
constexpr int kDownloadFieldCount = 24;
extern const DownloadField kDownloadFields[kDownloadFieldCount];
constexpr int kFieldDownloadName = 0;
constexpr int kFieldDownloadEmail = 1;
constexpr int kFieldDownloadID = 2;
constexpr int kFieldDownloadAffiliateID = 3;
// Index of custom pair `number` (1..10).
constexpr int CustomNameField(int number) { return 2 + 2 * number; }
constexpr int CustomValueField(int number) { return 3 + 2 * number; }

// Whether a field of kind `allowed` can hold the code point `c`.
bool FieldAllows(FieldCharacters allowed, char32_t c);

// The fields of the first translation's string table, found by the installer's
// rule: the first entry of "\VarFileInfo\Translation" gives the language and code
// page, formatted as eight lower-case hexadecimal digits ("040904b0"), and each
// field is "\StringFileInfo\<key>\<field key>".
struct DownloadFieldLocations {
  std::u16string translation;  // "040904b0"
  bool found[kDownloadFieldCount] = {};
  VersionValue values[kDownloadFieldCount];
};

// False (and nothing found) when the block has no translation table.
bool LocateDownloadFields(const uint8_t* block, size_t size, DownloadFieldLocations* out);

// The installer's reading: texts[i] becomes the text of every field found with a
// non-zero length; the others are left as they are. False when the block has no
// translation table.
bool ReadDownloadFieldTexts(const uint8_t* block, size_t size,
                            std::u16string texts[kDownloadFieldCount]);

#endif  // CASINO_LIBRARY_VERSION_BLOCK_H_
