// Recovery scenarios under Wine, one per test, each run by run_faults.sh in a
// fresh prefix with its own casino-ops serve on the road it names (CDN or
// package server). Each ends either in a whole installation (byte for byte
// against the published packages) or in a clear failure message with nothing
// half-installed and Installed not 1, and writes its outcome and the seconds it
// took to recover for the table that scripts/faults prints.
#include <gtest/gtest.h>

#include <cwctype>

#include "faults/faults_support.h"

namespace {

using namespace faults;

// Tests that install.exe killed (kill -9) in the middle of the large file leaves
// no part of it in the installation and nothing marked installed, and that the
// next start resumes on the download page and finishes.
TEST(Faults, KilledMidFileResumes) {
  const fs::path install = ProgramFilesFolder();
  {
    Installer run;
    ASSERT_TRUE(StartToDownloadPage(&run));
    ASSERT_TRUE(Ask("kill-installer-at " + std::to_string(kMidFileBytes)));
    ASSERT_NE(run.WaitForExit(30000), -1) << "install.exe still runs after kill -9";
  }
  EXPECT_TRUE(NothingHalfInstalled(install));
  Stopwatch recovery;
  bool saw_other_page = false;
  ASSERT_TRUE(ResumesAndFinishes(install, &saw_other_page));
  EXPECT_FALSE(saw_other_page) << "the next start did not resume on the download page";
  EXPECT_TRUE(InstalledWhole(install));
  if (CdnRoad()) {
    // The large file went on from the bytes the killed run had staged.
    EXPECT_TRUE(Ask("served-range media.bin")) << "the large file was not continued by range";
  }
  WriteOutcome("resumed, installed", recovery.Seconds());
}

// Tests that a large file cut at about half by a kill is fetched whole by the
// next run when the server does not honour Range (the harness's relay drops it):
// the run asks for the rest, takes the whole file that comes instead and
// installs it byte for byte.
TEST(Faults, KilledMidFileServerWithoutRanges) {
  ASSERT_TRUE(CdnRoad()) << "a scenario of the CDN road";
  const fs::path install = ProgramFilesFolder();
  const uintmax_t large = fs::file_size(kExpected / "Lobby" / kLargeFile);
  ASSERT_GE(large, 100u << 20) << "the scenario's large file is of 100 MiB";
  {
    Installer run;
    ASSERT_TRUE(StartToDownloadPage(&run));
    ASSERT_TRUE(Ask("kill-installer-at " + std::to_string(large / 2)));
    ASSERT_NE(run.WaitForExit(30000), -1) << "install.exe still runs after kill -9";
  }
  EXPECT_TRUE(NothingHalfInstalled(install));
  Stopwatch recovery;
  bool saw_other_page = false;
  ASSERT_TRUE(ResumesAndFinishes(install, &saw_other_page));
  EXPECT_FALSE(saw_other_page) << "the next start did not resume on the download page";
  EXPECT_TRUE(InstalledWhole(install));
  EXPECT_TRUE(Ask("served-whole-after-range media.bin"))
      << "the next run did not ask for the rest and take the whole file instead";
  WriteOutcome("resumed, whole file taken, installed", recovery.Seconds());
}

// Tests that install.exe ended while it moves the staged files into the
// installation never leaves a half-updated installation marked installed, and
// that the next start finishes the move.
TEST(Faults, KilledWhileMovingFinishes) {
  const fs::path install = ProgramFilesFolder();
  uintmax_t moved = 0;
  {
    Installer run;
    ASSERT_TRUE(StartToDownloadPage(&run));
    // The move has begun once the large file appears outside the staging folder;
    // the process is ended from here at once (a round trip to the harness would
    // come too late).
    ASSERT_TRUE(WaitFor(
        [&] {
          std::error_code error;
          return fs::exists(install / kLargeFile, error);
        },
        kPatienceMs));
    ASSERT_TRUE(TerminateProcess(run.process.hProcess, 9));
    ASSERT_NE(run.WaitForExit(30000), -1);
    std::error_code error;
    moved = fs::file_size(install / kLargeFile, error);
  }
  EXPECT_NE(RegistryByte(kRecordKey, L"Installed"), 1);
  EXPECT_FALSE(fs::exists(install / "casino_started.txt"));
  Stopwatch recovery;
  bool saw_other_page = false;
  ASSERT_TRUE(ResumesAndFinishes(install, &saw_other_page));
  EXPECT_FALSE(saw_other_page) << "the next start did not resume on the download page";
  EXPECT_TRUE(InstalledWhole(install));
  WriteOutcome("resumed, installed (killed with " + std::to_string(moved) +
                   " bytes of the large file moved)",
               recovery.Seconds());
}

// Tests that a server restarted in the middle of a transfer costs one failed
// attempt: the retry after the countdown (no click) takes it up and finishes.
TEST(Faults, ServerRestartRetriesAfterCountdown) {
  const fs::path install = ProgramFilesFolder();
  Installer run;
  ASSERT_TRUE(StartToDownloadPage(&run));
  // Down for 10 s: longer than the CDN job's own repair attempt, so the driver's
  // retry (after its countdown) is what brings the installation through.
  ASSERT_TRUE(Ask("restart-server-at " + std::to_string(kMidFileBytes) + " 10"));
  Stopwatch recovery;
  // How long "Retry Now" was offered before the retry started by itself.
  Stopwatch offered;
  bool offering = false;
  double countdown = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const bool now = IsWindow(run.wizard) &&
                         wizard_remote::ControlText(run.wizard, IDC_FORWARD) == L"Retry Now";
        if (now && !offering) offered.Start();
        if (!now && offering) countdown = offered.Seconds();
        offering = now;
        return fs::exists(install / "casino_started.txt") ||
               Status(run.wizard) == L"Could not download game packages.";
      },
      kPatienceMs))
      << "last status: " << Narrow(Status(run.wizard));
  ASSERT_TRUE(CasinoStarted(install)) << "last status: " << Narrow(Status(run.wizard));
  EXPECT_EQ(run.WaitForExit(), 0);
  wizard_remote::CloseCasinoWindows(20000);
  EXPECT_GT(countdown, 0) << "the restart went unnoticed: no failed attempt";
  EXPECT_TRUE(InstalledWhole(install));
  char text[96];
  snprintf(text, sizeof(text), "retried after a %.0f s countdown, installed", countdown);
  WriteOutcome(text, recovery.Seconds());
}

