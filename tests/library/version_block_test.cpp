// The version-block reader shared by the installer and the stamper, on blocks
// built here node by node.
#include "library/version_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value & 0xFF));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void Pad4(Bytes* out) {
  while (out->size() % 4) out->push_back(0);
}

// One node: header, key, value and children, laid out as the format says.
Bytes Node(const std::u16string& key, uint16_t type, const Bytes& value, uint16_t value_length,
           const std::vector<Bytes>& children = {}) {
  Bytes out(6, 0);
  for (char16_t c : key) Put16(&out, c);
  Put16(&out, 0);
  Pad4(&out);
  out.insert(out.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    Pad4(&out);
    out.insert(out.end(), child.begin(), child.end());
  }
  out[0] = static_cast<uint8_t>(out.size() & 0xFF);
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  out[2] = static_cast<uint8_t>(value_length & 0xFF);
  out[3] = static_cast<uint8_t>(value_length >> 8);
  out[4] = static_cast<uint8_t>(type);
  return out;
}

// A text node whose value is `text` followed by nulls up to `units` units.
Bytes Text(const std::u16string& key, const std::u16string& text, size_t units) {
  Bytes value;
  for (size_t i = 0; i < units; ++i) Put16(&value, i < text.size() ? text[i] : 0);
  return Node(key, 1, value, static_cast<uint16_t>(units));
}

Bytes Translations(std::vector<std::pair<uint16_t, uint16_t>> entries) {
  Bytes value;
  for (const auto& [language, code_page] : entries) {
    Put16(&value, language);
    Put16(&value, code_page);
  }
  return Node(u"VarFileInfo", 1, {}, 0,
              {Node(u"Translation", 0, value, static_cast<uint16_t>(value.size()))});
}

Bytes Block(const std::vector<Bytes>& tables, const Bytes& var_file_info) {
  return Node(u"VS_VERSION_INFO", 0, Bytes(52, 0), 52,
              {Node(u"StringFileInfo", 1, {}, 0, tables), var_file_info});
}

std::u16string Read(const Bytes& block, int field) {
  std::u16string texts[kDownloadFieldCount];
  for (auto& text : texts) text = u"<unset>";
  ReadDownloadFieldTexts(block.data(), block.size(), texts);
  return texts[field];
}

// Tests that the fields come from the first translation's table only, as the
// installer's start-up reads them, and that reserved nulls read as empty.
TEST(VersionBlockTest, ReadsTheFirstTranslationsTable) {
  const Bytes block = Block(
      {Node(u"040904b0", 1, {}, 0,
            {Text(u"Download Affiliate ID", u"DECOY", 33), Text(u"Download ID", u"DECOY", 33)}),
       Node(u"040704e4", 1, {}, 0,
            {Text(u"Download Affiliate ID", u"1234", 33), Text(u"Download ID", u"", 33),
             Text(u"Custom Value 10", u"77", 65)})},
      Translations({{0x0407, 0x04E4}, {0x0409, 0x04B0}}));
  DownloadFieldLocations where;
  ASSERT_TRUE(LocateDownloadFields(block.data(), block.size(), &where));
  EXPECT_EQ(where.translation, u"040704e4");
  EXPECT_EQ(Read(block, kFieldDownloadAffiliateID), u"1234");
  EXPECT_EQ(Read(block, kFieldDownloadID), u"");
  EXPECT_EQ(Read(block, CustomValueField(10)), u"77");
  EXPECT_EQ(Read(block, kFieldDownloadName), u"<unset>");
  EXPECT_EQ(where.values[kFieldDownloadAffiliateID].length, 33);
}

// Tests that keys match ignoring ASCII case, as VerQueryValueW matches them.
TEST(VersionBlockTest, KeysMatchIgnoringCase) {
  const Bytes block = Block({Node(u"040904B0", 1, {}, 0, {Text(u"DOWNLOAD id", u"D-1", 8)})},
                            Translations({{0x0409, 0x04B0}}));
  EXPECT_EQ(Read(block, kFieldDownloadID), u"D-1");
}

// Tests that a block without a translation table gives nothing.
TEST(VersionBlockTest, NoTranslationTableReadsNothing) {
  const Bytes block = Block({Node(u"040904b0", 1, {}, 0, {Text(u"Download ID", u"D-1", 8)})},
                            Node(u"VarFileInfo", 1, {}, 0));
  std::u16string texts[kDownloadFieldCount];
  EXPECT_FALSE(ReadDownloadFieldTexts(block.data(), block.size(), texts));
  EXPECT_EQ(texts[kFieldDownloadID], u"");
}

