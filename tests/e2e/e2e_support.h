// What the end-to-end tests under Wine share: the installer run and its wizard,
// the registry record, the install folder, the staged package sources and the
// download trace.
#pragma once

#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/win_handles.h"
#include "resource_ids.h"
#include "wizard_remote.h"

namespace e2e {

namespace fs = std::filesystem;
using wizard_remote::WaitFor;

namespace fs = std::filesystem;
using wizard_remote::WaitFor;

inline constexpr DWORD kPatienceMs = 300000;
inline constexpr wchar_t kRecordKey[] = L"SOFTWARE\\Veltrane Software\\Demo Casino";
inline constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo Casino";

// The installer here, the staged package sources as "expected\<package>".
inline const fs::path kInstaller = L"C:\\e2e\\install.exe";
inline const fs::path kExpected = L"C:\\e2e\\expected";

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline fs::path ProgramFilesFolder() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
  return fs::path(path) / L"Demo Casino";
}

inline fs::path ShellFolder(int id) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, id, nullptr, 0, path);
  return path;
}

inline std::wstring EnvironmentText(const wchar_t* name) {
  wchar_t value[256] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 256);
  return length < 256 ? std::wstring(value, length) : std::wstring();
}

// The installer keeps its record and uninstall entry in the 32-bit registry view,
// where the 32-bit casino client looks; these read them there.
inline constexpr REGSAM kRecordView = KEY_WOW64_32KEY;

inline std::wstring RegistryText(const wchar_t* key, const wchar_t* name) {
  Library::RegistryKey opened;
  if (opened.Open(HKEY_LOCAL_MACHINE, key, KEY_READ | kRecordView) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  wchar_t value[1024] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(opened.Get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return L"<missing>";
  }
  return value;
}

inline int RegistryByte(const wchar_t* key, const wchar_t* name) {
  Library::RegistryKey opened;
  if (opened.Open(HKEY_LOCAL_MACHINE, key, KEY_READ | kRecordView) != ERROR_SUCCESS) return -1;
  BYTE value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(opened.Get(), nullptr, name, RRF_RT_REG_BINARY, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return -1;
  }
  return value;
}

inline bool KeyExists(const wchar_t* key) {
  Library::RegistryKey opened;
  return opened.Open(HKEY_LOCAL_MACHINE, key, KEY_READ | kRecordView) == ERROR_SUCCESS;
}

inline uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// name -> label of every record of an installed-package store file.
inline std::set<std::pair<std::string, std::string>> StoredPackages(const std::string& bytes) {
  std::set<std::pair<std::string, std::string>> packages;
  if (bytes.size() < 32 || bytes.compare(0, 4, "PkgM") != 0) return packages;
  size_t at = Get32(bytes, 8);
  for (uint32_t i = 0; i < Get32(bytes, 20) && at + 19 <= bytes.size(); ++i) {
    const size_t n = static_cast<uint8_t>(bytes[at]);
    const size_t m = static_cast<uint8_t>(bytes[at + 1]);
    size_t requirements = static_cast<uint8_t>(bytes[at + 14]);
    packages.insert({bytes.substr(at + 19, n), bytes.substr(at + 19 + n, m)});
    at += 19 + n + m;
    while (requirements-- > 0 && at + 5 <= bytes.size()) at += 5 + static_cast<uint8_t>(bytes[at]);
  }
  return packages;
}

// Every file of the staged package sources, relative to its package folder.
inline std::vector<fs::path> ExpectedFiles(const std::string& package) {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(kExpected / package)) {
    if (item.is_regular_file()) files.push_back(fs::relative(item.path(), kExpected / package));
  }
  return files;
}

// The download trace's text (the log files of the install folder, any date),
// UTF-16 or 8-bit, as 8-bit text.
inline std::string TraceText(const fs::path& install) {
  std::string all;
  for (const auto& item : fs::directory_iterator(install)) {
    const std::wstring name = item.path().filename().wstring();
    if (name.rfind(L"DownloadTrace_", 0) != 0) continue;
    const std::string bytes = ReadAll(item.path());
    if (bytes.size() >= 2 && (bytes[1] == '\0' || bytes.compare(0, 2, "\xff\xfe") == 0)) {
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i + 1] == '\0' && bytes[i] != '\0') all.push_back(bytes[i]);
      }
    } else {
      all += bytes;
    }
  }
  return all;
}

// The lines of `text` that contain `what`.
inline std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(what) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

struct Installer {
  PROCESS_INFORMATION process{};
  HWND wizard = nullptr;

