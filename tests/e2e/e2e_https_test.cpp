// The CDN over HTTPS end to end under Wine (run by with_nginx_https.sh). The
// script makes a test CA that only this run's prefix trusts, serves the published
// demo casino from nginx over TLS and runs the locator with an https:// CDN
// address; CASINO_E2E_CERTIFICATE names the certificate the CDN shows:
//   trusted      issued by the test CA for "localhost", the address's host
//   wrong-host   issued by the test CA for another host name
//   self-signed  for "localhost", signed by no CA the prefix trusts
// With the trusted certificate the player's installation runs to the started
// casino; with either of the others the first download fails with the usual
// message, nothing is installed, and the trace names the refused certificate.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "resource_ids.h"

namespace {

using namespace e2e;

// The certificate the CDN shows in this run (the script's phase).
std::string ServedCertificate() {
  const std::wstring kind = EnvironmentText(L"CASINO_E2E_CERTIFICATE");
  return std::string(kind.begin(), kind.end());
}

// Asks the installer of `install` for a full download trace.
void EnableTrace(const fs::path& install) {
  fs::create_directories(install);
  std::ofstream(install / "DownloadTrace.ini") << "[DownloadTrace]\r\nLogLevel=2\r\n";
}

// Tests a player's installation from an HTTPS CDN whose certificate comes from a CA
// the machine trusts: every file of the three packages arrives byte for byte, the
// record says installed, the casino starts, and every download went over HTTPS.
TEST(HttpsCdnEndToEnd, TrustedCertificateInstalls) {
  // The harness runs this test only in the phase whose CDN shows the trusted
  // certificate: anything else is a harness fault, never a pass.
  ASSERT_EQ(ServedCertificate(), "trusted");
  const fs::path install = ProgramFilesFolder();
  EnableTrace(install);
  Installer run;
  ASSERT_TRUE(run.Start()) << GetLastError();
  ASSERT_TRUE(run.FindWizard());
  ASSERT_TRUE(run.WaitForPage(2)) << "no licence page: " << TraceText(install);
  wizard_remote::Click(run.wizard, IDC_FORWARD);  // I Agree
  ASSERT_TRUE(run.WaitForPage(3, 30000));
  wizard_remote::Click(run.wizard, IDC_FORWARD);  // Install
  ASSERT_TRUE(CasinoStarted(install)) << "casino.exe was not started: " << TraceText(install);
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));

  for (const char* package : {"Quorvellfetch", "Lobby", "Fonts - Latin"}) {
    for (const fs::path& file : ExpectedFiles(package)) {
      EXPECT_EQ(ReadAll(install / file), ReadAll(kExpected / package / file))
          << package << ": " << file.string();
    }
  }
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
  const std::string trace = TraceText(install);
  EXPECT_TRUE(LinesWith(trace, "SECURITY PROBLEM").empty()) << trace;
  EXPECT_TRUE(LinesWith(trace, "http://").empty()) << trace;
  EXPECT_FALSE(LinesWith(trace, "https://localhost:").empty()) << trace;
}

struct RefusedCase {
  const char* certificate;  // CASINO_E2E_CERTIFICATE
  const char* problem;      // the platform's name for what is wrong with it
};

// clang-format off
constexpr RefusedCase kRefused[] = {
  {"wrong-host",  "ERROR_INTERNET_SEC_CERT_CN_INVALID"},
  {"self-signed", "ERROR_INTERNET_INVALID_CA"},
};
// clang-format on

// Tests that an HTTPS CDN whose certificate names another host, or is signed by no
// trusted CA, fails the first download with the usual message after its retries
// (never falling back to plain HTTP): the licence page never shows, Cancel ends the
// run, nothing of any package is installed nor recorded, the casino does not start,
// and the trace names the refused certificate problem.
TEST(HttpsCdnEndToEnd, UntrustedCertificateFailsWithNothingInstalled) {
  const RefusedCase* refused = nullptr;
  for (const RefusedCase& c : kRefused) {
    if (ServedCertificate() == c.certificate) refused = &c;
  }
  ASSERT_NE(refused, nullptr) << "run in a phase whose CDN shows " << ServedCertificate();
  const fs::path install = ProgramFilesFolder();
  EnableTrace(install);
  {
    Installer run;
    ASSERT_TRUE(run.Start()) << GetLastError();
    ASSERT_TRUE(run.FindWizard());
    std::wstring status;
    bool saw_licence = false;
    ASSERT_TRUE(WaitFor(
        [&] {
          saw_licence = saw_licence || wizard_remote::VisiblePage(run.wizard) == 2;
          status = wizard_remote::ControlText(run.wizard, IDC_STATUS);
          return status == L"Could not download game information.";
        },
        kPatienceMs))
        << "last status: " << std::string(status.begin(), status.end());
    EXPECT_FALSE(saw_licence);
    wizard_remote::Click(run.wizard, IDC_CANCEL);
    EXPECT_EQ(run.WaitForExit(60000), 0);
  }

  // Nothing but the trace's own files in the install folder.
  for (const auto& item : fs::recursive_directory_iterator(install)) {
    if (!item.is_regular_file()) continue;
    const std::wstring name = item.path().filename().wstring();
    EXPECT_TRUE(name == L"DownloadTrace.ini" || name.rfind(L"DownloadTrace_", 0) == 0)
        << item.path().string();
  }
  EXPECT_NE(RegistryByte(kRecordKey, L"Installed"), 1);
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(fs::exists(install / "casino_started.txt"));
  EXPECT_EQ(wizard_remote::FindCasinoWindow(), nullptr);

  const std::string trace = TraceText(install);
  const std::string problem = refused->problem;
  EXPECT_FALSE(LinesWith(trace, "OnSecurityProblem -- REFUSED " + problem).empty()) << trace;
  EXPECT_FALSE(LinesWith(trace, "HTTPS SECURITY PROBLEM: " + problem).empty()) << trace;
  EXPECT_TRUE(LinesWith(trace, "http://").empty()) << trace;
}

}  // namespace
