/*
 * Writes and deletes the .lnk files that start the casino and its uninstaller. CreateShortcuts and
 * DeleteShortcuts both build their paths from MenuName and decide by the flags in InstallConfig,
 * so a link written under one name is looked for under the same name later. GetShortcutFolders
 * supplies the three folders: CreateShortcuts asks for them itself, while DeleteShortcuts takes
 * them from its caller. An empty folder text stands for a folder that was not found, and both
 * methods then leave the disk alone.
 */
#include "app/shortcuts.h"

#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include "app/install_config.h"
#include "app/install_folder.h"
#include "library/message_box.h"
#include "library/path.h"
#include "library/resources.h"
#include "library/win_handles.h"
#include "packages/install_layout.h"
#include "resource_ids.h"

namespace {

const wchar_t kShellFoldersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

void ShowError(UINT text_id, UINT caption_id) {
  Library::ShowMessage(nullptr, InstallConfig.Instance, text_id, caption_id, MB_ICONERROR | MB_OK,
                       Library::kMessageBoxTextUnits);
}

// Reads an all-users folder from the shell's folder list (260 units).
bool ReadCommonFolder(HKEY key, const wchar_t* name, Library::String* out) {
  // One unit more than the query may fill, and zeroed, so the text is terminated even when the
  // stored value is not: size allows 260 units, the buffer holds 261.
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH * sizeof(wchar_t);
  if (::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The query has set size to the number of bytes returned, so 40 bytes limit the scan to 20
  // units. A terminator ends it earlier and is not counted.
  out->Assign(buffer, static_cast<uint32_t>(wcsnlen(buffer, size / sizeof(wchar_t))));
  return true;
}

// MenuName comes from the record, which users may rewrite: it must name one file
// or folder inside the shortcut folders, never a path leading out of them.
bool IsPlainName(const Library::String& name) {
  // One or two dots hold no forbidden unit and would pass the loop, yet they name the folder
  // itself and its parent.
  if (name.IsEmpty() || name == L"." || name == L"..") return false;
  for (const wchar_t* unit = name.Text(); *unit != L'\0'; ++unit) {
    // Units below 32 are control characters. For ..\Games the two dots pass and the backslash ends
    // the check with false.
    if (*unit < 32 || wcschr(L"\\/:*?\"<>|", *unit) != nullptr) return false;
  }
  return true;
}

Library::String WithLinkExtension(const Library::String& name) {
  Library::String file = name;
  file.Append(L".lnk");
  return file;
}

}  // namespace

bool GetShortcutFolders(Library::String* programs, Library::String* startup,
                        Library::String* desktop) {
  programs->Clear();
  startup->Clear();
  desktop->Clear();
  // The folders are collected in locals first, so the outputs are set all together or stay empty.
  // One missing user folder discards the other two; user and all-users folders are not mixed.
  Library::String user_programs;
  Library::String user_startup;
  Library::String user_desktop;
  if (Library::GetSpecialFolder(CSIDL_PROGRAMS, user_programs) &&
      Library::GetSpecialFolder(CSIDL_STARTUP, user_startup) &&
      Library::GetSpecialFolder(CSIDL_DESKTOP, user_desktop)) {
    *programs = user_programs;
    *startup = user_startup;
    *desktop = user_desktop;
    return true;
  }
  Library::RegistryKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kShellFoldersKey, KEY_READ) != ERROR_SUCCESS) return false;
  Library::String common_programs;
  Library::String common_startup;
  Library::String common_desktop;
  if (!ReadCommonFolder(key.Get(), L"Common Programs", &common_programs) ||
      !ReadCommonFolder(key.Get(), L"Common Startup", &common_startup) ||
      !ReadCommonFolder(key.Get(), L"Common Desktop", &common_desktop)) {
    return false;
  }
  *programs = common_programs;
  *startup = common_startup;
  *desktop = common_desktop;
  return true;
}

Library::String UninstallShortcutName() {
  // String 51 ("Uninstall %s"), the uninstaller's caption: string 50, the question,
  // ends in '?', which no file name may hold.
  Library::String pattern;
  Library::LoadResourceString(InstallConfig.Instance, IDS_UNINSTALL_CAPTION, pattern,
                              Library::kResourceTextUnits);
  Library::String name;
  name.Format(pattern.Text(), InstallConfig.DisplayName.Text());
  return name;
}

bool CreateShellLink(const wchar_t* folder, const wchar_t* target, const wchar_t* icon,
                     const wchar_t* arguments, const wchar_t* link_path,
                     const wchar_t* description) {
  const Library::Path base(folder);
  HRESULT result;
  {
    // This block ends before the file's attributes are set, so both interfaces are released by
    // then.
    Library::ComPtr<IShellLinkW> link;
    result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.ReceiveVoid());
    if (SUCCEEDED(result)) {
      // The results of the setters are not looked at: the return value depends on creating the
      // object, getting IPersistFile and saving.
      link->SetPath(base.Joined(target).Text());
      if (description != nullptr && description[0] != L'\0') link->SetDescription(description);
      link->SetIconLocation(base.Joined(icon).Text(), 0);
      if (arguments != nullptr && arguments[0] != L'\0') link->SetArguments(arguments);
      Library::ComPtr<IPersistFile> file;
      result = link->QueryInterface(IID_IPersistFile, file.ReceiveVoid());
      if (FAILED(result)) {
        Library::ShowMessageBox(nullptr, L"QueryInterface failed", L"QueryInterface failed", MB_OK);
      } else {
        result = file->Save(link_path, TRUE);
      }
    }
  }
  ::SetFileAttributesW(link_path, FILE_ATTRIBUTE_NORMAL);
  // Stricter than SUCCEEDED: S_FALSE from Save also counts as not saved.
  return result == S_OK;
}

