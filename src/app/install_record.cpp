#include "app/install_record.h"

#include <cwchar>
#include <vector>

#include "app/access_rights.h"
#include "app/install_config.h"
#include "library/path.h"
#include "library/resources.h"
#include "library/string.h"
#include "library/version_block.h"
#include "library/win_handles.h"

const wchar_t kMakerKey[] = L"SOFTWARE\\Veltrane Software";
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kInstallerCopyName[] = L"Install.exe";

namespace {

// The maker's name as players see it in the program list.
const wchar_t kPublisher[] = L"Veltrane Software";

// Buffer sizes (in units) of the recorded texts as the casino client reads them.
constexpr DWORD kInstallPathUnits = 260;
constexpr DWORD kMenuNameUnits = 256;

// The record's installation values, in the order they are written and deleted.
const wchar_t* const kInstallationValues[] = {
    L"InstallPath",           L"MenuName",           L"Installed",
    L"InstallDirCreated",     L"ShortcutDirCreated", L"CreateStartMenuShortcut",
    L"CreateDesktopShortcut", L"StartupShortcut",
};

Library::String RecordKeyPath() {
  Library::String name;
  name.Format(L"%s\\%s", kMakerKey, InstallConfig.DisplayName.Text());
  return name;
}

// Reads a REG_SZ-like value into a buffer of `units` units; the text ends at its
// first null or at the size returned. The value type is not examined.
bool ReadText(HKEY key, const wchar_t* name, DWORD units, Library::String* out) {
  std::vector<wchar_t> buffer(units + 1, L'\0');
  DWORD size = units * sizeof(wchar_t);
  if (::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS) {
    return false;
  }
  out->Assign(buffer.data(), static_cast<uint32_t>(wcsnlen(buffer.data(), size / sizeof(wchar_t))));
  return true;
}

// Reads a one-byte value. Any non-zero byte counts as set, so a foreign value
// never puts a byte other than 0 or 1 into a bool.
bool ReadFlag(HKEY key, const wchar_t* name, bool* flag) {
  BYTE value = 0;
  DWORD size = 1;
  if (::RegQueryValueExW(key, name, nullptr, nullptr, &value, &size) != ERROR_SUCCESS) {
    return false;
  }
  *flag = value != 0;
  return true;
}

// Writes values in order and stops at the first failure: every later Put does
// nothing, so a partly written record never has gaps in the middle.
class ValueWriter {
 public:
  explicit ValueWriter(HKEY key) : key_(key) {}

  // REG_SZ, UTF-16 with the terminating null counted in the size.
  void Text(const wchar_t* name, const Library::String& text) {
    Put(name, REG_SZ, text.Text(), static_cast<DWORD>((text.Length() + 1) * sizeof(wchar_t)));
  }
  // REG_BINARY of one byte, 0 or 1.
  void Flag(const wchar_t* name, bool flag) {
    const BYTE value = flag ? 1 : 0;
    Put(name, REG_BINARY, &value, 1);
  }
  void Dword(const wchar_t* name, DWORD value) { Put(name, REG_DWORD, &value, sizeof(value)); }
  bool ok() const { return ok_; }

 private:
  void Put(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    if (!ok_) return;
    ok_ = ::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size) ==
          ERROR_SUCCESS;
  }
  HKEY key_;
  bool ok_ = true;
};

// The InstallConfig text of each download field, in kDownloadFields order.
Library::String* DownloadFieldTarget(int index) {
  switch (index) {
    case kFieldDownloadName:
      return &InstallConfig.DownloadName;
    case kFieldDownloadEmail:
      return &InstallConfig.DownloadEmail;
    case kFieldDownloadID:
      return &InstallConfig.DownloadID;
    case kFieldDownloadAffiliateID:
      return &InstallConfig.DownloadAffiliateID;
    default: {
      const int pair = (index - CustomNameField(1)) / 2;
      return (index - CustomNameField(1)) % 2 == 0 ? &InstallConfig.CustomNames[pair]
                                                   : &InstallConfig.CustomValues[pair];
    }
  }
}

}  // namespace

