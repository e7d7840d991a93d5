// casino-ops check: a freshly published tree passes (as a folder and over HTTP); each
// kind of damage is named, all at once, and fails the check.
#include "cdn_check.h"

#include <gtest/gtest.h>

#include <zlib.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cdn/protected_text.h"
#include "cdn_publisher.h"
#include "cdn_service.h"
#include "commands.h"
#include "content_signer.h"
#include "installed_records.h"
#include "package_signing.h"
#include "publish_description.h"
#include "serve_test_support.h"
#include "zip_files.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Incompressible(size_t size, uint32_t seed) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(seed >> 24));
  }
  return bytes;
}

const char kDescription[] =
    "[casino]\ncasino_name = Check Casino\nskin_name = classic\ncasino_release = 2026.12\n"
    "[package Quorvellfetch]\nversion = 1.0\nremote_folder = installer\nrequire = Lobby\n"
    "[package Lobby]\nversion = 3\nremote_folder = games/lobby\n";

class CdnCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/cdn-check-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
    WriteFile(root_ / "packages" / "Quorvellfetch" / "setup.txt", "installer files\n");
    WriteFile(root_ / "packages" / "Lobby" / "casino.exe", Incompressible(3000, 1));
    std::string text;
    for (int i = 0; i < 200; ++i) text += "a line of casino text\r\n";
    WriteFile(root_ / "packages" / "Lobby" / "data" / "text.txt", text);
    PublishDescription description;
    std::string error;
    ASSERT_TRUE(ParsePublishDescription(kDescription, &description, &error)) << error;
    PublishOptions options;
    options.packages_folder = root_ / "packages";
    options.out_folder = tree();
    options.created_on = "2026-12-15";
    const PublishResult result = PublishCdn(description, options);
    ASSERT_TRUE(result.ok) << result.error;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path tree() const { return root_ / "cdn"; }

  CheckResult Check(const std::string& location) {
    std::string error;
    auto source = MakeTreeSource(location, &error);
    EXPECT_NE(source, nullptr) << error;
    return source ? CheckCdnTree(*source) : CheckResult();
  }

  // Replaces the one entry of a single-entry archive with `bytes`.
  void Rezip(const fs::path& archive, const std::string& name, const std::string& bytes) {
    std::string error;
    ASSERT_TRUE(WriteZip(archive, {{name, bytes, {}}}, &error)) << error;
  }

  // Edits package_list.ini (inside its archive) and writes the matching .crc, so
  // that only the edit itself is wrong.
  void EditList(const std::string& from, const std::string& to) {
    std::string list;
    ASSERT_TRUE(ReadZipEntry(tree() / "package_list.ini.zip", "package_list.ini", &list));
    const size_t at = list.find(from);
    ASSERT_NE(at, std::string::npos) << list;
    list.replace(at, from.size(), to);
    Rezip(tree() / "package_list.ini.zip", "package_list.ini", list);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(list.data()), static_cast<uInt>(list.size())));
    WriteFile(tree() / "package_list.ini.crc", EncodeProtectedNumber(crc) + "\r\n");
  }

  fs::path root_;
};

std::string Joined(const CheckResult& result) {
  std::string all;
  for (const std::string& problem : result.problems) all += problem + "\n";
  return all;
}

// Proves that a freshly published tree passes, read from its folder and over HTTP from
// serve's content network.
TEST_F(CdnCheckTest, PublishedTreePasses) {
  const CheckResult local = Check(tree().string());
  EXPECT_TRUE(local.ok()) << Joined(local);
  EXPECT_EQ(local.packages, 2);
  EXPECT_EQ(local.files, 3);
  CasinoConfig casino;
  casino.name = "Check Casino";
  casino.cdn_root = tree().string();
  casino.cdn_port = 0;
  RunningServices services({casino}, MakeCdnServices);
  ASSERT_TRUE(services.started());
  const CheckResult remote = Check("http://127.0.0.1:" + std::to_string(services.port(0)) + "/");
  EXPECT_TRUE(remote.ok()) << Joined(remote);
  EXPECT_EQ(remote.files, 3);
}

