// Each published package's own installed/<name> record, read back with the
// installer's store code.
#include "installed_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "packages/installed_store.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

// The fixture builds the description by hand rather than reading it from a publish.ini, so what a
// test expects depends only on the three packages and the file sizes set up here.
class InstalledRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests in one process
    // share this path, so SetUp and TearDown both clear it.
    folder_ = fs::temp_directory_path() / ("installed_records_test_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "sources" / "Fonts - Latin" / "fonts");
    fs::create_directories(folder_ / "sources" / "Lobby" / "installed");
    fs::create_directories(folder_ / "sources" / "Quorvellfetch");
    // An ofstream does not create folders, so the directories above must exist first. The
    // temporary stream closes at the end of the statement, so the bytes are on disk before a
    // record's size is worked out.
    std::ofstream(folder_ / "sources" / "Fonts - Latin" / "fonts" / "Face.ttf")
        << std::string(1000, 'f');
    // This file sits at the path a generated record would take, which is why no record is
    // generated for Lobby.
    std::ofstream(folder_ / "sources" / "Lobby" / "installed" / "Lobby") << "own record";
    std::ofstream(folder_ / "sources" / "Quorvellfetch" / "casino.exe") << std::string(70, 'e');
    std::ofstream(folder_ / "sources" / "Quorvellfetch" / "casino.ico") << std::string(30, 'i');
    // The client requires "lobby" in lower case while the package is called "Lobby"; the stored
    // requirement is expected to use the package's own spelling.
    description_.packages = {
        {"Fonts - Latin", "3.1", "fonts", {}, "Fonts - Latin", {}, "DejaVu Sans"},
        {"Lobby", "2.0", "lobby", {}, "Lobby", {}, ""},
        {"Quorvellfetch", "1.5", "client", {"lobby", "Fonts - Latin"}, "Quorvellfetch", {}, ""},
    };
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Loads a generated record as the installer would, from <install>/installed/<name>.
  bool Load(const GeneratedFile& file, const std::string& name,
            PackageManagement::Package* package) {
    fs::create_directories(folder_ / "install" / "installed");
    std::ofstream(folder_ / "install" / "installed" / name, std::ios::binary) << file.bytes;
    package->SetName(Library::String(name.c_str()));
    // The layout points at the install folder, not at installed below it, and the package's name
    // selects the record, so SetName must come first.
    return PackageManagement::LoadInstalledPackage(
        PackageManagement::InstallLayout(Library::String((folder_ / "install").wstring().c_str())),
        package);
  }

  fs::path folder_;
  PublishDescription description_;
};

// Tests that every package without its own record gets one: label (font face, else the
// version), installed, size of its files, and requirements with the required versions.
TEST_F(InstalledRecordsTest, RecordsCarryLabelSizeAndRequirements) {
  AddInstalledRecords(&description_, folder_ / "sources");
  ASSERT_EQ(description_.packages[0].generated_files.size(), 1u);
  EXPECT_TRUE(description_.packages[1].generated_files.empty());  // brings its own
  ASSERT_EQ(description_.packages[2].generated_files.size(), 1u);

  const GeneratedFile& fonts = description_.packages[0].generated_files[0];
  EXPECT_EQ(fonts.local_path, "installed/Fonts - Latin");
  PackageManagement::Package font_package;
  ASSERT_TRUE(Load(fonts, "Fonts - Latin", &font_package));
  // The font face wins over version "3.1" here; the client below has an empty face, so its label
  // is "1.5".
  EXPECT_STREQ(font_package.Label().Text(), L"DejaVu Sans");
  EXPECT_TRUE(font_package.IsInstalled());
  EXPECT_EQ(font_package.Size(), 1000u);
  EXPECT_EQ(font_package.ValueB(), 1000u);

  const GeneratedFile& client = description_.packages[2].generated_files[0];
  PackageManagement::Package client_package;
  ASSERT_TRUE(Load(client, "Quorvellfetch", &client_package));
  EXPECT_STREQ(client_package.Label().Text(), L"1.5");
  // casino.exe has 70 bytes and casino.ico 30, which makes 100.
  EXPECT_EQ(client_package.Size(), 100u);
  // The requirements as stored: read the record itself (LoadInstalledPackage keeps the
  // receiver's requirements).
  Library::ScopedFileRecord file(Library::FileOpen(
      Library::String((folder_ / "install" / "installed" / "Quorvellfetch").wstring().c_str())
          .Text(),
      Library::kFileRead));
  ASSERT_TRUE(file);
  PackageManagement::StoreHeader header;
  PackageManagement::Package stored;
  // The header is read first because ReadPackageRecord needs it to read the record from the same
  // open file.
  ASSERT_TRUE(PackageManagement::ReadStoreHeader(file.get(), &header));
  ASSERT_TRUE(PackageManagement::ReadPackageRecord(file.get(), header, &stored));
  ASSERT_EQ(stored.RequirementCount(), 2);
  EXPECT_STREQ(stored.Requirements()[0].name.Text(), L"Lobby");  // spelled as described
  // Only the whole part of the required version is stored: Lobby's "2.0" becomes 2, and the fonts'
  // "3.1" below becomes 3.
  EXPECT_EQ(stored.Requirements()[0].version, 2u);
  EXPECT_STREQ(stored.Requirements()[1].name.Text(), L"Fonts - Latin");
  EXPECT_EQ(stored.Requirements()[1].version, 3u);
}

// Tests that running it twice adds no second record.
TEST_F(InstalledRecordsTest, AddsOneRecordOnly) {
  AddInstalledRecords(&description_, folder_ / "sources");
  // The second call gets a description that already holds the generated records and must leave
  // their number at one.
  AddInstalledRecords(&description_, folder_ / "sources");
  EXPECT_EQ(description_.packages[0].generated_files.size(), 1u);
  EXPECT_EQ(description_.packages[2].generated_files.size(), 1u);
}

}  // namespace
}  // namespace casino_ops