void ReadDownloadFields() {
  Library::String self;
  Library::GetModuleFileString(nullptr, self, Library::MaxPathLength);
  ReadDownloadFieldsFromFile(self.Text());
}

void ReadDownloadFieldsFromFile(const wchar_t* file) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return;
  std::vector<BYTE> block(size);
  if (!::GetFileVersionInfoW(file, 0, size, block.data())) return;

  // The block is looked up by the same reader that `casino-ops stamp` uses to find
  // the fields it writes (library/version_block.h), so the two cannot disagree.
  DownloadFieldLocations where;
  if (!LocateDownloadFields(block.data(), block.size(), &where)) return;
  for (int i = 0; i < kDownloadFieldCount; ++i) {
    if (!where.found[i] || where.values[i].length == 0) continue;
    const std::u16string text = VersionText(block.data(), block.size(), where.values[i]);
    DownloadFieldTarget(i)->Assign(reinterpret_cast<const wchar_t*>(text.c_str()),
                                   static_cast<uint32_t>(text.size()));
  }
}

bool ReadInstallRecord(bool* installed) {
  InstallConfig.InstallPath.Clear();
  Library::RegistryKey maker;
  if (maker.Open(HKEY_LOCAL_MACHINE, kMakerKey, KEY_READ | kRecordView) != ERROR_SUCCESS)
    return false;
  Library::RegistryKey record;
  if (record.Open(maker.Get(), InstallConfig.DisplayName.Text(), KEY_READ | kRecordView) !=
      ERROR_SUCCESS) {
    return false;
  }
  const HKEY key = record.Get();
  return ReadText(key, L"InstallPath", kInstallPathUnits, &InstallConfig.InstallPath) &&
         ReadText(key, L"MenuName", kMenuNameUnits, &InstallConfig.MenuName) &&
         ReadFlag(key, L"Installed", installed) &&
         ReadFlag(key, L"InstallDirCreated", &InstallConfig.InstallDirCreated) &&
         ReadFlag(key, L"ShortcutDirCreated", &InstallConfig.ShortcutDirCreated) &&
         ReadFlag(key, L"CreateStartMenuShortcut", &InstallConfig.CreateStartMenuShortcut) &&
         ReadFlag(key, L"CreateDesktopShortcut", &InstallConfig.CreateDesktopShortcut) &&
         ReadFlag(key, L"StartupShortcut", &InstallConfig.StartupShortcut);
}

bool WriteInstallRecord(bool installed) {
  // An empty display name would make the maker's key itself the record.
  if (InstallConfig.DisplayName.IsEmpty()) return false;
  Library::RegistryKey software;
  if (software.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_WRITE | kRecordView) != ERROR_SUCCESS)
    return false;
  Library::RegistryKey maker;
  if (maker.Create(software.Get(), L"Veltrane Software", KEY_ALL_ACCESS | kRecordView) !=
      ERROR_SUCCESS) {
    return false;
  }
  GrantRegistryKeyAccess(kMakerKey);
  Library::RegistryKey record;
  if (record.Create(maker.Get(), InstallConfig.DisplayName.Text(), KEY_ALL_ACCESS | kRecordView) !=
      ERROR_SUCCESS) {
    return false;
  }
  GrantRegistryKeyAccess(RecordKeyPath().Text());

  ValueWriter writer(record.Get());
  writer.Text(L"InstallPath", InstallConfig.InstallPath);
  writer.Text(L"MenuName", InstallConfig.MenuName);
  writer.Flag(L"Installed", installed);
  writer.Flag(L"InstallDirCreated", InstallConfig.InstallDirCreated);
  writer.Flag(L"ShortcutDirCreated", InstallConfig.ShortcutDirCreated);
  writer.Flag(L"CreateStartMenuShortcut", InstallConfig.CreateStartMenuShortcut);
  writer.Flag(L"CreateDesktopShortcut", InstallConfig.CreateDesktopShortcut);
  writer.Flag(L"StartupShortcut", InstallConfig.StartupShortcut);
  writer.Text(L"DownloadName", InstallConfig.DownloadName);
  writer.Text(L"DownloadEmail", InstallConfig.DownloadEmail);
  writer.Text(L"DownloadID", InstallConfig.DownloadID);
  writer.Text(L"DownloadAdID", InstallConfig.DownloadAdID);
  writer.Text(L"DownloadAffiliateID", InstallConfig.DownloadAffiliateID);
  writer.Text(L"DownloadVersion", InstallConfig.DownloadVersion);
  writer.Flag(L"UserExists", false);
  for (int i = 0; i < kCustomPairCount; ++i) {
    Library::String& name = InstallConfig.CustomNames[i];
    Library::String& value = InstallConfig.CustomValues[i];
    name.Trim();
    value.Trim();
    if (name.IsEmpty() || value.IsEmpty()) continue;
    Library::String value_name;
    value_name.Format(L"Custom Name %02d", i + 1);
    writer.Text(value_name.Text(), name);
    value_name.Format(L"Custom Value %02d", i + 1);
    writer.Text(value_name.Text(), value);
  }
  return writer.ok();
}

