// StagedInstall on a temporary folder, with fake download objects: applying what is
// staged, the check of signed statements, recording what is installed, the CD
// listing, the fonts and moving the install folder.
#include "wizard/staged_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_download_objects.h"
#include "library/os_file.h"
#include "library/path.h"

namespace {

class StagedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    const wchar_t* temp = _wgetenv(L"TEMP");
    root_ = std::wstring(temp != nullptr ? temp : L"C:\\windows\\temp") +
            L"\\staged_install_test_" + std::to_wstring(counter_++);
#else
    root_ = L"/tmp/staged_install_test_" + std::to_wstring(counter_++);
#endif
    Library::DeleteTree(Library::Path(Library::String(root_.c_str())));
    Library::Os::MakeDirectory(root_.c_str());
    folder_ = root_ + L"\\Royal Casino";
    layout_.SetRoot(Library::String(folder_.c_str()));
  }
  void TearDown() override {
    staged_.reset();
    Library::DeleteTree(Library::Path(Library::String(root_.c_str())));
  }

  void Make(const StagedInstall::Options& options) {
    staged_ = std::make_unique<StagedInstall>(options, &layout_, &objects_);
  }
  void MakeFolders(const std::vector<std::wstring>& relatives) {
    Library::Os::MakeDirectory(folder_.c_str());
    for (const std::wstring& relative : relatives) {
      Library::Os::MakeDirectory((folder_ + L"\\" + relative).c_str());
    }
  }
  void WriteFile(const std::wstring& path, const std::string& text) {
#ifdef _WIN32
    FILE* f = _wfopen(path.c_str(), L"wb");
#else
    FILE* f = std::fopen(Library::Os::NativePath(path.c_str()).c_str(), "wb");
#endif
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  bool Exists(const std::wstring& path) {
    return Library::PathExists(Library::Path(Library::String(path.c_str())));
  }
  void Queue(const std::vector<const wchar_t*>& names) {
    ASSERT_TRUE(queue_.Allocate(static_cast<uint32_t>(names.size())));
    for (size_t i = 0; i < names.size(); ++i) {
      queue_.entries[i].SetName(Library::String(names[i]));
    }
  }

  FakeDownloadObjects objects_;
  PackageManagement::InstallLayout layout_;
  std::unique_ptr<StagedInstall> staged_;
  PackageQueue queue_;
  std::wstring root_;
  std::wstring folder_;
  static inline int counter_ = 0;
};

// Tests that each queued package's staging folder moves into the install folder and goes,
// while a package with nothing staged, and a name that would leave the staging root, are
// left alone.
TEST_F(StagedInstallTest, QueuedPackagesMoveIntoTheInstallation) {
  MakeFolders({L"_patch", L"_patch\\Lobby", L"_patch\\Lobby\\media", L"_patch\\Other"});
  WriteFile(folder_ + L"\\_patch\\Lobby\\rules.txt", "rules");
  WriteFile(folder_ + L"\\_patch\\Lobby\\media\\logo.bmp", "logo");
  WriteFile(folder_ + L"\\_patch\\Other\\left.txt", "not queued");
  Make({});
  Queue({L"Lobby", L"Cashier", L"..\\Other"});

  const StagedInstall::Applied applied =
      staged_->ApplyStagedFiles(queue_, Library::String(L"http://cdn.example"), true);
  EXPECT_EQ(applied.refused, 0);
  EXPECT_TRUE(applied.copied);
  EXPECT_TRUE(Exists(folder_ + L"\\rules.txt"));
  EXPECT_TRUE(Exists(folder_ + L"\\media\\logo.bmp"));
  EXPECT_FALSE(Exists(folder_ + L"\\_patch\\Lobby"));
  EXPECT_TRUE(Exists(folder_ + L"\\_patch\\Other\\left.txt"));
  EXPECT_FALSE(Exists(folder_ + L"\\left.txt"));
}

// Tests that with signed content a package without a valid statement is refused: deleted from
// staging with its manifest and the fetched content forgotten, or with delete_refused unset
// left staged; nothing of it is installed either way.
TEST_F(StagedInstallTest, RefusedPackageIsDeletedOnlyWhenAsked) {
  MakeFolders({L"_patch", L"_patch\\Lobby", L"installed"});
  WriteFile(folder_ + L"\\_patch\\Lobby\\rules.txt", "unsigned");
  WriteFile(folder_ + L"\\installed\\Lobby.ini", "manifest");
  StagedInstall::Options options;
  options.verify_content = true;
  Make(options);
  Queue({L"Lobby"});

  StagedInstall::Applied applied = staged_->ApplyStagedFiles(queue_, Library::String(), false);
  EXPECT_EQ(applied.refused, 1);
  EXPECT_TRUE(Exists(folder_ + L"\\_patch\\Lobby\\rules.txt"));
  EXPECT_TRUE(Exists(folder_ + L"\\installed\\Lobby.ini"));
  EXPECT_EQ(objects_.Count("forget:http://cdn.example"), 0);

  applied = staged_->ApplyStagedFiles(queue_, Library::String(L"http://cdn.example"), true);
  EXPECT_EQ(applied.refused, 1);
  EXPECT_EQ(objects_.Count("remove-tree:" + Narrow((folder_ + L"\\_patch\\Lobby").c_str())), 1);
  EXPECT_FALSE(Exists(folder_ + L"\\installed\\Lobby.ini"));
  EXPECT_EQ(objects_.Count("forget:http://cdn.example"), 1);
  EXPECT_FALSE(Exists(folder_ + L"\\rules.txt"));
}