// Tests that when the first package server slot goes away in the middle of a
// transfer, the next slot takes over and the installation finishes.
TEST(Faults, SecondSlotTakesOver) {
  const fs::path install = ProgramFilesFolder();
  Installer run;
  ASSERT_TRUE(StartToDownloadPage(&run));
  ASSERT_TRUE(Ask("stop-first-slot-at " + std::to_string(kMidFileBytes)));
  Stopwatch recovery;
  ASSERT_TRUE(CasinoStarted(install)) << "last status: " << Narrow(Status(run.wizard));
  EXPECT_EQ(run.WaitForExit(), 0);
  wizard_remote::CloseCasinoWindows(20000);
  EXPECT_TRUE(InstalledWhole(install));
  WriteOutcome("second slot took over, installed", recovery.Seconds());
}

// Tests that a locator that stays down through every retry ends in "Could not
// locate casino server." with nothing installed, and that a start once it is
// back installs.
TEST(Faults, LocatorDownThenLaterFinishes) {
  const fs::path install = ProgramFilesFolder();
  ASSERT_TRUE(Ask("stop-server"));
  {
    Installer run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.FindWizard());
    const std::wstring status = RetryUntilOneOf(run.wizard, {L"Could not locate casino server."});
    ASSERT_EQ(status, L"Could not locate casino server.");
    EXPECT_TRUE(NothingHalfInstalled(install));
    wizard_remote::Click(run.wizard, IDC_CANCEL);
    EXPECT_EQ(run.WaitForExit(60000), 0);
  }
  EXPECT_NE(RegistryByte(kRecordKey, L"Installed"), 1);
  EXPECT_FALSE(fs::exists(install / "casino.exe"));
  ASSERT_TRUE(Ask("start-server"));
  Stopwatch recovery;
  Installer later;
  ASSERT_TRUE(StartToDownloadPage(&later));
  ASSERT_TRUE(CasinoStarted(install));
  EXPECT_EQ(later.WaitForExit(), 0);
  wizard_remote::CloseCasinoWindows(20000);
  EXPECT_TRUE(InstalledWhole(install));
  WriteOutcome("\"Could not locate casino server.\"; later start installed", recovery.Seconds());
}