void RegisterInstallation(bool installed) {
  WriteInstallRecord(installed);

  const Library::Path folder(InstallConfig.InstallPath);
  const Library::Path copy = folder.Joined(kInstallerCopyName);
  Library::String self;
  Library::GetModuleFileString(nullptr, self, Library::MaxPathLength);
  if (::CopyFileW(self.Text(), copy.Text(), FALSE)) {
    // The uninstall entry starts this copy elevated: users must not be able to
    // replace it, whatever rights they have on the folder around it.
    ProtectInstallerFile(copy.Text());
  }

  if (InstallConfig.DisplayName.IsEmpty()) return;
  Library::String command;
  command.Format(L"\"%s\" -u", copy.Text());
  Library::String icon = InstallConfig.FolderName;
  icon.Append(L".ico");

  Library::RegistryKey uninstall;
  // Created when missing: a fresh system may have no Uninstall key in the 32-bit view.
  if (uninstall.Create(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WRITE | kRecordView) !=
      ERROR_SUCCESS) {
    return;
  }
  Library::RegistryKey entry;
  if (entry.Create(uninstall.Get(), InstallConfig.DisplayName.Text(),
                   KEY_ALL_ACCESS | kRecordView) != ERROR_SUCCESS) {
    return;
  }
  // Failures are not reported; the writer simply stops.
  ValueWriter writer(entry.Get());
  writer.Text(L"DisplayName", InstallConfig.DisplayName);
  writer.Text(L"UninstallString", command);
  writer.Text(L"DisplayIcon", folder.Joined(icon).Str());
  writer.Text(L"Publisher", kPublisher);
  writer.Text(L"InstallLocation", InstallConfig.InstallPath);
  writer.Dword(L"NoModify", 1);
  writer.Dword(L"NoRepair", 1);
}

void DeleteInstallRecord() {
  // An empty display name would name the whole Uninstall key and the maker's key.
  if (InstallConfig.DisplayName.IsEmpty()) return;
  Library::String entry;
  entry.Format(L"%s\\%s", kUninstallKey, InstallConfig.DisplayName.Text());
  ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, entry.Text(), kRecordView, 0);

  Library::RegistryKey maker;
  if (maker.Open(HKEY_LOCAL_MACHINE, kMakerKey, KEY_WRITE | kRecordView) != ERROR_SUCCESS) return;
  Library::RegistryKey record;
  if (record.Open(maker.Get(), InstallConfig.DisplayName.Text(), KEY_WRITE | kRecordView) !=
      ERROR_SUCCESS) {
    return;
  }
  for (const wchar_t* name : kInstallationValues) ::RegDeleteValueW(record.Get(), name);
}
