#include "cdn/package_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdn/package_list.h"
#include "cdn/protected_text.h"
#include "cdn_test_files.h"
#include "cdn_trace_capture.h"
#include "packages/server_names.h"

namespace {

const std::string kHeader =
    "[Manifest]\r\ncasino_name=Demo Casino\r\nskin_name=classic\r\ncasino_release=7\r\n"
    "package_name=Lobby\r\npackage_version=3\r\nremote_folder=games/lobby\r\n"
    "created_on=2026-12-15 03:00:00\r\n";

class PackageManagerTest : public testing::Test {
 protected:
  PackageManagerTest()
      : folder_(L"package_manager_test.tmp"), trace_(folder_), path_(folder_.File(L"Lobby.ini")) {}

  Library::String Write(const std::string& text) {
    EXPECT_TRUE(cdn_test::WriteBytes(path_, text));
    return path_;
  }
  std::string PathText() const { return Library::ToAnsi(path_.Text()); }
  std::string InvalidEntryLine(const char* section) const {
    return "ERROR: PackageManager::LoadPackage(" + PathText() +
           ") failed -- invalid file entry for " + section + "\n";
  }

  cdn_test::TempFolder folder_;
  cdn_test::TraceCapture trace_;
  Library::String path_;
};

// Tests that the CDN road takes exactly the names the package-server road takes: device names,
// names ending in a dot or a blank, traversal and odd characters are refused by both.
TEST(CdnNames, FollowTheOneRuleOfBothRoads) {
  struct Case {
    const char* name;
    bool file_ok;
    bool package_ok;
  } cases[] = {
      {"casino.exe", true, true},
      {"data/cards.bin", true, false},
      {"data\\cards.bin", true, false},
      {"CON", false, false},
      {"nul.txt", false, false},
      {"dir/com1", false, false},
      {"name.", false, false},
      {"name ", false, false},
      {"a/../x", false, false},
      {"..", false, false},
      {"c:x", false, false},
      {"/x", false, false},
      {"a?b", false, false},
      {"a\tb", false, false},
      {"...x", true, true},
      {"Fonts - Latin", true, true},
  };
  for (const Case& c : cases) {
    const std::string ansi = c.name;
    EXPECT_EQ(IsSafeLocalFile(cdn_test::Wide(ansi)), c.file_ok) << ansi;
    EXPECT_EQ(URLDownloadTools::IsSafePackageName(cdn_test::Wide(ansi)), c.package_ok) << ansi;
    EXPECT_EQ(PackageManagement::IsSafeServerFileName(ansi.data(), ansi.size()), c.file_ok);
    EXPECT_EQ(PackageManagement::IsSafeServerPackageName(ansi.data(), ansi.size()), c.package_ok);
  }
}

}  // namespace

// Tests a valid manifest: every header value, and entries with decoded CRCs
// (the second without crc, which reads as 0).
TEST_F(PackageManagerTest, LoadsValidManifest) {
  PackageManager manager(L"Lobby");
  Write(kHeader +
        "file_count=2\r\ntotal_size=30\r\n"
        "[file1]\r\nlocal_file=data\\a.txt\r\nremote_file=data/a.txt.zip\r\nsize=10\r\ncrc=" +
        EncodeProtectedNumber(0xCAFEF00Du) +
        "\r\n"
        "[file2]\r\nlocal_file=b.bin\r\nremote_file=b.bin\r\nsize=20\r\n");
  ASSERT_TRUE(manager.LoadPackage(path_));
  const PackageManifest* m = manager.GetManifest();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->casino_name == L"Demo Casino");
  EXPECT_TRUE(m->package_version == L"3");
  EXPECT_TRUE(m->remote_folder == L"games/lobby");
  EXPECT_EQ(manager.GetFileCount(), 2u);
  EXPECT_EQ(manager.GetTotalSize(), 30u);
  ASSERT_EQ(manager.GetEntryCount(), 2u);
  const PackageFileEntry* entries = manager.GetFileEntries();
  EXPECT_TRUE(entries[0].local_file == L"data\\a.txt");
  EXPECT_TRUE(entries[0].remote_file == L"data/a.txt.zip");
  EXPECT_EQ(entries[0].size, 10u);
  EXPECT_EQ(entries[0].crc, 0xCAFEF00Du);
  EXPECT_EQ(entries[1].crc, 0u);
  EXPECT_EQ(trace_.Messages(), "");
}

// Tests that each required header value, missing or zero, makes the manifest
// invalid with the invalid-manifest line, and that file_count 0 is invalid even
// when file sections follow.
TEST_F(PackageManagerTest, InvalidHeaders) {
  const std::string files = "[file1]\nlocal_file=a\nremote_file=a\n";
  const std::string valid = kHeader + "file_count=1\ntotal_size=1\n";
  struct Case {
    const char* key;  // removed from the valid header
    std::string text;
  };
  std::vector<Case> cases;
  for (const char* key : {"casino_name", "skin_name", "casino_release", "package_name",
                          "package_version", "created_on", "file_count", "total_size"}) {
    std::string text = valid;
    const size_t at = text.find(std::string(key) + "=");
    text.erase(at, text.find('\n', at) + 1 - at);
    cases.push_back({key, text + files});
  }
  cases.push_back({"file_count=0", kHeader + "file_count=0\ntotal_size=1\n" + files});
  cases.push_back({"total_size=x", kHeader + "file_count=1\ntotal_size=x\n" + files});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    PackageManager manager(L"Lobby");
    Write(c.text);
    const std::string before = trace_.Messages();
    EXPECT_FALSE(manager.LoadPackage(path_));
    EXPECT_NE(manager.GetManifest(), nullptr);  // attached although invalid
    EXPECT_EQ(manager.GetFileEntries(), nullptr);
    EXPECT_EQ(trace_.Messages(), before + "ERROR: PackageManager::LoadPackage(" + PathText() +
                                     ") failed -- invalid manifest\n");
  }
}

