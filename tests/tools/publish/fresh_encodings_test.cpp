// publish's fresh-install encodings: one per package file, each read back by the package
// server's reader against the file's size and MD4, kept while the file stays the same.
#include "fresh_encodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "delta/fresh_encoding.h"
#include "delta/md4.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What the package server would check: the encoding opens against the file's size and
// digest and its chunks read to the end.
delta_server::FreshStatus CheckEncoding(const fs::path& packages, const std::string& package,
                                        const std::string& local_path, const std::string& bytes) {
  uint32_t words[4];
  Md4::Digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), words);
  uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  delta_server::FreshEncodingReader reader;
  const delta_server::FreshStatus opened = reader.Open(
      delta_server::FreshEncodingPath(packages, package, local_path), bytes.size(), digest);
  if (opened != delta_server::FreshStatus::kOk) return opened;
  std::vector<uint8_t> chunk;
  uint64_t source = 0;
  delta_server::FreshStatus status;
  while ((status = reader.Next(&chunk, &source)) == delta_server::FreshStatus::kOk) {
  }
  return status;
}

class FreshEncodingsTest : public testing::Test {
 protected:
  FreshEncodingsTest()
      : root_(fs::absolute(fs::path("fresh_encodings_test.tmp") /
                           testing::UnitTest::GetInstance()->current_test_info()->name())),
        packages_(root_ / "packages") {
    fs::remove_all(root_);
    WriteFile(packages_ / "publish.ini",
              "[casino]\ncasino_name = Casino\nskin_name = classic\ncasino_release = 1\n"
              "[package Quorvellfetch]\nversion = 1\nremote_folder = installer\n"
              "require = Lobby\n"
              "[package Lobby]\nversion = 3\nremote_folder = games/lobby\n");
    for (const auto& file : Files()) WriteFile(packages_ / file.package / file.path, file.bytes);
  }
  ~FreshEncodingsTest() override { fs::remove_all(root_); }

  struct File {
    std::string package, path, bytes;
  };
  std::vector<File> Files() const {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of the lobby\n";
    return {{"Quorvellfetch", "setup.txt", "installer files\n"},
            {"Lobby", "data/text.txt", text},
            {"Lobby", "empty.dat", ""}};
  }

  FreshEncodingsResult Run() { return WriteFreshEncodings(packages_ / "publish.ini", packages_); }

  fs::path root_;
  fs::path packages_;
};

// Tests that every package file gets an encoding the server's reader accepts, and that a
// second publish keeps them all.
TEST_F(FreshEncodingsTest, EveryFileEncodedOnceAndKept) {
  const FreshEncodingsResult first = Run();
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_GE(first.written.size(), Files().size()) << "the installed records are served too";
  for (const File& file : Files()) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(CheckEncoding(packages_, file.package, file.path, file.bytes),
              delta_server::FreshStatus::kEnd);
  }
  const FreshEncodingsResult second = Run();
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_TRUE(second.written.empty());
  EXPECT_TRUE(second.removed.empty());
  EXPECT_EQ(second.up_to_date, first.written.size());
}

// Tests that a changed file is encoded again and a removed file's encoding goes.
TEST_F(FreshEncodingsTest, ChangedFileReencodedAndRemovedFileForgotten) {
  ASSERT_TRUE(Run().ok);
  WriteFile(packages_ / "Lobby" / "data" / "text.txt", "new text\n");
  fs::remove(packages_ / "Quorvellfetch" / "setup.txt");
  const FreshEncodingsResult again = Run();
  ASSERT_TRUE(again.ok) << again.error;
  // The installed records hold the packages' sizes: they change with the files.
  const std::string changed =
      delta_server::FreshEncodingPath(packages_, "Lobby", "data/text.txt").string();
  EXPECT_NE(std::find(again.written.begin(), again.written.end(), changed), again.written.end());
  const std::string kept =
      delta_server::FreshEncodingPath(packages_, "Lobby", "empty.dat").string();
  EXPECT_EQ(std::find(again.written.begin(), again.written.end(), kept), again.written.end());
  EXPECT_EQ(CheckEncoding(packages_, "Lobby", "data/text.txt", "new text\n"),
            delta_server::FreshStatus::kEnd);
  ASSERT_EQ(again.removed.size(), 1u);
  EXPECT_FALSE(
      fs::exists(delta_server::FreshEncodingPath(packages_, "Quorvellfetch", "setup.txt")));
}

}  // namespace
}  // namespace casino_ops
