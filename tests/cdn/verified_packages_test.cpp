#include "cdn/verified_packages.h"

#include <gtest/gtest.h>

#include "cdn/make_folders.h"
#include "cdn_test_files.h"
#include "library/os_file.h"

namespace {

// Tests the ELF hash on known values: the classic ELF hash of the lower-cased
// name, so letter case never changes a bucket.
TEST(VerifiedPackagesTest, HashesLowerCasedNamesWithTheElfHash) {
  struct Row {
    const wchar_t* name;
    uint32_t hash;
  };
  // Values of the ELF hash over the bytes of the lower-cased ASCII names.
  const Row rows[] = {
      {L"", 0},
      {L"a", 0x61},
      {L"Lobby", 0x735899},
      {L"LOBBY", 0x735899},
      {L"Fonts_EN_Casino_Package", 0x07D12295},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(VerifiedPackages::Hash(row.name), row.hash) << row.hash;
  }
}

// Tests that names are found without regard to case, that adding a present or
// empty name does nothing, and that names sharing a bucket stay apart.
TEST(VerifiedPackagesTest, FindsNamesWithoutRegardToCase) {
  VerifiedPackages verified;
  verified.Add(L"Lobby");
  verified.Add(L"LOBBY");
  verified.Add(L"");
  EXPECT_EQ(verified.Count(), 1u);
  EXPECT_TRUE(verified.Contains(L"lobby"));
  EXPECT_FALSE(verified.Contains(L"Lobby2"));
  EXPECT_FALSE(verified.Contains(L""));

  // "b" and one name 100 hash values on ("b" is 0x62 = 98; 0x62 + 100 = 0xC6
  // is the hash of the single unit U+00C6) land in one bucket.
  ASSERT_EQ(VerifiedPackages::Hash(L"b") % VerifiedPackages::kBuckets,
            VerifiedPackages::Hash(L"\u00C6") % VerifiedPackages::kBuckets);
  verified.Add(L"b");
  EXPECT_FALSE(verified.Contains(L"\u00C6"));
  verified.Add(L"\u00C6");
  EXPECT_TRUE(verified.Contains(L"\u00C6"));
  EXPECT_TRUE(verified.Contains(L"B"));
  verified.Clear();
  EXPECT_EQ(verified.Count(), 0u);
  EXPECT_FALSE(verified.Contains(L"lobby"));
}

// Tests that MakeFolders creates every folder before a separator of either
// kind, and not the last component.
TEST(MakeFoldersTest, CreatesTheFoldersOfAFilePath) {
  cdn_test::TempFolder folder(L"make_folders");
  const Library::String file = folder.File(L"a/b\\c/file.dat");
  MakeFolders(file);
  using Library::Os::PathKind;
  EXPECT_EQ(Library::Os::GetPathKind(folder.File(L"a\\b\\c").Text()), PathKind::kDirectory);
  EXPECT_EQ(Library::Os::GetPathKind(file.Text()), PathKind::kMissing);
  MakeFolders(file);  // existing folders are fine
  EXPECT_TRUE(cdn_test::WriteBytes(file, "x"));
}

}  // namespace
