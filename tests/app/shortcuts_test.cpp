#include "app/shortcuts.h"

#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install_config.h"
#include "app_test_support.h"
#include "library/message_box.h"
#include "library/resources.h"
#include "library/win_handles.h"
#include "resource_ids.h"

namespace {

using app_test::Exists;
using app_test::InstallShellTest;
using app_test::Wide;

// What a saved shortcut holds, read back through the shell's own link object.
struct LinkContents {
  bool loaded = false;
  std::wstring target;
  std::wstring arguments;
  std::wstring icon;
  int icon_index = -1;
  std::wstring description;
};

LinkContents ReadLink(const std::wstring& path) {
  LinkContents contents;
  Library::ComPtr<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.ReceiveVoid()))) {
    return contents;
  }
  Library::ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.ReceiveVoid())) ||
      FAILED(file->Load(path.c_str(), STGM_READ))) {
    return contents;
  }
  wchar_t text[MAX_PATH * 2] = {};
  link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
  contents.target = text;
  text[0] = 0;
  link->GetArguments(text, MAX_PATH);
  contents.arguments = text;
  text[0] = 0;
  link->GetIconLocation(text, MAX_PATH, &contents.icon_index);
  contents.icon = text;
  text[0] = 0;
  link->GetDescription(text, MAX_PATH);
  contents.description = text;
  contents.loaded = true;
  return contents;
}

class ShortcutsTest : public InstallShellTest {
 protected:
  void SetUp() override {
    InstallShellTest::SetUp();
    ASSERT_TRUE(GetShortcutFolders(&programs_, &startup_, &desktop_));
    link_name_ = Wide(InstallConfig.MenuName) + L".lnk";
    menu_ = Wide(programs_) + L"\\" + Wide(InstallConfig.MenuName);
    startup_link_ = Wide(startup_) + L"\\" + link_name_;
    desktop_link_ = Wide(desktop_) + L"\\" + link_name_;
    menu_link_ = menu_ + L"\\" + link_name_;
    uninstall_link_ = menu_ + L"\\Uninstall " + name_ + L".lnk";
    MakeInstalledFolder();
  }
  void TearDown() override {
    ::DeleteFileW(startup_link_.c_str());
    ::DeleteFileW(desktop_link_.c_str());
    app_test::DeleteTestTree(menu_);
    InstallShellTest::TearDown();
  }
  void SetBoxes(bool startup, bool desktop, bool start_menu) {
    InstallConfig.StartupShortcut = startup;
    InstallConfig.CreateDesktopShortcut = desktop;
    InstallConfig.CreateStartMenuShortcut = start_menu;
  }
  void ExpectCasinoLink(const std::wstring& path) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    const LinkContents link = ReadLink(path);
    ASSERT_TRUE(link.loaded);
    EXPECT_EQ(link.target, folder_ + L"\\casino.exe");
    EXPECT_EQ(link.arguments, L"");
    EXPECT_EQ(link.icon, folder_ + L"\\" + Wide(InstallConfig.FolderName) + L".ico");
    EXPECT_EQ(link.icon_index, 0);
    EXPECT_EQ(link.description, L"Play the test casino");
  }

  Library::String programs_, startup_, desktop_;
  std::wstring link_name_, menu_, startup_link_, desktop_link_, menu_link_, uninstall_link_;
};

// Tests that with only the desktop box set exactly one link is made, on the
// desktop, pointing at casino.exe with the copied icon and the description.
TEST_F(ShortcutsTest, DesktopBoxAloneMakesOneLink) {
  SetBoxes(false, true, false);
  Library::ScopedMessageBoxForTesting boxes(IDOK);

  CreateShortcuts();

  ExpectCasinoLink(desktop_link_);
  EXPECT_FALSE(Exists(startup_link_));
  EXPECT_FALSE(Exists(menu_));
  EXPECT_FALSE(InstallConfig.ShortcutDirCreated);
  EXPECT_TRUE(Exists(folder_ + L"\\" + Wide(InstallConfig.FolderName) + L".ico"));
  EXPECT_TRUE(boxes.Requests().empty());
}

// Tests that the Start Menu box makes the folder (marked as created) with the
// casino link and the uninstall link, which runs install.exe with "-u".
TEST_F(ShortcutsTest, StartMenuBoxMakesFolderAndBothLinks) {
  SetBoxes(false, false, true);
  Library::ScopedMessageBoxForTesting boxes(IDOK);

  CreateShortcuts();

  EXPECT_TRUE(InstallConfig.ShortcutDirCreated);
  ExpectCasinoLink(menu_link_);
  const LinkContents uninstall = ReadLink(uninstall_link_);
  ASSERT_TRUE(uninstall.loaded);
  EXPECT_EQ(uninstall.target, folder_ + L"\\install.exe");
  EXPECT_EQ(uninstall.arguments, L"-u");
  EXPECT_EQ(uninstall.description, L"Uninstall");
  EXPECT_FALSE(Exists(desktop_link_));
  EXPECT_TRUE(boxes.Requests().empty());
}

