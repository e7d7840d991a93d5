// The installation record in the local machine's registry, the uninstall entry of
// the system's program list, and the download identification fields of the
// program's own version block.
//
// Record key: HKEY_LOCAL_MACHINE\SOFTWARE\Veltrane Software\<DisplayName>. The
// casino client reads the same values, so their names, types and sizes are fixed:
//
//   value                     type        size
//   InstallPath               REG_SZ      UTF-16, terminator counted
//   MenuName                  REG_SZ      "
//   Installed                 REG_BINARY  1 byte, 1 = complete, 0 = unfinished
//   InstallDirCreated         REG_BINARY  1 byte, 0/1
//   ShortcutDirCreated        REG_BINARY  1 byte, 0/1
//   CreateStartMenuShortcut   REG_BINARY  1 byte, 0/1
//   CreateDesktopShortcut     REG_BINARY  1 byte, 0/1
//   StartupShortcut           REG_BINARY  1 byte, 0/1
//   DownloadName              REG_SZ      version-block field "Download Name"
//   DownloadEmail             REG_SZ      "Download E-Mail"
//   DownloadID                REG_SZ      "Download ID"
//   DownloadAdID              REG_SZ      always empty
//   DownloadAffiliateID       REG_SZ      "Download Affiliate ID"
//   DownloadVersion           REG_SZ      always empty
//   UserExists                REG_BINARY  1 byte, always 0
//   Custom Name NN            REG_SZ      NN = 01..10, only non-blank pairs
//   Custom Value NN           REG_SZ      "
//
// Uninstall entry: HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall
// \<DisplayName> with DisplayName, UninstallString ("<InstallPath>\Install.exe" in double
// quotes, a blank, -u), DisplayIcon (<InstallPath>\<FolderName>.ico), Publisher (the
// maker), InstallLocation (InstallPath), NoModify and NoRepair (REG_DWORD 1).
//
// Registry view: install.exe is a 64-bit program, while the casino client is a
// 32-bit one, which the system redirects to the 32-bit view of HKLM\SOFTWARE. The
// record is therefore written and read in the 32-bit view (kRecordView), where the
// client finds it. The uninstall entry goes to the same view: everything this
// program keeps in the registry then lives in one place, read by the same clients
// and removed together by the uninstaller, and the system's program list shows
// the entries of both views.
//
// All calls run on the user-interface thread and read/write InstallConfig
// (app/install_config.h). None shows a message.
#ifndef CASINO_APP_INSTALL_RECORD_H_
#define CASINO_APP_INSTALL_RECORD_H_

#include <windows.h>

// The registry view of the record and the uninstall entry, for every open or create.
constexpr REGSAM kRecordView = KEY_WOW64_32KEY;

// The maker's key below HKEY_LOCAL_MACHINE.
extern const wchar_t kMakerKey[];      // "SOFTWARE\\Veltrane Software"
extern const wchar_t kUninstallKey[];  // "Software\\...\\CurrentVersion\\Uninstall"
// The name of the installer's own copy in the install folder.
extern const wchar_t kInstallerCopyName[];  // "Install.exe"

// Fills the download fields and custom pairs of InstallConfig from the version block
// of the running program. A block without a translation table changes nothing.
void ReadDownloadFields();
// The same from the version block of `file` (the running program's path above).
void ReadDownloadFieldsFromFile(const wchar_t* file);

// Clears InstallPath, then reads InstallPath, MenuName, `installed` and the five
// flags from the record, stopping at the first value that cannot be read. True only
// when all eight were read; values read before a failure stay in InstallConfig.
bool ReadInstallRecord(bool* installed);

// Creates the maker's key and the record key if needed, gives the built-in Users
// group modify rights on both (GrantRegistryKeyAccess), and writes the record in
// the order of the table above, each value only while every earlier write
// succeeded. The custom pairs are trimmed in InstallConfig; a pair with a blank
// name or value is skipped. True when every value was written.
bool WriteInstallRecord(bool installed);

// WriteInstallRecord, then copies the running program to Install.exe in InstallPath
// (replacing it) with an ACL of its own that users cannot change, then writes the
// uninstall entry. Failures are ignored.
void RegisterInstallation(bool installed);

// Deletes the uninstall entry and the record's eight installation values. The keys,
// the download values, the custom pairs and UserExists stay.
void DeleteInstallRecord();

#endif  // CASINO_APP_INSTALL_RECORD_H_
