// The content-network road end to end under Wine (run by run_e2e.sh, which
// publishes the demo casino, serves it over HTTP with nginx or casino-ops serve,
// and runs the locator with casino-ops serve): a player's fresh installation from
// the first page to the started casino.exe, a repair that fetches only the
// damaged file, the uninstaller, and a run cancelled on the download page that
// resumes there on the next start. Each test first brings the prefix to the
// state it starts from (installed, or nothing installed), so any one of them
// runs alone; in the order written, those steps find the state already there.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "library/win_handles.h"
#include "resource_ids.h"

namespace {

using namespace e2e;

// A fresh installation walked to the started casino: welcome, licence (I Agree),
// options (Install), download. Closes the casino afterwards.
void WalkFreshInstallation(const fs::path& install) {
  Installer run;
  ASSERT_TRUE(run.Start()) << GetLastError();
  ASSERT_TRUE(run.FindWizard());
  // The licence comes once the font package is in.
  ASSERT_TRUE(run.WaitForPage(2)) << "no licence page";
  EXPECT_TRUE(fs::exists(install / "fonts" / "DejaVuSans.ttf"));
  wizard_remote::Click(run.wizard, IDC_FORWARD);  // I Agree
  ASSERT_TRUE(run.WaitForPage(3, 30000));
  EXPECT_EQ(fs::path(wizard_remote::ControlText(run.wizard, IDC_FOLDER)), install);
  wizard_remote::Click(run.wizard, IDC_FORWARD);  // Install
  ASSERT_TRUE(CasinoStarted(install)) << "casino.exe was not started";
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));
}

// Nothing installed: an installation found is uninstalled and its folder removed.
void EnsureNothingInstalled(const fs::path& install) {
  if (fs::exists(install / "Install.exe")) {
    Installer run;
    const std::wstring command = L"\"" + (install / "Install.exe").wstring() + L"\" -u";
    ASSERT_TRUE(wizard_remote::StartProgram(command, install.wstring(), &run.process));
    ASSERT_EQ(run.AnswerMessageBoxesUntilExit(120000), 0) << run.BoxesShown();
  }
  std::error_code ignored;
  fs::remove_all(install, ignored);
  ASSERT_FALSE(fs::exists(install));
  ASSERT_EQ(RegistryByte(kRecordKey, L"Installed"), -1);
}

// A whole installation, made afresh unless one is there.
void EnsureInstalled(const fs::path& install) {
  if (RegistryByte(kRecordKey, L"Installed") == 1 && fs::exists(install / "casino.exe")) return;
  ASSERT_NO_FATAL_FAILURE(EnsureNothingInstalled(install));
  ASSERT_NO_FATAL_FAILURE(WalkFreshInstallation(install));
  fs::remove(install / "casino_started.txt");
}

