// A CDN that loses a file after its package list was published, end to end under
// Wine (run by run_e2e.sh, which publishes the demo casino and serves it): the
// installation ends in the failure message with nothing recorded as installed and
// the casino not started; once the file is back, the next start repairs and
// finishes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>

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

}  // namespace
