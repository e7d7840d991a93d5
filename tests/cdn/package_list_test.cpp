#include "cdn/package_list.h"

#include <gtest/gtest.h>

#include <string>

#include "cdn/protected_text.h"
#include "cdn_test_files.h"
#include "cdn_trace_capture.h"

using URLDownloadTools::GetExpectedPackageCRC;
using URLDownloadTools::GetPackageSectionNumber;
using URLDownloadTools::GetPackageSize;
using URLDownloadTools::GetPackageVersion;
using URLDownloadTools::GetRemoteFolder;

namespace {

class PackageListTest : public testing::Test {
 protected:
  PackageListTest() : folder_(L"package_list_test.tmp"), trace_(folder_) {}

  Library::String WriteList(const std::string& text) {
    const Library::String path = folder_.File(L"package_list.ini");
    EXPECT_TRUE(cdn_test::WriteBytes(path, text));
    return path;
  }
  std::string PathText(const Library::String& path) const { return Library::ToAnsi(path.Text()); }

  cdn_test::TempFolder folder_;
  cdn_test::TraceCapture trace_;
};

}  // namespace

// Tests that a package beyond package_count is rejected with the count line
// while one within it is found.
TEST_F(PackageListTest, CountDisagreeingWithPosition) {
  const Library::String list = WriteList(
      "[manifest]\npackage_count=2\n"
      "[package1]\npackage_name=One\n[package2]\npackage_name=Two\n[package3]\npackage_name="
      "Three\n");
  EXPECT_EQ(GetPackageSectionNumber(list, L"Two"), 2);
  EXPECT_EQ(trace_.Messages(), "");
  EXPECT_EQ(GetPackageSectionNumber(list, L"Three"), 0);
  EXPECT_EQ(trace_.Messages(),
            "URLDownloadTools::GetPackageSectionNumber -- Manifest package count 2 does not agree "
            "with package position 3 for package 'Three' in '" +
                PathText(list) + "'\n");
}

// Tests that a gap in the numbering ends the list: the section after it is
// never found.
TEST_F(PackageListTest, GapEndsTheList) {
  const Library::String list = WriteList(
      "[manifest]\npackage_count=3\n[package1]\npackage_name=One\n[package3]\npackage_name="
      "Three\n");
  EXPECT_EQ(GetPackageSectionNumber(list, L"Three"), 0);
  EXPECT_EQ(trace_.Messages(),
            "URLDownloadTools::GetPackageSectionNumber -- Could not find package "
            "'Three' in '" +
                PathText(list) + "'\n");
}

// Tests that the lookup ignores letter case and returns the list's spelling; the
// first of two equal names wins.
TEST_F(PackageListTest, CaseInsensitiveLookupReturnsListSpelling) {
  const Library::String list = WriteList(
      "[manifest]\npackage_count=3\n[package1]\npackage_name=Fonts_EN\n"
      "[package2]\npackage_name=LoBbY\n[package3]\npackage_name=lobby\n");
  Library::String spelled(L"unchanged");
  EXPECT_EQ(GetPackageSectionNumber(list, L"lobby", &spelled), 2);
  EXPECT_TRUE(spelled == L"LoBbY");
  EXPECT_EQ(GetPackageSectionNumber(list, L"Casino", &spelled), 0);
  EXPECT_TRUE(spelled == L"LoBbY");
}

// Tests that a missing list gives 0 without a trace line.
TEST_F(PackageListTest, MissingListIsSilent) {
  EXPECT_EQ(GetPackageSectionNumber(folder_.File(L"nothing.ini"), L"Lobby"), 0);
  EXPECT_EQ(GetPackageSize(folder_.File(L"nothing.ini"), L"Lobby", true), 0u);
  EXPECT_EQ(trace_.Messages(), "");
}

