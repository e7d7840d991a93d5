#include "app/install_record.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/install_config.h"
#include "app_test_support.h"
#include "library/string.h"
#include "library/win_handles.h"

namespace {

using app_test::InstallShellTest;
using app_test::RawValue;
using app_test::ReadRaw;
using app_test::TextOf;
using app_test::Wide;

struct Flags {
  bool installed;
  bool install_dir_created;
  bool shortcut_dir_created;
  bool create_start_menu_shortcut;
  bool create_desktop_shortcut;
  bool startup_shortcut;
};

class InstallRecordTest : public InstallShellTest {
 protected:
  void FillRecord(const Flags& flags) {
    InstallConfig.InstallPath = L"C:\\Program Files\\Record Casino";
    InstallConfig.MenuName = L"Record Menu";
    InstallConfig.InstallDirCreated = flags.install_dir_created;
    InstallConfig.ShortcutDirCreated = flags.shortcut_dir_created;
    InstallConfig.CreateStartMenuShortcut = flags.create_start_menu_shortcut;
    InstallConfig.CreateDesktopShortcut = flags.create_desktop_shortcut;
    InstallConfig.StartupShortcut = flags.startup_shortcut;
    InstallConfig.DownloadName = L"Player One";
    InstallConfig.DownloadEmail = L"one@example.com";
    InstallConfig.DownloadID = L"D-17";
    InstallConfig.DownloadAffiliateID = L"AFF-9";
    // Pairs 1, 2 and 4 complete (with blanks to trim); pair 3 has a blank value.
    InstallConfig.CustomNames[0] = L"  Campaign ";
    InstallConfig.CustomValues[0] = L"Spring\t";
    InstallConfig.CustomNames[1] = L"Source";
    InstallConfig.CustomValues[1] = L"Mail";
    InstallConfig.CustomNames[2] = L"Skipped";
    InstallConfig.CustomValues[2] = L"   ";
    InstallConfig.CustomNames[3] = L"Banner";
    InstallConfig.CustomValues[3] = L"B-4";
  }
  // Forgets everything the record holds, keeping the names that locate it.
  void ForgetRecord() {
    const Library::String display_name = InstallConfig.DisplayName;
    ResetInstallConfigForTesting();
    InstallConfig.DisplayName = display_name;
    InstallConfig.InstallPath = L"stale";
    InstallConfig.MenuName = L"stale";
  }
};

class InstallRecordRoundTripTest : public InstallRecordTest,
                                   public ::testing::WithParamInterface<Flags> {};

// Tests that every recorded value is written with the type and size the casino
// client reads, and that reading the record restores every field and flag.
TEST_P(InstallRecordRoundTripTest, WritesTheTableAndReadsItBack) {
  const Flags flags = GetParam();
  FillRecord(flags);
  ASSERT_TRUE(WriteInstallRecord(flags.installed));

  const std::wstring key = app_test::RecordKeyPath();
  const struct {
    const wchar_t* name;
    std::wstring text;
  } texts[] = {
      {L"InstallPath", L"C:\\Program Files\\Record Casino"},
      {L"MenuName", L"Record Menu"},
      {L"DownloadName", L"Player One"},
      {L"DownloadEmail", L"one@example.com"},
      {L"DownloadID", L"D-17"},
      {L"DownloadAdID", L""},
      {L"DownloadAffiliateID", L"AFF-9"},
      {L"DownloadVersion", L""},
      {L"Custom Name 01", L"Campaign"},
      {L"Custom Value 01", L"Spring"},
      {L"Custom Name 02", L"Source"},
      {L"Custom Value 02", L"Mail"},
      {L"Custom Name 04", L"Banner"},
      {L"Custom Value 04", L"B-4"},
  };
  for (const auto& expected : texts) {
    SCOPED_TRACE(std::string(expected.name, expected.name + wcslen(expected.name)));
    const RawValue value = ReadRaw(key, expected.name);
    ASSERT_TRUE(value.found);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.data.size(), (expected.text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(TextOf(value), expected.text);
  }
  const struct {
    const wchar_t* name;
    bool value;
  } bytes[] = {
      {L"Installed", flags.installed},
      {L"InstallDirCreated", flags.install_dir_created},
      {L"ShortcutDirCreated", flags.shortcut_dir_created},
      {L"CreateStartMenuShortcut", flags.create_start_menu_shortcut},
      {L"CreateDesktopShortcut", flags.create_desktop_shortcut},
      {L"StartupShortcut", flags.startup_shortcut},
      {L"UserExists", false},
  };
  for (const auto& expected : bytes) {
    SCOPED_TRACE(std::string(expected.name, expected.name + wcslen(expected.name)));
    const RawValue value = ReadRaw(key, expected.name);
    ASSERT_TRUE(value.found);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(value.data.size(), 1u);
    EXPECT_EQ(value.data[0], expected.value ? 1 : 0);
  }
  EXPECT_FALSE(ReadRaw(key, L"Custom Name 03").found);
  EXPECT_FALSE(ReadRaw(key, L"Custom Value 03").found);
  // The trimmed texts are kept in InstallConfig.
  EXPECT_EQ(Wide(InstallConfig.CustomNames[0]), L"Campaign");

  ForgetRecord();
  bool installed = !flags.installed;
  ASSERT_TRUE(ReadInstallRecord(&installed));
  EXPECT_EQ(installed, flags.installed);
  EXPECT_EQ(Wide(InstallConfig.InstallPath), L"C:\\Program Files\\Record Casino");
  EXPECT_EQ(Wide(InstallConfig.MenuName), L"Record Menu");
  EXPECT_EQ(InstallConfig.InstallDirCreated, flags.install_dir_created);
  EXPECT_EQ(InstallConfig.ShortcutDirCreated, flags.shortcut_dir_created);
  EXPECT_EQ(InstallConfig.CreateStartMenuShortcut, flags.create_start_menu_shortcut);
  EXPECT_EQ(InstallConfig.CreateDesktopShortcut, flags.create_desktop_shortcut);
  EXPECT_EQ(InstallConfig.StartupShortcut, flags.startup_shortcut);
}

// Two complementary patterns: each flag lands in its own value, none swapped.
INSTANTIATE_TEST_SUITE_P(FlagPatterns, InstallRecordRoundTripTest,
                         ::testing::Values(Flags{true, false, true, false, true, false},
                                           Flags{false, true, false, true, false, true}));

// Tests that a record without MenuName reads as absent while InstallPath, read
// before it, is already filled.
TEST_F(InstallRecordTest, RecordMissingMenuNameReadsAsAbsentWithInstallPathFilled) {
  FillRecord(Flags{true, true, true, true, true, true});
  ASSERT_TRUE(WriteInstallRecord(true));
  {
    Library::RegistryKey key;
    ASSERT_WIN_OK(key.Open(HKEY_LOCAL_MACHINE, app_test::RecordKeyPath().c_str(),
                           KEY_SET_VALUE | kRecordView));
    EXPECT_WIN_OK(::RegDeleteValueW(key.Get(), L"MenuName"));
  }

  ForgetRecord();
  bool installed = false;
  EXPECT_FALSE(ReadInstallRecord(&installed));
  EXPECT_EQ(Wide(InstallConfig.InstallPath), L"C:\\Program Files\\Record Casino");
  EXPECT_EQ(Wide(InstallConfig.MenuName), L"stale");
}

// Tests that without any record the read fails and InstallPath is cleared.
TEST_F(InstallRecordTest, NoRecordReadsAsAbsent) {
  InstallConfig.InstallPath = L"C:\\before";
  bool installed = true;
  EXPECT_FALSE(ReadInstallRecord(&installed));
  EXPECT_TRUE(InstallConfig.InstallPath.IsEmpty());
}

// Tests that registering copies the program to Install.exe (replacing an older
// copy) and writes the uninstall entry with the quoted command and the values of
// the system's program list.
TEST_F(InstallRecordTest, RegisterInstallationCopiesInstallerAndWritesUninstallEntry) {
  MakeInstalledFolder();
  const std::wstring copy = folder_ + L"\\Install.exe";
  app_test::WriteFile(copy, "an older installer");
  wchar_t self[MAX_PATH];
  ASSERT_WIN_TRUE(::GetModuleFileNameW(nullptr, self, MAX_PATH));

  RegisterInstallation(false);

  EXPECT_EQ(app_test::FileSize(copy), app_test::FileSize(self));
  const std::wstring entry = app_test::UninstallEntryPath();
  EXPECT_EQ(TextOf(ReadRaw(entry, L"DisplayName")), name_);
  const RawValue command = ReadRaw(entry, L"UninstallString");
  EXPECT_EQ(command.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(TextOf(command), L"\"" + copy + L"\" -u");
  EXPECT_EQ(TextOf(ReadRaw(entry, L"DisplayIcon")),
            folder_ + L"\\" + Wide(InstallConfig.FolderName) + L".ico");
  EXPECT_EQ(TextOf(ReadRaw(entry, L"Publisher")), L"Veltrane Software");
  EXPECT_EQ(TextOf(ReadRaw(entry, L"InstallLocation")), folder_);
  for (const wchar_t* name : {L"NoModify", L"NoRepair"}) {
    const RawValue value = ReadRaw(entry, name);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(value.data.size(), sizeof(DWORD));
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(value.data.data()), 1u);
  }
  // The record was written too, as unfinished.
  const RawValue installed = ReadRaw(app_test::RecordKeyPath(), L"Installed");
  ASSERT_EQ(installed.data.size(), 1u);
  EXPECT_EQ(installed.data[0], 0);
}

// Tests that deleting the record removes the uninstall entry and the eight
// installation values but keeps the key, the download values, the custom pairs
// and UserExists, after which the record reads as absent.
TEST_F(InstallRecordTest, DeleteKeepsKeyAndDownloadValues) {
  MakeInstalledFolder();
  FillRecord(Flags{true, true, true, true, true, true});
  InstallConfig.InstallPath = folder_.c_str();
  RegisterInstallation(true);
  ASSERT_TRUE(app_test::KeyExists(app_test::UninstallEntryPath()));

  DeleteInstallRecord();

  EXPECT_FALSE(app_test::KeyExists(app_test::UninstallEntryPath()));
  const std::wstring key = app_test::RecordKeyPath();
  ASSERT_TRUE(app_test::KeyExists(key));
  for (const wchar_t* gone :
       {L"InstallPath", L"MenuName", L"Installed", L"InstallDirCreated", L"ShortcutDirCreated",
        L"CreateStartMenuShortcut", L"CreateDesktopShortcut", L"StartupShortcut"}) {
    EXPECT_FALSE(ReadRaw(key, gone).found) << std::string(gone, gone + wcslen(gone));
  }
  for (const wchar_t* kept :
       {L"DownloadName", L"DownloadEmail", L"DownloadID", L"DownloadAdID", L"DownloadAffiliateID",
        L"DownloadVersion", L"UserExists", L"Custom Name 01", L"Custom Value 04"}) {
    EXPECT_TRUE(ReadRaw(key, kept).found) << std::string(kept, kept + wcslen(kept));
  }
  bool installed = false;
  EXPECT_FALSE(ReadInstallRecord(&installed));
}

// Tests that the record and the uninstall entry live in the 32-bit registry view,
// where a 32-bit casino client looks, and not in the 64-bit one; and that the
// record is read back from that view.
TEST_F(InstallRecordTest, RecordAndUninstallEntryAreInThe32BitView) {
  MakeInstalledFolder();
  FillRecord(Flags{true, false, false, false, false, false});
  InstallConfig.InstallPath = folder_.c_str();
  RegisterInstallation(true);

  const struct {
    std::wstring key;
    REGSAM view;
    bool found;
  } cases[] = {
      {app_test::RecordKeyPath(), KEY_WOW64_32KEY, true},
      {app_test::RecordKeyPath(), KEY_WOW64_64KEY, false},
      {app_test::UninstallEntryPath(), KEY_WOW64_32KEY, true},
      {app_test::UninstallEntryPath(), KEY_WOW64_64KEY, false},
  };
  for (const auto& c : cases) {
    Library::RegistryKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, c.key.c_str(), KEY_READ | c.view);
    EXPECT_EQ(opened == ERROR_SUCCESS, c.found)
        << std::string(c.key.begin(), c.key.end()) << (c.view == KEY_WOW64_32KEY ? " 32" : " 64");
  }

  ForgetRecord();
  bool installed = false;
  ASSERT_TRUE(ReadInstallRecord(&installed));
  EXPECT_TRUE(installed);
  EXPECT_EQ(Wide(InstallConfig.InstallPath), folder_);
}

// Tests that an empty display name never turns the record calls on the maker's key
// or the whole Uninstall key (a path ending in a backslash names the parent).
TEST_F(InstallRecordTest, EmptyDisplayNameTouchesNoParentKey) {
  InstallConfig.InstallPath = L"C:\\x";
  ASSERT_TRUE(WriteInstallRecord(true));
  RegisterInstallation(true);
  InstallConfig.DisplayName = L"";

  EXPECT_FALSE(WriteInstallRecord(true));
  DeleteInstallRecord();

  EXPECT_TRUE(app_test::KeyExists(kUninstallKey));
  EXPECT_FALSE(ReadRaw(kMakerKey, L"InstallPath").found);
  InstallConfig.DisplayName = name_.c_str();
  EXPECT_TRUE(app_test::KeyExists(app_test::UninstallEntryPath()));
  EXPECT_TRUE(ReadRaw(app_test::RecordKeyPath(), L"InstallPath").found);
}

// Tests that the download fields come from the block named by the first entry of
// the translation table (this test program's version block: 0407/04e4 first, and
// a decoy 040904b0 block), with custom pairs 1, 2 and 4.
TEST_F(InstallRecordTest, ReadsStampedFieldsOfTheFirstTranslation) {
  ReadDownloadFields();
  EXPECT_EQ(Wide(InstallConfig.DownloadName), L"Stamped Player");
  EXPECT_EQ(Wide(InstallConfig.DownloadEmail), L"stamped@example.com");
  EXPECT_EQ(Wide(InstallConfig.DownloadID), L"D-000777");
  EXPECT_EQ(Wide(InstallConfig.DownloadAffiliateID), L"AFF-777");
  EXPECT_TRUE(InstallConfig.DownloadAdID.IsEmpty());
  EXPECT_TRUE(InstallConfig.DownloadVersion.IsEmpty());
  const wchar_t* names[kCustomPairCount] = {L"Campaign", L"Source", L"", L"Banner"};
  const wchar_t* values[kCustomPairCount] = {L"Autumn", L"Radio", L"", L"B-7"};
  for (int i = 0; i < kCustomPairCount; ++i) {
    EXPECT_EQ(Wide(InstallConfig.CustomNames[i]), names[i] ? names[i] : L"") << i + 1;
    EXPECT_EQ(Wide(InstallConfig.CustomValues[i]), values[i] ? values[i] : L"") << i + 1;
  }
}

// Tests that a version block without a translation table fills nothing, although
// its 040904b0 block holds the fields.
TEST_F(InstallRecordTest, BlockWithoutTranslationLeavesFieldsEmpty) {
  wchar_t path[MAX_PATH];
  ASSERT_WIN_TRUE(::GetModuleFileNameW(nullptr, path, MAX_PATH));
  std::wstring fixture = path;
  fixture = fixture.substr(0, fixture.rfind(L'\\') + 1) + L"app_unstamped_version_fixture.exe";
  ASSERT_TRUE(app_test::Exists(fixture));

  ReadDownloadFieldsFromFile(fixture.c_str());

  EXPECT_TRUE(InstallConfig.DownloadName.IsEmpty());
  EXPECT_TRUE(InstallConfig.DownloadEmail.IsEmpty());
  EXPECT_TRUE(InstallConfig.DownloadID.IsEmpty());
  EXPECT_TRUE(InstallConfig.DownloadAffiliateID.IsEmpty());
  for (int i = 0; i < kCustomPairCount; ++i) EXPECT_TRUE(InstallConfig.CustomNames[i].IsEmpty());
  // The record is still written, with empty texts.
  InstallConfig.InstallPath = L"C:\\x";
  EXPECT_TRUE(WriteInstallRecord(true));
  EXPECT_EQ(ReadRaw(app_test::RecordKeyPath(), L"DownloadName").data.size(), sizeof(wchar_t));
}

}  // namespace
