#include "library/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/test_folder.h"

namespace Library {
namespace {

std::string Wide16(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

class StreamTest : public ::testing::Test {
 protected:
  Path File(const wchar_t* name) const { return folder_.Child(name); }
  TestFolder folder_;
};

// Read of 0 bytes is 0, the end of a file is -1, and bad arguments are -1.
TEST_F(StreamTest, ReadResults) {
  Path path = File(L"r.bin");
  ASSERT_TRUE(WriteFileBytes(path, "xy"));
  FileStream stream;
  char buffer[8];
  EXPECT_EQ(stream.Read(buffer, 1), -1);  // closed
  ASSERT_TRUE(stream.Open(path.Text(), kStreamRead));
  EXPECT_EQ(stream.Read(buffer, 0), 0);
  EXPECT_EQ(stream.Tell(), 0);
  EXPECT_EQ(stream.Read(nullptr, 1), -1);
  EXPECT_EQ(stream.Read(buffer, -1), -1);
  EXPECT_EQ(stream.Read(buffer, 8), 2);
  EXPECT_EQ(stream.Read(buffer, 8), -1);
  EXPECT_EQ(stream.ReadByte(), 0xFF);
  EXPECT_EQ(stream.ReadWideChar(), static_cast<wchar_t>(0xFFFF));
  EXPECT_TRUE(stream.Close());
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(stream.Write("a", 1), -1);
  EXPECT_EQ(stream.Tell(), -1);
}

// Seek origins 0, 1, 2 are start, current and end; any other origin is refused.
TEST_F(StreamTest, SeekOrigins) {
  Path path = File(L"s.bin");
  ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
  FileStream stream;
  ASSERT_TRUE(stream.Open(path.Text(), kStreamRead));
  struct Case {
    int64_t offset;
    int origin;
    int64_t expected;
  } cases[] = {{4, 0, 4}, {2, 1, 6}, {-3, 2, 7}, {0, 3, -1}, {1, -1, -1}, {-20, 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.offset << "/" << c.origin;
  }
  EXPECT_EQ(stream.Tell(), 7);
  EXPECT_EQ(stream.ReadByte(), '7');
}

// Positions are 64-bit: a seek past 4 GiB reports the true position.
TEST_F(StreamTest, PositionsBeyondFourGigabytes) {
  Path path = File(L"big.bin");
  ASSERT_TRUE(WriteFileBytes(path, "x"));
  FileStream stream;
  ASSERT_TRUE(stream.Open(path.Text(), kStreamRead));
  const int64_t far = 5ll << 30;
  EXPECT_EQ(stream.Seek(far, kStreamBegin), far);
  EXPECT_EQ(stream.Tell(), far);
  ScopedFileRecord raw(FileOpen(path.Text(), kFileRead));
  ASSERT_TRUE(raw);
  EXPECT_EQ(FileSeek(raw.get(), far, kFileBegin), far);
  EXPECT_EQ(FileTell(raw.get()), far);
}

// Read | write opens for both, creating or truncating; read alone needs an existing file.
TEST_F(StreamTest, ModeFlags) {
  Path path = File(L"m.txt");
  FileStream stream;
  EXPECT_FALSE(stream.Open(path.Text(), kStreamRead));
  EXPECT_FALSE(stream.IsOpen());
  ASSERT_TRUE(WriteFileBytes(path, "old content"));
  ASSERT_TRUE(stream.Open(path.Text(), kStreamRead | kStreamWrite));
  EXPECT_EQ(stream.Seek(0, kStreamEnd), 0);  // truncated
  EXPECT_EQ(stream.Write("abc", 3), 3);
  EXPECT_EQ(stream.Seek(0, kStreamBegin), 0);
  char buffer[4] = {};
  EXPECT_EQ(stream.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer), "abc");

  // Append writes at the end whatever the position; opening again closes the first file.
  ASSERT_TRUE(stream.Open(path.Text(), kStreamAppend));
  EXPECT_EQ(stream.Seek(0, kStreamBegin), 0);
  EXPECT_EQ(stream.Write("de", 2), 2);
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(ReadFileBytes(path), "abcde");

  // Append creates a missing file; write alone creates and truncates.
  Path fresh = File(L"fresh.txt");
  ASSERT_TRUE(stream.Open(fresh.Text(), kStreamAppend));
  EXPECT_EQ(stream.WriteByte('z'), 'z');
  ASSERT_TRUE(stream.Open(path.Text(), kStreamWrite));
  EXPECT_EQ(stream.Read(buffer, 1), 0);  // no read access: a read failure
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(ReadFileBytes(path), "");
  EXPECT_EQ(ReadFileBytes(fresh), "z");
  EXPECT_FALSE(stream.Open(path.Text(), 0x40));  // no known flag
}

// Line reading: cut at n - 1, CR and CR LF become LF, the position follows the line.
TEST_F(StreamTest, ReadLineCases) {
  struct Case {
    std::string content;
    int32_t n;
    std::vector<std::string> lines;
  } cases[] = {
      {"abcdefg", 5, {"abcd", "efg"}},
      {"ab\r\ncd", 80, {"ab\n", "cd"}},
      {"a\rb\n\nc", 80, {"a\n", "b\n", "\n", "c"}},
      {"ab\r\n", 4, {"ab\n"}},
      {"abc\r\n", 4, {"abc", "\n"}},
      {"", 80, {}},
  };
  for (const Case& c : cases) {
    Path path = File(L"lines.txt");
    ASSERT_TRUE(WriteFileBytes(path, c.content));
    FileStream stream;
    ASSERT_TRUE(stream.Open(path.Text(), kStreamRead));
    std::vector<std::string> lines;
    std::vector<char> buffer(static_cast<size_t>(c.n));
    while (char* line = stream.ReadLine(buffer.data(), c.n)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.content;
  }
}

// The first cut line leaves the stream just after it.
TEST_F(StreamTest, ReadLinePosition) {
  Path path = File(L"p.txt");
  ASSERT_TRUE(WriteFileBytes(path, "abcdefg"));
  FileStream stream;
  ASSERT_TRUE(stream.Open(path.Text(), kStreamRead));
  char buffer[5];
  ASSERT_NE(stream.ReadLine(buffer, 5), nullptr);
  EXPECT_EQ(std::string(buffer), "abcd");
  EXPECT_EQ(stream.Tell(), 4);
  EXPECT_EQ(stream.ReadLine(nullptr, 5), nullptr);
  EXPECT_EQ(stream.ReadLine(buffer, -1), nullptr);
  EXPECT_EQ(stream.ReadLine(buffer, 0), buffer);
  EXPECT_EQ(buffer[0], 0);
}

// Wide lines are read from UTF-16LE bytes, with the same rules, on both builds.
TEST_F(StreamTest, ReadLineWide) {
  Path path = File(L"wide.txt");
  ASSERT_TRUE(WriteFileBytes(path, Wide16(u"\u20ACb\r\ncd\rlong line") + "x"));
  FileStream stream;
  ASSERT_TRUE(stream.Open(path.Text(), kStreamRead));
  wchar_t buffer[5];
  std::vector<std::wstring> lines;
  while (wchar_t* line = stream.ReadLineWide(buffer, 5)) lines.push_back(line);
  // The odd last byte is no unit and ends the reading.
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"\u20ACb\n", L"cd\n", L"long", L" lin", L"e"}));
}

// Text writing turns lone LF and lone CR into CR LF and leaves CR LF alone, in both widths.
TEST_F(StreamTest, WriteTextLineEnds) {
  Path path = File(L"w.txt");
  FileStream stream;
  ASSERT_TRUE(stream.Open(path.Text(), kStreamWrite));
  EXPECT_TRUE(stream.WriteText("a\nb\r"));
  EXPECT_TRUE(stream.WriteText("\r\nc\n\n"));
  EXPECT_FALSE(stream.WriteText(""));
  EXPECT_FALSE(stream.WriteText(nullptr));
  EXPECT_TRUE(stream.WriteTextWide(L"\u20AC\n"));
  EXPECT_EQ(stream.WriteWideChar(L'\u00E9'), L'\u00E9');
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(ReadFileBytes(path),
            "a\r\nb\r\n\r\nc\r\n\r\n" + Wide16(u"\u20AC\r\n") + std::string("\xE9\x00", 2));
  ASSERT_TRUE(stream.Open(path.Text(), kStreamRead));
  EXPECT_FALSE(stream.WriteText("x"));  // no write access
}

// Raw files: open rules by flag, end of file, refused origins, append and update modes.
TEST_F(StreamTest, RawFileFunctions) {
  Path path = File(L"raw.bin");
  EXPECT_EQ(FileOpen(path.Text(), kFileRead), nullptr);
  EXPECT_EQ(FileOpen(path.Text(), kFileUpdate), nullptr);
  {
    ScopedFileRecord file(FileOpen(path.Text(), kFileAppend));
    ASSERT_TRUE(file);
    EXPECT_EQ(FileWrite(file.get(), "1234", 4), 4);
    EXPECT_EQ(FileSeek(file.get(), 0, kFileBegin), 0);
    EXPECT_EQ(FileWrite(file.get(), "56", 2), 2);  // still at the end
    EXPECT_EQ(FileSeek(file.get(), 0, 0), -1);
    EXPECT_EQ(FileSeek(file.get(), 0, 4), -1);
  }
  EXPECT_EQ(ReadFileBytes(path), "123456");
  {
    ScopedFileRecord file(FileOpen(path.Text(), kFileUpdate));
    ASSERT_TRUE(file);
    EXPECT_EQ(FileSeek(file.get(), 2, kFileBegin), 2);
    EXPECT_EQ(FileWrite(file.get(), "x", 1), 1);
    EXPECT_EQ(FileSeek(file.get(), -1, kFileEnd), 5);
    char buffer[4];
    EXPECT_EQ(FileRead(file.get(), buffer, 4), 1);
    EXPECT_EQ(FileRead(file.get(), buffer, 4), -1);
    EXPECT_EQ(FileRead(file.get(), buffer, 0), 0);
    EXPECT_EQ(FileSeek(file.get(), -2, kFileCurrent), 4);
    EXPECT_EQ(FileTell(file.get()), 4);
  }
  EXPECT_EQ(ReadFileBytes(path), "12x456");
  {
    // Read wins over update; no flag at all creates and truncates for read and write.
    ScopedFileRecord file(FileOpen(path.Text(), kFileRead | kFileUpdate));
    ASSERT_TRUE(file);
    EXPECT_EQ(FileWrite(file.get(), "q", 1), 0);
  }
  {
    ScopedFileRecord file(FileOpen(path.Text(), 0));
    ASSERT_TRUE(file);
    EXPECT_EQ(FileWrite(file.get(), "ab", 2), 2);
    EXPECT_EQ(FileSeek(file.get(), 0, kFileBegin), 0);
    char buffer[4];
    EXPECT_EQ(FileRead(file.get(), buffer, 4), 2);
  }
  EXPECT_EQ(ReadFileBytes(path), "ab");
  EXPECT_TRUE(FileClose(nullptr));
  EXPECT_EQ(FileRead(nullptr, nullptr, 1), 0);
  EXPECT_TRUE(FileDelete(path.Text()));
  EXPECT_FALSE(FileDelete(path.Text()));
  EXPECT_TRUE(CreateDir(File(L"d").Text()));
  EXPECT_FALSE(CreateDir(File(L"d").Text()));
  EXPECT_EQ(FileOpen(File(L"d").Text(), kFileRead), nullptr);  // a directory is no file
}

#ifdef _WIN32
// Write access shares nothing; read access lets others read.
TEST_F(StreamTest, SharingRules) {
  Path path = File(L"shared.bin");
  ASSERT_TRUE(WriteFileBytes(path, "data"));
  {
    ScopedFileRecord reader(FileOpen(path.Text(), kFileRead));
    ASSERT_TRUE(reader);
    ScopedFileRecord second(FileOpen(path.Text(), kFileRead));
    EXPECT_TRUE(second);
  }
  FileStream writer;
  ASSERT_TRUE(writer.Open(path.Text(), kStreamAppend));
  EXPECT_EQ(FileOpen(path.Text(), kFileRead), nullptr);
}
#endif

}  // namespace
}  // namespace Library
