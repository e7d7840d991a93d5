// StartCasino for real: the casino starts (through the desktop shell where the
// system offers one, else CreateProcessW) and runs from the install folder.
#include <gtest/gtest.h>

#include <string>

#include "app/install_config.h"
#include "library/message_box.h"
#include "wizard/program_entry.h"

namespace {

// Tests that StartCasino starts casino.exe of the install folder.
TEST(StartCasinoTest, StartsCasinoOfInstallFolder) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder =
      std::wstring(temp) + L"start_casino_" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::wstring stub = L"Z:" CASINO_STUB_PATH;
  for (wchar_t& c : stub) {
    if (c == L'/') c = L'\\';
  }
  ASSERT_TRUE(CopyFileW(stub.c_str(), (folder + L"\\casino.exe").c_str(), FALSE)) << GetLastError();
  ResetInstallConfigForTesting();
  InstallConfig.InstallPath = folder.c_str();

  EXPECT_TRUE(StartCasino());

  const std::wstring marker = folder + L"\\started.txt";
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    started = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!started) Sleep(100);
  }
  EXPECT_TRUE(started);
  for (int i = 0; i < 50 && !DeleteFileW((folder + L"\\casino.exe").c_str()); ++i) Sleep(100);
  DeleteFileW(marker.c_str());
  RemoveDirectoryW(folder.c_str());
}

// Tests that a missing casino.exe is ignored without a message: nothing starts and no
// box is shown.
TEST(StartCasinoTest, MissingCasinoIsIgnored) {
  ResetInstallConfigForTesting();
  InstallConfig.InstallPath = L"C:\\no such folder";
  Library::ScopedMessageBoxForTesting boxes(IDOK);
  EXPECT_FALSE(StartCasino());
  EXPECT_TRUE(boxes.Requests().empty());
}

}  // namespace
