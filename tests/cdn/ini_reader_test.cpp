/*
 * Checks the INI parser at three levels: lookups in a document parsed from memory, conversion of
 * values to cut strings and integers, and helpers that read a file by path. The in-memory tests
 * pass raw bytes with an explicit size, so encodings, marks and 0 bytes can be set exactly. The
 * file test rewrites one path between calls and expects the new content each time.
 */
#include "cdn/ini_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "cdn_test_files.h"

namespace {

using cdn_test::Wide;

// One lookup in one small file. When found is false, value is nullptr and is not read.
struct LookupCase {
  const char* name;
  // A std::string rather than a char pointer, because contents may include 0 bytes: "[s]\0k=1"
  // needs its length of 7, or it would end after "[s]".
  std::string bytes;
  const wchar_t* section;
  const wchar_t* key;
  bool found;
  const wchar_t* value;
};

// Writes each unit low byte first, so U+4E2D becomes 2D 4E. With mark false the leading FF FE is
// left out, and the parser then has to treat the bytes as 8-bit text.
std::string Utf16Le(const std::u16string& text, bool mark = true) {
  std::string bytes = mark ? std::string("\xFF\xFE") : std::string();
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Writes each unit high byte first after the mark FE FF, so U+4E2D becomes 4E 2D.
std::string Utf16Be(const std::u16string& text) {
  std::string bytes("\xFE\xFF");
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit >> 8));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

}  // namespace

