/*
 * Looks up values in a version block by walking its node tree, and reads the download fields
 * through that lookup. ReadDownloadFieldTexts calls LocateDownloadFields, which takes the
 * translation from the block, builds a path for each table entry and passes it to
 * FindVersionValue; that descends one key at a time with FindChild and ParseNode. Results are
 * offsets from the block's start, so VersionText must be given the same block they were found in.
 * ParseNode does the bounds checking for the tree: a child is parsed against its parent's end, so
 * nested nodes can't reach outside it.
 */
#include "library/version_block.h"

#include <algorithm>

// clang-format off
//  name                   key                       room  characters
const DownloadField kDownloadFields[kDownloadFieldCount] = {
    {"DownloadName",        u"Download Name",         64, FieldCharacters::kText},
    {"DownloadEmail",       u"Download E-Mail",       96, FieldCharacters::kEmail},
    {"DownloadID",          u"Download ID",           32, FieldCharacters::kId},
    {"DownloadAffiliateID", u"Download Affiliate ID", 32, FieldCharacters::kId},
    {"CustomName01",  u"Custom Name 01",  32, FieldCharacters::kText},
    {"CustomValue01", u"Custom Value 01", 64, FieldCharacters::kText},
    {"CustomName02",  u"Custom Name 02",  32, FieldCharacters::kText},
    {"CustomValue02", u"Custom Value 02", 64, FieldCharacters::kText},
    {"CustomName03",  u"Custom Name 03",  32, FieldCharacters::kText},
    {"CustomValue03", u"Custom Value 03", 64, FieldCharacters::kText},
    {"CustomName04",  u"Custom Name 04",  32, FieldCharacters::kText},
    {"CustomValue04", u"Custom Value 04", 64, FieldCharacters::kText},
    {"CustomName05",  u"Custom Name 05",  32, FieldCharacters::kText},
    {"CustomValue05", u"Custom Value 05", 64, FieldCharacters::kText},
    {"CustomName06",  u"Custom Name 06",  32, FieldCharacters::kText},
    {"CustomValue06", u"Custom Value 06", 64, FieldCharacters::kText},
    {"CustomName07",  u"Custom Name 07",  32, FieldCharacters::kText},
    {"CustomValue07", u"Custom Value 07", 64, FieldCharacters::kText},
    {"CustomName08",  u"Custom Name 08",  32, FieldCharacters::kText},
    {"CustomValue08", u"Custom Value 08", 64, FieldCharacters::kText},
    {"CustomName09",  u"Custom Name 09",  32, FieldCharacters::kText},
    {"CustomValue09", u"Custom Value 09", 64, FieldCharacters::kText},
    {"CustomName10",  u"Custom Name 10",  32, FieldCharacters::kText},
    {"CustomValue10", u"Custom Value 10", 64, FieldCharacters::kText},
};
// clang-format on