// Tests a player's fresh installation: welcome, licence (I Agree), options (Install),
// download, and then the install folder, the store, the record, the uninstall
// entry, the shortcuts and the started casino.exe are as they should be.
TEST(CdnEndToEnd, FreshInstallationRunsToTheStartedCasino) {
  const fs::path install = ProgramFilesFolder();
  ASSERT_NO_FATAL_FAILURE(EnsureNothingInstalled(install));
  ASSERT_NO_FATAL_FAILURE(WalkFreshInstallation(install));

  // Every file of the three packages, byte for byte, and no staging left.
  for (const char* package : {"Quorvellfetch", "Lobby", "Fonts - Latin"}) {
    for (const fs::path& file : ExpectedFiles(package)) {
      EXPECT_TRUE(fs::is_regular_file(install / file)) << package << ": " << file.string();
      EXPECT_EQ(ReadAll(install / file), ReadAll(kExpected / package / file))
          << package << ": " << file.string();
    }
  }
  // Nothing staged is left: _patch keeps only the package list and its check value.
  for (const auto& item : fs::directory_iterator(install / "_patch")) {
    const std::wstring name = item.path().filename().wstring();
    EXPECT_TRUE(name == L"package_list.ini" || name == L"package_list.ini.crc")
        << item.path().string();
  }
  EXPECT_TRUE(fs::exists(install / "Install.exe"));
  EXPECT_TRUE(fs::exists(install / "Demo Casino.ico"));
  // The store: the queued packages (the client and what it requires) with their
  // labels; the font package brought its own record, labelled with its face.
  EXPECT_EQ(
      StoredPackages(ReadAll(install / "installed" / "packages")),
      (std::set<std::pair<std::string, std::string>>{{"Lobby", "1.0"}, {"Quorvellfetch", "1.0"}}));
  EXPECT_EQ(StoredPackages(ReadAll(install / "installed" / "Fonts - Latin")),
            (std::set<std::pair<std::string, std::string>>{{"Fonts - Latin", "DejaVu Sans"}}));
  // The record and the uninstall entry.
  EXPECT_EQ(fs::path(RegistryText(kRecordKey, L"InstallPath")), install);
  EXPECT_EQ(RegistryText(kRecordKey, L"MenuName"), L"Demo Casino");
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
  EXPECT_EQ(RegistryByte(kRecordKey, L"InstallDirCreated"), 1);
  // The download identification fields: what the download URL stamped into this
  // copy of install.exe (run_e2e.sh), or empty for the unstamped build.
  const std::wstring affiliate = EnvironmentText(L"CASINO_E2E_AFFILIATE");
  const std::wstring ad = EnvironmentText(L"CASINO_E2E_AD");
  EXPECT_EQ(RegistryText(kRecordKey, L"DownloadAffiliateID"), affiliate);
  EXPECT_EQ(RegistryText(kRecordKey, L"DownloadName"), L"");
  EXPECT_EQ(RegistryText(kRecordKey, L"DownloadID"), L"");
  EXPECT_EQ(RegistryText(kRecordKey, L"DownloadAdID"), L"");
  EXPECT_EQ(RegistryText(kRecordKey, L"Custom Name 10"), ad.empty() ? L"<missing>" : L"Ad ID");
  EXPECT_EQ(RegistryText(kRecordKey, L"Custom Value 10"), ad.empty() ? L"<missing>" : ad);
  EXPECT_EQ(RegistryText(kUninstallKey, L"DisplayName"), L"Demo Casino");
  EXPECT_EQ(RegistryText(kUninstallKey, L"UninstallString"),
            L"\"" + (install / "Install.exe").wstring() + L"\" -u");
  // The shortcuts the options page offered (desktop and Start Menu by default).
  EXPECT_TRUE(fs::exists(ShellFolder(CSIDL_DESKTOPDIRECTORY) / "Demo Casino.lnk"));
  const fs::path menu = ShellFolder(CSIDL_PROGRAMS) / "Demo Casino";
  EXPECT_TRUE(fs::exists(menu / "Demo Casino.lnk"));
  EXPECT_TRUE(fs::exists(menu / "Uninstall Demo Casino.lnk"));
  // casino.exe ran from the install folder.
  const std::string started = ReadAll(install / "casino_started.txt");
  const std::wstring record(reinterpret_cast<const wchar_t*>(started.data()),
                            started.size() / sizeof(wchar_t));
  const std::wstring self = (install / "casino.exe").wstring();
  EXPECT_EQ(CompareStringOrdinal(record.c_str(), static_cast<int>(self.size()), self.c_str(),
                                 static_cast<int>(self.size()), TRUE),
            CSTR_EQUAL)
      << std::string(record.begin(), record.end());
}

// Tests that with the record marked unfinished and one installed file damaged,
// the next run resumes on the download page and downloads that file only.
TEST(CdnEndToEnd, DamagedFileIsRepairedAlone) {
  const fs::path install = ProgramFilesFolder();
  ASSERT_NO_FATAL_FAILURE(EnsureInstalled(install));
  ASSERT_TRUE(fs::exists(install / "lobby" / "tables.ini"));
  fs::remove(install / "casino_started.txt");
  std::ofstream(install / "lobby" / "tables.ini", std::ios::binary | std::ios::trunc)
      << "[tables]\r\ncount=damaged\r\n";
  std::ofstream(install / "DownloadTrace.ini") << "[DownloadTrace]\r\nLogLevel=4\r\n";
  {
    Library::RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kRecordKey, KEY_SET_VALUE | kRecordView), ERROR_SUCCESS);
    const BYTE unfinished = 0;
    RegSetValueExW(key.Get(), L"Installed", 0, REG_BINARY, &unfinished, 1);
  }

  Installer run;
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.FindWizard());
  ASSERT_TRUE(CasinoStarted(install));
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));

  EXPECT_EQ(ReadAll(install / "lobby" / "tables.ini"),
            ReadAll(kExpected / "Lobby" / "lobby" / "tables.ini"));
  const std::string trace = TraceText(install);
  const std::vector<std::string> downloads = LinesWith(trace, "Downloading file: ");
  std::vector<std::string> package_files;
  for (const std::string& line : downloads) {
    if (line.find("package_list.ini") == std::string::npos) package_files.push_back(line);
  }
  ASSERT_EQ(package_files.size(), 1u) << trace;
  EXPECT_NE(package_files[0].find("tables.ini"), std::string::npos) << package_files[0];
  EXPECT_FALSE(LinesWith(trace, "Already have correct file, casino.exe").empty()) << trace;
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
}