// Tests the line, section, key and value rules on a table of small files.
TEST(IniReaderTest, LookupTable) {
  // Where names repeat, the first one wins, for sections too: a key that stands only in a second
  // [S] is not found. A key with an empty value still counts as found, unlike a missing key. A
  // lone byte at the end of UTF-16 text is dropped.
  const LookupCase cases[] = {
      {"plain", "[a]\r\nk=v\r\n", L"a", L"k", true, L"v"},
      {"case of names", "[Manifest]\nPackage_Count=3\n", L"mAnIfEsT", L"package_count", true, L"3"},
      {"blanks trimmed", "  [ sec ]  \n \t key \t= \t some value \t\n", L"sec", L"key", true,
       L"some value"},
      {"value keeps later =", "[s]\nk = a=b\n", L"s", L"k", true, L"a=b"},
      {"empty value", "[s]\nk=\n", L"s", L"k", true, L""},
      {"no = is an empty key", "[s]\nk\n", L"s", L"k", true, L""},
      {"missing key", "[s]\nk=1\n", L"s", L"x", false, nullptr},
      {"missing section", "[s]\nk=1\n", L"t", L"k", false, nullptr},
      {"key of another section", "[s]\nk=1\n[t]\nj=2\n", L"t", L"k", false, nullptr},
      {"first key wins", "[s]\nk=1\nK=2\n", L"s", L"k", true, L"1"},
      {"first section wins", "[s]\nk=1\n[S]\nk=2\nj=3\n", L"s", L"j", false, nullptr},
      {"comment", "[s]\n;k=1\nk=2\n", L"s", L"k", true, L"2"},
      {"key before sections", "k=1\n[s]\n", L"s", L"k", false, nullptr},
      {"CR line ends", "[s]\rk=1\rj=2\r", L"s", L"j", true, L"2"},
      {"0 byte ends a line", std::string("[s]\0k=1", 7), L"s", L"k", true, L"1"},
      {"no closing bracket", "[s\nk=1\n", L"s", L"k", true, L"1"},
      {"last bracket closes", "[a]b]\nk=1\n", L"a]b", L"k", true, L"1"},
      {"no final line end", "[s]\nk=last", L"s", L"k", true, L"last"},
      {"empty file", "", L"s", L"k", false, nullptr},
      {"UTF-16LE", Utf16Le(u"[s]\r\nk=\u00e9\u4e2d\r\n"), L"s", L"k", true, L"\u00e9\u4e2d"},
      {"UTF-16BE", Utf16Be(u"[s]\nk=\u4e2dx\n"), L"s", L"k", true, L"\u4e2dx"},
      {"UTF-16 odd last byte", Utf16Le(u"[s]\nk=ab") + "\x41", L"s", L"k", true, L"ab"},
      {"UTF-16 without mark is 8-bit", Utf16Le(u"[s]", false), L"s", L"k", false, nullptr},
      {"UTF-8 mark", "\xEF\xBB\xBF[s]\nk=\xC3\xA9\n", L"s", L"k", true, L"\u00e9"},
      {"ANSI byte", "[s]\nk=caf\xE9\n", L"s", L"k", true, L"caf\u00e9"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    IniDocument document;
    document.Parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    // A marker text that shows whether Find wrote to its output; a failed lookup must leave it as
    // it was.
    Library::String value(L"untouched");
    EXPECT_EQ(document.Find(c.section, c.key, &value), c.found);
    if (c.found) {
      EXPECT_TRUE(value == c.value);
    } else {
      EXPECT_TRUE(value == L"untouched");
    }
  }
}

// Tests that values and defaults are cut to the buffer size less one unit.
TEST(IniReaderTest, BufferCut) {
  const std::string bytes = "[s]\nk=abcdef\n";
  IniDocument document;
  document.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // The size counts a terminating unit: 7 holds all six characters and 4 keeps three. Sizes 1 and
  // 0 both give an empty string, so taking one from 0 must not wrap to a huge limit.
  EXPECT_TRUE(document.GetString(L"s", L"k", L"", 7) == L"abcdef");
  EXPECT_TRUE(document.GetString(L"s", L"k", L"", 4) == L"abc");
  EXPECT_TRUE(document.GetString(L"s", L"k", L"", 1) == L"");
  EXPECT_TRUE(document.GetString(L"s", L"k", L"", 0) == L"");
  EXPECT_TRUE(document.GetString(L"s", L"x", L"default", 4) == L"def");
  EXPECT_TRUE(document.GetString(L"s", L"x", L"default", 260) == L"default");
}

// Tests integer values: sign, digits, trailing text, wrap, and the default for
// missing or empty values.
TEST(IniReaderTest, Integers) {
  const std::string bytes = "[s]\na=42\nb= -7\nc=12abc\nd=abc\ne=\nf=4294967295\ng=+5\n";
  IniDocument document;
  document.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(document.GetInt(L"s", L"a", 9), 42);
  EXPECT_EQ(document.GetInt(L"s", L"b", 9), -7);
  EXPECT_EQ(document.GetInt(L"s", L"c", 9), 12);
  // Text without leading digits gives 0, while an empty value or a missing key gives the default
  // 9.
  EXPECT_EQ(document.GetInt(L"s", L"d", 9), 0);
  EXPECT_EQ(document.GetInt(L"s", L"e", 9), 9);
  EXPECT_EQ(document.GetInt(L"s", L"missing", 9), 9);
  // 4294967295 does not fit a signed 32-bit int and wraps to -1; the cast turns it back for the
  // comparison.
  EXPECT_EQ(static_cast<uint32_t>(document.GetInt(L"s", L"f", 9)), 4294967295u);
  EXPECT_EQ(document.GetInt(L"s", L"g", 9), 5);
}

// Tests the unsigned decimal of manifest values: leading digits only,
// saturating beyond 32 bits.
TEST(IniReaderTest, UnsignedDecimal) {
  struct Case {
    const wchar_t* text;
    uint32_t expected;
  };
  // Blanks and signs are not skipped here, so " 5" and "-1" give 0. 4294967296, one past the
  // largest 32-bit value, stays at 4294967295 instead of wrapping to 0.
  const Case cases[] = {
      {L"", 0},
      {L"x1", 0},
      {L" 5", 0},
      {L"123", 123},
      {L"12a3", 12},
      {L"4294967295", 4294967295u},
      {L"4294967296", 4294967295u},
      {L"99999999999999999999999", 4294967295u},
      {L"-1", 0},
  };
  for (const Case& c : cases) {
    // The row is named by its index, found from its address; this works because c is a reference
    // into the array and not a copy.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(ParseUnsignedDecimal(c.text), c.expected);
  }
}

// Tests that the file readers give defaults for a missing file and see a file
// rewritten between two calls (nothing cached).
TEST(IniReaderTest, FileReadsAreNotCached) {
  cdn_test::TempFolder folder(L"ini_reader_test.tmp");
  const Library::String path = folder.File(L"x.ini");
  // The file does not exist yet, so both readers must fall back to the default they are given.
  EXPECT_TRUE(IniReadString(path, L"s", L"k", L"none", 64) == L"none");
  EXPECT_EQ(IniReadInt(path, L"s", L"n", 17), 17);

  ASSERT_TRUE(cdn_test::WriteBytes(path, "[s]\r\nk=first\r\nn=1\r\n"));
  EXPECT_TRUE(IniReadString(path, L"s", L"k", L"none", 64) == L"first");
  EXPECT_EQ(IniReadInt(path, L"s", L"n", 17), 1);

  // The encoding changes along with the values, so the second read also has to detect the byte
  // order mark afresh.
  ASSERT_TRUE(cdn_test::WriteBytes(path, Utf16Le(u"[s]\r\nk=second\r\nn=2\r\n")));
  EXPECT_TRUE(IniReadString(path, L"s", L"k", L"none", 64) == L"second");
  EXPECT_EQ(IniReadInt(path, L"s", L"n", 17), 2);

  IniDocument document;
  EXPECT_FALSE(document.Load(folder.File(L"missing.ini")));
  // The same document must still load a good file after a failed Load.
  EXPECT_TRUE(document.Load(path));
}
