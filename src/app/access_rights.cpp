#include "app/access_rights.h"

#include <aclapi.h>
#include <shlobj.h>

#include <vector>

#include "app/install_config.h"
#include "app/install_record.h"
#include "library/path.h"
#include "library/string.h"
#include "packages/install_layout.h"

namespace {

// The full, absolute form of `path` without trailing backslashes ("C:\" -> "C:"),
// so that two spellings of one folder compare equal. Empty on failure.
Library::String FullFolderPath(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return Library::String();
  const DWORD needed = ::GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0) return Library::String();
  std::vector<wchar_t> buffer(needed + 1, L'\0');
  const DWORD got = ::GetFullPathNameW(path, needed + 1, buffer.data(), nullptr);
  if (got == 0 || got > needed) return Library::String();
  Library::String full(buffer.data());
  while (full.Length() > 0 && full.Text()[full.Length() - 1] == L'\\') {
    full.SetAt(static_cast<uint32_t>(full.Length() - 1), L'\0');
  }
  return full;
}

bool SameFolder(const Library::String& full, const wchar_t* other) {
  const Library::String other_full = FullFolderPath(other);
  return !other_full.IsEmpty() &&
         ::CompareStringOrdinal(full.Text(), full.Length(), other_full.Text(), other_full.Length(),
                                TRUE) == CSTR_EQUAL;
}

// A drive ("C:"), a share ("\\server\share") or any volume mount point.
bool IsVolumeRoot(const Library::String& full) {
  const wchar_t* text = full.Text();
  const int32_t length = full.Length();
  if (length <= 2) return true;
  if (text[0] == L'\\' && text[1] == L'\\') {
    int separators = 0;
    for (int32_t i = 2; i < length; ++i) separators += text[i] == L'\\' ? 1 : 0;
    if (separators <= 1) return true;
  }
  wchar_t volume[MAX_PATH + 1] = {};
  if (::GetVolumePathNameW(text, volume, MAX_PATH)) return SameFolder(full, volume);
  return false;
}

// The Windows folder, the system folders and the Program Files folders.
bool IsSystemFolder(const Library::String& full) {
  wchar_t folder[MAX_PATH + 1] = {};
  if (::GetWindowsDirectoryW(folder, MAX_PATH) && SameFolder(full, folder)) return true;
  if (::GetSystemWindowsDirectoryW(folder, MAX_PATH) && SameFolder(full, folder)) return true;
  if (::GetSystemDirectoryW(folder, MAX_PATH) && SameFolder(full, folder)) return true;
  if (::GetSystemWow64DirectoryW(folder, MAX_PATH) && SameFolder(full, folder)) return true;
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder)) &&
        SameFolder(full, folder)) {
      return true;
    }
  }
  return false;
}

// casino.exe or the installed-package store's folder: what only an installation
// of this program leaves in a folder.
bool HoldsInstallation(const Library::String& full) {
  const PackageManagement::InstallLayout layout(full);
  return Library::IsFile(layout.CasinoProgram()) || Library::IsDirectory(layout.InstalledStore());
}

DWORD GrantUsersModify(const wchar_t* object, SE_OBJECT_TYPE type, DWORD access) {
  Library::LocalMemory<void> descriptor;
  PACL dacl = nullptr;
  DWORD error = ::GetNamedSecurityInfoW(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &dacl, nullptr, descriptor.Receive());
  if (error != ERROR_SUCCESS) return error;
  Library::LocalMemory<ACL> acl;
  error = BuildUsersModifyAcl(dacl, access, &acl);
  if (error != ERROR_SUCCESS) return error;
  return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(object), type, DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, acl.Get(), nullptr);
}

void SidTrustee(TRUSTEE_W* trustee, PSID sid, TRUSTEE_TYPE type) {
  trustee->TrusteeForm = TRUSTEE_IS_SID;
  trustee->TrusteeType = type;
  trustee->ptstrName = static_cast<LPWSTR>(sid);
}

}  // namespace

bool IsTrustedInstallFolder(const wchar_t* folder) {
  const Library::String full = FullFolderPath(folder);
  if (full.IsEmpty()) return false;
  // Rule: never a drive root, the Windows or system folder, or Program Files itself,
  // whatever the record or this run says.
  if (IsVolumeRoot(full) || IsSystemFolder(full)) return false;
  // Rule: a recorded InstallPath is untrusted; only a folder this run created or one
  // that holds this installation may be opened to users or deleted.
  if (!InstallConfig.CreatedFolder.IsEmpty() &&
      SameFolder(full, InstallConfig.CreatedFolder.Text())) {
    return true;
  }
  return HoldsInstallation(full);
}

