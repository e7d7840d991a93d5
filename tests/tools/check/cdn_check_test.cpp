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

}  // namespace
}  // namespace casino_ops