// Tests that damaged blocks are refused inside their bytes: each case changes one
// thing of a good block and the lookup must fail without reading beyond it.
TEST(VersionBlockTest, DamagedBlocksAreRefused) {
  const Bytes good = Block({Node(u"040904b0", 1, {}, 0, {Text(u"Download ID", u"D-1", 8)})},
                           Translations({{0x0409, 0x04B0}}));
  VersionValue value;
  ASSERT_TRUE(FindVersionValue(good.data(), good.size(), u"\\StringFileInfo\\040904b0\\Download ID",
                               &value));
  // The node's header and key "Download ID\0" take 6 + 24 bytes, padded to 32.
  const size_t id_node = value.offset - 32;
  struct Case {
    const char* what;
    size_t offset;
    uint16_t length;  // written at offset
    size_t cut;       // bytes kept (0: all)
  };
  // clang-format off
  const Case cases[] = {
      {"root length beyond the bytes", 0, 0xFFFF, 0},
      {"root length below a header",   0, 0x04, 0},
      {"text node longer than parent", id_node, 0x0100, 0},
      {"text node shorter than key",   id_node, 0x08, 0},
      {"block cut inside the node",    0, 0, id_node + 10},
      {"block cut to a header",        0, 0, 4},
  };
  // clang-format on
  for (const Case& c : cases) {
    Bytes damaged = good;
    if (c.cut == 0) {
      damaged[c.offset] = static_cast<uint8_t>(c.length & 0xFF);
      damaged[c.offset + 1] = static_cast<uint8_t>(c.length >> 8);
    }
    if (c.cut != 0) damaged.resize(c.cut);
    VersionValue found;
    EXPECT_FALSE(FindVersionValue(damaged.data(), damaged.size(),
                                  u"\\StringFileInfo\\040904b0\\Download ID", &found))
        << c.what;
  }
}

// Tests a text longer than its node is cut to what the node holds.
TEST(VersionBlockTest, OverlongTextLengthIsCutToTheNode) {
  Bytes text = Text(u"Download ID", u"D-1", 4);
  text[2] = 200;  // wValueLength far beyond the node
  const Bytes block =
      Block({Node(u"040904b0", 1, {}, 0, {text})}, Translations({{0x0409, 0x04B0}}));
  DownloadFieldLocations where;
  ASSERT_TRUE(LocateDownloadFields(block.data(), block.size(), &where));
  EXPECT_EQ(where.values[kFieldDownloadID].length, 4);
  EXPECT_EQ(Read(block, kFieldDownloadID), u"D-1");
}

// Tests the characters each kind of field allows.
TEST(VersionBlockTest, FieldCharacters) {
  struct Case {
    FieldCharacters kind;
    char32_t c;
    bool allowed;
  };
  // clang-format off
  const Case cases[] = {
      {FieldCharacters::kId, U'a', true},     {FieldCharacters::kId, U'Z', true},
      {FieldCharacters::kId, U'7', true},     {FieldCharacters::kId, U'-', true},
      {FieldCharacters::kId, U'.', true},     {FieldCharacters::kId, U'_', true},
      {FieldCharacters::kId, U' ', false},    {FieldCharacters::kId, U'&', false},
      {FieldCharacters::kId, U'/', false},    {FieldCharacters::kId, 0xE9, false},
      {FieldCharacters::kEmail, U'@', true},  {FieldCharacters::kEmail, U'+', true},
      {FieldCharacters::kEmail, U' ', false}, {FieldCharacters::kEmail, 0xE9, false},
      {FieldCharacters::kText, U' ', true},   {FieldCharacters::kText, 0xE9, true},
      {FieldCharacters::kText, 0x1F600, true}, {FieldCharacters::kText, 0, false},
      {FieldCharacters::kText, U'\n', false}, {FieldCharacters::kText, 0x7F, false},
      {FieldCharacters::kText, 0x85, false},  {FieldCharacters::kText, 0xFFFF, false},
      {FieldCharacters::kText, 0xD800, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(FieldAllows(c.kind, c.c), c.allowed)
        << static_cast<int>(c.kind) << " U+" << std::hex << static_cast<uint32_t>(c.c);
  }
}

}  // namespace