DWORD BuildUsersModifyAcl(PACL base, DWORD access, Library::LocalMemory<ACL>* out) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
  Library::Sid users;
  Library::Sid everyone;
  if (!users.Init(nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS) ||
      !everyone.Init(world_authority, 1, SECURITY_WORLD_RID)) {
    return ::GetLastError();
  }
  EXPLICIT_ACCESSW entries[2] = {};
  // Rule: no rights for Everyone; this also withdraws the full control that earlier
  // versions gave Everyone on the same folder or key.
  entries[0].grfAccessMode = REVOKE_ACCESS;
  entries[0].grfInheritance = NO_INHERITANCE;
  SidTrustee(&entries[0].Trustee, everyone.Get(), TRUSTEE_IS_WELL_KNOWN_GROUP);
  // Rule: users get modify rights, never full control (no WRITE_DAC/WRITE_OWNER).
  entries[1].grfAccessPermissions = access & ~(WRITE_DAC | WRITE_OWNER);
  entries[1].grfAccessMode = SET_ACCESS;
  entries[1].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  SidTrustee(&entries[1].Trustee, users.Get(), TRUSTEE_IS_ALIAS);
  return ::SetEntriesInAclW(2, entries, base, out->Receive());
}

DWORD BuildInstallerFileAcl(Library::LocalMemory<ACL>* out) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  Library::Sid administrators;
  Library::Sid system;
  Library::Sid users;
  if (!administrators.Init(nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS) ||
      !system.Init(nt_authority, 1, SECURITY_LOCAL_SYSTEM_RID) ||
      !users.Init(nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS)) {
    return ::GetLastError();
  }
  EXPLICIT_ACCESSW entries[3] = {};
  const struct {
    PSID sid;
    DWORD access;
    TRUSTEE_TYPE type;
  } grants[3] = {
      {administrators.Get(), FILE_ALL_ACCESS, TRUSTEE_IS_ALIAS},
      {system.Get(), FILE_ALL_ACCESS, TRUSTEE_IS_WELL_KNOWN_GROUP},
      {users.Get(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, TRUSTEE_IS_ALIAS},
  };
  for (int i = 0; i < 3; ++i) {
    entries[i].grfAccessPermissions = grants[i].access;
    entries[i].grfAccessMode = GRANT_ACCESS;
    entries[i].grfInheritance = NO_INHERITANCE;
    SidTrustee(&entries[i].Trustee, grants[i].sid, grants[i].type);
  }
  return ::SetEntriesInAclW(3, entries, nullptr, out->Receive());
}

DWORD GrantFolderAccess(const wchar_t* path) {
  // Before Vista every user could write below Program Files anyway.
  if (LOBYTE(LOWORD(::GetVersion())) < 6) return ERROR_SUCCESS;
  if (path == nullptr || path[0] == L'\0' ||
      ::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    return ERROR_INVALID_PARAMETER;
  }
  // Rule: a recorded InstallPath is untrusted (see IsTrustedInstallFolder).
  if (!IsTrustedInstallFolder(path)) return ERROR_ACCESS_DENIED;
  const DWORD error = GrantUsersModify(path, SE_FILE_OBJECT, kFolderModifyRights);
  if (error != ERROR_SUCCESS) return error;
  // Rule: Install.exe keeps its own protected ACL; re-applied here because the
  // folder's new inheritable entry must never reach it (and an installation made
  // by an earlier version has none).
  const Library::Path copy = Library::Path(path).Joined(kInstallerCopyName);
  if (Library::IsFile(copy)) return ProtectInstallerFile(copy.Text());
  return ERROR_SUCCESS;
}

DWORD GrantRegistryKeyAccess(const wchar_t* key_path) {
  // Through a handle opened in the record's view: the named-object form of the
  // security calls does not reach the 32-bit view everywhere.
  Library::RegistryKey key;
  DWORD error = static_cast<DWORD>(
      key.Open(HKEY_LOCAL_MACHINE, key_path, READ_CONTROL | WRITE_DAC | kRecordView));
  if (error != ERROR_SUCCESS) return error;
  Library::LocalMemory<void> descriptor;
  PACL dacl = nullptr;
  error = ::GetSecurityInfo(key.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, descriptor.Receive());
  if (error != ERROR_SUCCESS) return error;
  Library::LocalMemory<ACL> acl;
  error = BuildUsersModifyAcl(dacl, kKeyModifyRights, &acl);
  if (error != ERROR_SUCCESS) return error;
  return ::SetSecurityInfo(key.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                           acl.Get(), nullptr);
}

DWORD ProtectInstallerFile(const wchar_t* file) {
  Library::LocalMemory<ACL> acl;
  const DWORD error = BuildInstallerFileAcl(&acl);
  if (error != ERROR_SUCCESS) return error;
  // Rule: Install.exe has an explicit, non-inherited ACL (PROTECTED: the folder's
  // inheritable entries do not apply).
  return ::SetNamedSecurityInfoW(const_cast<wchar_t*>(file), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, acl.Get(), nullptr);
}