// The CDN's file of lobby/tables.ini (the Lobby is the last package of the queue).
fs::path LobbyTablesOnCdn() {
  for (const auto& item : fs::recursive_directory_iterator(CdnTree())) {
    std::wstring path = item.path().wstring();
    for (wchar_t& c : path) c = static_cast<wchar_t>(towlower(c));
    if (item.is_regular_file() && item.path().filename().wstring().rfind(L"tables.ini", 0) == 0 &&
        path.find(L"\\lobby\\") != std::wstring::npos) {
      return item.path();
    }
  }
  return fs::path();
}

// Tests that a damaged file on the CDN (wrong bytes, the list unchanged) is tried
// again and then ends in the failure message with nothing of its package
// installed, and that after the operator publishes again the next start installs it.
TEST(Faults, DamagedFileFailsThenRepublished) {
  const fs::path install = ProgramFilesFolder();
  const fs::path damaged = LobbyTablesOnCdn();
  ASSERT_FALSE(damaged.empty()) << "no Lobby tables.ini under " << CdnTree().string();
  const uintmax_t size = fs::file_size(damaged);
  std::ofstream(damaged, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  {
    Installer run;
    ASSERT_TRUE(StartToDownloadPage(&run));
    const std::wstring status = RetryUntilOneOf(run.wizard, {L"Could not download game packages."});
    ASSERT_EQ(status, L"Could not download game packages.");
    EXPECT_TRUE(NothingHalfInstalled(install));
    // The damaged file never reaches the installation; the Lobby is not recorded
    // (NothingHalfInstalled), though its whole files may have been moved in
    // before a retry.
    EXPECT_FALSE(fs::exists(install / "lobby" / "tables.ini"));
    wizard_remote::Click(run.wizard, IDC_CANCEL);
    EXPECT_EQ(run.WaitForExit(60000), 0);
  }
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 0);
  ASSERT_TRUE(Ask("republish"));
  Stopwatch recovery;
  bool saw_other_page = false;
  ASSERT_TRUE(ResumesAndFinishes(install, &saw_other_page));
  EXPECT_FALSE(saw_other_page);
  EXPECT_TRUE(InstalledWhole(install));
  WriteOutcome("\"Could not download game packages.\"; republished, installed", recovery.Seconds());
}

// Writes an unfinished installation record for `folder` (a player who chose that
// folder and left on the download page), in both registry views, so that the
// record is where the installer looks whichever view it uses.
void WriteUnfinishedRecord(const fs::path& folder) {
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    Library::RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kRecordKey, KEY_SET_VALUE | view), ERROR_SUCCESS);
    const std::wstring path = folder.wstring();
    const std::wstring menu = L"Demo Casino";
    RegSetValueExW(key.Get(), L"InstallPath", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(key.Get(), L"MenuName", 0, REG_SZ, reinterpret_cast<const BYTE*>(menu.c_str()),
                   static_cast<DWORD>((menu.size() + 1) * sizeof(wchar_t)));
    const BYTE no = 0;
    for (const wchar_t* name :
         {L"Installed", L"InstallDirCreated", L"ShortcutDirCreated", L"CreateStartMenuShortcut",
          L"CreateDesktopShortcut", L"StartupShortcut"}) {
      RegSetValueExW(key.Get(), name, 0, REG_BINARY, &no, 1);
    }
  }
}

