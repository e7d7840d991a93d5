#include "app/install_config.h"

#include "library/resources.h"
#include "resource_ids.h"

InstallConfigRecord InstallConfig;

namespace {

void Load(UINT id, int units, Library::String* out) {
  Library::LoadResourceString(InstallConfig.Instance, id, *out, units);
}

}  // namespace

void LoadInstallConfigTexts(HINSTANCE instance) {
  InstallConfig.Instance = instance;
  Load(IDS_FOLDER_NAME, MAX_PATH, &InstallConfig.FolderName);
  Load(IDS_DISPLAY_NAME, 256, &InstallConfig.DisplayName);
  Load(IDS_MENU_NAME, 256, &InstallConfig.MenuName);
  Load(IDS_SHORTCUT_DESCRIPTION, 256, &InstallConfig.ShortcutDescription);
  InstallConfig.ShortcutDescription.Trim();
  Load(IDS_LANGUAGE_CODE, 256, &InstallConfig.LanguageCode);
  Load(IDS_CONTENT_KEYS, 256, &InstallConfig.ContentKeys);
  InstallConfig.ContentKeys.Trim();
  Library::String startup;
  Load(IDS_STARTUP_SHORTCUT_DEFAULT, 256, &startup);
  if (!startup.IsEmpty() && startup.CompareNoCase(L"true") == 0) {
    InstallConfig.StartupShortcut = true;
  }
}

void ResetInstallConfigForTesting() { InstallConfig = InstallConfigRecord(); }
