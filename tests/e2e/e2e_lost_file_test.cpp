// A CDN that loses a file after its package list was published, end to end under
// Wine (run by run_e2e.sh, which publishes the demo casino and serves it): the
// installation ends in the failure message with nothing recorded as installed and
// the casino not started; once the file is back, the next start repairs and
// finishes. Then a package list that fails its check value on the download page, and
// the folder of a run killed before the download page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <set>

#include "e2e_support.h"
#include "resource_ids.h"

namespace {

using namespace e2e;

// The published CDN tree (run_e2e.sh's folder, seen through Wine's Z: drive).
fs::path CdnTree() {
  const wchar_t* unix_path = _wgetenv(L"CASINO_E2E_CDN");
  if (unix_path == nullptr) return fs::path();
  std::wstring path = std::wstring(L"Z:") + unix_path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// The CDN's file of lobby/tables.ini of the Lobby (the last package of the queue).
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

// Tests that a package file missing on the CDN ends the run in "Could not download game
// packages." (Cancel then records it unfinished: Installed 0, no casino started), and that once
// the file is back the next start repairs and finishes.
TEST(CdnEndToEnd, LostFileFailsAndTheNextStartRepairs) {
  const fs::path install = ProgramFilesFolder();
  ASSERT_FALSE(fs::exists(install)) << "the prefix is not fresh";
  const fs::path lost = LobbyTablesOnCdn();
  ASSERT_FALSE(lost.empty()) << "no Lobby tables.ini under " << CdnTree().string();
  const fs::path aside = lost.wstring() + L".aside";
  fs::rename(lost, aside);
  {
    Installer run;
    ASSERT_TRUE(run.Start()) << GetLastError();
    ASSERT_TRUE(run.FindWizard());
    ASSERT_TRUE(run.WaitForPage(2)) << "no licence page";
    wizard_remote::Click(run.wizard, IDC_FORWARD);  // I Agree
    ASSERT_TRUE(run.WaitForPage(3, 30000));
    wizard_remote::Click(run.wizard, IDC_FORWARD);  // Install
    std::wstring status;
    ASSERT_TRUE(WaitFor(
        [&] {
          status = wizard_remote::ControlText(run.wizard, IDC_STATUS);
          return status == L"Could not download game packages.";
        },
        kPatienceMs))
        << "last status: " << std::string(status.begin(), status.end());
    EXPECT_FALSE(fs::exists(install / "casino_started.txt"));
    // Only the font package is recorded as installed; none of the casino's packages.
    for (const auto& [name, label] : StoredPackages(ReadAll(install / "installed" / "packages"))) {
      EXPECT_EQ(name, "Fonts - Latin") << label;
    }
    wizard_remote::Click(run.wizard, IDC_CANCEL);
    EXPECT_EQ(run.WaitForExit(60000), 0);
  }
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 0);
  EXPECT_FALSE(fs::exists(install / "casino_started.txt"));

  fs::rename(aside, lost);
  Installer again;
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(again.FindWizard());
  ASSERT_TRUE(CasinoStarted(install)) << "casino.exe was not started";
  EXPECT_EQ(again.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));
  for (const fs::path& file : ExpectedFiles("Lobby")) {
    EXPECT_EQ(ReadAll(install / file), ReadAll(kExpected / "Lobby" / file)) << file.string();
  }
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
}

// Runs the installed Install.exe -u, answering its questions, and removes what it leaves, so
// that the next run starts afresh.
void Uninstall(const fs::path& install) {
  Installer uninstall;
  const std::wstring command = L"\"" + (install / "Install.exe").wstring() + L"\" -u";
  ASSERT_TRUE(wizard_remote::StartProgram(command, install.wstring(), &uninstall.process));
  ASSERT_EQ(uninstall.AnswerMessageBoxesUntilExit(120000), 0);
  std::error_code ignored;
  fs::remove_all(install, ignored);
  ASSERT_EQ(RegistryByte(kRecordKey, L"Installed"), -1);
}

// Tests a package list that fails its check value on the download page (an edge that serves the
// new check value with the old list while the operator publishes; the list step deletes the
// local list): the run never installs from a queue that no list gave ("Lobby" alone, recorded
// as installed without the client); it fetches the list again and, once the edge serves a
// matching pair, installs the client with every package it requires and starts the casino.
TEST(CdnEndToEnd, ListFailingItsCheckIsFetchedAgainNeverSkipped) {
  const fs::path install = ProgramFilesFolder();
  Uninstall(install);
  const fs::path check = CdnTree() / "package_list.ini.crc";
  const std::string good = ReadAll(check);
  ASSERT_FALSE(good.empty());

  Installer run;
  ASSERT_TRUE(run.Start()) << GetLastError();
  ASSERT_TRUE(run.FindWizard());
  ASSERT_TRUE(run.WaitForPage(2)) << "no licence page";
  wizard_remote::Click(run.wizard, IDC_FORWARD);  // I Agree
  ASSERT_TRUE(run.WaitForPage(3, 30000));
  ASSERT_TRUE(fs::exists(install / "_patch" / "package_list.ini"));
  std::ofstream(check, std::ios::binary | std::ios::trunc) << "12345";
  wizard_remote::Click(run.wizard, IDC_FORWARD);  // Install
  // The list step deletes the list that does not match; then the edge catches up.
  const bool deleted =
      WaitFor([&] { return !fs::exists(install / "_patch" / "package_list.ini"); }, kPatienceMs);
  std::ofstream(check, std::ios::binary | std::ios::trunc) << good;
  ASSERT_TRUE(deleted) << "the list step never met the wrong check value";

  ASSERT_TRUE(CasinoStarted(install)) << "casino.exe was not started";
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
  EXPECT_EQ(
      StoredPackages(ReadAll(install / "installed" / "packages")),
      (std::set<std::pair<std::string, std::string>>{{"Lobby", "1.0"}, {"Quorvellfetch", "1.0"}}));
  for (const char* package : {"Quorvellfetch", "Lobby"}) {
    for (const fs::path& file : ExpectedFiles(package)) {
      EXPECT_TRUE(fs::is_regular_file(install / file)) << package << ": " << file.string();
      EXPECT_EQ(ReadAll(install / file), ReadAll(kExpected / package / file)) << file.string();
    }
  }
}

// Tests a run killed on the licence page (its font package already in the folder it made, no
// record written): the next run still knows the folder as the installer's, not the player's,
// so cancelling that run before the download page removes the folder whole.
TEST(CdnEndToEnd, FolderOfAKilledRunIsNeverThePlayers) {
  const fs::path install = ProgramFilesFolder();
  Uninstall(install);
  ASSERT_FALSE(fs::exists(install));
  {
    Installer killed;
    ASSERT_TRUE(killed.Start()) << GetLastError();
    ASSERT_TRUE(killed.FindWizard());
    ASSERT_TRUE(killed.WaitForPage(2)) << "no licence page";
    TerminateProcess(killed.process.hProcess, 9);
    EXPECT_EQ(killed.WaitForExit(60000), 9);
  }
  ASSERT_TRUE(fs::exists(install / "fonts"));
  Installer next;
  ASSERT_TRUE(next.Start()) << GetLastError();
  ASSERT_TRUE(next.FindWizard());
  ASSERT_TRUE(next.WaitForPage(2)) << "no licence page";
  wizard_remote::Click(next.wizard, IDC_CANCEL);
  EXPECT_EQ(next.AnswerMessageBoxesUntilExit(60000), 0);
  EXPECT_FALSE(fs::exists(install)) << "the folder was taken for the player's";
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), -1);
}

}  // namespace
