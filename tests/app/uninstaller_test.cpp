#include "app/uninstaller.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install_config.h"
#include "app/install_record.h"
#include "app/shortcuts.h"
#include "app_test_support.h"
#include "library/message_box.h"
#include "library/resources.h"
#include "resource_ids.h"

namespace {

using app_test::Exists;
using app_test::InstallShellTest;
using app_test::Wide;
using Library::MessageBoxRequest;

std::wstring ResourceText(UINT id) {
  Library::String text;
  Library::LoadResourceString(nullptr, id, text, 1024);
  return Wide(text);
}

// Answers the question with `answer` and every other box with OK.
class AnsweredBoxes {
 public:
  explicit AnsweredBoxes(int answer)
      : boxes_([answer](const MessageBoxRequest& request) {
          return (request.flags & MB_TYPEMASK) == MB_YESNO ? answer : IDOK;
        }) {}
  std::vector<MessageBoxRequest> Requests() const { return boxes_.Requests(); }

 private:
  Library::ScopedMessageBoxForTesting boxes_;
};

class UninstallerTest : public InstallShellTest {
 protected:
  void SetUp() override {
    InstallShellTest::SetUp();
    Library::String programs, startup, desktop;
    ASSERT_TRUE(GetShortcutFolders(&programs, &startup, &desktop));
    menu_ = Wide(programs) + L"\\" + Wide(InstallConfig.MenuName);
    desktop_link_ = Wide(desktop) + L"\\" + Wide(InstallConfig.MenuName) + L".lnk";
    question_ = L"Are you sure you want to uninstall " + name_ + L"?";
    caption_ = L"Uninstall " + name_;
  }
  void TearDown() override {
    ::DeleteFileW(desktop_link_.c_str());
    app_test::DeleteTestTree(menu_);
    InstallShellTest::TearDown();
  }
  // An installation as a completed wizard run leaves it: folder, desktop and Start
  // Menu shortcuts, record and uninstall entry; then the state of a new process.
  void Install(bool folder_created, bool menu_created) {
    MakeInstalledFolder();
    if (!menu_created) {
      ASSERT_WIN_TRUE(::CreateDirectoryW(menu_.c_str(), nullptr));
    }
    InstallConfig.InstallDirCreated = folder_created;
    InstallConfig.CreateDesktopShortcut = true;
    InstallConfig.CreateStartMenuShortcut = true;
    {
      Library::ScopedMessageBoxForTesting quiet(IDOK);
      CreateShortcuts();
      RegisterInstallation(true);
    }
    ASSERT_EQ(InstallConfig.ShortcutDirCreated, menu_created);
    ASSERT_TRUE(Exists(desktop_link_));
    const Library::String display_name = InstallConfig.DisplayName;
    ResetInstallConfigForTesting();
    InstallConfig.Instance = ::GetModuleHandleW(nullptr);
    InstallConfig.DisplayName = display_name;
  }
  void ExpectQuestion(const MessageBoxRequest& request) {
    EXPECT_EQ(request.text, question_);
    EXPECT_EQ(request.caption, caption_);
    EXPECT_EQ(request.flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(request.owner, nullptr);
  }

  std::wstring menu_, desktop_link_, question_, caption_;
};

// Tests that answering No changes nothing and shows nothing more.
TEST_F(UninstallerTest, NoChangesNothing) {
  Install(true, true);
  AnsweredBoxes boxes(IDNO);

  Uninstall();

  const std::vector<MessageBoxRequest> requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ExpectQuestion(requests[0]);
  EXPECT_TRUE(Exists(folder_ + L"\\casino.exe"));
  EXPECT_TRUE(Exists(desktop_link_));
  EXPECT_TRUE(Exists(menu_));
  EXPECT_TRUE(app_test::KeyExists(app_test::UninstallEntryPath()));
  bool installed = false;
  EXPECT_TRUE(ReadInstallRecord(&installed));
}

// Tests that without a record the uninstaller says so (string 48) and deletes
// nothing, which is also how a second uninstall ends.
TEST_F(UninstallerTest, WithoutRecordShowsMessageAndDeletesNothing) {
  MakeInstalledFolder();
  AnsweredBoxes boxes(IDYES);

  Uninstall();

  const std::vector<MessageBoxRequest> requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 2u);
  ExpectQuestion(requests[0]);
  EXPECT_EQ(requests[1].text, ResourceText(IDS_NO_INSTALLATION_PATH));
  EXPECT_EQ(requests[1].caption, ResourceText(IDS_UNINSTALL_ERROR));
  EXPECT_EQ(requests[1].flags & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
  EXPECT_TRUE(Exists(folder_ + L"\\casino.exe"));
}

struct Case {
  bool folder_created;
  bool menu_created;
  UINT keep_message;  // 0: none
};

class UninstallerRunTest : public UninstallerTest, public ::testing::WithParamInterface<Case> {};

// Tests a full uninstall: the message about what stays follows the two recorded
// flags; the folder and the Start Menu folder go only when this program created
// them; the shortcuts, the record and the uninstall entry go; string 47 ends it.
TEST_P(UninstallerRunTest, RemovesWhatTheInstallerCreated) {
  const Case c = GetParam();
  Install(c.folder_created, c.menu_created);
  AnsweredBoxes boxes(IDYES);

  Uninstall();

  const std::vector<MessageBoxRequest> requests = boxes.Requests();
  ASSERT_EQ(requests.size(), c.keep_message ? 3u : 2u);
  ExpectQuestion(requests[0]);
  if (c.keep_message) {
    EXPECT_EQ(requests[1].text, ResourceText(c.keep_message));
    EXPECT_EQ(requests[1].caption, ResourceText(IDS_UNINSTALL_ERROR));
    EXPECT_EQ(requests[1].flags & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
  }
  EXPECT_EQ(requests.back().text, ResourceText(IDS_UNINSTALL_COMPLETED));
  EXPECT_EQ(requests.back().caption, caption_);
  EXPECT_EQ(requests.back().flags & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));

  EXPECT_EQ(Exists(folder_), !c.folder_created);
  EXPECT_EQ(Exists(menu_), !c.menu_created);
  EXPECT_FALSE(Exists(desktop_link_));
  EXPECT_FALSE(app_test::KeyExists(app_test::UninstallEntryPath()));
  EXPECT_FALSE(app_test::ReadRaw(app_test::RecordKeyPath(), L"InstallPath").found);
  bool installed = false;
  EXPECT_FALSE(ReadInstallRecord(&installed));
}

INSTANTIATE_TEST_SUITE_P(CreatedFlags, UninstallerRunTest,
                         ::testing::Values(Case{true, true, 0}, Case{false, true, IDS_KEEP_FOLDER},
                                           Case{true, false, IDS_KEEP_MENU},
                                           Case{false, false, IDS_KEEP_FOLDER_AND_MENU}));

// Tests that a record claiming a folder that holds no installation (rewritten by a
// user) keeps that folder and says so with string 79.
TEST_F(UninstallerTest, ForeignRecordedFolderIsKept) {
  Install(true, true);
  ASSERT_WIN_TRUE(::DeleteFileW((folder_ + L"\\casino.exe").c_str()));
  app_test::WriteFile(folder_ + L"\\precious.doc", "data");
  AnsweredBoxes boxes(IDYES);

  Uninstall();

  const std::vector<MessageBoxRequest> requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].text, ResourceText(IDS_KEEP_FOLDER));
  EXPECT_TRUE(Exists(folder_ + L"\\precious.doc"));
  EXPECT_FALSE(Exists(menu_));
}

}  // namespace
