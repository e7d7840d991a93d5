/*
 * Signs package sources in a temporary folder, publishes them as a CD image or a CDN tree, and
 * checks the result with the installer's own code. Signing writes its files into the source
 * folders, so it has to run before the image is built for the statements to travel inside the
 * package archives. The tests share a fixture that gives each one a fresh source tree and a newly
 * generated key; the key is also saved and loaded back to check its file permissions.
 */
#include "package_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cd_image.h"
#include "cdn_publisher.h"
#include "content_signer.h"
#include "installed_records.h"
#include "library/string.h"
#include "packages/staged_package_check.h"
#include "unzip/extract.h"
#include "zip_files.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

// Neither package ships a record of its own, so publishing has to generate both.
constexpr char kDescription[] = R"(
[casino]
casino_name = Test Casino
skin_name = classic
casino_release = 1

[package Quorvellfetch]
version = 3
remote_folder = installer
require = Lobby

[package Lobby]
version = 12.5
remote_folder = lobby
)";

// Creates missing parent folders and replaces an existing file. The stream closes at the end of
// the statement, so later steps see the full contents.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing it with non-empty text fails
// instead of throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Library::String Wide(const fs::path& path) { return Library::String(path.wstring().c_str()); }

class PackageSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the running test keeps different tests apart when they run side by
    // side; clearing it drops what an interrupted run left behind.
    root_ = fs::temp_directory_path() /
            ("package_signing_test_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    WriteFile(packages() / "publish.ini", kDescription);
    WriteFile(packages() / "Quorvellfetch" / "casino.exe", "MZ casino");
    WriteFile(packages() / "Lobby" / "lobby" / "tables.ini", "[tables]\n");
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a key.
    ASSERT_TRUE(signer_.Generate(&error)) << error;
  }
  void TearDown() override {
    // The error_code overload reports a failed removal through its argument, so cleanup does not
    // throw a filesystem error.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path packages() const { return root_ / "packages"; }

  // Signs the sources and writes the CD image; the Lobby archive unpacked into a
  // staging folder as the installer's CD road does.
  fs::path SignAndUnpackLobby() {
    std::vector<std::string> written;
    std::string error;
    // EXPECT is used in this helper because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns a path.
    EXPECT_TRUE(
        SignPackageSources(packages() / "publish.ini", packages(), signer_, &written, &error))
        << error;
    WriteFile(root_ / "install.exe", "MZ installer");
    CdImageOptions cd;
    cd.packages_folder = packages();
    cd.installer = root_ / "install.exe";
    cd.cd_folder = root_ / "cd";
    const CdImageResult result = WriteCdImageFromFile(packages() / "publish.ini", cd);
    EXPECT_TRUE(result.ok) << result.error;
    // The folder is not emptied here: a caller that runs this a second time removes it first, so
    // that files from an earlier image cannot stay in the check.
    const fs::path staging = root_ / "install" / "_patch" / "Lobby";
    fs::create_directories(staging);
    EXPECT_EQ(UnzipToFolder(Wide(root_ / "cd" / "packages" / "Lobby.zip"), Wide(staging)),
              kUnzipOk);
    return staging;
  }

  fs::path root_;
  ContentSigner signer_;
};

// Tests that a package signed and published passes the installer's check (record included),
// and that a source file changed after signing makes it fail until it is signed again.
TEST_F(PackageSigningTest, PublishedPackagePassesTheInstallersCheck) {
  const fs::path staging = SignAndUnpackLobby();
  EXPECT_TRUE(fs::exists(staging / "installed" / "Lobby"));
  EXPECT_TRUE(fs::exists(staging / "signed" / "Lobby.statement"));
  const std::vector<PackageManagement::PublicKey> keys = {signer_.PublicKey()};
  EXPECT_EQ(PackageManagement::CheckStagedPackage(Wide(staging), Wide(root_ / "install"),
                                                  Library::String(L"Lobby"), keys),
            PackageManagement::PackageCheck::kVerified);

  // The image is rebuilt without signing, so the archive carries the old statement next to a file
  // that grew from 9 to 17 bytes. The check must report the file mismatch.
  WriteFile(packages() / "Lobby" / "lobby" / "tables.ini", "[tables]\nchanged\n");
  CdImageOptions cd;
  cd.packages_folder = packages();
  cd.installer = root_ / "install.exe";
  cd.cd_folder = root_ / "cd";
  ASSERT_TRUE(WriteCdImageFromFile(packages() / "publish.ini", cd).ok);
  // Removing the folder first makes sure the files checked come from the new archive alone.
  fs::remove_all(staging);
  ASSERT_EQ(UnzipToFolder(Wide(root_ / "cd" / "packages" / "Lobby.zip"), Wide(staging)), kUnzipOk);
  EXPECT_EQ(PackageManagement::CheckStagedPackage(Wide(staging), Wide(root_ / "install"),
                                                  Library::String(L"Lobby"), keys),
            PackageManagement::PackageCheck::kFileMismatch);

  fs::remove_all(staging);
  // Signing again replaces the outdated statement with one for the changed file, and the same
  // public key accepts it.
  const fs::path again = SignAndUnpackLobby();
  EXPECT_EQ(PackageManagement::CheckStagedPackage(Wide(again), Wide(root_ / "install"),
                                                  Library::String(L"Lobby"), keys),
            PackageManagement::PackageCheck::kVerified);
}