// Tests that a drive that fills in the middle of the large file ends in a failure
// message with no partial file counted complete and nothing marked installed,
// and that once space is freed the next start finishes.
TEST(Faults, DiskFullThenFreed) {
  const fs::path install = L"E:\\Demo Casino";
  ASSERT_TRUE(fs::exists(L"E:\\")) << "no small drive E:";
  fs::create_directories(install);
  WriteUnfinishedRecord(install);
  std::wstring status;
  {
    Installer run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.FindWizard());
    status = RetryUntilOneOf(run.wizard,
                             {L"Unable to save package.", L"Could not download game packages.",
                              L"Error installing files."});
    ASSERT_TRUE(status == L"Unable to save package." ||
                status == L"Could not download game packages." ||
                status == L"Error installing files.")
        << Narrow(status);
    EXPECT_TRUE(NothingHalfInstalled(install));
    wizard_remote::Click(run.wizard, IDC_CANCEL);
    EXPECT_EQ(run.WaitForExit(60000), 0);
  }
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 0);
  ASSERT_TRUE(Ask("free-disk"));
  Stopwatch recovery;
  bool saw_other_page = false;
  ASSERT_TRUE(ResumesAndFinishes(install, &saw_other_page));
  EXPECT_FALSE(saw_other_page);
  EXPECT_TRUE(InstalledWhole(install, false));
  WriteOutcome("\"" + Narrow(status) + "\"; space freed, installed", recovery.Seconds());
}

// Every file below `folder` with its size, for comparing before and after.
std::vector<std::pair<std::wstring, uintmax_t>> Listing(const fs::path& folder) {
  std::vector<std::pair<std::wstring, uintmax_t>> files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
    files.push_back({item.path().wstring(), item.is_regular_file() ? item.file_size() : 0});
  }
  return files;
}

// The text of the first message box that process `process_id` shows (waits up to 60 s).
std::wstring MessageBoxText(DWORD process_id, HWND* box) {
  struct Search {
    DWORD process;
    HWND found;
  } search{process_id, nullptr};
  WaitFor(
      [&] {
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
              auto* s = reinterpret_cast<Search*>(data);
              DWORD owner = 0;
              GetWindowThreadProcessId(window, &owner);
              wchar_t name[64] = {};
              GetClassNameW(window, name, 64);
              if (owner == s->process && IsWindowVisible(window) &&
                  std::wstring(name) == L"#32770" && GetDlgItem(window, IDC_FORWARD) == nullptr) {
                s->found = window;
                return FALSE;
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      60000);
  *box = search.found;
  if (search.found == nullptr) return L"";
  // The message box's text is its static control 0xFFFF.
  return wizard_remote::ControlText(search.found, 0xFFFF);
}

// Tests that a second installer started while one runs for the same casino says
// so and ends without changing anything, and that the first proceeds to the end.
TEST(Faults, SecondInstallerChangesNothing) {
  const fs::path install = ProgramFilesFolder();
  Installer first;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(first.FindWizard());
  ASSERT_TRUE(first.WaitForPage(2)) << "no licence page";
  const auto before = Listing(install);
  const std::wstring record_before = RegistryText(kRecordKey, L"InstallPath");

  Installer second;
  ASSERT_TRUE(second.Start());
  HWND box = nullptr;
  const std::wstring text = MessageBoxText(second.process.dwProcessId, &box);
  EXPECT_EQ(text, L"Demo Casino is already being installed.");
  EXPECT_EQ(wizard_remote::FindWizard(second.process.dwProcessId), nullptr)
      << "the second installer opened a wizard";
  EXPECT_EQ(second.AnswerMessageBoxesUntilExit(60000), 0);
  EXPECT_EQ(Listing(install), before);
  EXPECT_EQ(RegistryText(kRecordKey, L"InstallPath"), record_before);

  Stopwatch recovery;
  wizard_remote::Click(first.wizard, IDC_FORWARD);  // I Agree
  ASSERT_TRUE(first.WaitForPage(3, 30000));
  wizard_remote::Click(first.wizard, IDC_FORWARD);  // Install
  ASSERT_TRUE(CasinoStarted(install));
  EXPECT_EQ(first.WaitForExit(), 0);
  wizard_remote::CloseCasinoWindows(20000);
  EXPECT_TRUE(InstalledWhole(install));
  WriteOutcome("second refused, first installed", recovery.Seconds());
}

// The files that wait for the next start of the system to be deleted
// (PendingFileRenameOperations: pairs of source and empty target).
std::vector<std::wstring> PendingDeletes() {
  std::vector<std::wstring> files;
  wchar_t data[32768] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                   L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, data,
                   &size) != ERROR_SUCCESS) {
    return files;
  }
  const wchar_t* at = data;
  while (*at != L'\0') {
    std::wstring source = at;
    at += source.size() + 1;
    std::wstring target = at;
    at += target.size() + 1;
    if (source.rfind(L"\\??\\", 0) == 0) source = source.substr(4);
    if (target.empty()) files.push_back(source);
  }
  return files;
}

