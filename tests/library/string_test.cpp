#include "library/string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace Library {
namespace {

std::vector<uint32_t> Units(const String& s) {
  std::vector<uint32_t> units;
  for (int32_t i = 0; i < s.Length(); ++i) units.push_back(static_cast<uint32_t>(s.Text()[i]));
  return units;
}

// A string built without argument reads as the empty text and compares as documented.
TEST(StringTest, EmptyStringReadsAsEmptyTextAndComparesWithNull) {
  String empty;
  ASSERT_NE(empty.Text(), nullptr);
  EXPECT_EQ(empty.Text()[0], 0);
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.Capacity(), 0u);
  EXPECT_TRUE(empty == String());
  EXPECT_TRUE(empty == L"");
  EXPECT_EQ(empty.Compare(static_cast<const wchar_t*>(nullptr)), 0);
  EXPECT_EQ(String(L"a").Compare(static_cast<const wchar_t*>(nullptr)), 1);
  // An empty text with storage is above a null pointer.
  String cleared(L"x");
  cleared.Clear();
  EXPECT_EQ(cleared.Compare(static_cast<const wchar_t*>(nullptr)), 1);
  EXPECT_EQ(String(static_cast<const wchar_t*>(nullptr)).Capacity(), 0u);
}

// A copy owns its own storage: a copy of an empty string gets storage, changes don't leak.
TEST(StringTest, CopyIsIndependent) {
  String empty;
  String copy(empty);
  EXPECT_GT(copy.Capacity(), 0u);
  String a(L"abc");
  String b(a);
  b.SetAt(0, L'x');
  EXPECT_EQ(a, L"abc");
  EXPECT_EQ(b, L"xbc");
  String moved(std::move(b));
  EXPECT_EQ(moved, L"xbc");
}

// Assign reuses storage that is large enough and otherwise grows to max(n, 2 x length) + 1.
TEST(StringTest, AssignGrowthRule) {
  String roomy;
  ASSERT_NE(roomy.LockBuffer(10), nullptr);
  roomy.UnlockBuffer();
  roomy.Assign(L"abc");
  EXPECT_EQ(roomy.Capacity(), 10u);
  EXPECT_EQ(roomy, L"abc");

  String fresh;
  fresh.Assign(L"abc");
  EXPECT_EQ(fresh.Capacity(), 4u);

  String longer(L"abcdefgh");  // length 8, capacity 9
  longer.Assign(L"0123456789");
  EXPECT_EQ(longer.Capacity(), 17u);
  EXPECT_EQ(longer, L"0123456789");
}

// Assign with a count copies up to a 0 unit, pads with zeros and takes the count as length.
TEST(StringTest, AssignWithCountPadsWithZeros) {
  String s;
  s.Assign(L"ab", 4);
  EXPECT_EQ(s.Length(), 4);
  EXPECT_EQ(Units(s), (std::vector<uint32_t>{'a', 'b', 0, 0}));
  s.Assign(L"abcdef", 3);
  EXPECT_EQ(s, L"abc");
  s.Assign(static_cast<const wchar_t*>(nullptr), 3);
  EXPECT_TRUE(s.IsEmpty());
}

// Appending grows to max(l + m + 1, 2l + 1) and keeps the text.
TEST(StringTest, AppendGrowthRule) {
  String s(L"aaaa");
  ASSERT_EQ(s.Capacity(), 5u);
  s.Append(String(L"b"));
  EXPECT_EQ(s.Capacity(), 9u);
  EXPECT_EQ(s, L"aaaab");
  s += String(L"");
  EXPECT_EQ(s, L"aaaab");
  EXPECT_EQ(String(L"ab") + String(L"cd"), L"abcd");
  EXPECT_EQ(L"ab" + String(L"cd") + L"ef", L"abcdef");
}

