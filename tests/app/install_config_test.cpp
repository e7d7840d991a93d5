#include "app/install_config.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Wide(const Library::String& text) { return text.Text(); }

// Tests that the branding texts are loaded into their fields, the description
// trimmed, and that "TRUE" (any case) sets the startup box.
TEST(InstallConfigTest, LoadsBrandingTextsFromTheStringTable) {
  ResetInstallConfigForTesting();
  const HINSTANCE self = ::GetModuleHandleW(nullptr);
  LoadInstallConfigTexts(self);
  EXPECT_EQ(InstallConfig.Instance, self);
  EXPECT_EQ(Wide(InstallConfig.DisplayName), L"Config Casino");
  EXPECT_EQ(Wide(InstallConfig.FolderName), L"Config Folder");
  EXPECT_EQ(Wide(InstallConfig.MenuName), L"Config Menu");
  EXPECT_EQ(Wide(InstallConfig.ShortcutDescription), L"Play Config Casino");
  EXPECT_EQ(Wide(InstallConfig.LanguageCode), L"DE");
  EXPECT_TRUE(InstallConfig.StartupShortcut);
  // The fields no string fills keep their initial values.
  EXPECT_TRUE(InstallConfig.CreateDesktopShortcut);
  EXPECT_TRUE(InstallConfig.CreateStartMenuShortcut);
  EXPECT_FALSE(InstallConfig.InstallDirCreated);
  EXPECT_EQ(Wide(InstallConfig.FontFace), L"Arial");
}

// Tests that a blank startup entry leaves the box cleared and a missing string
// leaves its field empty.
TEST(InstallConfigTest, BlankStartupEntryAndMissingStrings) {
  wchar_t self[MAX_PATH];
  ASSERT_TRUE(::GetModuleFileNameW(nullptr, self, MAX_PATH));
  std::wstring module = self;
  module = module.substr(0, module.rfind(L'\\') + 1) + L"app_config_strings_blank.dll";
  HMODULE strings = ::LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(strings, nullptr) << "Windows error " << ::GetLastError();

  ResetInstallConfigForTesting();
  LoadInstallConfigTexts(strings);
  EXPECT_EQ(Wide(InstallConfig.DisplayName), L"Blank Casino");
  EXPECT_FALSE(InstallConfig.StartupShortcut);
  EXPECT_TRUE(InstallConfig.MenuName.IsEmpty());
  EXPECT_TRUE(InstallConfig.ShortcutDescription.IsEmpty());
  EXPECT_EQ(InstallConfig.CdnTransfers, 6u);  // no string 25
  ::FreeLibrary(strings);
}

// Tests that the branding's transfer count (trimmed) is taken from 1 to 16 and
// that anything else gives the default of 6.
TEST(InstallConfigTest, TransferCount) {
  ResetInstallConfigForTesting();
  LoadInstallConfigTexts(::GetModuleHandleW(nullptr));
  EXPECT_EQ(InstallConfig.CdnTransfers, 12u);
  struct Case {
    const wchar_t* text;
    uint32_t count;
  };
  const Case cases[] = {{L"1", 1},  {L"8", 8},  {L"16", 16}, {L"0", 6}, {L"17", 6},  {L"", 6},
                        {L"-3", 6}, {L"+4", 6}, {L"4 4", 6}, {L"x", 6}, {L"008", 6}, {L"99", 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseTransferCount(Library::String(c.text)), c.count) << Wide(c.text);
  }
}

}  // namespace
