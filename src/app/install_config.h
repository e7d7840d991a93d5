// The process-wide installation settings: branding texts from the string table,
// the install folder and the user's shortcut choices, the wizard's font face and
// the download identification fields stamped into the version block.
//
// There is exactly one record, `InstallConfig`. It is touched on the user-interface
// thread only (the wizard, the entry point, the installation records and the
// uninstaller); worker threads never read it. It lives for the whole process.
//
// Fields change only at these points: LoadInstallConfigTexts and ReadDownloadFields at
// start-up; ReadInstallRecord; the wizard (folder choice, check boxes,
// InstallDirCreated and CreatedFolder when it creates the folder, FontFace);
// CreateShortcuts (ShortcutDirCreated, and it clears every shortcut flag when the
// shortcut folders cannot be found).
#ifndef CASINO_APP_INSTALL_CONFIG_H_
#define CASINO_APP_INSTALL_CONFIG_H_

#include <windows.h>

#include <cstdint>

#include "library/string.h"

// Number of operator-defined name/value pairs ("Custom Name 01" .. "Custom Name 10").
constexpr int kCustomPairCount = 10;

struct InstallConfigRecord {
  // Module whose resources (strings, bitmaps, icon, dialog) are loaded.
  HINSTANCE Instance = nullptr;

  // Installation folder name under the parent folder; also the base name of the
  // shortcut icon file (string 5).
  Library::String FolderName;
  // The casino's display name: registry key name, uninstall entry, the "%s" of
  // texts, the failure report's casino field (string 3).
  Library::String DisplayName;
  // Start Menu folder and shortcut base name (string 6); replaced by the recorded
  // value when an installation record is read.
  Library::String MenuName;
  // Description of the casino shortcuts (string 7, trimmed).
  Library::String ShortcutDescription;
  // Language of the font package and character set (string 84, "EN" as shipped).
  Library::String LanguageCode;
  // The Ed25519 public keys (hex) whose signatures the installer requires on what
  // it installs (string 86, the build setting CASINO_CONTENT_PUBLIC_KEYS); empty:
  // the build checks no signature.
  Library::String ContentKeys;
  // File transfers the CDN road keeps in flight (string 25; 1 to 16, else 6).
  uint32_t CdnTransfers = 6;

  // Full path of the installation folder; empty until chosen or read.
  Library::String InstallPath;

  // The five flags are recorded in the registry as one-byte values 0/1 and are
  // copied there byte for byte: each must stay a one-byte bool.
  bool InstallDirCreated = false;       // this program created the install folder
  bool ShortcutDirCreated = false;      // this program created the Start Menu folder
  bool CreateDesktopShortcut = true;    // wizard check box 1048
  bool CreateStartMenuShortcut = true;  // wizard check box 1049
  bool StartupShortcut = false;         // wizard check box 1055; string 33 "true" sets it

  // Face name of the wizard's fonts.
  Library::String FontFace = Library::String(L"Arial");

  // Download identification fields (version block; AdID and Version stay empty).
  Library::String DownloadName;
  Library::String DownloadEmail;
  Library::String DownloadID;
  Library::String DownloadAdID;
  Library::String DownloadAffiliateID;
  Library::String DownloadVersion;
  // Operator-defined pairs; index 0 is pair number 1.
  Library::String CustomNames[kCustomPairCount];
  Library::String CustomValues[kCustomPairCount];

  // The folder that this very run created (full path), or empty. Never read from
  // nor written to the registry: unlike InstallDirCreated, which a recorded value
  // may set, it is proof that the folder is ours. The wizard sets it through
  // CreateInstallFolder (app/install_folder.h). Rights are granted on, and
  // deletions made in, a recorded InstallPath only when it is trusted
  // (IsTrustedInstallFolder, app/access_rights.h).
  Library::String CreatedFolder;
};

static_assert(sizeof(bool) == 1, "the recorded flags are one byte each");

// The one record of the process.
extern InstallConfigRecord InstallConfig;

// Start-up step "load the branding texts": stores `instance`, loads strings 5, 3, 6,
// 7, 84 and 86 into FolderName, DisplayName, MenuName, ShortcutDescription (trimmed),
// LanguageCode and ContentKeys (trimmed), and sets StartupShortcut when string 33 equals "true"
// ignoring case, and CdnTransfers from string 25 (ParseTransferCount). A missing string leaves its
// field empty. The download fields are read separately by ReadDownloadFields
// (app/install_record.h).
void LoadInstallConfigTexts(HINSTANCE instance);

// The branding's transfer count: a number from 1 to 16 written in decimal digits; anything else
// (empty, a sign, blanks inside, 0, more than 16) gives the default, 6.
uint32_t ParseTransferCount(const Library::String& text);

// Puts every field back to its initial value (tests only).
void ResetInstallConfigForTesting();

#endif  // CASINO_APP_INSTALL_CONFIG_H_