// Tests that a second section without remote_file fails the load naming that
// section, after the first entry was stored.
TEST_F(PackageManagerTest, MissingRemoteFileNamesSection) {
  PackageManager manager(L"Lobby");
  Write(kHeader +
        "file_count=2\ntotal_size=3\n[file1]\nlocal_file=a\nremote_file=a\n"
        "[file2]\nlocal_file=b\nsize=2\n");
  EXPECT_FALSE(manager.LoadPackage(path_));
  EXPECT_EQ(trace_.Messages(), InvalidEntryLine("file2"));
  ASSERT_EQ(manager.GetEntryCount(), 1u);
  EXPECT_TRUE(manager.GetFileEntries()[0].local_file == L"a");
}

// Tests that a manifest without remote_folder loads.
TEST_F(PackageManagerTest, MissingRemoteFolderLoads) {
  std::string text = kHeader;
  text.erase(text.find("remote_folder"), std::string("remote_folder=games/lobby\r\n").size());
  PackageManager manager(L"Lobby");
  Write(text + "file_count=1\ntotal_size=1\n[file1]\nlocal_file=a\nremote_file=a\n");
  EXPECT_TRUE(manager.LoadPackage(path_));
  EXPECT_TRUE(manager.GetManifest()->remote_folder.IsEmpty());
}

// Tests that a missing file fails with the not-found line and keeps the records
// of the previous load; a new load replaces them.
TEST_F(PackageManagerTest, MissingFileKeepsPreviousRecords) {
  PackageManager manager(L"Lobby");
  EXPECT_EQ(manager.GetFileCount(), 0u);
  Write(kHeader + "file_count=1\ntotal_size=9\n[file1]\nlocal_file=a\nremote_file=a\n");
  ASSERT_TRUE(manager.LoadPackage(path_));
  const Library::String missing = folder_.File(L"Other.ini");
  EXPECT_FALSE(manager.LoadPackage(missing));
  EXPECT_EQ(trace_.Messages(), "ERROR: PackageManager::LoadPackage(" +
                                   Library::ToAnsi(missing.Text()) +
                                   ") failed -- package INI file not found\n");
  EXPECT_EQ(manager.GetTotalSize(), 9u);
  EXPECT_EQ(manager.GetEntryCount(), 1u);

  Write(kHeader + "file_count=0\ntotal_size=9\n");
  EXPECT_FALSE(manager.LoadPackage(path_));
  EXPECT_EQ(manager.GetFileCount(), 0u);
  EXPECT_EQ(manager.GetEntryCount(), 0u);
}

// Tests that a local_file that could leave the install folder, or that Windows
// would take for another file (a device, a trailing dot or blank), is an invalid
// file entry, while names that merely contain dots load.
TEST_F(PackageManagerTest, LocalFileMustStayInside) {
  // Devices and names ending in a dot or blank too: Windows would open another file.
  const char* unsafe[] = {"..\\x",
                          "../x",
                          "a\\..\\b",
                          "a/../../b",
                          "a\\..",
                          "\\x",
                          "/etc/x",
                          "C:\\x",
                          "c:x",
                          "a\\b:stream",
                          "\\\\server\\share\\x",
                          "CON",
                          "nul.txt",
                          "a\\b..",
                          "...\\x",
                          ".\\x"};
  for (const char* local : unsafe) {
    SCOPED_TRACE(local);
    PackageManager manager(L"Lobby");
    Write(kHeader + "file_count=1\ntotal_size=1\n[file1]\nlocal_file=" + local +
          "\nremote_file=x\n");
    const std::string before = trace_.Messages();
    EXPECT_FALSE(manager.LoadPackage(path_));
    EXPECT_EQ(trace_.Messages(), before + InvalidEntryLine("file1"));
  }
  for (const char* local : {"a..b\\c", "..a\\b", "...x\\y", "console.txt"}) {
    SCOPED_TRACE(local);
    PackageManager manager(L"Lobby");
    Write(kHeader + "file_count=1\ntotal_size=1\n[file1]\nlocal_file=" + local +
          "\nremote_file=x\n");
    EXPECT_TRUE(manager.LoadPackage(path_));
  }
}

// Tests that a file_count far beyond the sections present fails at the first
// missing section instead of reserving room for billions of entries.
TEST_F(PackageManagerTest, HugeFileCountFailsAtFirstMissingSection) {
  PackageManager manager(L"Lobby");
  Write(kHeader + "file_count=4294967295\ntotal_size=1\n[file1]\nlocal_file=a\nremote_file=a\n");
  EXPECT_FALSE(manager.LoadPackage(path_));
  EXPECT_EQ(manager.GetFileCount(), 4294967295u);
  EXPECT_EQ(manager.GetEntryCount(), 1u);
  EXPECT_EQ(trace_.Messages(), InvalidEntryLine("file2"));
}