// Text taken from the string itself survives the reallocation its own growth causes.
TEST(StringTest, SelfAppendAndSelfAssign) {
  String s(L"abc");
  s.Append(s);
  EXPECT_EQ(s, L"abcabc");
  s.Assign(s.Text() + 2);
  EXPECT_EQ(s, L"cabc");
  String t(L"xy");
  t = t;
  EXPECT_EQ(t, L"xy");
}

// SetAt changes one unit, cuts at a 0 unit and ignores indexes at or past the end.
TEST(StringTest, SetAt) {
  String s(L"abc");
  s.SetAt(3, L'x');
  EXPECT_EQ(s, L"abc");
  s.SetAt(1, L'B');
  EXPECT_EQ(s, L"aBc");
  s.SetAt(1, 0);
  EXPECT_EQ(s, L"a");
  EXPECT_EQ(s.Length(), 1);
}

// Mid cuts the count to what is left and gives empty text past the end.
TEST(StringTest, Mid) {
  struct Case {
    uint32_t start, count;
    const wchar_t* expected;
  } cases[] = {{1, 100, L"bc"}, {3, 1, L""}, {0, 2, L"ab"}, {1, 0xFFFFFFFFu, L"bc"}, {9, 1, L""}};
  for (const Case& c : cases) {
    EXPECT_EQ(String(L"abc").Mid(c.start, c.count), c.expected) << c.start << "," << c.count;
  }
}

// Find searches ordinally from start and gives -1 for no match or empty operands.
TEST(StringTest, Find) {
  struct Case {
    const wchar_t* text;
    const wchar_t* what;
    uint32_t start;
    int32_t expected;
  } cases[] = {{L"abab", L"b", 2, 3},    {L"abab", L"b", 0, 1},  {L"abab", L"", 0, -1},
               {L"", L"a", 0, -1},       {L"abab", L"c", 0, -1}, {L"abab", L"ab", 3, -1},
               {L"abab", L"ab", 99, -1}, {L"ab", L"abc", 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.text).Find(String(c.what), c.start), c.expected) << c.text << "/" << c.what;
  }
}

// Replace scans left to right without overlap.
TEST(StringTest, Replace) {
  struct Case {
    const wchar_t* text;
    const wchar_t* what;
    const wchar_t* with;
    const wchar_t* expected;
  } cases[] = {{L"aaa", L"aa", L"b", L"ba"}, {L"a/b/c", L"/", L"\\", L"a\\b\\c"},
               {L"abc", L"b", L"", L"ac"},   {L"aaa", L"a", L"xyz", L"xyzxyzxyz"},
               {L"abc", L"", L"x", L"abc"},  {L"", L"a", L"x", L""}};
  for (const Case& c : cases) {
    String s(c.text);
    s.Replace(String(c.what), String(c.with));
    EXPECT_EQ(s, c.expected) << c.text;
  }
}

// Only the 26 ASCII capitals change case, in ToLower and in CompareNoCase.
TEST(StringTest, AsciiOnlyCaseFolding) {
  String s(L"\u00C4BC");
  s.ToLower();
  EXPECT_EQ(s, L"\u00C4bc");
  EXPECT_EQ(String(L"LOBBY").CompareNoCase(L"lobby"), 0);
  EXPECT_NE(String(L"\u00C4").CompareNoCase(L"\u00E4"), 0);
  // '[' sits between 'Z' and 'a': folding must make "[" greater than "A" compares as "a".
  EXPECT_LT(String(L"[").CompareNoCase(L"a"), 0);
  EXPECT_GT(String(L"[").Compare(L"A"), 0);
}

// Comparison is by unsigned 16-bit unit value.
TEST(StringTest, OrdinalCompare) {
  EXPECT_GT(String(L"\uFFFF").Compare(L"a"), 0);
  EXPECT_LT(String(L"ab").Compare(L"abc"), 0);
  EXPECT_GT(String(L"abc").Compare(String(L"ab")), 0);
  EXPECT_EQ(String(L"abc").Compare(String(L"abc")), 0);
}

