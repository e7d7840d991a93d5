#include "app/access_rights.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install_config.h"
#include "app/install_record.h"
#include "app_test_support.h"
#include "library/win_handles.h"

namespace {

using app_test::InstallShellTest;

// One allow entry of an ACL, with its trustee as an SDDL SID text ("S-1-5-32-545").
struct Entry {
  std::wstring sid;
  ACCESS_MASK mask;
  BYTE flags;
};

std::vector<Entry> AllowEntries(PACL acl) {
  std::vector<Entry> entries;
  if (acl == nullptr) return entries;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    Library::LocalMemory<wchar_t> text;
    ::ConvertSidToStringSidW(&allowed->SidStart, text.Receive());
    entries.push_back({text ? text.Get() : L"?", allowed->Mask, allowed->Header.AceFlags});
  }
  return entries;
}

const wchar_t kUsers[] = L"S-1-5-32-545";
const wchar_t kEveryone[] = L"S-1-1-0";
const wchar_t kAdministrators[] = L"S-1-5-32-544";
const wchar_t kSystem[] = L"S-1-5-18";

std::vector<Entry> EntriesFor(const std::vector<Entry>& entries, const wchar_t* sid) {
  std::vector<Entry> found;
  for (const Entry& entry : entries) {
    if (entry.sid == sid) found.push_back(entry);
  }
  return found;
}

// The allow entries of a key below HKEY_LOCAL_MACHINE in the record's view.
std::vector<Entry> KeyEntries(const std::wstring& key_path) {
  Library::RegistryKey key;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, key_path.c_str(), READ_CONTROL | kRecordView), 0);
  Library::LocalMemory<void> descriptor;
  PACL dacl = nullptr;
  const DWORD error = ::GetSecurityInfo(key.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &dacl, nullptr, descriptor.Receive());
  EXPECT_EQ(error, 0u);
  return AllowEntries(dacl);
}

// The record's keys after a write: Users may modify, nobody but administrators
// may change the ACL, Everyone has nothing.
void ExpectUsersMayModifyOnly(const std::wstring& key_path) {
  SCOPED_TRACE(std::string(key_path.begin(), key_path.end()));
  const std::vector<Entry> entries = KeyEntries(key_path);
  const std::vector<Entry> users = EntriesFor(entries, kUsers);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].mask, static_cast<ACCESS_MASK>(kKeyModifyRights));
  EXPECT_EQ(users[0].flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
            OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_TRUE(EntriesFor(entries, kEveryone).empty());
  for (const Entry& entry : entries) {
    if (entry.sid == kAdministrators || entry.sid == kSystem) continue;
    EXPECT_EQ(entry.mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL), 0u)
        << std::string(entry.sid.begin(), entry.sid.end());
  }
}

class AccessRightsTest : public InstallShellTest {};

// Tests that writing the record gives the built-in Users group modify rights (not
// full control) on the maker's key and the record key, and withdraws the full
// control for Everyone that an earlier version left on the maker's key. Wine keeps
// registry ACLs, so this reads back what the program set.
TEST_F(AccessRightsTest, RecordKeysGrantUsersModifyAndDropEveryone) {
  {
    Library::RegistryKey maker;
    ASSERT_WIN_OK(maker.Create(HKEY_LOCAL_MACHINE, kMakerKey,
                               KEY_ALL_ACCESS | READ_CONTROL | WRITE_DAC | kRecordView));
    // An earlier version's grant: full control for Everyone.
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    Library::Sid everyone;
    ASSERT_TRUE(everyone.Init(world, 1, SECURITY_WORLD_RID));
    Library::LocalMemory<void> descriptor;
    PACL dacl = nullptr;
    ASSERT_WIN_OK(::GetSecurityInfo(maker.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, descriptor.Receive()));
    EXPLICIT_ACCESSW full = {};
    full.grfAccessPermissions = KEY_ALL_ACCESS;
    full.grfAccessMode = SET_ACCESS;
    full.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    full.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    full.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    full.Trustee.ptstrName = static_cast<LPWSTR>(everyone.Get());
    Library::LocalMemory<ACL> acl;
    ASSERT_WIN_OK(::SetEntriesInAclW(1, &full, dacl, acl.Receive()));
    ASSERT_WIN_OK(::SetSecurityInfo(maker.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl.Get(), nullptr));
    ASSERT_EQ(EntriesFor(KeyEntries(kMakerKey), kEveryone).size(), 1u);
  }

  InstallConfig.InstallPath = L"C:\\x";
  ASSERT_TRUE(WriteInstallRecord(true));

  ExpectUsersMayModifyOnly(kMakerKey);
  ExpectUsersMayModifyOnly(std::wstring(kMakerKey) + L"\\" +
                           app_test::Wide(InstallConfig.DisplayName));
}

