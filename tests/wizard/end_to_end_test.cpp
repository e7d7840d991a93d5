// The wizard against the locator service (`casino-ops serve`, started by the
// with_locator wrapper on the demo branding's port): the real locator connections,
// a real network start, real window messages.
// winsock2.h before windows.h (Net needs it).
#include <winsock2.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/install_config.h"
#include "library/win_handles.h"
#include "net/net.h"
#include "resource_ids.h"
#include "wizard/download_dialog.h"

namespace {

std::string ReadServeLog() {
  const char* path = std::getenv("CASINO_SERVE_LOG");
  if (path == nullptr) return {};
  std::string text;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

bool LogHas(const std::string& what) { return ReadServeLog().find(what) != std::string::npos; }

// Runs the thread's messages for up to `milliseconds`, or until `done` says so;
// `done` is asked after every message.
template <typename Done>
bool PumpUntil(DWORD milliseconds, Done done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > milliseconds) return false;
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  return true;
}

const char kServerRequest[] = "request 'C' for \"Demo Casino\"";
const char kCdnRequest[] = "request 'U' for \"Demo Casino\"";

// Tests that the first page locates the servers, asks for the content-network address and shows
// each step in the status line.
TEST(EndToEndTest, FirstPageLocatesAndShowsEachStep) {
  ASSERT_NE(std::getenv("CASINO_SERVE_LOG"), nullptr) << "run through with_locator";
  HINSTANCE instance = GetModuleHandleW(nullptr);
  ResetInstallConfigForTesting();
  LoadInstallConfigTexts(instance);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  InstallConfig.InstallPath = (std::wstring(temp) + L"wizard_end_to_end").c_str();
  ASSERT_TRUE(Net::Startup(instance));
  {
    DownloadDialog dialog(nullptr, instance, false);
    HWND window = dialog.CreateForTesting();
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    std::vector<std::wstring> statuses;
    std::vector<int> states;
    PumpUntil(30000, [&] {
      std::wstring status = dialog.status_text().Text();
      if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
      const int state = dialog.driver().state();
      if (states.empty() || states.back() != state) states.push_back(state);
      return status == L"Unable to establish connection.";
    });
    // The package server's delta session is not wired in yet: the font package step
    // fails, and like every counted step it is retried ("Retry Now" and a countdown).
    EXPECT_EQ(states, (std::vector<int>{1, 9, 2}));
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], L"Locating casino server...");
    EXPECT_EQ(statuses[1], L"Connecting to server...");
    EXPECT_EQ(statuses.back(), L"Unable to establish connection.");
    wchar_t forward[64] = {};
    GetDlgItemTextW(window, IDC_FORWARD, forward, 64);
    EXPECT_STREQ(forward, L"Retry Now");
    EXPECT_TRUE(LogHas(kServerRequest));
    EXPECT_TRUE(LogHas(kCdnRequest));
  }
  Net::Shutdown();
  RemoveDirectoryW(InstallConfig.InstallPath.Text());
}

BOOL CALLBACK FindProcessDialog(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<std::pair<DWORD, HWND>*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  if (process == found->first && std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
    found->second = window;
    return FALSE;
  }
  return TRUE;
}

// Tests install.exe itself: it opens the wizard, which locates and asks for the content-network
// address; Cancel on the first page ends it and removes the folder it created.
TEST(EndToEndTest, InstallExeLocatesThenCancels) {
  ASSERT_NE(std::getenv("CASINO_SERVE_LOG"), nullptr) << "run through with_locator";
  std::wstring exe = L"Z:" INSTALL_EXE_PATH;
  for (wchar_t& c : exe) {
    if (c == L'/') c = L'\\';
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process))
      << GetLastError();
  Library::ScopedHandle thread(process.hThread);
  Library::ScopedHandle child(process.hProcess);
  std::pair<DWORD, HWND> found(process.dwProcessId, nullptr);
  PumpUntil(30000, [&] {
    EnumWindows(FindProcessDialog, reinterpret_cast<LPARAM>(&found));
    return found.second != nullptr;
  });
  ASSERT_NE(found.second, nullptr) << "no wizard window";
  wchar_t title[128] = {};
  GetWindowTextW(found.second, title, 128);
  EXPECT_EQ(std::wstring(title).rfind(L"Demo Casino", 0), 0u) << title;
  EXPECT_TRUE(PumpUntil(30000, [] { return LogHas(kCdnRequest); }));
  EXPECT_TRUE(LogHas(kServerRequest));

  PostMessageW(found.second, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);

  wchar_t program_files[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, program_files, CSIDL_PROGRAM_FILES, FALSE));
  const std::wstring folder = std::wstring(program_files) + L"\\Demo Casino";
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
