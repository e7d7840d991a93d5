// Signed content end to end under Wine (run by run_signed_e2e.sh on the CDN or
// the package-server road): an installer built with the tests' content key
// refuses a casino.exe that an attacker modified and served with consistent
// CRCs and digests but without a valid signed statement; nothing of that package
// is installed, the installation stays unfinished and the casino is not started.
// Once the signed packages are served, the next start installs them and starts
// the casino.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e_support.h"
#include "resource_ids.h"

namespace {

using namespace e2e;

// run_signed_e2e.sh's work folder, seen through Wine's Z: drive.
fs::path WorkFolder() {
  const wchar_t* unix_path = _wgetenv(L"CASINO_E2E_WORK");
  if (unix_path == nullptr) return fs::path();
  std::wstring path = std::wstring(L"Z:") + unix_path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// Puts the signed packages where the installer fetches them: the signed CDN tree
// in place of the attacker's, or the package server restarted on them.
bool ServeSignedPackages() {
  const fs::path work = WorkFolder();
  if (EnvironmentText(L"CASINO_E2E_ROAD") == L"cdn") {
    std::error_code failure;
    fs::rename(work / "cdn", work / "cdn-attack-served", failure);
    if (failure) return false;
    fs::rename(work / "cdn-signed", work / "cdn", failure);
    return !failure;
  }
  std::ofstream(work / "swap-request") << "signed\n";
  return WaitFor([&] { return fs::exists(work / "swap-done"); }, 120000);
}

// Tests that the modified casino.exe is refused with the not-verified text until the run gives
// up, with nothing of the client installed and the installation unfinished, and that the signed
// packages then install and start the casino.
TEST(SignedEndToEnd, ModifiedClientIsRefusedAndTheSignedOneInstalls) {
  const fs::path install = ProgramFilesFolder();
  ASSERT_FALSE(fs::exists(install)) << "the prefix is not fresh";
  ASSERT_FALSE(WorkFolder().empty());
  {
    Installer run;
    ASSERT_TRUE(run.Start()) << GetLastError();
    ASSERT_TRUE(run.FindWizard());
    // The font package is signed and unchanged: it passes.
    ASSERT_TRUE(run.WaitForPage(2)) << "no licence page";
    EXPECT_TRUE(fs::exists(install / "fonts" / "DejaVuSans.ttf"));
    wizard_remote::Click(run.wizard, IDC_FORWARD);  // I Agree
    ASSERT_TRUE(run.WaitForPage(3, 30000));
    wizard_remote::Click(run.wizard, IDC_FORWARD);  // Install
    bool refused_seen = false;
    std::wstring status;
    ASSERT_TRUE(WaitFor(
        [&] {
          status = wizard_remote::ControlText(run.wizard, IDC_STATUS);
          refused_seen = refused_seen || status == L"The download could not be verified.";
          return status == L"Could not download game packages.";
        },
        kPatienceMs))
        << "last status: " << std::string(status.begin(), status.end());
    EXPECT_TRUE(refused_seen) << "the refusal text never showed";
    // Nothing of the client: no casino.exe, no staged copy, no record of it.
    EXPECT_FALSE(fs::exists(install / "casino.exe"));
    EXPECT_FALSE(fs::exists(install / "_patch" / "Quorvellfetch"));
    EXPECT_FALSE(fs::exists(install / "signed" / "Quorvellfetch.statement"));
    EXPECT_FALSE(fs::exists(install / "casino_started.txt"));
    for (const auto& [name, label] : StoredPackages(ReadAll(install / "installed" / "packages"))) {
      EXPECT_EQ(name, "Fonts - Latin") << label;
    }
    wizard_remote::Click(run.wizard, IDC_CANCEL);
    EXPECT_EQ(run.WaitForExit(60000), 0);
  }
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 0);
  EXPECT_FALSE(fs::exists(install / "casino.exe"));
  EXPECT_FALSE(fs::exists(install / "casino_started.txt"));

  ASSERT_TRUE(ServeSignedPackages());
  Installer again;
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(again.FindWizard());
  ASSERT_TRUE(CasinoStarted(install)) << "casino.exe was not started";
  EXPECT_EQ(again.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));
  for (const char* package : {"Quorvellfetch", "Lobby"}) {
    for (const fs::path& file : ExpectedFiles(package)) {
      EXPECT_EQ(ReadAll(install / file), ReadAll(kExpected / package / file))
          << package << ": " << file.string();
    }
  }
  EXPECT_TRUE(fs::exists(install / "signed" / "Quorvellfetch.statement"));
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
}

}  // namespace