// Tests the ACL handed to the security call for a folder: the old entries kept,
// an inheritable Users entry with modify rights, every Everyone entry removed.
TEST_F(AccessRightsTest, FolderAclAddsUsersModifyAndRemovesEveryone) {
  Library::LocalMemory<void> descriptor;
  PACL dacl = nullptr;
  ASSERT_WIN_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)(A;OICI;FA;;;BA)", SDDL_REVISION_1, descriptor.Receive(),
      nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ASSERT_WIN_TRUE(::GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted));

  Library::LocalMemory<ACL> acl;
  ASSERT_WIN_OK(BuildUsersModifyAcl(dacl, kFolderModifyRights, &acl));

  const std::vector<Entry> entries = AllowEntries(acl.Get());
  EXPECT_TRUE(EntriesFor(entries, kEveryone).empty());
  EXPECT_EQ(EntriesFor(entries, kSystem).size(), 1u);
  EXPECT_EQ(EntriesFor(entries, kAdministrators).size(), 1u);
  const std::vector<Entry> users = EntriesFor(entries, kUsers);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].mask, 0x1301BFu);  // the "Modify" right of the file system
  EXPECT_EQ(users[0].mask & (WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD), 0u);
  EXPECT_EQ(users[0].flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
            OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
}

// Tests the ACL of Install.exe: administrators and SYSTEM full control, Users read
// and execute only, nothing inheritable, nobody else.
TEST_F(AccessRightsTest, InstallerAclLetsOnlyAdministratorsWrite) {
  Library::LocalMemory<ACL> acl;
  ASSERT_WIN_OK(BuildInstallerFileAcl(&acl));
  const std::vector<Entry> entries = AllowEntries(acl.Get());
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_EQ(EntriesFor(entries, kAdministrators).size(), 1u);
  ASSERT_EQ(EntriesFor(entries, kSystem).size(), 1u);
  ASSERT_EQ(EntriesFor(entries, kUsers).size(), 1u);
  EXPECT_EQ(EntriesFor(entries, kAdministrators)[0].mask,
            static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  EXPECT_EQ(EntriesFor(entries, kSystem)[0].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  EXPECT_EQ(EntriesFor(entries, kUsers)[0].mask,
            static_cast<ACCESS_MASK>(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
  for (const Entry& entry : entries) EXPECT_EQ(entry.flags & VALID_INHERIT_FLAGS, 0);
}

// Tests that Wine accepts the protected ACL on a file (it maps a file's ACL to
// Unix mode bits and does not keep the entries, so only the call's result can be
// checked here; the entries are checked by the test above).
TEST_F(AccessRightsTest, ProtectInstallerFileSucceeds) {
  MakeInstalledFolder();
  const std::wstring copy = folder_ + L"\\Install.exe";
  app_test::WriteFile(copy, "MZ");
  EXPECT_WIN_OK(ProtectInstallerFile(copy.c_str()));
}

std::wstring ShellFolderPath(int csidl) {
  wchar_t path[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

// Tests which folders GrantFolderAccess opens to users. A forbidden folder is
// refused even when this run claims to have created it.
TEST_F(AccessRightsTest, GrantsOnlyOnTrustedFolders) {
  wchar_t windows[MAX_PATH];
  wchar_t system[MAX_PATH];
  ASSERT_WIN_TRUE(::GetWindowsDirectoryW(windows, MAX_PATH));
  ASSERT_WIN_TRUE(::GetSystemDirectoryW(system, MAX_PATH));
  const std::wstring program_files = ShellFolderPath(CSIDL_PROGRAM_FILES);
  ASSERT_FALSE(program_files.empty());

  const struct {
    const char* what;
    std::wstring folder;
    bool created_by_run;
    DWORD expected;
  } cases[] = {
      {"drive root", L"C:\\", true, ERROR_ACCESS_DENIED},
      {"drive root without slash", L"C:", true, ERROR_ACCESS_DENIED},
      {"Windows folder", windows, true, ERROR_ACCESS_DENIED},
      {"system folder", system, true, ERROR_ACCESS_DENIED},
      {"Program Files", program_files + L"\\", true, ERROR_ACCESS_DENIED},
      {"spelled with dots", std::wstring(windows) + L"\\system32\\..", true, ERROR_ACCESS_DENIED},
      {"missing folder", folder_ + L"\\missing", false, ERROR_INVALID_PARAMETER},
      {"foreign folder", folder_ + L"\\foreign", false, ERROR_ACCESS_DENIED},
      {"folder made by this run", folder_ + L"\\created", true, ERROR_SUCCESS},
      {"folder holding casino.exe", folder_ + L"\\with-casino", false, ERROR_SUCCESS},
      {"folder holding installed", folder_ + L"\\with-store", false, ERROR_SUCCESS},
  };
  ASSERT_WIN_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
  for (const wchar_t* sub : {L"\\foreign", L"\\created", L"\\with-casino", L"\\with-store",
                             L"\\with-store\\installed"}) {
    ASSERT_WIN_TRUE(::CreateDirectoryW((folder_ + sub).c_str(), nullptr));
  }
  app_test::WriteFile(folder_ + L"\\with-casino\\casino.exe", "MZ");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallConfig.CreatedFolder = c.created_by_run ? c.folder.c_str() : L"";
    EXPECT_EQ(GrantFolderAccess(c.folder.c_str()), c.expected);
    EXPECT_EQ(IsTrustedInstallFolder(c.folder.c_str()), c.expected == ERROR_SUCCESS);
  }
}

}  // namespace