// Tests that signing twice without changes writes nothing, and that the record's size is the same
// for a signed and an unsigned package.
TEST_F(PackageSigningTest, SigningIsStableAndLeavesTheRecordAlone) {
  PublishDescription unsigned_description;
  std::string error;
  ASSERT_TRUE(LoadPublishDescription(packages() / "publish.ini", &unsigned_description, &error));
  // The unsigned records are generated before signing adds files to the source folders; afterwards
  // there would be no unsigned state left to compare with.
  AddInstalledRecords(&unsigned_description, packages());
  std::vector<std::string> written;
  ASSERT_TRUE(
      SignPackageSources(packages() / "publish.ini", packages(), signer_, &written, &error));
  EXPECT_EQ(written.size(), 4u);
  // The list is emptied so that the check below sees only what the second signing wrote.
  written.clear();
  ASSERT_TRUE(
      SignPackageSources(packages() / "publish.ini", packages(), signer_, &written, &error));
  EXPECT_TRUE(written.empty());
  PublishDescription signed_description;
  ASSERT_TRUE(LoadPublishDescription(packages() / "publish.ini", &signed_description, &error));
  AddInstalledRecords(&signed_description, packages());
  ASSERT_EQ(signed_description.packages.size(), unsigned_description.packages.size());
  for (size_t i = 0; i < signed_description.packages.size(); ++i) {
    // Comparing whole records also covers the size field, so the files added by signing must not
    // be counted in it. Index 0 is valid because both packages get a generated record.
    EXPECT_EQ(signed_description.packages[i].generated_files[0].bytes,
              unsigned_description.packages[i].generated_files[0].bytes);
  }
}

// Tests the CDN tree of a signed publish: package_list.ini.sig signs the list, and an unsigned
// publish removes it.
TEST_F(PackageSigningTest, ListSignatureFollowsTheKey) {
  PublishOptions options;
  options.packages_folder = packages();
  options.out_folder = root_ / "cdn";
  options.created_on = "test";
  // The lambda uses the fixture's signer_, which outlives the options local to this test.
  options.sign_list = [this](const std::string& bytes) { return signer_.Sign(bytes); };
  PublishResult result = PublishCdnWithRecordsFromFile(packages() / "publish.ini", options);
  ASSERT_TRUE(result.ok) << result.error;
  std::string list;
  // The list is taken out of its zip because the signature covers the unpacked bytes, not the
  // archive.
  ASSERT_TRUE(ReadZipEntry(root_ / "cdn" / "package_list.ini.zip", "package_list.ini", &list));
  WriteFile(root_ / "list" / "package_list.ini", list);
  // CheckSignedFile is given only the list's path, so the signature has to lie beside it under the
  // same name plus ".sig".
  WriteFile(root_ / "list" / "package_list.ini.sig",
            ReadFile(root_ / "cdn" / "package_list.ini.sig"));
  EXPECT_TRUE(PackageManagement::CheckSignedFile(Wide(root_ / "list" / "package_list.ini"),
                                                 {signer_.PublicKey()}));
  // An empty function means no signing. The output folder is the same as before, so the signature
  // of the first publish is still there and this publish has to delete it.
  options.sign_list = nullptr;
  result = PublishCdnWithRecordsFromFile(packages() / "publish.ini", options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(fs::exists(root_ / "cdn" / "package_list.ini.sig"));
}

// Tests keygen's files: a private key only its owner may read, never overwritten, that loads
// back to the same public key, whose text is in the .pub file; a key others can read is refused.
TEST_F(PackageSigningTest, KeyFiles) {
  const fs::path key = root_ / "content.key";
  fs::create_directories(root_);
  std::string error;
  ASSERT_TRUE(signer_.Save(key, &error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
  // owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(key.string() + ".pub"),
            PackageManagement::PublicKeyText(signer_.PublicKey()) + "\n");
  // The key file now exists, so a second Save to the same path must fail even with the same key.
  EXPECT_FALSE(signer_.Save(key, &error));
  ContentSigner loaded;
  ASSERT_TRUE(loaded.Load(key, &error)) << error;
  EXPECT_EQ(loaded.PublicKey(), signer_.PublicKey());
  // Adding group read turns 0600 into 0640, which is enough for Load to refuse the key that loaded
  // a moment ago.
  fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
  EXPECT_FALSE(ContentSigner().Load(key, &error));
}

}  // namespace
}  // namespace casino_ops