// Trimming removes tab, CR, LF, VT, FF and space at the ends only.
TEST(StringTest, Trim) {
  struct Case {
    const wchar_t* text;
    const wchar_t* left;
    const wchar_t* right;
    const wchar_t* both;
  } cases[] = {{L" \tx\r\n", L"x\r\n", L" \tx", L"x"},
               {L"   ", L"", L"", L""},
               {L"\v\fa b\f", L"a b\f", L"\v\fa b", L"a b"},
               {L"ab", L"ab", L"ab", L"ab"}};
  for (const Case& c : cases) {
    String l(c.text), r(c.text), b(c.text);
    l.TrimLeft();
    r.TrimRight();
    b.Trim();
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(r, c.right);
    EXPECT_EQ(b, c.both);
  }
}

// The patterns the system uses expand the same way on both builds.
TEST(StringTest, FormatPatterns) {
  String s;
  EXPECT_EQ(s.Format(L"%s-%d", L"x", 5), 3);
  EXPECT_EQ(s, L"x-5");

  struct Case {
    const wchar_t* expected;
    int32_t result;
    String text;
  };
  auto fmt = [](auto... args) {
    String out;
    int32_t r = out.Format(args...);
    return std::make_pair(r, out);
  };
  std::pair<int32_t, String> got[] = {
      fmt(L"%u", 4294967295u),
      fmt(L"%d", INT_MIN),
      fmt(L"%x|%X", 255u, 0xABCDu),
      fmt(L"%lu", static_cast<unsigned long>(4000000000u)),
      fmt(L"%02d:%02d", 5, 12),
      fmt(L"%04X", 0xABu),
      fmt(L"%08X", 0xDEADBEEFu),
      fmt(L"100%%"),
      fmt(L"[%5s][%-5s][%.2s]", L"ab", L"ab", L"abcdef"),
      fmt(L"[%S][%hs][%ls]", "narrow", "h", L"wide"),
      fmt(L"[%5d][%-5d][%+d][%05d]", 42, 42, 42, -42),
      fmt(L"%c%c", L'\u20AC', L'x'),
      fmt(L"%s", static_cast<const wchar_t*>(nullptr)),
      fmt(L"%I64u %llu", 18446744073709551615ull, 1ull << 40),
      fmt(L"%#x %o", 255u, 8u),
      fmt(L"%.3f", 2.5),
      fmt(L"%*d|%.*s", 4, 7, 2, L"xyz"),
  };
  const wchar_t* expected[] = {L"4294967295",
                               L"-2147483648",
                               L"ff|ABCD",
                               L"4000000000",
                               L"05:12",
                               L"00AB",
                               L"DEADBEEF",
                               L"100%",
                               L"[   ab][ab   ][ab]",
                               L"[narrow][h][wide]",
                               L"[   42][42   ][+42][-0042]",
                               L"\u20ACx",
                               L"(null)",
                               L"18446744073709551615 1099511627776",
                               L"0xff 10",
                               L"2.500",
                               L"   7|xy"};
  static_assert(sizeof(got) / sizeof(got[0]) == sizeof(expected) / sizeof(expected[0]), "");
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    EXPECT_EQ(got[i].second, expected[i]) << "case " << i;
    EXPECT_EQ(got[i].first, got[i].second.Length()) << "case " << i;
  }
}

// Long results are formatted through larger buffers; one over the limit fails unchanged.
TEST(StringTest, FormatLongResultsAndLimit) {
  std::wstring long_text(5000, L'q');
  String s;
  EXPECT_EQ(s.Format(L"%s", long_text.c_str()), 5000);
  EXPECT_EQ(s.Length(), 5000);
  EXPECT_EQ(std::wstring(s.Text()), long_text);

  String kept(L"kept");
  EXPECT_EQ(kept.Format(L"%*d", static_cast<int>(String::kFormatLimit), 1), -1);
  EXPECT_EQ(kept, L"kept");
  // One unit below the limit still fits with its terminator.
  EXPECT_EQ(kept.Format(L"%*d", static_cast<int>(String::kFormatLimit - 1), 1),
            static_cast<int32_t>(String::kFormatLimit - 1));
}

