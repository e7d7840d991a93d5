// Shared fixture of the installation-shell tests. They run under Wine inside the
// harness's private prefix: the registry they change is the prefix's, and every
// test uses its own display name, menu name and folder (below C:\app-tests) so
// tests never see each other's records, shortcuts or files.
#ifndef CASINO_TESTS_APP_APP_TEST_SUPPORT_H_
#define CASINO_TESTS_APP_APP_TEST_SUPPORT_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install_config.h"
#include "app/install_record.h"
#include "library/string.h"
#include "library/win_handles.h"

namespace app_test {

// Prints the Windows error in hex when a call fails.
inline ::testing::AssertionResult Succeeded(const char* expression, LONG error) {
  if (error == ERROR_SUCCESS) return ::testing::AssertionSuccess();
  char text[32];
  snprintf(text, sizeof(text), "0x%lX", static_cast<unsigned long>(error));
  return ::testing::AssertionFailure() << expression << " failed with Windows error " << text;
}
#define EXPECT_WIN_OK(call) EXPECT_PRED_FORMAT1(app_test::Succeeded, (call))
#define ASSERT_WIN_OK(call) ASSERT_PRED_FORMAT1(app_test::Succeeded, (call))
#define ASSERT_WIN_TRUE(call) ASSERT_TRUE(call) << "Windows error " << ::GetLastError()

inline std::wstring Wide(const Library::String& text) { return std::wstring(text.Text()); }

inline std::wstring TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return std::wstring(name.begin(), name.end());
}

inline bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void WriteFile(const std::wstring& path, const std::string& content) {
  Library::ScopedHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file) << "Windows error " << ::GetLastError();
  DWORD written = 0;
  ::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

inline LONGLONG FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Deletes a folder tree without the code under test (plain Win32 calls).
inline void DeleteTestTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  Library::FindHandle find((folder + L"\\*").c_str(), &entry);
  if (find.IsValid()) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTestTree(child);
      } else {
        ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(child.c_str());
      }
    } while (find.Next(&entry));
  }
  ::RemoveDirectoryW(folder.c_str());
}

inline std::wstring RecordKeyPath() {
  return std::wstring(kMakerKey) + L"\\" + Wide(InstallConfig.DisplayName);
}
inline std::wstring UninstallEntryPath() {
  return std::wstring(kUninstallKey) + L"\\" + Wide(InstallConfig.DisplayName);
}

// A raw registry value as stored.
struct RawValue {
  bool found = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

inline RawValue ReadRaw(const std::wstring& key_path, const wchar_t* name) {
  RawValue value;
  Library::RegistryKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, key_path.c_str(), KEY_READ | kRecordView) != ERROR_SUCCESS) {
    return value;
  }
  DWORD size = 0;
  if (::RegQueryValueExW(key.Get(), name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.data.resize(size);
    value.found = ::RegQueryValueExW(key.Get(), name, nullptr, &value.type, value.data.data(),
                                     &size) == ERROR_SUCCESS;
  }
  return value;
}

inline bool KeyExists(const std::wstring& key_path) {
  Library::RegistryKey key;
  return key.Open(HKEY_LOCAL_MACHINE, key_path.c_str(), KEY_READ | kRecordView) == ERROR_SUCCESS;
}

// A REG_SZ value's text without its terminator.
inline std::wstring TextOf(const RawValue& value) {
  std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                    value.data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// Resets InstallConfig to a test's own names and folder and clears its registry
// keys; removes them again afterwards.
class InstallShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::CoInitialize(nullptr);
    ResetInstallConfigForTesting();
    InstallConfig.Instance = ::GetModuleHandleW(nullptr);
    name_ = L"AppTest " + TestName();
    InstallConfig.DisplayName = name_.c_str();
    InstallConfig.MenuName = (name_ + L" Menu").c_str();
    InstallConfig.FolderName = (name_ + L" Folder").c_str();
    InstallConfig.ShortcutDescription = L"Play the test casino";
    ::CreateDirectoryW(L"C:\\app-tests", nullptr);
    folder_ = L"C:\\app-tests\\" + TestName();
    DeleteTestTree(folder_);
    ClearRegistry();
  }
  void TearDown() override {
    ClearRegistry();
    DeleteTestTree(folder_);
    ::CoUninitialize();
  }
  // By this test's own name: a test may have emptied InstallConfig, and an empty
  // display name would name the maker's and the Uninstall key themselves.
  void ClearRegistry() {
    for (const wchar_t* parent : {kMakerKey, kUninstallKey}) {
      Library::RegistryKey key;
      if (key.Open(HKEY_LOCAL_MACHINE, parent, KEY_ALL_ACCESS | kRecordView) == ERROR_SUCCESS) {
        ::RegDeleteTreeW(key.Get(), name_.c_str());
      }
    }
  }
  // Creates the install folder with a casino.exe and casino.ico, as the packages
  // leave it, and points InstallPath at it.
  void MakeInstalledFolder() {
    ASSERT_WIN_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    WriteFile(folder_ + L"\\casino.exe", "MZ casino");
    WriteFile(folder_ + L"\\casino.ico", "icon");
    InstallConfig.InstallPath = folder_.c_str();
  }

  std::wstring name_;
  std::wstring folder_;
};

}  // namespace app_test

#endif  // CASINO_TESTS_APP_APP_TEST_SUPPORT_H_