  ~Installer() {
    Library::ScopedHandle thread(process.hThread);
    Library::ScopedHandle child(process.hProcess);
    if (child && WaitForSingleObject(child.Get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(child.Get(), 99);
    }
  }

  bool Start(const std::wstring& arguments = L"") {
    const std::wstring command = L"\"" + kInstaller.wstring() + L"\"" + arguments;
    return wizard_remote::StartProgram(command, L"C:\\e2e", &process);
  }
  bool FindWizard() {
    return WaitFor([&] { return (wizard = wizard_remote::FindWizard(process.dwProcessId)); },
                   60000);
  }
  bool WaitForPage(int page, DWORD milliseconds = kPatienceMs) {
    return WaitFor([&] { return wizard_remote::VisiblePage(wizard) == page; }, milliseconds);
  }
  // The exit code, or -1 when it has not ended in time.
  long WaitForExit(DWORD milliseconds = kPatienceMs) {
    if (WaitForSingleObject(process.hProcess, milliseconds) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<long>(code);
  }
  // A message box the process showed, as the player saw it.
  struct Box {
    std::wstring caption;
    std::wstring text;
    bool question = false;  // it had a Yes button
  };
  // The boxes AnswerMessageBoxesUntilExit answered, in the order they appeared.
  std::vector<Box> boxes;

  // Answers the process's message boxes (Yes where there is one, else OK) until it
  // ends, recording each box once in `boxes`.
  long AnswerMessageBoxesUntilExit(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    struct Context {
      DWORD process;
      std::vector<Box>* boxes;
      std::set<HWND>* seen;
    };
    std::set<HWND> seen;
    Context context{process.dwProcessId, &boxes, &seen};
    while (WaitForSingleObject(process.hProcess, 200) == WAIT_TIMEOUT) {
      if (GetTickCount() - start > milliseconds) return -1;
      EnumWindows(
          [](HWND window, LPARAM data) -> BOOL {
            auto* c = reinterpret_cast<Context*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != c->process || !IsWindowVisible(window)) return TRUE;
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) != L"#32770") return TRUE;
            const bool question = GetDlgItem(window, IDYES) != nullptr;
            if (c->seen->insert(window).second) {
              wchar_t caption[256] = {};
              GetWindowTextW(window, caption, 256);
              // The message box's text is its static control 0xFFFF.
              c->boxes->push_back({caption, wizard_remote::ControlText(window, 0xFFFF), question});
            }
            const int button = question ? IDYES : IDOK;
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&context));
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<long>(code);
  }

  // The boxes, one per line, for a failure message.
  std::string BoxesShown() const {
    std::string shown;
    for (const Box& box : boxes) {
      shown += "[" + Narrow(box.caption) + "] " + Narrow(box.text) + "\n";
    }
    return shown.empty() ? "no message box" : shown;
  }

 private:
  static std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow.push_back(c < 128 ? static_cast<char>(c) : '?');
    return narrow;
  }
};

// A string of install.exe's string table, with "%s" replaced by `name`.
inline std::wstring InstallerString(UINT id, const std::wstring& name = L"") {
  HMODULE module = LoadLibraryExW(kInstaller.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return L"<no install.exe>";
  wchar_t text[1024] = {};
  const int length = LoadStringW(module, id, text, 1024);
  FreeLibrary(module);
  std::wstring result(text, length > 0 ? length : 0);
  const size_t at = result.find(L"%s");
  if (at != std::wstring::npos) result.replace(at, 2, name);
  return result;
}

// Checks that an uninstall asked its question and said it completed, and showed
// no other box (an error box would otherwise pass unseen).
inline void ExpectUninstallBoxes(const Installer& run) {
  ASSERT_EQ(run.boxes.size(), 2u) << run.BoxesShown();
  EXPECT_TRUE(run.boxes[0].question) << run.BoxesShown();
  EXPECT_EQ(run.boxes[0].caption, InstallerString(IDS_UNINSTALL_CAPTION, L"Demo Casino"));
  EXPECT_EQ(run.boxes[0].text, InstallerString(IDS_UNINSTALL_QUESTION, L"Demo Casino"));
  EXPECT_FALSE(run.boxes[1].question) << run.BoxesShown();
  EXPECT_EQ(run.boxes[1].caption, InstallerString(IDS_UNINSTALL_CAPTION, L"Demo Casino"));
  EXPECT_EQ(run.boxes[1].text, InstallerString(IDS_UNINSTALL_COMPLETED));
}

inline bool CasinoStarted(const fs::path& install) {
  return WaitFor([&] { return fs::exists(install / "casino_started.txt"); }, kPatienceMs) &&
         WaitFor([] { return wizard_remote::FindCasinoWindow() != nullptr; }, 60000);
}

}  // namespace e2e