// FormatAnsi expands narrow text and converts the result from the ANSI code page.
TEST(StringTest, FormatAnsi) {
  String s;
  EXPECT_EQ(s.FormatAnsi("%s=%u;%S", "caf\xE9", 7u, L"w"), 8);
  EXPECT_EQ(s, L"caf\u00E9=7;w");
}

// A locked string refuses changes and reads, and unlocking measures the written text.
TEST(StringTest, LockBufferLifecycle) {
  String s(L"old");
  wchar_t* buffer = s.LockBuffer(261);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(s.Capacity(), 261u);
  EXPECT_EQ(std::wstring(buffer), L"old");  // the text travels into the new storage
  EXPECT_EQ(s.Text(), nullptr);
  EXPECT_EQ(s.Length(), -1);
  EXPECT_EQ(s.ByteLength(), 0);
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_EQ(s.LockBuffer(10), nullptr);
  s.Append(String(L"zz"));
  s.Assign(L"other");
  s.SetAt(0, L'q');
  EXPECT_EQ(s.Format(L"%d", 1), -1);
  EXPECT_EQ(s.FormatAnsi("%d", 1), -1);
  EXPECT_TRUE(s.Concat(String(L"x")).IsEmpty());
  EXPECT_EQ(s.Serialize(nullptr), 0u);
  std::wcscpy(buffer, L"abcd");
  s.UnlockBuffer();
  EXPECT_EQ(s.Length(), 4);
  EXPECT_EQ(s, L"abcd");
  s.UnlockBuffer();  // on a normal string nothing happens
  EXPECT_EQ(s, L"abcd");
}

// A writer that leaves no terminator can't make the length run past the storage.
TEST(StringTest, UnlockWithoutTerminatorStaysInStorage) {
  String s;
  wchar_t* buffer = s.LockBuffer(4);
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i < 4; ++i) buffer[i] = L'z';
  s.UnlockBuffer();
  EXPECT_EQ(s, L"zzz");
}

// The wire form is a little-endian count and two bytes per unit on both builds.
TEST(StringTest, SerializeLayout) {
  String s(L"A\u20AC");
  uint8_t bytes[16] = {};
  EXPECT_EQ(s.Serialize(nullptr), 8u);
  ASSERT_EQ(s.Serialize(bytes), 8u);
  const uint8_t expected[] = {0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0xAC, 0x20};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));

  String back(L"previous text");
  EXPECT_EQ(back.Deserialize(bytes, 8), 8u);
  EXPECT_EQ(back, s);
}

// Deserialize clears on a zero count and refuses input that ends before the form does.
TEST(StringTest, DeserializeChecksLength) {
  const uint8_t zero[] = {0, 0, 0, 0};
  String s(L"abc");
  EXPECT_EQ(s.Deserialize(zero, sizeof zero), 4u);
  EXPECT_TRUE(s.IsEmpty());

  const uint8_t two_units[] = {2, 0, 0, 0, 'h', 0, 'i', 0};
  struct Case {
    size_t available;
    uint32_t expected;
  } cases[] = {{8, 8}, {7, 0}, {4, 0}, {3, 0}, {0, 0}};
  for (const Case& c : cases) {
    String t;
    EXPECT_EQ(t.Deserialize(two_units, c.available), c.expected) << c.available;
  }
  const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 'x', 0};
  EXPECT_EQ(s.Deserialize(huge, sizeof huge), 0u);
  EXPECT_EQ(s.Deserialize(nullptr, 8), 0u);
}

}  // namespace
}  // namespace Library
