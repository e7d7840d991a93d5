/*
 * Fills the process-wide settings record from the module's string table. LoadInstallConfigTexts
 * stores the module handle first, because Load takes it from the record. Most texts go straight
 * into their fields; the transfer count and the startup flag pass through local strings to be
 * converted.
 */
#include "app/install_config.h"

#include "library/resources.h"
#include "resource_ids.h"

InstallConfigRecord InstallConfig;

namespace {

void Load(UINT id, int units, Library::String* out) {
  Library::LoadResourceString(InstallConfig.Instance, id, *out, units);
}

}  // namespace

uint32_t ParseTransferCount(const Library::String& text) {
  constexpr uint32_t kDefault = 6;
  constexpr uint32_t kMost = 16;
  const wchar_t* digits = text.Text();
  // Two digits at most keep the value below 100, so it cannot overflow; "016" is refused for its
  // length.
  if (text.Length() < 1 || text.Length() > 2) return kDefault;
  uint32_t value = 0;
  for (int32_t i = 0; i < text.Length(); ++i) {
    if (digits[i] < L'0' || digits[i] > L'9') return kDefault;
    value = value * 10 + static_cast<uint32_t>(digits[i] - L'0');
  }
  // "08" gives 8, while "00" and "17" fall back to 6.
  return value >= 1 && value <= kMost ? value : kDefault;
}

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
  Library::String transfers;
  Load(IDS_CDN_TRANSFERS, 16, &transfers);
  transfers.Trim();
  InstallConfig.CdnTransfers = ParseTransferCount(transfers);
  Library::String startup;
  Load(IDS_STARTUP_SHORTCUT_DEFAULT, 256, &startup);
  // Any other text leaves the flag as it was; nothing here clears it.
  if (!startup.IsEmpty() && startup.CompareNoCase(L"true") == 0) {
    InstallConfig.StartupShortcut = true;
  }
}

// This also nulls Instance.
void ResetInstallConfigForTesting() { InstallConfig = InstallConfigRecord(); }
