// Access rights of the installation folder and the record keys, and the trust test
// applied to a recorded install folder before the elevated program acts on it.
//
// The installer runs elevated. Opening the installed files and the record to all
// users must not let a user change what the elevated program later runs or
// deletes, so:
//   - users get modify rights (never WRITE_DAC/WRITE_OWNER, i.e. never full
//     control) on the folder and on the record keys;
//   - Install.exe, which the uninstall entry starts elevated, carries its own
//     protected ACL: administrators and SYSTEM full control, users read/execute;
//   - a recorded InstallPath is untrusted (users may rewrite the record): the
//     program grants rights on it or deletes it only when IsTrustedInstallFolder.
#ifndef CASINO_APP_ACCESS_RIGHTS_H_
#define CASINO_APP_ACCESS_RIGHTS_H_

#include <windows.h>

#include "library/win_handles.h"

// Modify rights: read, write, execute and delete, but never WRITE_DAC, WRITE_OWNER
// (which would let a user give himself anything) nor FILE_DELETE_CHILD.
constexpr DWORD kFolderModifyRights =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;  // 0x1301BF
constexpr DWORD kKeyModifyRights = KEY_READ | KEY_WRITE | DELETE;

// True when `folder` may be opened to users or deleted by this program: it is not a
// drive root (nor a share root), not the Windows folder, the system folder or a
// Program Files folder itself, and it either is InstallConfig.CreatedFolder (made
// by this run) or holds this installation (casino.exe or the folder "installed").
bool IsTrustedInstallFolder(const wchar_t* folder);

// Gives the built-in Users group modify rights, inherited by everything below, on
// `path` (an install folder), then re-protects Install.exe in it. Returns 0 on
// success or the Windows error code of the failing call: ERROR_INVALID_PARAMETER for
// an empty or missing path, ERROR_ACCESS_DENIED for an untrusted folder (nothing
// changed). Systems before Vista: 0, nothing changed.
DWORD GrantFolderAccess(const wchar_t* path);

// Gives the built-in Users group modify rights on the key `key_path` below
// HKEY_LOCAL_MACHINE in the record's registry view (kRecordView, the 32-bit one),
// inherited by its subkeys. Returns 0 or the Windows error code of the failing call.
DWORD GrantRegistryKeyAccess(const wchar_t* key_path);

// Replaces the ACL of `file` by a protected (non-inherited) one: administrators and
// SYSTEM full control, users read and execute. Returns 0 or the Windows error code.
DWORD ProtectInstallerFile(const wchar_t* file);

// The ACLs handed to the security calls, exposed so tests can check them where the
// platform does not keep them (Wine maps a file's ACL to Unix mode bits only).
// `base` (may be null) with: an inheritable allow entry for the built-in Users
// group with `access` replacing any explicit Users entry, and every explicit entry
// for Everyone (the full control that earlier versions granted) removed.
DWORD BuildUsersModifyAcl(PACL base, DWORD access, Library::LocalMemory<ACL>* out);
// Administrators and SYSTEM full control, Users read and execute; no inheritance.
DWORD BuildInstallerFileAcl(Library::LocalMemory<ACL>* out);

#endif  // CASINO_APP_ACCESS_RIGHTS_H_
