#include "app/install_folder.h"

#include <string>
#include <vector>

#include "app/access_rights.h"
#include "app/install_config.h"
#include "library/path.h"
#include "library/resources.h"
#include "library/string.h"
#include "library/win_handles.h"

namespace {

bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

void DeleteNowOrAtReboot(const wchar_t* file) {
  if (!::DeleteFileW(file)) ::MoveFileExW(file, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The system removes a folder at boot only once it is empty; the files scheduled
// before it are handled first, in the order scheduled.
void RemoveFolderNowOrAtReboot(const wchar_t* folder) {
  if (!::RemoveDirectoryW(folder)) ::MoveFileExW(folder, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// True when `path` is `folder` or lies below it (letter case ignored).
bool IsInFolder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                             static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return path.size() == folder.size() || path[folder.size()] == L'\\' || folder.back() == L'\\';
}

// -1 unknown, 0 no, 1 yes.
int running_from_cd = -1;

}  // namespace

void CancelPendingDeletes(const wchar_t* folder) {
  static const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  static const wchar_t kPending[] = L"PendingFileRenameOperations";
  Library::RegistryKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE | KEY_SET_VALUE) !=
      ERROR_SUCCESS) {
    return;
  }
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(key.Get(), kPending, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ || size == 0) {
    return;
  }
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
  if (::RegQueryValueExW(key.Get(), kPending, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS) {
    return;
  }
  // The list is read in pairs (a deletion's target is an empty string, so it
  // cannot be read string by string); the zeros appended above end it safely.
  const size_t units = size / sizeof(wchar_t);
  const std::wstring base(folder);
  std::vector<wchar_t> kept;
  bool changed = false;
  size_t at = 0;
  while (at < units && data[at] != L'\0') {
    const std::wstring source(&data[at]);
    at += source.size() + 1;
    const std::wstring target(at < data.size() ? &data[at] : L"");
    at += target.size() + 1;
    const std::wstring path = source.rfind(L"\\??\\", 0) == 0 ? source.substr(4) : source;
    if (target.empty() && IsInFolder(path, base)) {
      changed = true;
      continue;
    }
    kept.insert(kept.end(), source.begin(), source.end());
    kept.push_back(L'\0');
    kept.insert(kept.end(), target.begin(), target.end());
    kept.push_back(L'\0');
  }
  if (!changed) return;
  if (kept.empty()) {
    ::RegDeleteValueW(key.Get(), kPending);
    return;
  }
  kept.push_back(L'\0');
  ::RegSetValueExW(key.Get(), kPending, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                   static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
}

void RemoveFolderTree(const wchar_t* folder) {
  const DWORD attributes = ::GetFileAttributesW(folder);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A junction or directory link: remove the link, never what it points at (users
    // may write in the install folder; the program deleting runs elevated).
    RemoveFolderNowOrAtReboot(folder);
    return;
  }
  const Library::Path base(folder);
  {
    WIN32_FIND_DATAW entry;
    Library::FindHandle find(base.Joined(L"*.*").Text(), &entry);
    if (find.IsValid()) {
      do {
        if (IsDotEntry(entry.cFileName)) continue;
        const Library::Path child = base.Joined(entry.cFileName);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          // A link removed as a link: RemoveDirectoryW/DeleteFileW act on the link.
          if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveFolderNowOrAtReboot(child.Text());
          } else {
            DeleteNowOrAtReboot(child.Text());
          }
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveFolderTree(child.Text());
        } else {
          DeleteNowOrAtReboot(child.Text());
        }
      } while (find.Next(&entry));
    }
  }  // the enumeration must be closed before the folder can go
  RemoveFolderNowOrAtReboot(folder);
}

bool CreateInstallFolder() {
  const wchar_t* path = InstallConfig.InstallPath.Text();
  const Library::Path marker = Library::Path(InstallConfig.InstallPath).Joined(kRunFolderMarker);
  if (Library::IsDirectory(InstallConfig.InstallPath)) {
    if (Library::IsFile(marker)) {
      InstallConfig.InstallDirCreated = true;
      InstallConfig.CreatedFolder = InstallConfig.InstallPath;
    }
    return true;
  }
  if (!::CreateDirectoryW(path, nullptr)) return false;
  InstallConfig.InstallDirCreated = true;
  InstallConfig.CreatedFolder = InstallConfig.InstallPath;
  // Without the mark a run that ends early makes the folder look like the
  // player's to the next one; the folder itself is what matters, so a failure to
  // write the mark is not one of the folder.
  Library::ScopedHandle file(::CreateFileW(marker.Text(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_HIDDEN, nullptr));
  return true;
}

void ForgetRunFolderMarker() {
  Library::DeletePath(Library::Path(InstallConfig.InstallPath).Joined(kRunFolderMarker));
}

bool RemoveInstallFolder() {
  // Rule: a recorded InstallPath is deleted only when it is trusted.
  if (!IsTrustedInstallFolder(InstallConfig.InstallPath.Text())) return false;
  RemoveFolderTree(InstallConfig.InstallPath.Text());
  return true;
}

bool IsRunningFromCd() {
  if (running_from_cd < 0) {
    Library::String self;
    Library::GetModuleFileString(nullptr, self, Library::MaxPathLength);
    // The root: everything up to and including the first backslash ("D:\").
    const int32_t separator = self.Find(Library::String(L'\\'));
    if (separator >= 0) self.SetAt(static_cast<uint32_t>(separator + 1), L'\0');
    running_from_cd = ::GetDriveTypeW(self.Text()) == DRIVE_CDROM ? 1 : 0;
  }
  return running_from_cd == 1;
}

void ResetRunningFromCdForTesting() { running_from_cd = -1; }
