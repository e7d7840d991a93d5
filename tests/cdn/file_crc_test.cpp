#include "cdn/file_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "cdn/protected_text.h"
#include "cdn_test_files.h"

namespace {

class FileCrcTest : public testing::Test {
 protected:
  FileCrcTest() : folder_(L"file_crc_test.tmp") {}
  cdn_test::TempFolder folder_;
};

}  // namespace

// Tests the CRC of an empty file, of the standard check text, of a file longer
// than one 4096-byte chunk, and of a missing file.
TEST_F(FileCrcTest, FileCrc32) {
  uint32_t crc = 1;
  ASSERT_TRUE(cdn_test::WriteBytes(folder_.File(L"empty"), ""));
  EXPECT_TRUE(FileCrc32(folder_.File(L"empty"), &crc));
  EXPECT_EQ(crc, 0u);

  ASSERT_TRUE(cdn_test::WriteBytes(folder_.File(L"check"), "123456789"));
  EXPECT_TRUE(FileCrc32(folder_.File(L"check"), &crc));
  EXPECT_EQ(crc, 0xCBF43926u);  // the CRC-32 check value

  std::string big;
  for (int i = 0; i < 10000; ++i) big.push_back(static_cast<char>(i * 7 + i / 256));
  ASSERT_TRUE(cdn_test::WriteBytes(folder_.File(L"big"), big));
  EXPECT_TRUE(FileCrc32(folder_.File(L"big"), &crc));
  EXPECT_EQ(crc,
            crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));

  crc = 1;
  EXPECT_FALSE(FileCrc32(folder_.File(L"missing"), &crc));
  EXPECT_EQ(crc, 0u);
}

// Tests the check against the companion .crc file: a matching first line (with
// blanks and a second line around it), a wrong value, and a missing file on
// either side.
TEST_F(FileCrcTest, CheckFileAgainstCrcFile) {
  const Library::String data = folder_.File(L"package_list.ini");
  const Library::String crc_file = folder_.File(L"package_list.ini.crc");
  ASSERT_TRUE(cdn_test::WriteBytes(data, "123456789"));

  EXPECT_FALSE(CheckFileAgainstCrcFile(data));  // no .crc file

  ASSERT_TRUE(cdn_test::WriteBytes(
      crc_file, " \t" + EncodeProtectedNumber(0xCBF43926u) + " \r\nsecond line\r\n"));
  EXPECT_TRUE(CheckFileAgainstCrcFile(data));

  ASSERT_TRUE(cdn_test::WriteBytes(crc_file, EncodeProtectedNumber(0xCBF43927u) + "\n"));
  EXPECT_FALSE(CheckFileAgainstCrcFile(data));

  ASSERT_TRUE(cdn_test::WriteBytes(crc_file, EncodeProtectedNumber(0u)));
  EXPECT_FALSE(CheckFileAgainstCrcFile(folder_.File(L"missing")));  // no data file
  Library::FileDelete(data.Text());
  ASSERT_TRUE(cdn_test::WriteBytes(folder_.File(L"missing.crc"), EncodeProtectedNumber(0u)));
  EXPECT_FALSE(CheckFileAgainstCrcFile(folder_.File(L"missing")));
}

// Tests that only the first 63 characters of the line count: a valid text
// pushed past them by blanks no longer matches.
TEST_F(FileCrcTest, OnlySixtyThreeCharactersCount) {
  const Library::String data = folder_.File(L"f");
  ASSERT_TRUE(cdn_test::WriteBytes(data, "123456789"));
  const std::string text = EncodeProtectedNumber(0xCBF43926u);
  ASSERT_TRUE(
      cdn_test::WriteBytes(folder_.File(L"f.crc"), std::string(63 - text.size(), ' ') + text));
  EXPECT_TRUE(CheckFileAgainstCrcFile(data));
  ASSERT_TRUE(
      cdn_test::WriteBytes(folder_.File(L"f.crc"), std::string(64 - text.size(), ' ') + text));
  EXPECT_FALSE(CheckFileAgainstCrcFile(data));
}
