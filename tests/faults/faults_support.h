// What the recovery scenarios share (beside the end-to-end helpers): asking the
// harness (run_faults.sh) for what only the Linux side can do, the scenario's
// outcome line, the wizard walked to the download page, and the checks that an
// installation is whole or that nothing of an unfinished one counts as done.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "resource_ids.h"

namespace faults {

using namespace e2e;

inline const fs::path kHandshake = L"C:\\faults\\handshake";
inline const fs::path kOutcome = L"C:\\faults\\outcome.txt";
inline const char* const kPackages[] = {"Quorvellfetch", "Lobby", "Fonts - Latin"};

// The large file of the Lobby (24 MiB) and how far into it a transfer is "in the middle".
inline const fs::path kLargeFile = L"lobby\\media.bin";
inline constexpr long long kMidFileBytes = 8000000;

// Asks the harness for `request` (see run_faults.sh) and waits for its answer;
// true when it was carried out.
inline bool Ask(const std::string& request, DWORD milliseconds = 240000) {
  fs::create_directories(kHandshake);
  fs::remove(kHandshake / "reply.txt");
  {
    std::ofstream out(kHandshake / "request.tmp", std::ios::binary);
    out << request << "\n";
  }
  fs::rename(kHandshake / "request.tmp", kHandshake / "request.txt");
  if (!WaitFor([] { return fs::exists(kHandshake / "reply.txt"); }, milliseconds)) return false;
  return ReadAll(kHandshake / "reply.txt").rfind("ok", 0) == 0;
}

// Seconds since a fault, for the table.
class Stopwatch {
 public:
  void Start() { started_ = std::chrono::steady_clock::now(); }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The scenario's line of the table: its outcome and the seconds it took to recover.
inline void WriteOutcome(const std::string& outcome, double seconds) {
  std::ofstream out(kOutcome, std::ios::binary | std::ios::trunc);
  char number[32];
  snprintf(number, sizeof(number), "%.1f", seconds);
  out << outcome << "\t" << number << "\n";
}

inline std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

inline std::wstring Status(HWND wizard) { return wizard_remote::ControlText(wizard, IDC_STATUS); }

// A fresh run walked to the download page: licence accepted, Install pressed.
inline ::testing::AssertionResult StartToDownloadPage(Installer* run) {
  if (!run->Start()) return ::testing::AssertionFailure() << "no start: " << GetLastError();
  if (!run->FindWizard()) return ::testing::AssertionFailure() << "no wizard";
  if (!run->WaitForPage(2)) return ::testing::AssertionFailure() << "no licence page";
  wizard_remote::Click(run->wizard, IDC_FORWARD);  // I Agree
  if (!run->WaitForPage(3, 30000)) return ::testing::AssertionFailure() << "no options page";
  // The download trace, for the scenario's record (the folder exists by now).
  std::ofstream(ProgramFilesFolder() / "DownloadTrace.ini") << "[DownloadTrace]\r\nLogLevel=4\r\n";
  wizard_remote::Click(run->wizard, IDC_FORWARD);  // Install
  return ::testing::AssertionSuccess();
}

// Waits until the wizard shows one of `finals`, pressing "Retry Now" whenever it
// is offered (an impatient player: the countdowns are not what is measured).
// Returns the status it ended on, or the last one seen when none came in time.
inline std::wstring RetryUntilOneOf(HWND wizard, const std::vector<std::wstring>& finals,
                                    DWORD milliseconds = kPatienceMs) {
  std::wstring status;
  WaitFor(
      [&] {
        status = Status(wizard);
        for (const std::wstring& final_text : finals) {
          if (status == final_text) return true;
        }
        if (wizard_remote::ControlText(wizard, IDC_FORWARD) == L"Retry Now") {
          wizard_remote::Click(wizard, IDC_FORWARD);
        }
        return false;
      },
      milliseconds);
  return status;
}

// The next start: straight to the download page (no licence or options page on
// the way) and on to the started casino. `saw_other_page` tells whether one showed.
inline ::testing::AssertionResult ResumesAndFinishes(const fs::path& install,
                                                     bool* saw_other_page) {
  Installer again;
  *saw_other_page = false;
  if (!again.Start()) return ::testing::AssertionFailure() << "no start";
  if (!again.FindWizard()) return ::testing::AssertionFailure() << "no wizard";
  const bool started = WaitFor(
      [&] {
        if (IsWindow(again.wizard)) {
          const int page = wizard_remote::VisiblePage(again.wizard);
          *saw_other_page = *saw_other_page || page == 2 || page == 3;
        }
        // A start that shows the licence or the options waits for a player: no resume.
        return *saw_other_page || fs::exists(install / "casino_started.txt");
      },
      kPatienceMs);
  if (*saw_other_page) {
    return ::testing::AssertionFailure() << "the next start showed the licence or options page";
  }
  if (!started || !CasinoStarted(install)) {
    return ::testing::AssertionFailure() << "casino.exe was not started";
  }
  if (again.WaitForExit() != 0) return ::testing::AssertionFailure() << "exit code";
  wizard_remote::CloseCasinoWindows(20000);
  return ::testing::AssertionSuccess();
}

// Every file of the three packages in `install`, byte for byte, and the record
// complete. Without `fonts` the font package is left out (a resumed run never
// fetches it).
inline ::testing::AssertionResult InstalledWhole(const fs::path& install, bool fonts = true) {
  for (const char* package : kPackages) {
    if (!fonts && std::string(package) == "Fonts - Latin") continue;
    for (const fs::path& file : ExpectedFiles(package)) {
      if (ReadAll(install / file) != ReadAll(kExpected / package / file)) {
        return ::testing::AssertionFailure() << package << ": " << file.string() << " differs";
      }
    }
  }
  if (RegistryByte(kRecordKey, L"Installed") != 1) {
    return ::testing::AssertionFailure() << "Installed is not 1";
  }
  return ::testing::AssertionSuccess();
}

// Nothing of an unfinished run counts as done: Installed is not 1, casino.exe was
// not started, the store records none of the casino's packages, and every
// package file in the install folder is whole (a file there is never part of one).
inline ::testing::AssertionResult NothingHalfInstalled(const fs::path& install) {
  if (RegistryByte(kRecordKey, L"Installed") == 1) {
    return ::testing::AssertionFailure() << "Installed is 1";
  }
  if (fs::exists(install / "casino_started.txt")) {
    return ::testing::AssertionFailure() << "the casino was started";
  }
  for (const auto& [name, label] : StoredPackages(ReadAll(install / "installed" / "packages"))) {
    if (name != "Fonts - Latin") {
      return ::testing::AssertionFailure() << name << " " << label << " is recorded installed";
    }
  }
  for (const char* package : kPackages) {
    for (const fs::path& file : ExpectedFiles(package)) {
      std::error_code error;
      if (fs::exists(install / file, error) &&
          ReadAll(install / file) != ReadAll(kExpected / package / file)) {
        return ::testing::AssertionFailure()
               << file.string() << " is in the installation but not whole ("
               << fs::file_size(install / file, error) << " bytes)";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The published CDN tree of this scenario (run_faults.sh), through Wine's Z: drive.
inline fs::path CdnTree() {
  const wchar_t* unix_path = _wgetenv(L"CASINO_FAULTS_CDN");
  if (unix_path == nullptr) return fs::path();
  std::wstring path = std::wstring(L"Z:") + unix_path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

inline bool CdnRoad() { return EnvironmentText(L"CASINO_FAULTS_ROAD") == L"cdn"; }

}  // namespace faults