// Tests that uninstalling while the casino runs removes everything it can at
// once, leaves only files in use (marked for deletion at the next start of the
// system), and that a new installation afterwards works.
TEST(Faults, UninstallWhileCasinoRuns) {
  const fs::path install = ProgramFilesFolder();
  {
    Installer run;
    ASSERT_TRUE(StartToDownloadPage(&run));
    ASSERT_TRUE(CasinoStarted(install));
    EXPECT_EQ(run.WaitForExit(), 0);
  }
  ASSERT_NE(wizard_remote::FindCasinoWindow(), nullptr) << "the casino does not run";
  {
    Installer uninstall;
    const std::wstring command = L"\"" + (install / "Install.exe").wstring() + L"\" -u";
    ASSERT_TRUE(wizard_remote::StartProgram(command, install.wstring(), &uninstall.process));
    EXPECT_EQ(uninstall.AnswerMessageBoxesUntilExit(120000), 0);
    ExpectUninstallBoxes(uninstall);
  }
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), -1);
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(fs::exists(ShellFolder(CSIDL_DESKTOPDIRECTORY) / "Demo Casino.lnk"));
  // Whatever is left of the folder waits for deletion at the next start of the system.
  const std::vector<std::wstring> pending = PendingDeletes();
  int left_for_restart = 0;
  std::error_code error;
  if (fs::exists(install, error)) {
    for (const auto& item : fs::recursive_directory_iterator(install, error)) {
      if (!item.is_regular_file()) continue;
      bool marked = false;
      for (const std::wstring& file : pending) {
        marked = marked || CompareStringOrdinal(file.c_str(), -1, item.path().c_str(), -1, TRUE) ==
                               CSTR_EQUAL;
      }
      EXPECT_TRUE(marked) << "left behind: " << item.path().string();
      ++left_for_restart;
    }
  }
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));

  Stopwatch recovery;
  Installer again;
  ASSERT_TRUE(StartToDownloadPage(&again));
  ASSERT_TRUE(CasinoStarted(install));
  EXPECT_EQ(again.WaitForExit(), 0);
  wizard_remote::CloseCasinoWindows(20000);
  EXPECT_TRUE(InstalledWhole(install));
  // The next start of the system must not take files of the new installation.
  for (const std::wstring& file : PendingDeletes()) {
    const std::wstring folder = install.wstring();
    EXPECT_FALSE(file.size() >= folder.size() &&
                 CompareStringOrdinal(file.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                      static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL)
        << "still marked for deletion: " << Narrow(file);
  }
  WriteOutcome(
      std::to_string(left_for_restart) + " file(s) in use left for the restart; reinstalled",
      recovery.Seconds());
}

}  // namespace