// Tests that an existing Start Menu folder is used as it is and not marked as
// created, so the uninstaller later leaves it in place.
TEST_F(ShortcutsTest, ExistingStartMenuFolderIsNotMarkedCreated) {
  ASSERT_WIN_TRUE(::CreateDirectoryW(menu_.c_str(), nullptr));
  SetBoxes(false, false, true);

  CreateShortcuts();

  EXPECT_FALSE(InstallConfig.ShortcutDirCreated);
  ExpectCasinoLink(menu_link_);
}

// Tests that deleting removes every link that was made, and the Start Menu folder
// this program created, without any message.
TEST_F(ShortcutsTest, DeleteShortcutsRemovesWhatWasMade) {
  SetBoxes(true, true, true);
  Library::ScopedMessageBoxForTesting boxes(IDOK);
  CreateShortcuts();
  ExpectCasinoLink(startup_link_);
  ExpectCasinoLink(desktop_link_);
  ASSERT_TRUE(Exists(uninstall_link_));

  DeleteShortcuts(programs_, startup_, desktop_);

  EXPECT_FALSE(Exists(startup_link_));
  EXPECT_FALSE(Exists(desktop_link_));
  EXPECT_FALSE(Exists(menu_));
  EXPECT_TRUE(boxes.Requests().empty());
}

// Tests that a Startup or Desktop link that cannot be deleted is reported with its
// own message under the caption "Uninstall Error".
TEST_F(ShortcutsTest, MissingLinksAreReported) {
  SetBoxes(true, true, false);
  Library::ScopedMessageBoxForTesting boxes(IDOK);

  DeleteShortcuts(programs_, startup_, desktop_);

  const std::vector<Library::MessageBoxRequest> requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 2u);
  Library::String startup_text, desktop_text, caption;
  Library::LoadResourceString(nullptr, IDS_DELETE_STARTUP_SHORTCUT_FAILED, startup_text, 255);
  Library::LoadResourceString(nullptr, IDS_DELETE_DESKTOP_SHORTCUT_FAILED, desktop_text, 255);
  Library::LoadResourceString(nullptr, IDS_UNINSTALL_ERROR, caption, 255);
  EXPECT_EQ(requests[0].text, Wide(startup_text));
  EXPECT_EQ(requests[1].text, Wide(desktop_text));
  for (const auto& request : requests) {
    EXPECT_EQ(request.caption, Wide(caption));
    EXPECT_EQ(request.flags & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
  }
}

// Tests that a menu name leading out of the shortcut folders (a rewritten record)
// makes no shortcut and deletes nothing outside them.
TEST_F(ShortcutsTest, MenuNameWithAPathIsRefused) {
  const std::wstring victim = folder_ + L"\\victim";
  ASSERT_WIN_TRUE(::CreateDirectoryW(victim.c_str(), nullptr));
  app_test::WriteFile(victim + L"\\keep.txt", "keep");
  // Programs\..\..\..\..\app-tests\<test>\victim, whatever the depth of Programs.
  std::wstring escape;
  for (const wchar_t* unit = programs_.Text(); *unit; ++unit) {
    if (*unit == L'\\') escape += L"..\\";
  }
  InstallConfig.MenuName = (escape + folder_.substr(3) + L"\\victim").c_str();
  SetBoxes(true, true, true);
  InstallConfig.ShortcutDirCreated = true;
  Library::ScopedMessageBoxForTesting boxes(IDOK);

  DeleteShortcuts(programs_, startup_, desktop_);
  EXPECT_TRUE(Exists(victim + L"\\keep.txt"));

  CreateShortcuts();
  EXPECT_FALSE(InstallConfig.CreateDesktopShortcut);
  EXPECT_FALSE(InstallConfig.CreateStartMenuShortcut);
  EXPECT_FALSE(InstallConfig.StartupShortcut);
  const std::vector<Library::MessageBoxRequest> requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  Library::String text;
  Library::LoadResourceString(nullptr, IDS_SHORTCUTS_FAILED, text, 255);
  EXPECT_EQ(requests[0].text, Wide(text));
}

}  // namespace