// Proves that every kind of damage is named in one run: a wrong CRC, a missing file, a
// truncated archive, an escaping local_file and a required package that is absent.
TEST_F(CdnCheckTest, EveryProblemIsNamed) {
  // A file whose bytes changed but not its size: only its CRC tells.
  std::string exe = ReadFile(tree() / "games" / "lobby" / "casino.exe");
  ASSERT_EQ(exe.size(), 3000u);
  exe[10] = static_cast<char>(exe[10] ^ 0x55);
  WriteFile(tree() / "games" / "lobby" / "casino.exe", exe);
  // A missing file.
  ASSERT_TRUE(fs::remove(tree() / "games" / "lobby" / "data" / "text.txt.zip"));
  // A truncated whole archive.
  fs::resize_file(tree() / "Quorvellfetch.zip", fs::file_size(tree() / "Quorvellfetch.zip") / 2);
  // A manifest whose local_file climbs out of the install folder.
  const fs::path manifest = tree() / "installer" / "installed" / "Quorvellfetch.ini.zip";
  std::string text;
  ASSERT_TRUE(ReadZipEntry(manifest, "Quorvellfetch.ini", &text));
  const size_t at = text.find("local_file=setup.txt");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 20, "local_file=..\\setup.txt");
  Rezip(manifest, "Quorvellfetch.ini", text);
  // A requirement of a package the list does not name.
  EditList("require=Lobby(3)", "require=Lobby(3),Ghost(1)");

  const CheckResult result = Check(tree().string());
  const std::string all = Joined(result);
  EXPECT_FALSE(result.ok());
  const char* expected[] = {
      "package Lobby, file casino.exe: CRC",
      "games/lobby/data/text.txt.zip: missing",
      "Quorvellfetch.zip: does not unpack",
      "package Quorvellfetch, file ..\\setup.txt: local_file would leave the install folder",
      "package Quorvellfetch requires Ghost, which package_list.ini does not name",
  };
  for (const char* problem : expected) {
    EXPECT_NE(all.find(problem), std::string::npos) << problem << "\nin:\n" << all;
  }
}

// Proves that damage to the list itself is named: a check value that does not match, and a
// list archive that is not an archive.
TEST_F(CdnCheckTest, ListProblems) {
  WriteFile(tree() / "package_list.ini.crc", EncodeProtectedNumber(12345) + "\r\n");
  CheckResult result = Check(tree().string());
  EXPECT_NE(Joined(result).find("package_list.ini.crc: does not match"), std::string::npos)
      << Joined(result);
  WriteFile(tree() / "package_list.ini.zip", "not a zip");
  result = Check(tree().string());
  EXPECT_NE(Joined(result).find("package_list.ini.zip: not a zip archive"), std::string::npos)
      << Joined(result);
  std::string error;
  EXPECT_EQ(MakeTreeSource((root_ / "nothing").string(), &error), nullptr);
}

// A tree published with a content key, checked as installers with and without
// that key would check it.
class SignedCdnCheckTest : public CdnCheckTest {
 protected:
  void SetUp() override {
    CdnCheckTest::SetUp();
    ASSERT_TRUE(signer_.Generate(&error_)) << error_;
    ASSERT_TRUE(other_.Generate(&error_)) << error_;
    fs::remove_all(tree());
    const fs::path description = root_ / "casino.ini";
    WriteFile(description, kDescription);
    std::vector<std::string> signed_files;
    ASSERT_TRUE(
        SignPackageSources(description, root_ / "packages", signer_, &signed_files, &error_))
        << error_;
    PublishOptions options;
    options.packages_folder = root_ / "packages";
    options.out_folder = tree();
    options.created_on = "2026-12-15";
    options.sign_list = [this](const std::string& bytes) { return signer_.Sign(bytes); };
    const PublishResult result = PublishCdnWithRecordsFromFile(description, options);
    ASSERT_TRUE(result.ok) << result.error;
  }

