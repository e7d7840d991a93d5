/*
 * Writes a CD image from three small packages and reads it back with the installer's own code. The
 * fixture creates the sources, the installer and the parsed description, and each test calls
 * WriteCdImage or InstalledRecordFile with them, changing the description or options where it
 * needs to. The archives are unpacked together into one install folder, where both the files and
 * the installed records are checked. Other tests cover the exact bytes of a record, input that is
 * refused, and a second run over an existing image.
 */
#include "cd_image.h"
#include "installed_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "library/string.h"
#include "packages/installed_store.h"
#include "packages/package.h"
#include "unzip/extract.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

// The order matters to the tests, which use indexes: 0 is Quorvellfetch, 1 is Lobby and 2 is
// Fonts_EN. The version 12.5 is there to show what a record does with a fraction.
constexpr char kDescription[] = R"(
[casino]
casino_name = Test Casino
skin_name = classic
casino_release = 1

[package Quorvellfetch]
version = 3
remote_folder = installer
require = Lobby, Fonts_EN

[package Lobby]
version = 12.5
remote_folder = lobby

[package Fonts_EN]
version = 1
remote_folder = fonts
)";

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads four bytes with the lowest first, starting from the highest: 03 00 01 00 gives 0x00010003.
// The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the others.
uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The installer's code is given paths with backslashes, while the test itself runs on paths with
// '/'.
Library::String Backslashed(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return Library::String(text.c_str());
}

class CdImageTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path("scratch") / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    WriteFile(root_ / "src" / "Quorvellfetch" / "casino.exe", "MZ casino");
    // 70000 bytes is more than 64 KiB, so a size cut to 16 bits would show. With the 8 bytes of
    // lobby.cfg the package comes to 70008.
    WriteFile(root_ / "src" / "Lobby" / "games" / "poker.dat", std::string(70000, 'p'));
    WriteFile(root_ / "src" / "Lobby" / "lobby.cfg", "rooms=3\n");
    WriteFile(root_ / "src" / "Fonts_EN" / "fonts" / "face.ttf", "font");
    WriteFile(root_ / "install.exe", "MZ installer");
    ASSERT_TRUE(ParsePublishDescription(kDescription, &description_, &error_)) << error_;
    options_.packages_folder = root_ / "src";
    options_.installer = root_ / "install.exe";
    options_.cd_folder = root_ / "cd";
  }

  fs::path root_;
  // Parsed anew for each test, so a test may change it freely.
  PublishDescription description_;
  CdImageOptions options_;
  std::string error_;
};

// Tests that every CD archive, unpacked by the installer's own zip reader,
// gives the package's files and its installed record, and that the installer
// lands in setup/ beside packages/.
TEST_F(CdImageTest, ArchivesUnpackIntoTheInstallFolder) {
  const CdImageResult result = WriteCdImage(description_, options_);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(ReadFile(root_ / "cd" / "setup" / "install.exe"), "MZ installer");

  // All archives go into the same folder, as their contents would in a real install, so a file
  // placed at the wrong level shows up below.
  const fs::path install = root_ / "install";
  fs::create_directories(install);
  std::set<std::string> archives;
  for (const auto& item : fs::directory_iterator(root_ / "cd" / "packages")) {
    archives.insert(item.path().filename().string());
    EXPECT_EQ(UnzipToFolder(Backslashed(item.path()), Backslashed(install)), 0) << item.path();
  }
  // Comparing whole sets catches an archive too many as well as one that is absent.
  EXPECT_EQ(archives, (std::set<std::string>{"Fonts_EN.zip", "Lobby.zip", "Quorvellfetch.zip"}));
  EXPECT_EQ(ReadFile(install / "casino.exe"), "MZ casino");
  EXPECT_EQ(ReadFile(install / "games" / "poker.dat"), std::string(70000, 'p'));
  EXPECT_EQ(ReadFile(install / "lobby.cfg"), "rooms=3\n");
  EXPECT_EQ(ReadFile(install / "fonts" / "face.ttf"), "font");
  std::set<std::string> records;
  for (const auto& item : fs::directory_iterator(install / "installed")) {
    records.insert(item.path().filename().string());
  }
  EXPECT_EQ(records, (std::set<std::string>{"Fonts_EN", "Lobby", "Quorvellfetch"}));

  // The installer's own store reads each record back as installed, with the
  // package's size and its version as the label.
  const std::map<std::string, std::pair<uint32_t, std::string>> expected = {
      {"Quorvellfetch", {9, "3"}}, {"Lobby", {70008, "12.5"}}, {"Fonts_EN", {4, "1"}}};
  // The expected sizes count the package's own files only: 9 for "MZ casino", 70000 + 8 for Lobby
  // and 4 for "font". The record travels in the same archive but is not part of the sum.
  for (const auto& [name, values] : expected) {
    PackageManagement::Package package;
    package.SetName(Library::String(name.c_str()));
    // The package carries only its name at this point; size, label and installed state must come
    // from the record on disk.
    ASSERT_TRUE(PackageManagement::LoadInstalledPackage(
        PackageManagement::InstallLayout(Backslashed(install)), &package))
        << name;
    EXPECT_TRUE(package.IsInstalled()) << name;
    EXPECT_EQ(package.Size(), values.first) << name;
    EXPECT_EQ(package.Label(), Library::String(values.second.c_str())) << name;
  }
}