// Tests that a name that could leave its folder as a path component counts as
// absent even when the list holds it.
TEST_F(PackageListTest, UnsafeNamesAreAbsent) {
  const Library::String list = WriteList(
      "[manifest]\npackage_count=5\n[package1]\npackage_name=../"
      "evil\n[package2]\npackage_name=a\\b\n"
      "[package3]\npackage_name=c:x\n[package4]\npackage_name=..\n[package5]\npackage_name=CON"
      "\n");
  for (const wchar_t* name : {L"../evil", L"a\\b", L"c:x", L"..", L"CON", L""}) {
    SCOPED_TRACE(Library::ToAnsi(name));
    EXPECT_EQ(GetPackageSectionNumber(list, name), 0);
  }
}

// Tests the section readers on a found package, on an absent one, and the
// package crc: decoded, or 0 with the missing-CRC line.
TEST_F(PackageListTest, SectionValues) {
  const std::string crc = EncodeProtectedNumber(0xDEADBEEFu);
  const Library::String list = WriteList(
      "[manifest]\npackage_count=2\n"
      "[package1]\npackage_name=Lobby\npackage_version=1.2+r3\nremote_folder=games/lobby\n"
      "zipped_size=1234\ntotal_size=5678\ncrc=" +
      crc +
      "\nrequire=Fonts(1)\n"
      "[package2]\npackage_name=Cashier\npackage_version=" +
      std::string(70, 'v') + "\n");
  EXPECT_TRUE(GetPackageVersion(list, L"LOBBY") == L"1.2+r3");
  EXPECT_TRUE(GetRemoteFolder(list, L"lobby") == L"games/lobby");
  EXPECT_EQ(GetPackageSize(list, L"Lobby", true), 1234u);
  EXPECT_EQ(GetPackageSize(list, L"Lobby", false), 5678u);
  EXPECT_EQ(GetExpectedPackageCRC(list, L"Lobby"), 0xDEADBEEFu);
  EXPECT_EQ(GetPackageVersion(list, L"Cashier").Length(), 63);  // 64-unit buffer
  EXPECT_EQ(trace_.Messages(), "");

  EXPECT_TRUE(GetPackageVersion(list, L"Games").IsEmpty());
  EXPECT_TRUE(GetRemoteFolder(list, L"Games").IsEmpty());
  EXPECT_EQ(GetPackageSize(list, L"Games", false), 0u);
  EXPECT_EQ(GetExpectedPackageCRC(list, L"Games"), 0u);

  EXPECT_EQ(GetExpectedPackageCRC(list, L"cashier"), 0u);
  const std::string messages = trace_.Messages();
  EXPECT_NE(messages.find("URLDownloadTools::GetExpectedPackageCRC -- Could not find CRC for "
                          "package 'cashier' in '" +
                          PathText(list) + "'\n"),
            std::string::npos);
}

// Tests that a PackageList answers from the list as it was when loaded (one
// parse per use), that Require and IsReadable read the same snapshot, and that
// a list without a named first section is not readable.
TEST_F(PackageListTest, SnapshotAnswersEveryQuestionOfOneUse) {
  const Library::String path = WriteList(
      "[manifest]\npackage_count=1\n"
      "[package1]\npackage_name=Lobby\npackage_version=1\nrequire=Fonts(1),Games(2)\n");
  URLDownloadTools::PackageList list;
  ASSERT_TRUE(list.Load(path));
  WriteList("[manifest]\npackage_count=1\n[package1]\npackage_name=Other\n");
  EXPECT_TRUE(list.IsReadable());
  Library::String spelled;
  ASSERT_EQ(list.SectionNumber(L"lobby", &spelled), 1);
  EXPECT_TRUE(spelled == L"Lobby");
  EXPECT_TRUE(list.Version(1) == L"1");
  EXPECT_TRUE(list.Require(1) == L"Fonts(1),Games(2)");

  URLDownloadTools::PackageList unnamed;
  ASSERT_TRUE(unnamed.Load(WriteList("[manifest]\npackage_count=1\n[package1]\nzipped_size=1\n")));
  EXPECT_FALSE(unnamed.IsReadable());
  URLDownloadTools::PackageList missing;
  EXPECT_FALSE(missing.Load(folder_.File(L"absent.ini")));
  EXPECT_FALSE(missing.IsReadable());
  EXPECT_EQ(missing.SectionNumber(L"Lobby"), 0);
  EXPECT_EQ(trace_.Messages(), "");
}