void CreateShortcuts() {
  Library::String programs;
  Library::String startup;
  Library::String desktop;
  GetShortcutFolders(&programs, &startup, &desktop);
  // When no shortcut is wanted, a missing folder is no error, so this return comes before the
  // check that shows a message.
  if (!InstallConfig.StartupShortcut && !InstallConfig.CreateDesktopShortcut &&
      !InstallConfig.CreateStartMenuShortcut) {
    return;
  }
  // A MenuName that is no plain name (a record rewritten by a user) is treated like
  // a missing folder: no shortcut is written outside the shortcut folders.
  if (programs.IsEmpty() || startup.IsEmpty() || desktop.IsEmpty() ||
      !IsPlainName(InstallConfig.MenuName)) {
    // WriteInstallRecord stores these flags and DeleteShortcuts acts on them, so they must not
    // claim shortcuts that were not written.
    InstallConfig.ShortcutDirCreated = false;
    InstallConfig.StartupShortcut = false;
    InstallConfig.CreateStartMenuShortcut = false;
    InstallConfig.CreateDesktopShortcut = false;
    ShowError(IDS_SHORTCUTS_FAILED, IDS_ERROR);
    return;
  }

  const Library::Path install(InstallConfig.InstallPath);
  // A FolderName of Lucky gives Lucky.ico. The copy replaces an existing file, and its result is
  // not checked, so the links are written even when the copy fails.
  Library::String icon = InstallConfig.FolderName;
  icon.Append(L".ico");
  ::CopyFileW(install.Joined(L"casino.ico").Text(), install.Joined(icon).Text(), FALSE);

  const wchar_t* folder = InstallConfig.InstallPath.Text();
  const wchar_t* casino = PackageManagement::InstallLayout::kCasinoProgramName;
  const wchar_t* description = InstallConfig.ShortcutDescription.Text();
  const Library::String link = WithLinkExtension(InstallConfig.MenuName);
  if (InstallConfig.StartupShortcut) {
    CreateShellLink(folder, casino, icon.Text(), nullptr,
                    Library::Path(startup).Joined(link).Text(), description);
  }
  if (InstallConfig.CreateDesktopShortcut) {
    CreateShellLink(folder, casino, icon.Text(), nullptr,
                    Library::Path(desktop).Joined(link).Text(), description);
  }
  if (InstallConfig.CreateStartMenuShortcut) {
    const Library::Path menu = Library::Path(programs).Joined(InstallConfig.MenuName);
    // A folder that is already there leaves ShortcutDirCreated as it was. DeleteShortcuts removes
    // the whole folder on the strength of that flag, so setting it for a folder made by someone
    // else would cost them their files.
    if (!Library::IsDirectory(menu)) {
      if (!::CreateDirectoryW(menu.Text(), nullptr)) {
        // Both menu links need the folder, so the work ends here; the Startup and desktop links
        // written above stay.
        ShowError(IDS_START_MENU_SHORTCUT_FAILED, IDS_ERROR);
        return;
      }
      InstallConfig.ShortcutDirCreated = true;
    }
    CreateShellLink(folder, casino, icon.Text(), nullptr, menu.Joined(link).Text(), description);
    CreateShellLink(folder, L"install.exe", icon.Text(), L"-u",
                    menu.Joined(WithLinkExtension(UninstallShortcutName())).Text(), L"Uninstall");
  }
}

void DeleteShortcuts(const Library::String& programs, const Library::String& startup,
                     const Library::String& desktop) {
  if (programs.IsEmpty() || startup.IsEmpty() || desktop.IsEmpty()) return;
  // Every path below is built from MenuName, which comes from the user-writable
  // record: an elevated uninstaller must not delete outside the shortcut folders.
  if (!IsPlainName(InstallConfig.MenuName)) return;
  const Library::String link = WithLinkExtension(InstallConfig.MenuName);
  // The flag is tested first, so no deletion is tried for a link that was not asked for. A link
  // the user has already removed makes DeleteFileW fail and brings up the message, but the steps
  // below still run.
  if (InstallConfig.StartupShortcut && !::DeleteFileW(Library::Path(startup).Joined(link).Text())) {
    ShowError(IDS_DELETE_STARTUP_SHORTCUT_FAILED, IDS_UNINSTALL_ERROR);
  }
  // Both flags are needed, since a menu folder that was there before must stay. The uninstall link
  // lies in the same folder and gets no deletion of its own.
  if (InstallConfig.CreateStartMenuShortcut && InstallConfig.ShortcutDirCreated) {
    RemoveFolderTree(Library::Path(programs).Joined(InstallConfig.MenuName).Text());
  }
  if (InstallConfig.CreateDesktopShortcut &&
      !::DeleteFileW(Library::Path(desktop).Joined(link).Text())) {
    ShowError(IDS_DELETE_DESKTOP_SHORTCUT_FAILED, IDS_UNINSTALL_ERROR);
  }
}
