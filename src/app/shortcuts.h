// The casino's shortcuts: on the desktop, in the Startup folder and in a Start Menu
// folder of their own (with the uninstall shortcut). Files, all named from
// InstallConfig:
//
//   file                         folder                       target, arguments
//   <MenuName>.lnk               Startup (StartupShortcut)    <InstallPath>\casino.exe
//   <MenuName>.lnk               Desktop (CreateDesktopShortcut)         "
//   <MenuName>.lnk               Programs\<MenuName>          "
//   Uninstall <DisplayName>.lnk  Programs\<MenuName>          <InstallPath>\install.exe -u
//
// Icon: <InstallPath>\<FolderName>.ico (a copy of casino.ico) for all of them;
// description ShortcutDescription, "Uninstall" for the uninstall shortcut.
// The calls run on the user-interface thread with COM initialised.
#ifndef CASINO_APP_SHORTCUTS_H_
#define CASINO_APP_SHORTCUTS_H_

#include "library/string.h"

// The current user's Programs, Startup and Desktop folders; when any of them is
// missing, the all-users ones from the registry. The three are cleared first; true
// when all three were found.
bool GetShortcutFolders(Library::String* programs, Library::String* startup,
                        Library::String* desktop);

// Creates the shortcuts that InstallConfig asks for (see the table). Sets
// ShortcutDirCreated when it creates the Start Menu folder. When a folder cannot be
// found, clears every shortcut flag and shows message 83.
void CreateShortcuts();

// One shortcut file at `link_path`: target folder\target, icon folder\icon (index
// 0), `arguments` and `description` when not empty. True when saved.
bool CreateShellLink(const wchar_t* folder, const wchar_t* target, const wchar_t* icon,
                     const wchar_t* arguments, const wchar_t* link_path,
                     const wchar_t* description);

// Deletes the shortcuts that InstallConfig records: the Startup and Desktop links
// (messages 81/82 on failure) and the Start Menu folder when this program created
// it. Nothing happens when any folder text is empty or MenuName is not a plain
// file name (it comes from the user-writable record).
void DeleteShortcuts(const Library::String& programs, const Library::String& startup,
                     const Library::String& desktop);

// The uninstall shortcut's file name without ".lnk": string 51 formatted with
// DisplayName ("Uninstall <name>").
Library::String UninstallShortcutName();

#endif  // CASINO_APP_SHORTCUTS_H_