// Tests that "install.exe -u" (confirmed) removes the folder's files, the record,
// the uninstall entry and the shortcuts.
TEST(CdnEndToEnd, UninstallRemovesItAll) {
  const fs::path install = ProgramFilesFolder();
  ASSERT_NO_FATAL_FAILURE(EnsureInstalled(install));
  ASSERT_TRUE(fs::exists(install / "Install.exe"));
  Installer run;
  const std::wstring command = L"\"" + (install / "Install.exe").wstring() + L"\" -u";
  ASSERT_TRUE(wizard_remote::StartProgram(command, install.wstring(), &run.process));
  EXPECT_EQ(run.AnswerMessageBoxesUntilExit(120000), 0);
  ExpectUninstallBoxes(run);
  EXPECT_FALSE(fs::exists(install / "casino.exe"));
  EXPECT_FALSE(fs::exists(install / "installed" / "packages"));
  EXPECT_FALSE(fs::exists(install / "lobby" / "tables.ini"));
  // The record's installation values go; its key stays for the casino client's own values.
  EXPECT_EQ(RegistryText(kRecordKey, L"InstallPath"), L"<missing>");
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), -1);
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(fs::exists(ShellFolder(CSIDL_DESKTOPDIRECTORY) / "Demo Casino.lnk"));
  EXPECT_FALSE(fs::exists(ShellFolder(CSIDL_PROGRAMS) / "Demo Casino" / "Demo Casino.lnk"));
}

// Tests that cancelling on the download page records an unfinished run, and that
// the next start goes straight to the download page and finishes the installation.
TEST(CdnEndToEnd, CancelledDownloadResumesOnTheDownloadPage) {
  const fs::path install = ProgramFilesFolder();
  ASSERT_NO_FATAL_FAILURE(EnsureNothingInstalled(install));
  {
    Installer run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.FindWizard());
    ASSERT_TRUE(run.WaitForPage(2));
    wizard_remote::Click(run.wizard, IDC_FORWARD);
    ASSERT_TRUE(run.WaitForPage(3, 30000));
    // Install and at once Cancel: the dialog takes the two clicks in order, so
    // Cancel comes on the download page, before a loopback download could end.
    wizard_remote::Click(run.wizard, IDC_FORWARD);
    wizard_remote::Click(run.wizard, IDC_CANCEL);
    EXPECT_EQ(run.WaitForExit(60000), 0);  // every outcome ends with 0; the record tells
  }
  ASSERT_FALSE(fs::exists(install / "casino_started.txt"));
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 0);

  Installer again;
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(again.FindWizard());
  // Straight to the download page: the licence and the options never show on
  // the way to the started casino.
  bool saw_other_page = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (IsWindow(again.wizard)) {
          const int page = wizard_remote::VisiblePage(again.wizard);
          saw_other_page = saw_other_page || page == 2 || page == 3;
        }
        return fs::exists(install / "casino_started.txt");
      },
      kPatienceMs));
  EXPECT_FALSE(saw_other_page);
  ASSERT_TRUE(CasinoStarted(install));
  EXPECT_EQ(again.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));
  for (const fs::path& file : ExpectedFiles("Lobby")) {
    EXPECT_EQ(ReadAll(install / file), ReadAll(kExpected / "Lobby" / file)) << file.string();
  }
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
}

}  // namespace
