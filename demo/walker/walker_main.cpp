// The demo's walker: runs install.exe and walks its wizard as a player would
// (I Agree, Install), asking for a screenshot of every page, then waits for the
// demo casino's window, asks for its screenshot, closes it and waits for the
// installer to end.
//
//   walker.exe <install.exe> <handshake folder>
//   walker.exe --update <installed casino.exe> <handshake folder>
//
// With --update it asks the installed casino for its update (`casino.exe
// /update`: the record is marked unfinished and Install.exe started, which
// resumes on its download page), waits for the casino to be started again,
// asks for its screenshot and closes it.
//
// Screenshot handshake (the demo script grabs the X screen, which a Windows
// program cannot): the walker writes <folder>\request.txt with one line
// "<name> <left> <top> <width> <height>" (screen pixels) and waits up to 30 s for
// <folder>\done.txt, which it then deletes; a folder of "-" takes no
// screenshots. Progress lines go to standard output, each with the
// milliseconds since the walker started ("walker: +1234 ms ..."); the exit code
// is 0 when the casino started and the installer ended with 0.
#include <windows.h>

#include <cstdio>
#include <string>

#include "resource_ids.h"
#include "wizard_remote.h"

namespace {

std::wstring g_folder;
DWORD g_start = 0;

void Say(const char* text) {
  std::printf("walker: +%lu ms %s\n", static_cast<unsigned long>(GetTickCount() - g_start), text);
  std::fflush(stdout);
}

void Shot(const char* name, HWND window) {
  if (g_folder == L"-") return;
  RECT box{};
  GetWindowRect(window, &box);
  const std::wstring request = g_folder + L"\\request.txt";
  const std::wstring done = g_folder + L"\\done.txt";
  DeleteFileW(done.c_str());
  char line[256];
  const int length = std::snprintf(line, sizeof(line), "%s %ld %ld %ld %ld\n", name, box.left,
                                   box.top, box.right - box.left, box.bottom - box.top);
  const std::wstring partial = request + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(partial.c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!wizard_remote::WaitFor(
          [&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000)) {
    Say("no screenshot taken (nobody answered the request)");
  }
  DeleteFileW(done.c_str());
}

// Waits for the casino's start marker and window, takes its screenshot and closes it.
bool AwaitCasino(const std::wstring& marker, const char* shot) {
  // casino.exe writes its marker first thing; its window may take longer.
  if (!wizard_remote::WaitFor(
          [&] { return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }, 600000)) {
    Say("casino.exe did not start within 10 minutes");
    return false;
  }
  Say("casino.exe started");
  HWND casino = nullptr;
  if (wizard_remote::WaitFor(
          [&] { return (casino = wizard_remote::FindCasinoWindow()) != nullptr; }, 60000)) {
    Sleep(1500);
    Say("casino.exe's window greets the player");
    Shot(shot, casino);
  } else {
    Say("casino.exe's window did not show within 60 s");
  }
  return true;
}

int Update(const std::wstring& casino) {
  const std::wstring folder = casino.substr(0, casino.find_last_of(L'\\'));
  const std::wstring marker = folder + L"\\casino_started.txt";
  DeleteFileW(marker.c_str());
  PROCESS_INFORMATION process{};
  if (!wizard_remote::StartProgram(L"\"" + casino + L"\" /update", folder, &process)) {
    Say("cannot start casino.exe /update");
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, 60000);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  if (exit_code != 0) {
    Say("casino.exe /update could not start the installer");
    return 1;
  }
  Say("casino.exe /update marked the installation unfinished and started Install.exe");
  const bool started = AwaitCasino(marker, "6-updated-casino");
  wizard_remote::CloseCasinoWindows(10000);
  return started ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  g_start = GetTickCount();
  if (argc == 4 && std::wstring(argv[1]) == L"--update") {
    g_folder = argv[3];
    return Update(argv[2]);
  }
  if (argc != 3) {
    Say("usage: walker.exe <install.exe> <handshake folder>");
    return 2;
  }
  g_folder = argv[2];
  std::wstring installer = argv[1];
  std::wstring folder = installer.substr(0, installer.find_last_of(L'\\'));
  PROCESS_INFORMATION process{};
  if (!wizard_remote::StartProgram(L"\"" + installer + L"\"", folder, &process)) {
    Say("cannot start install.exe");
    return 1;
  }
  CloseHandle(process.hThread);
  HWND wizard = nullptr;
  if (!wizard_remote::WaitFor(
          [&] { return (wizard = wizard_remote::FindWizard(process.dwProcessId)) != nullptr; },
          60000)) {
    Say("the wizard did not appear within 60 s");
    return 1;
  }
  Sleep(500);
  Say("page 1: welcome (locating the servers, fetching the font package)");
  Shot("1-welcome", wizard);
  if (!wizard_remote::WaitFor([&] { return wizard_remote::VisiblePage(wizard) == 2; }, 180000)) {
    Say("the licence page did not come within 180 s");
    Shot("1-welcome-stuck", wizard);
    return 1;
  }
  Sleep(500);
  Say("page 2: terms of use -> I Agree");
  Shot("2-licence", wizard);
  wizard_remote::Click(wizard, IDC_FORWARD);
  if (!wizard_remote::WaitFor([&] { return wizard_remote::VisiblePage(wizard) == 3; }, 30000)) {
    Say("the options page did not come");
    return 1;
  }
  Sleep(500);
  Say("page 3: install folder and shortcuts -> Install");
  const std::wstring marker =
      wizard_remote::ControlText(wizard, IDC_FOLDER) + L"\\casino_started.txt";
  Shot("3-options", wizard);
  wizard_remote::Click(wizard, IDC_FORWARD);
  if (wizard_remote::WaitFor([&] { return wizard_remote::VisiblePage(wizard) != 3; }, 30000)) {
    Say("page 4: downloading");
    Shot("4-download", wizard);
  }
  if (!AwaitCasino(marker, "5-casino")) {
    if (IsWindow(wizard)) Shot("4-download-stuck", wizard);
    return 1;
  }
  const DWORD waited = WaitForSingleObject(process.hProcess, 120000);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  wizard_remote::CloseCasinoWindows(10000);
  if (waited != WAIT_OBJECT_0) {
    Say("install.exe did not end within 120 s");
    return 1;
  }
  char line[64];
  std::snprintf(line, sizeof(line), "install.exe ended with %lu", exit_code);
  Say(line);
  return exit_code == 0 ? 0 : 1;
}