// Tests that from a CD the whole staging root moves in, whatever the queue holds.
TEST_F(StagedInstallTest, CdStagingRootMovesWhole) {
  MakeFolders({L"_patch", L"_patch\\fonts"});
  WriteFile(folder_ + L"\\_patch\\casino.exe", "program");
  WriteFile(folder_ + L"\\_patch\\fonts\\face.ttf", "font");
  StagedInstall::Options options;
  options.cd_mode = true;
  Make(options);

  const StagedInstall::Applied applied = staged_->ApplyStagedFiles(queue_, Library::String(), true);
  EXPECT_EQ(applied.refused, 0);
  EXPECT_TRUE(applied.copied);
  EXPECT_TRUE(Exists(folder_ + L"\\casino.exe"));
  EXPECT_TRUE(Exists(folder_ + L"\\fonts\\face.ttf"));
}

// Tests that recording marks every entry installed and saves them into the layout's store,
// and that the CD listing names the store's records but not its list.
TEST_F(StagedInstallTest, RecordsAndListsTheInstalledStore) {
  MakeFolders({L"installed"});
  WriteFile(folder_ + L"\\installed\\Lobby", "record");
  WriteFile(folder_ + L"\\installed\\Cashier", "record");
  WriteFile(folder_ + L"\\installed\\packages", "list");
  Make({});

  PackageQueue found;
  ASSERT_TRUE(staged_->ListCdPackages(&found));
  ASSERT_EQ(found.count, 2u);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < found.count; ++i)
    names.push_back(Narrow(found.entries[i].Name().Text()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Cashier", "Lobby"}));

  EXPECT_TRUE(staged_->RecordInstalled(found.entries, found.count));
  EXPECT_TRUE(found.entries[0].IsInstalled());
  EXPECT_TRUE(found.entries[1].IsInstalled());
  EXPECT_EQ(objects_.log.back(), "save:2");
  ASSERT_EQ(objects_.save_roots.size(), 1u);
  EXPECT_EQ(objects_.save_roots[0], Narrow(folder_.c_str()));
  objects_.save_result = false;
  EXPECT_FALSE(staged_->RecordInstalled(found.entries, found.count));
}

// Tests that moving the install folder takes what the run added and the layout along, keeps
// what was there before the run, and loads the fonts from the new folder.
TEST_F(StagedInstallTest, MovingTakesTheRunsFilesTheLayoutAndTheFonts) {
  MakeFolders({});
  WriteFile(folder_ + L"\\mine.txt", "player's");
  Make({});
  EXPECT_FALSE(staged_->folder_made_by_run());
  MakeFolders({L"fonts", L"_patch"});
  WriteFile(folder_ + L"\\fonts\\face.ttf", "font");
  staged_->LoadFonts();
  ASSERT_EQ(objects_.fonts_loaded.size(), 1u);

  const std::wstring chosen = root_ + L"\\Other";
  ASSERT_TRUE(staged_->MoveInstallFolder(Library::String(chosen.c_str())));
  EXPECT_EQ(Narrow(layout_.Root().Text()), Narrow(chosen.c_str()));
  EXPECT_TRUE(staged_->folder_made_by_run());  // the chosen folder is new
  EXPECT_TRUE(Exists(chosen + L"\\fonts\\face.ttf"));
  EXPECT_TRUE(Exists(chosen + L"\\_patch"));
  EXPECT_FALSE(Exists(chosen + L"\\mine.txt"));
  EXPECT_TRUE(Exists(folder_ + L"\\mine.txt"));
  ASSERT_EQ(objects_.fonts_loaded.size(), 1u);
  EXPECT_EQ(objects_.fonts_loaded[0], Narrow((chosen + L"\\fonts").c_str()));

  staged_->UnloadFonts();
  EXPECT_TRUE(objects_.fonts_loaded.empty());
  staged_->UnloadFonts();  // nothing loaded: nothing to do
  EXPECT_EQ(objects_.Count("fonts:remove:" + Narrow((chosen + L"\\fonts").c_str())), 1);
}

// Tests that a move into the folder itself, or into its parent, is refused and changes
// nothing; the same folder is no move at all.
TEST_F(StagedInstallTest, MovingIntoItselfOrItsParentIsRefused) {
  Make({});
  MakeFolders({L"_patch"});
  EXPECT_TRUE(staged_->folder_made_by_run());
  EXPECT_TRUE(staged_->MoveInstallFolder(Library::String(folder_.c_str())));
  for (const std::wstring& chosen :
       {folder_ + L"\\Royal Casino", folder_ + L"/", root_, root_ + L"\\"}) {
    EXPECT_FALSE(staged_->MoveInstallFolder(Library::String(chosen.c_str())))
        << Narrow(chosen.c_str());
    EXPECT_EQ(Narrow(layout_.Root().Text()), Narrow(folder_.c_str()));
  }
  EXPECT_TRUE(Exists(folder_ + L"\\_patch"));
  EXPECT_FALSE(Exists(folder_ + L"\\Royal Casino"));
}

// Tests the folder comparison Browse relies on: case, separators and a trailing separator
// never matter, and a name that merely starts like the folder is not inside it.
TEST(StagedInstallFolderTest, FolderWithin) {
  struct Case {
    const wchar_t* inner;
    const wchar_t* outer;
    bool within;
  } cases[] = {
      {L"C:\\Games\\Casino", L"C:\\Games\\Casino", true},
      {L"c:/games/casino/", L"C:\\Games\\Casino", true},
      {L"C:\\Games\\Casino\\Sub", L"C:\\Games\\Casino", true},
      {L"C:\\Games\\Casino2", L"C:\\Games\\Casino", false},
      {L"C:\\Games", L"C:\\Games\\Casino", false},
      {L"C:\\Games\\Casino", L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StagedInstall::FolderWithin(Library::String(c.inner), Library::String(c.outer)),
              c.within)
        << Narrow(c.inner) << " in " << Narrow(c.outer);
  }
}

}  // namespace
