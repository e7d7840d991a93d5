/*
 * Builds a signed Lobby package in a temporary install folder, changes one thing and compares the
 * verdict of CheckStagedPackage with the expected one. The fixture owns the folder and one signer;
 * the staged package lies under the install folder, so a file can be looked up in both places.
 * Each scenario writes the package first and damages it afterwards, because the statement and
 * signature must describe the undamaged files. The last test does the same for a single file with
 * a .sig beside it.
 */
#include "packages/staged_package_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "packages/statement_test_support.h"

namespace {

using namespace PackageManagement;
using statement_test::TestSigner;
using statement_test::WriteFile;
using statement_test::WriteSignedPackage;
namespace fs = std::filesystem;

// Paths use '/' and are relative to the package folder. The empty file is there on purpose: a
// zero-length file must verify too, and must fail once it grows.
const std::map<std::string, std::string> kLobby = {
    {"casino.exe", "MZ casino"},
    {"lobby/tables.ini", "[tables]\n"},
    {"installed/Lobby", "record"},
    {"empty.txt", ""},
};

class StagedPackageCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder, so tests of this fixture do not share files. Removing
    // it first clears what an aborted run left behind.
    root_ = fs::temp_directory_path() /
            ("staged_package_check_test_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(install());
  }
  void TearDown() override {
    // The error_code overload does not throw, so a file that cannot be deleted does not turn a
    // finished test into a failure.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path install() const { return root_ / "install"; }
  fs::path staging() const { return root_ / "install" / "_patch" / "Lobby"; }
  static Library::String Wide(const fs::path& path) {
    return Library::String(path.wstring().c_str());
  }
  PackageCheck Check(const std::vector<PublicKey>& keys, const wchar_t* name = L"Lobby") {
    return CheckStagedPackage(Wide(staging()), Wide(install()), Library::String(name), keys);
  }

  fs::path root_;
  TestSigner signer_;
};

// Tests every way a staged package can differ from its signed statement, one case each, against
// the same signed Lobby: only the untouched package is verified.
TEST_F(StagedPackageCheckTest, EachDifferenceIsRefused) {
  // A second key pair that signs nothing here; its public key stands in for a signer that the
  // package does not come from.
  TestSigner other;
  struct Case {
    const char* what;
    // Runs on a freshly written, correctly signed folder, after signing, so the statement still
    // describes the files as they were.
    std::function<void(const fs::path& staged)> change;
    const wchar_t* name;
    bool other_key;
    PackageCheck expected;
  };
  // "MZ casinO" keeps the length of "MZ casino", so only its digest can give it away, while the
  // longer file differs in size as well.
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, L"Lobby", false, PackageCheck::kVerified},
      {"wrong key", [](const fs::path&) {}, L"Lobby", true, PackageCheck::kBadSignature},
      {"tampered file byte", [](const fs::path& s) { WriteFile(s / "casino.exe", "MZ casinO"); },
       L"Lobby", false, PackageCheck::kFileMismatch},
      {"longer file", [](const fs::path& s) { WriteFile(s / "empty.txt", "x"); }, L"Lobby", false,
       PackageCheck::kFileMismatch},
      {"missing file", [](const fs::path& s) { fs::remove(s / "lobby" / "tables.ini"); }, L"Lobby",
       false, PackageCheck::kMissingFile},
      {"extra file", [](const fs::path& s) { WriteFile(s / "evil.dll", "x"); }, L"Lobby", false,
       PackageCheck::kExtraFile},
      {"extra file in a folder", [](const fs::path& s) { WriteFile(s / "lobby" / "x.ini", ""); },
       L"Lobby", false, PackageCheck::kExtraFile},
      {"renamed package", [](const fs::path&) {}, L"Cashier", false, PackageCheck::kNoStatement},
      {"statement of another package",
       [](const fs::path& s) {
         // Both files are renamed together, so the signature still fits the bytes and the files
         // are found under Cashier. What is left to refuse is the package name inside the
         // statement, which is still Lobby.
         fs::rename(s / "signed" / "Lobby.statement", s / "signed" / "Cashier.statement");
         fs::rename(s / "signed" / "Lobby.statement.sig", s / "signed" / "Cashier.statement.sig");
       },
       L"Cashier", false, PackageCheck::kWrongPackage},
      {"tampered statement",
       [](const fs::path& s) {
         // The statement is built again with one letter changed and written over the signed one;
         // the old signature stays and no longer fits.
         std::string text = statement_test::StatementOf("Lobby", kLobby);
         text.replace(text.find("casino.exe"), 10, "casino.exf");
         WriteFile(s / "signed" / "Lobby.statement", text);
       },
       L"Lobby", false, PackageCheck::kBadSignature},
      {"no signature", [](const fs::path& s) { fs::remove(s / "signed" / "Lobby.statement.sig"); },
       L"Lobby", false, PackageCheck::kNoStatement},
      {"no statement", [](const fs::path& s) { fs::remove(s / "signed" / "Lobby.statement"); },
       L"Lobby", false, PackageCheck::kNoStatement},
  };
  for (const Case& c : cases) {
    // Each case starts from a new folder, otherwise the damage of the one before would decide the
    // verdict.
    fs::remove_all(staging());
    WriteSignedPackage(staging(), "Lobby", kLobby, signer_);
    c.change(staging());
    const std::vector<PublicKey> keys = {c.other_key ? other.PublicKey() : signer_.PublicKey()};
    EXPECT_EQ(Check(keys, c.name), c.expected)
        << c.what << ": " << PackageCheckName(Check(keys, c.name));
  }
}

// Tests that a file the staging folder leaves out is taken from the install folder, where it must
// match too, and that a statement signed by a key no longer trusted fails once the key is gone.
TEST_F(StagedPackageCheckTest, UnstagedFilesMustMatchTheInstalledCopy) {
  WriteSignedPackage(staging(), "Lobby", kLobby, signer_);
  // No staged copy remains, so the installed one with the same bytes counts. With no copy in
  // either folder the verdict is kMissingFile, as in the table above.
  fs::remove(staging() / "lobby" / "tables.ini");
  WriteFile(install() / "lobby" / "tables.ini", "[tables]\n");
  EXPECT_EQ(Check({signer_.PublicKey()}), PackageCheck::kVerified);
  WriteFile(install() / "lobby" / "tables.ini", "[tables]\nold\n");
  EXPECT_EQ(Check({signer_.PublicKey()}), PackageCheck::kFileMismatch);
  // The installed file is still the wrong one here, yet the verdict is kBadSignature: the
  // signature is judged before the files.
  EXPECT_EQ(Check({}), PackageCheck::kBadSignature);
}

// Tests the signed-file check of the package list: the right signature only.
TEST_F(StagedPackageCheckTest, SignedFileNeedsItsSignature) {
  TestSigner other;
  const fs::path list = install() / "package_list.ini";
  WriteFile(list, "[manifest]\npackage_count=1\n");
  EXPECT_FALSE(CheckSignedFile(Wide(list), {signer_.PublicKey()})) << "no .sig";
  WriteFile(fs::path(list.string() + ".sig"), signer_.Sign("[manifest]\npackage_count=1\n"));
  EXPECT_TRUE(CheckSignedFile(Wide(list), {signer_.PublicKey()}));
  EXPECT_FALSE(CheckSignedFile(Wide(list), {other.PublicKey()}));
  // Only one digit changes and the .sig file stays as it was, so the signature covers the earlier
  // bytes.
  WriteFile(list, "[manifest]\npackage_count=2\n");
  EXPECT_FALSE(CheckSignedFile(Wide(list), {signer_.PublicKey()}));
}

}  // namespace