// Tests the installed record's bytes: header, one record with name, version
// as label, installed flag, size of the package's files, and the
// requirements with the leading number of their versions.
TEST_F(CdImageTest, RecordCarriesNameSizeAndRequirements) {
  const std::string bytes = InstalledRecordFile(description_.packages[0], 9, description_);
  // 32 bytes of header, 19 fixed bytes of the record, 13 for the name and 1 for the label, then
  // two requirements of 5 fixed bytes plus a name of 5 and 8: 88 in all. The name therefore starts
  // at 32 + 19 = 51 and the requirements at 51 + 14 = 65.
  ASSERT_EQ(bytes.size(), 32u + 19u + 13u + 1u + (5u + 5u) + (5u + 8u));
  EXPECT_EQ(bytes.substr(0, 4), "PkgM");
  EXPECT_EQ(Get32(bytes, 4), 0x00010003u);
  EXPECT_EQ(Get32(bytes, 8), 32u);
  EXPECT_EQ(Get32(bytes, 12), 19u);
  EXPECT_EQ(Get32(bytes, 20), 1u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[32]), 13u);  // "Quorvellfetch"
  EXPECT_EQ(static_cast<uint8_t>(bytes[33]), 1u);   // label "3"
  EXPECT_EQ(Get32(bytes, 34), 9u);                  // size
  EXPECT_EQ(Get32(bytes, 42), 1u);                  // installed
  EXPECT_EQ(static_cast<uint8_t>(bytes[46]), 2u);   // requirements
  EXPECT_EQ(Get32(bytes, 47), 9u);                  // valueB
  EXPECT_EQ(bytes.substr(51, 14), "Quorvellfetch3");
  // A requirement is a length byte, four version bytes and the name. The first takes 65 to 74, so
  // the second starts at 75, with its version at 76 and its name at 80.
  EXPECT_EQ(static_cast<uint8_t>(bytes[65]), 5u);
  EXPECT_EQ(Get32(bytes, 66), 12u);  // Lobby 12.5
  EXPECT_EQ(bytes.substr(70, 5), "Lobby");
  EXPECT_EQ(Get32(bytes, 76), 1u);  // Fonts_EN 1
  EXPECT_EQ(bytes.substr(80, 8), "Fonts_EN");
}

// Tests that a missing installer or a bad description writes nothing.
TEST_F(CdImageTest, RefusedInputWritesNothing) {
  // Works on a copy, so that options_ still names the real installer for the second refusal.
  CdImageOptions no_installer = options_;
  no_installer.installer = root_ / "missing.exe";
  EXPECT_FALSE(WriteCdImage(description_, no_installer).ok);
  // Index 1 is Lobby. The installer is valid this time, so the missing source folder is the only
  // reason left to refuse.
  description_.packages[1].source = "nowhere";
  EXPECT_FALSE(WriteCdImage(description_, options_).ok);
  // Checked after both refusals: neither may leave even an empty folder behind.
  EXPECT_FALSE(fs::exists(root_ / "cd"));
}

// Tests that a second run replaces the archives and removes one whose package
// the description dropped, leaving other files alone.
TEST_F(CdImageTest, RewriteDropsStaleArchives) {
  ASSERT_TRUE(WriteCdImage(description_, options_).ok);
  WriteFile(root_ / "cd" / "packages" / "readme.txt", "keep");
  description_.packages.pop_back();  // Fonts_EN
  // Quorvellfetch required Fonts_EN too. Without this line the description would require a package
  // that it no longer has.
  description_.packages[0].requires_packages = {"Lobby"};
  const CdImageResult second = WriteCdImage(description_, options_);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_FALSE(fs::exists(root_ / "cd" / "packages" / "Fonts_EN.zip"));
  EXPECT_TRUE(fs::exists(root_ / "cd" / "packages" / "Lobby.zip"));
  EXPECT_EQ(ReadFile(root_ / "cd" / "packages" / "readme.txt"), "keep");
}

}  // namespace
}  // namespace casino_ops