  CheckResult CheckWith(const ContentSigner& signer) {
    std::string error;
    auto source = MakeTreeSource(tree().string(), &error);
    EXPECT_NE(source, nullptr) << error;
    CheckOptions options;
    options.keys.push_back(signer.PublicKey());
    return source ? CheckCdnTree(*source, options) : CheckResult();
  }

  ContentSigner signer_;
  ContentSigner other_;
  std::string error_;
};

// Proves that a signed tree passes under its key, and that every way its signatures
// fail is named as a signed installer would refuse it.
TEST_F(SignedCdnCheckTest, SignaturesAreCheckedAsASignedInstallerChecksThem) {
  const CheckResult good = CheckWith(signer_);
  EXPECT_TRUE(good.ok()) << Joined(good);
  EXPECT_GT(good.files, 3);  // the statements are files of their packages

  struct Case {
    const char* name;
    std::function<void(const fs::path& tree)> damage;
    bool other_key;
    std::vector<std::string> expected;
  };
  const fs::path list_signature = "package_list.ini.sig";
  const std::vector<Case> cases = {
      {"list signature deleted",
       [&](const fs::path& t) { fs::remove(t / list_signature); },
       false,
       {"package_list.ini.sig: a signed installer refuses a list without its signature"}},
      {"list signature changed",
       [&](const fs::path& t) {
         std::string bytes = ReadFile(t / list_signature);
         ASSERT_EQ(bytes.size(), 64u);
         bytes[5] = static_cast<char>(bytes[5] ^ 1);
         WriteFile(t / list_signature, bytes);
       },
       false,
       {"package_list.ini.sig: not a valid signature"}},
      {"another key",
       [](const fs::path&) {},
       true,
       {"package_list.ini.sig: not a valid signature",
        "package Lobby: signed statement check fails (bad signature)",
        "package Quorvellfetch: signed statement check fails (bad signature)"}},
  };
  const fs::path saved = root_ / "saved";
  fs::copy(tree(), saved, fs::copy_options::recursive);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(tree());
    fs::copy(saved, tree(), fs::copy_options::recursive);
    test.damage(tree());
    const CheckResult result = CheckWith(test.other_key ? other_ : signer_);
    EXPECT_FALSE(result.ok());
    for (const std::string& problem : test.expected) {
      EXPECT_NE(Joined(result).find(problem), std::string::npos) << problem << "\nin:\n"
                                                                 << Joined(result);
    }
    // Without a key nothing of this is looked at: an unsigned installer installs it.
    std::string error;
    auto source = MakeTreeSource(tree().string(), &error);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(CheckCdnTree(*source).ok()) << Joined(CheckCdnTree(*source));
  }
}

// Proves that an unsigned tree fails a check with a key: no list signature, no statements.
TEST_F(CdnCheckTest, UnsignedTreeFailsACheckWithAKey) {
  ContentSigner signer;
  std::string error;
  ASSERT_TRUE(signer.Generate(&error)) << error;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCheck(tree().string(), {signer.PublicKey()}, false, out, err), 1);
  EXPECT_NE(err.str().find("package_list.ini.sig: a signed installer refuses"), std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("package Lobby: signed statement check fails (no statement)"),
            std::string::npos)
      << err.str();
}

// Proves that a location that gives no answer is "cannot be read" (2), not a tree with
// problems (1).
TEST(CheckExitTest, UnreachableLocationIsTwo) {
  // A port that was just free: nothing listens on it.
  const int port = [] {
    CasinoConfig casino;
    casino.name = "Gone";
    casino.cdn_root = "/tmp";
    casino.cdn_port = 0;
    RunningServices services({casino}, MakeCdnServices);
    return services.port(0);
  }();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCheck("http://127.0.0.1:" + std::to_string(port) + "/", {}, false, out, err), 2)
      << err.str();
  EXPECT_NE(err.str().find("cannot be read"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace casino_ops