namespace {

constexpr size_t kHeaderBytes = 6;  // wLength, wValueLength, wType
constexpr uint16_t kTypeText = 1;

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays 32.
size_t AlignUp4(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

// Built from single bytes, low byte first, so neither the address's alignment nor the host's byte
// order matters.
uint16_t Read16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// One node's parts, as offsets from the block's start.
struct Node {
  size_t end = 0;        // one past the node's last byte
  size_t key = 0;        // first unit of the key
  size_t key_units = 0;  // without the terminating null
  VersionValue value;
  size_t children = 0;  // first child (== end when there is none)
};

// Parses the node at `start`, which must lie within [start, limit).
bool ParseNode(const uint8_t* block, size_t start, size_t limit, Node* node) {
  // The order matters: start > limit is ruled out first, because the unsigned subtraction would
  // otherwise wrap to a huge size.
  if (start > limit || limit - start < kHeaderBytes) return false;
  const size_t length = Read16(block + start);
  // The minimum of kHeaderBytes keeps the key offset within the node and also ensures that
  // FindChild moves forward past each child.
  if (length < kHeaderBytes || length > limit - start) return false;
  node->end = start + length;
  node->value.length = Read16(block + start + 2);
  node->value.type = Read16(block + start + 4);
  node->key = start + kHeaderBytes;
  size_t at = node->key;
  while (true) {
    // at begins no later than end and advances by 2 only after two bytes were found there, so this
    // subtraction can't wrap.
    if (node->end - at < 2) return false;  // no terminating null inside the node
    if (Read16(block + at) == 0) break;
    at += 2;
  }
  node->key_units = (at - node->key) / 2;
  const size_t value_bytes = node->value.type == kTypeText
                                 ? 2 * static_cast<size_t>(node->value.length)
                                 : node->value.length;
  // Skips the key's null, then the padding. For a node at 0 with the 11-unit key "Translation",
  // the null is at 28 and the value starts at 32.
  size_t value = AlignUp4(at + 2);
  if (value > node->end) {
    // A node without a value may end right after its key, before the padding.
    if (value_bytes != 0) return false;
    value = node->end;
  }
  if (value_bytes > node->end - value) {
    // A length beyond the node (some resource compilers count a text in bytes) is
    // cut to what the node holds, as Windows does.
    const size_t room = node->end - value;
    // Example: a text node with 8 bytes left after its key and a stored length of 8 asks for 16
    // bytes; the length becomes 4 units.
    node->value.length = static_cast<uint16_t>(node->value.type == kTypeText ? room / 2 : room);
  }
  node->value.offset = value;
  // value_bytes still holds the size before the cut, hence the min. Rounding up can pass the end
  // of a node whose last padding is absent, so the next line pulls it back.
  node->children = AlignUp4(value + std::min(value_bytes, node->end - value));
  if (node->children > node->end) node->children = node->end;
  return true;
}

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

// Comparing lengths first means a key that merely begins with name doesn't match. Letters outside
// ASCII must match exactly.
bool KeyEquals(const uint8_t* block, const Node& node, const std::u16string& name) {
  if (node.key_units != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (LowerAscii(Read16(block + node.key + 2 * i)) != LowerAscii(name[i])) return false;
  }
  return true;
}

// The first child of `parent` whose key is `name`.
bool FindChild(const uint8_t* block, const Node& parent, const std::u16string& name, Node* out) {
  size_t at = parent.children;
  // Aligning can carry at past parent.end, so that is tested before the subtraction. Fewer than
  // six leftover bytes can't hold a header and end the search.
  while (at < parent.end && parent.end - at >= kHeaderBytes) {
    Node child;
    // Without a valid length there is no way to step to the next sibling, so the search stops
    // here; a match ahead of the malformed child has already been returned.
    if (!ParseNode(block, at, parent.end, &child)) return false;
    if (KeyEquals(block, child, name)) {
      *out = child;
      return true;
    }
    at = AlignUp4(child.end);
  }
  return false;
}

}  // namespace

// The root's own key is not compared, and *out is written only on success.
bool FindVersionValue(const uint8_t* block, size_t size, const std::u16string& path,
                      VersionValue* out) {
  if (block == nullptr || size < kHeaderBytes) return false;
  const size_t limit = std::min<size_t>(size, Read16(block));
  Node node;
  if (!ParseNode(block, 0, limit, &node)) return false;
  size_t at = 0;
  while (at < path.size()) {
    // Leading, repeated and trailing backslashes are skipped, so a path of none but backslashes,
    // or an empty one, gives the root's value. In "\VarFileInfo\Translation" the first key runs
    // from index 1 to 12.
    if (path[at] == u'\\') {
      ++at;
      continue;
    }
    size_t next = path.find(u'\\', at);
    if (next == std::u16string::npos) next = path.size();
    Node child;
    if (!FindChild(block, node, path.substr(at, next - at), &child)) return false;
    node = child;
    at = next;
  }
  *out = node.value;
  return true;
}

// Treats value.length as units whatever the type. Each unit is checked against size again, so a
// value reaching past the end gives the part that is present.
std::u16string VersionText(const uint8_t* block, size_t size, const VersionValue& value) {
  std::u16string text;
  for (size_t i = 0; i < value.length; ++i) {
    const size_t at = value.offset + 2 * i;
    if (at > size || size - at < 2) break;
    const char16_t unit = Read16(block + at);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

bool FieldAllows(FieldCharacters allowed, char32_t c) {
  switch (allowed) {
    case FieldCharacters::kText:
      // c is a whole code point, so a surrogate pair must be combined before the call; a lone
      // surrogate is refused.
      return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && c != 0xFFFE && c != 0xFFFF &&
             !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
    case FieldCharacters::kEmail:
      return c >= 0x21 && c <= 0x7E;
    case FieldCharacters::kId:
      return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
             c == U'.' || c == U'_' || c == U'-';
  }
  return false;
}

bool LocateDownloadFields(const uint8_t* block, size_t size, DownloadFieldLocations* out) {
  *out = DownloadFieldLocations();
  VersionValue table;
  // One entry is a language and a code page, 2 bytes each, so anything under 4 can't supply the
  // two reads below.
  if (!FindVersionValue(block, size, u"\\VarFileInfo\\Translation", &table) || table.length < 4) {
    return false;
  }
  const uint16_t language = Read16(block + table.offset);
  const uint16_t code_page = Read16(block + table.offset + 2);
  static const char16_t kHex[] = u"0123456789abcdef";
  // Language 0x0409 and code page 0x04B0 combine to 0x040904B0. Taking digits from shift 28
  // downwards keeps the leading zero, giving "040904b0".
  const uint32_t both = (static_cast<uint32_t>(language) << 16) | code_page;
  for (int shift = 28; shift >= 0; shift -= 4)
    out->translation.push_back(kHex[(both >> shift) & 0xF]);

  const std::u16string prefix = u"\\StringFileInfo\\" + out->translation + u"\\";
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    // A missing field only leaves its found flag false; the function still returns true once the
    // translation is read.
    out->found[i] = FindVersionValue(block, size, prefix + kDownloadFields[i].key, &out->values[i]);
  }
  return true;
}

bool ReadDownloadFieldTexts(const uint8_t* block, size_t size,
                            std::u16string texts[kDownloadFieldCount]) {
  DownloadFieldLocations where;
  if (!LocateDownloadFields(block, size, &where)) return false;
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    // Skipping absent and zero-length fields lets values the caller put in texts beforehand
    // survive. A field with a non-zero length that starts with a null does replace the entry, with
    // an empty text.
    if (where.found[i] && where.values[i].length != 0) {
      texts[i] = VersionText(block, size, where.values[i]);
    }
  }
  return true;
}
