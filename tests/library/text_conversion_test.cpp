#include <gtest/gtest.h>

#include <string>

#include "library/string.h"

namespace Library {
namespace {

// ANSI conversion uses Windows-1252 (natively; on Windows when the system runs it).
TEST(StringTest, AnsiConversion) {
  char out[16];
  EXPECT_EQ(WideToAnsi(out, L"\u20ACe\u00E9\u201C", sizeof out), 4u);
  EXPECT_EQ(std::string(out),
            "\x80"
            "e\xE9\x93");
  String from_narrow("\x80\x93\xE9");
  EXPECT_EQ(from_narrow, L"\u20AC\u201C\u00E9");
  EXPECT_EQ(from_narrow.Length(), 3);
  // Cut to the buffer and still terminated.
  EXPECT_EQ(WideToAnsi(out, L"abcdef", 4), 3u);
  EXPECT_EQ(std::string(out), "abc");
  wchar_t wide[3];
  EXPECT_EQ(AnsiToWide(wide, "xyz", 3), 2u);
  EXPECT_EQ(std::wstring(wide), L"xy");
}

// UTF-8 conversion round-trips, never splits a sequence when cutting, and marks bad input.
TEST(StringTest, Utf8Conversion) {
  const wchar_t text[] = {L'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
  char utf8[32];
  EXPECT_EQ(WideToUtf8(utf8, text, sizeof utf8), 10u);
  EXPECT_EQ(std::string(utf8), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  wchar_t back[16];
  EXPECT_EQ(Utf8ToWide(back, utf8, 16), 5u);
  EXPECT_EQ(std::wstring(back), std::wstring(text));
  EXPECT_EQ(WideToUtf8(utf8, text, 5), 3u);  // the euro sign would need 3 more bytes
  EXPECT_EQ(std::string(utf8), "a\xC3\xA9");
  EXPECT_EQ(Utf8ToWide(back, "x\xFFy\xC3", 16), 4u);
  EXPECT_EQ(std::wstring(back), L"x\uFFFDy\uFFFD");
  const wchar_t lone[] = {0xD800, L'z', 0};
  EXPECT_EQ(ToUtf8(lone), "\xEF\xBF\xBDz");
  EXPECT_EQ(FromUtf8("\xE2\x82\xAC"), L"\u20AC");
}

}  // namespace
}  // namespace Library
