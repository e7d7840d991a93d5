// The CDN synchroniser end to end under Wine, against the nginx of
// with_nginx_cdn serving trees that casino-ops published. Each scenario reads
// the trace log and the messages the job posted.
//
// Wine's URL moniker is not Windows': it saves a 404 page as the file and
// reports success, and a refused connection comes back as
// INET_E_DOWNLOAD_FAILURE. The scenarios below assert what really happens here;
// the Windows results of the same situations are shown with Windows' values in
// cdn_progress_test.cpp and url_download_tools_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "cdn/cdn_smart_package_download.h"
#include "cdn/file_crc.h"
#include "cdn/package_list.h"
#include "cdn/package_manager.h"
#include "cdn/verified_packages.h"
#include "cdn_download_support.h"
#include "library/path.h"

namespace {

using cdn_test::RecordingWindow;
using cdn_test::TraceLog;

Library::String Wide(const std::string& text) { return Library::String(text.c_str()); }

// A fresh install folder (absolute path) for one test, removed afterwards.
class InstallFolder {
 public:
  explicit InstallFolder(const std::string& name) {
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    path_ = Library::Path(current).Joined(Wide("sync_" + name));
    Library::DeleteTree(path_);
    Library::CreateDirectoryTree(path_, false);
  }
  ~InstallFolder() { Library::DeleteTree(path_); }

  const Library::String& Str() const { return path_.Str(); }
  Library::String File(const std::string& relative) const {
    return path_.Joined(Wide(relative)).Str();
  }
  Library::String ListPath() const { return File("_patch\\package_list.ini"); }
  PackageManagement::InstallLayout Layout() const {
    return PackageManagement::InstallLayout(Str());
  }

 private:
  Library::Path path_;
};

Library::String BaseUrl(const std::string& tree) {
  return Wide("http://127.0.0.1:" + cdn_test::Env("CASINO_CDN_PORT") + "/" + tree);
}

// The package's source folder as the wrapper wrote it (what a correct
// installation of it holds).
Library::String SourceOf(const std::string& package) {
  return Library::Path(Wide(cdn_test::Env("CASINO_CDN_SOURCE"))).Joined(Wide(package)).Str();
}

bool HasCrc(const Library::String& path, uint32_t crc) {
  uint32_t actual = 0;
  return FileCrc32(path, &actual) && actual == crc;
}

// Runs one package job to its StepDone.
void RunPackageJob(const InstallFolder& install, const Library::String& base, const wchar_t* name,
                   RecordingWindow* window,
                   int32_t strategy = CDNSmartPackageDownload::PerFileSync) {
  CDNSmartPackageDownload job(window->Report(), base, install.Layout(), Library::String(name));
  job.SetStrategy(strategy);
  ASSERT_TRUE(job.start());
  ASSERT_TRUE(window->PumpUntilStepDone()) << "no StepDone within 60 s";
}

void RunListJob(const InstallFolder& install, const Library::String& base,
                RecordingWindow* window) {
  CDNSmartPackageDownload job(window->Report(), base, install.Layout());
  ASSERT_TRUE(job.start());
  ASSERT_TRUE(window->PumpUntilStepDone()) << "no StepDone within 60 s";
}

// line with every `name` replaced by value.
std::string Substituted(std::string line, const std::string& name, uint32_t value) {
  for (size_t at = line.find(name); at != std::string::npos; at = line.find(name)) {
    line.replace(at, name.size(), std::to_string(value));
  }
  return line;
}

// A folder holding what a correct installation of Games holds: the staged
// package of a fresh job, made once per run. Empty when that job failed.
Library::String ReferenceGames() {
  static InstallFolder* reference = nullptr;
  if (reference == nullptr) {
    reference = new InstallFolder("reference");
    RecordingWindow window;
    RunPackageJob(*reference, BaseUrl("good"), L"Games", &window);
    if (window.Outcome() != "StepDone") return Library::String();
  }
  return reference->File("_patch\\Games");
}

class CdnDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cdn_test::Env("CASINO_CDN_PORT").empty()) << "run through with_nginx_cdn";
    VerifiedPackages::Verified().Clear();
  }
};

// What a scenario puts into the install folder before its job runs.
enum class Before {
  kNothing,
  kAllInstalled,     // the package's files in the install folder, an empty patch folder
  kOneWrong,         // as kAllInstalled, with rules.txt changed
  kAllStaged,        // the package's files in its patch folder
  kWrongStagedCopy,  // as kAllInstalled, plus a wrong poker.dat in the patch folder
  kLeftovers,        // what failed unpacks left in the patch folder: an archive, a folder
};

struct Scenario {
  const char* name;
  const char* tree;
  const wchar_t* package;
  int32_t strategy;
  Before before;
  std::string outcome;              // the messages other than Progress
  std::vector<std::string> lines;   // trace texts that must appear
  std::vector<std::string> absent;  // trace texts that must not
  bool staged;                      // patch folder holds every file with its manifest CRC
};

const Scenario kScenarios[] = {
    {"fresh_package",
     "good",
     L"Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kNothing,
     "StepDone",
     {"PACKAGE_LIST.INI SYNC COMPLETE\n", "PACKAGE SYNC BEGIN: Games\n",
      "    Downloading package's file list -- installed/Games.ini\n",
      "    Downloading file: poker.dat\n", "    Downloading file: sub\\deep end\\chips.cfg\n",
      "PACKAGE SYNC COMPLETE: 0 unchanged, {files} new in Games\n",
      "CDNSmartPackageDownload::done(OK) -- Games\n\n"},
     {"ERROR"},
     true},
    // Every file already right in the install folder: nothing is fetched and
    // the patch folder (made empty beforehand) is removed.
    {"all_installed",
     "good",
     L"Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kAllInstalled,
     "StepDone",
     {"    Already have correct file, poker.dat, in Install Dir\n",
      "    Already have correct file, rules.txt, in Install Dir\n",
      "    Already have correct file, sub\\deep end\\chips.cfg, in Install Dir\n",
      "PACKAGE SYNC COMPLETE: All files are correct -- removing _patch directory: Games\n"},
     {"Downloading file: poker.dat", "Downloading file: rules.txt", "Copied"},
     false},
    {"one_wrong_file",
     "good",
     L"games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kOneWrong,
     "StepDone",
     {"    Downloading file: rules.txt\n",
      "    Copied {others} of {others} files from Install Dir to Patch Dir for Games\n",
      "PACKAGE SYNC COMPLETE: {others} unchanged, 1 new in Games\n"},
     {"Downloading file: poker.dat", "ERROR"},
     true},
    // Staged files with the right CRC are kept; the patch folder stays.
    {"all_staged",
     "good",
     L"Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kAllStaged,
     "StepDone",
     {"    Already have correct file, poker.dat, in Patch Dir\n",
      "PACKAGE SYNC COMPLETE: All files are all correct, but from _patch -- leaving directory: "
      "Games\n"},
     {"Downloading file: poker.dat", "Install Dir"},
     true},
    // A wrong staged copy is downloaded again, whatever the install folder
    // holds; the other files are copied from there.
    {"wrong_staged_copy",
     "good",
     L"Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kWrongStagedCopy,
     "StepDone",
     {"    Downloading file: poker.dat\n",
      "    Copied {others} of {others} files from Install Dir to Patch Dir for Games\n",
      "PACKAGE SYNC COMPLETE: {others} unchanged, 1 new in Games\n"},
     {"poker.dat, in"},
     true},
    // A served file whose bytes don't match the manifest: one repair, then 7.
    {"crc_mismatch",
     "bad",
     L"Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kNothing,
     "ServerError(7) StepDone",
     {"URLDownloadTools::DownloadFile -- CRC incorrect for ",
      "PACKAGE SYNC FAILED: sync failed for: Games\n",
      "RETRY: Attempt to repair download for Games",
      "CDNSmartPackageDownload::fail(PkgDwnldPackageTransferError) -- Games\n",
      "CDNSmartPackageDownload::done(failed) -- Games\n\n"},
     {},
     false},
    // A file the server does not have (404): one repair, then 3.
    {"missing_plain_file",
     "missing",
     L"Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kNothing,
     "ServerError(3) StepDone",
     {"/poker.dat answered HTTP 404\n", "RETRY: Attempt to repair download for Games"},
     {},
     false},
    // ... and so is a zipped one: its error page is never taken for the file.
    {"missing_zipped_file",
     "missingzip",
     L"Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kNothing,
     "ServerError(3) StepDone",
     {"/rules.txt.zip answered HTTP 404\n", "RETRY: Attempt to repair download for Games",
      "CDNSmartPackageDownload::fail(PkgDwnldPackageUnknown) -- Games\n"},
     {},
     false},
    // A name that would leave the patch folder is never looked up.
    {"unsafe_name",
     "good",
     L"..\\Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kNothing,
     "StepDone",
     {"WARNING: Request ignored for non-existent package -- ..\\Games\n"},
     {"PACKAGE SYNC BEGIN"},
     false},
    // Leftovers of earlier failed unpacks are removed from the staged package, so
    // that they are never moved into the installation.
    {"failed_unpack_leftovers",
     "good",
     L"Games",
     CDNSmartPackageDownload::PerFileSync,
     Before::kLeftovers,
     "StepDone",
     {"    Removing leftover ", "PACKAGE SYNC COMPLETE: 0 unchanged, {files} new in Games\n"},
     {"ERROR"},
     true},
    {"whole_archive",
     "good",
     L"Big",
     CDNSmartPackageDownload::WholeArchive,
     Before::kNothing,
     "StepDone",
     {"PACKAGE DOWNLOAD BEGIN: Big\n", "PACKAGE DOWNLOAD COMPLETE: Big\n"},
     {"ERROR"},
     false},
};

class CdnScenarioTest : public CdnDownloadTest, public ::testing::WithParamInterface<Scenario> {};

// Tests each scenario's posted messages, trace lines and staged files.
TEST_P(CdnScenarioTest, EndsAsExpected) {
  const Scenario& scenario = GetParam();
  InstallFolder install(scenario.name);
  // Before the trace starts: the files of a correct installation of Games.
  if (scenario.before == Before::kLeftovers) {
    Library::CreateDirectoryTree(install.File("_patch\\Games\\sub\\x.unpacking"), false);
    ASSERT_TRUE(cdn_test::WriteBytes(install.File("_patch\\Games\\casino.exe.zip"), "PK"));
    ASSERT_TRUE(cdn_test::WriteBytes(install.File("_patch\\Games\\sub\\x.unpacking\\x.bin"), "x"));
  }
  if (scenario.before != Before::kNothing && scenario.before != Before::kLeftovers) {
    const Library::String correct = ReferenceGames();
    ASSERT_FALSE(correct.IsEmpty());
    const bool staged = scenario.before == Before::kAllStaged;
    const Library::String target = staged ? install.File("_patch\\Games") : install.Str();
    Library::CreateDirectoryTree(install.File("_patch\\Games"), false);
    uint32_t error = 0;
    ASSERT_TRUE(Library::CopyTree(correct, target, &error)) << error;
  }
  if (scenario.before == Before::kWrongStagedCopy) {
    ASSERT_TRUE(cdn_test::WriteBytes(install.File("_patch\\Games\\poker.dat"), "stale"));
  }
  if (scenario.before == Before::kOneWrong) {
    ASSERT_TRUE(cdn_test::WriteBytes(install.File("rules.txt"), "not the rules"));
  }
  VerifiedPackages::Verified().Clear();
  TraceLog trace(install.Str(), 2);
  RecordingWindow window;
  RunPackageJob(install, BaseUrl(scenario.tree), scenario.package, &window, scenario.strategy);

  const std::string messages = trace.Messages();
  EXPECT_EQ(window.Outcome(), scenario.outcome) << messages;
  PackageManager games(L"Games");
  games.LoadPackage(install.File("installed\\Games.ini"));
  for (std::string line : scenario.lines) {
    line = Substituted(line, "{files}", games.GetFileCount());
    line = Substituted(line, "{others}", games.GetFileCount() - 1);
    EXPECT_NE(messages.find(line), std::string::npos) << "missing: " << line << "\n" << messages;
  }
  for (const std::string& text : scenario.absent) {
    EXPECT_EQ(messages.find(text), std::string::npos) << "unexpected: " << text << "\n" << messages;
  }
  if (scenario.staged) {
    PackageManager manifest(L"Games");
    ASSERT_TRUE(manifest.LoadPackage(install.File("installed\\Games.ini")));
    for (uint32_t i = 0; i < manifest.GetFileCount(); ++i) {
      const PackageFileEntry& entry = manifest.GetFileEntries()[i];
      EXPECT_TRUE(HasCrc(
          Library::Path(install.File("_patch\\Games")).Joined(entry.local_file).Str(), entry.crc))
          << "file " << i + 1 << " of the manifest";
    }
  }
  if (scenario.before == Before::kAllInstalled) {
    EXPECT_FALSE(Library::PathExists(install.File("_patch\\Games")));
  }
  if (scenario.before == Before::kLeftovers) {
    EXPECT_FALSE(Library::PathExists(install.File("_patch\\Games\\casino.exe.zip")));
    EXPECT_FALSE(Library::PathExists(install.File("_patch\\Games\\sub\\x.unpacking")));
  }
  if (scenario.outcome == "StepDone") {
    // Sizes found correct plus bytes transferred, all reported: the manifest's
    // (per file) or the list's archive (whole archive) total, or nothing for a
    // package that isn't there.
    const bool whole = scenario.strategy == CDNSmartPackageDownload::WholeArchive;
    const uint32_t total =
        URLDownloadTools::GetPackageSize(install.ListPath(), scenario.package, whole);
    EXPECT_EQ(window.ProgressSum(), total);
    for (const cdn_test::Posted& progress : window.ProgressMessages()) {
      EXPECT_EQ(progress.l, total);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CdnScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// Tests that the whole-archive strategy unpacks the package into its patch
// folder with the manifest's bytes.
TEST_F(CdnDownloadTest, WholeArchiveUnpacksIntoThePatchFolder) {
  InstallFolder install("whole_files");
  RecordingWindow window;
  RunPackageJob(install, BaseUrl("good"), L"Big", &window, CDNSmartPackageDownload::WholeArchive);
  EXPECT_EQ(window.Outcome(), "StepDone");
  uint32_t expected = 0;
  ASSERT_TRUE(FileCrc32(Library::Path(SourceOf("Big")).Joined(L"big.bin").Str(), &expected));
  EXPECT_TRUE(HasCrc(install.File("_patch\\Big\\big.bin"), expected));
  EXPECT_FALSE(Library::PathExists(install.File("_patch\\Big.zip")));
}

// Tests that a package missing from the list ends with StepDone alone and that
// a second job for it in the same run is skipped.
TEST_F(CdnDownloadTest, AbsentPackageIsIgnoredThenSkipped) {
  InstallFolder install("absent");
  TraceLog trace(install.Str(), 2);
  RecordingWindow window;
  RunPackageJob(install, BaseUrl("good"), L"Nothing", &window);
  EXPECT_EQ(window.Outcome(), "StepDone");
  EXPECT_TRUE(window.ProgressMessages().empty());
  EXPECT_TRUE(trace.Contains("WARNING: Request ignored for non-existent package -- Nothing\n"));

  window.Clear();
  RunPackageJob(install, BaseUrl("good"), L"nothing", &window);
  EXPECT_EQ(window.Outcome(), "StepDone");
  EXPECT_TRUE(
      trace.Contains("PACKAGE SYNC SKIPPED: Package previously downloaded/verified: nothing\n"))
      << trace.Messages();
  EXPECT_EQ(trace.Count("Request ignored"), 1u);
}

// Tests that an unchanged check value fetches neither the list nor purges the
// URL cache, and that the list form never posts Progress.
TEST_F(CdnDownloadTest, UnchangedCheckValueLeavesTheListAlone) {
  InstallFolder install("list_twice");
  TraceLog trace(install.Str(), 2);
  RecordingWindow window;
  RunListJob(install, BaseUrl("good"), &window);
  EXPECT_EQ(window.Outcome(), "StepDone");
  EXPECT_TRUE(CheckFileAgainstCrcFile(install.ListPath()));
  EXPECT_EQ(trace.Count("    Downloading file: package_list.ini.zip\n"), 1u);
  EXPECT_EQ(trace.Count("BEGIN PURGE of downloaded files matching "), 1u);
  // The two list files the job fetched leave the WinINet URL cache.
  EXPECT_TRUE(trace.Contains("    Deleting file /package_list.ini.zip from IE cache\n"))
      << trace.Messages();
  EXPECT_FALSE(trace.Contains("Purged 0 files"));

  window.Clear();
  RunListJob(install, BaseUrl("good"), &window);
  EXPECT_EQ(window.Outcome(), "StepDone");
  const std::string messages = trace.Messages();
  EXPECT_NE(messages.find("    Already have correct package_list.ini.zip\n"), std::string::npos)
      << messages;
  EXPECT_EQ(trace.Count("    Downloading file: package_list.ini.zip\n"), 1u) << messages;
  EXPECT_EQ(trace.Count("BEGIN PURGE"), 1u) << messages;
  EXPECT_EQ(trace.Count("CDNSmartPackageDownload::done(OK) -- package_list.ini\n\n"), 2u);
  EXPECT_TRUE(window.ProgressMessages().empty());
}

// Tests that a refused connection fails the list form; under Wine it comes
// back as INET_E_DOWNLOAD_FAILURE, so the code is 4 (Windows' refused
// connection, INET_E_CANNOT_CONNECT, gives 2).
TEST_F(CdnDownloadTest, UnreachableServerFails) {
  InstallFolder install("unreachable");
  TraceLog trace(install.Str(), 2);
  RecordingWindow window;
  const Library::String base =
      Wide("http://127.0.0.1:" + cdn_test::Env("CASINO_CDN_CLOSED_PORT") + "/good");
  RunListJob(install, base, &window);
  EXPECT_EQ(window.Outcome(), "ServerError(4) StepDone");
  EXPECT_TRUE(trace.Contains("INET_E_DOWNLOAD_FAILURE --> DWNLDERR_COMMUNICATION_ERROR\n"))
      << trace.Messages();
  EXPECT_TRUE(trace.Contains("PACKAGE_LIST.INI SYNC FAILED\n"));
  EXPECT_TRUE(
      trace.Contains("CDNSmartPackageDownload::fail(PkgDwnldCommError) -- "
                     "package_list.ini\n"));
}

// Tests that an empty base URL starts no worker and posts nothing.
TEST_F(CdnDownloadTest, EmptyBaseUrlDoesNotStart) {
  InstallFolder install("empty_base");
  RecordingWindow window;
  {
    CDNSmartPackageDownload job(window.Report(), Library::String(), install.Layout(),
                                Library::String(L"Games"));
    EXPECT_FALSE(job.start());
  }
  window.Drain();
  EXPECT_TRUE(window.Messages().empty());
}

// Tests that cancelling while a file is being transferred ends the job with
// ServerError(1) and StepDone, without a repair attempt, and without waiting
// for the transfer to end.
TEST_F(CdnDownloadTest, CancelDuringTransfer) {
  InstallFolder install("cancel");
  TraceLog trace(install.Str(), 3);
  RecordingWindow window;
  CDNSmartPackageDownload job(window.Report(), BaseUrl("slow"), install.Layout(),
                              Library::String(L"Big"));
  ASSERT_TRUE(job.start());
  // big.bin takes about six seconds at the slow location's rate; cancel once
  // its transfer began.
  ASSERT_TRUE(window.PumpUntil([&trace] {
    return trace.Messages().find("    Downloading file: big.bin\n") != std::string::npos;
  }));
  const DWORD cancelled_at = GetTickCount();
  job.Cancel();
  ASSERT_TRUE(window.PumpUntilStepDone());
  // big.bin would need about six seconds more.
  EXPECT_LT(GetTickCount() - cancelled_at, 2000u);
  EXPECT_EQ(window.Outcome(), "ServerError(1) StepDone");
  const std::string messages = trace.Messages();
  EXPECT_NE(messages.find("Download cancelled for " +
                          Library::ToAnsi(install.File("_patch\\Big\\big.bin").Text())),
            std::string::npos);
  EXPECT_NE(messages.find("CDNSmartPackageDownload::done(cancelled) -- Big\n\n"),
            std::string::npos);
  EXPECT_EQ(messages.find("RETRY"), std::string::npos);
  // Cancel sets throughput 0, which it already was: no throughput line.
  EXPECT_EQ(messages.find("Throughput set to"), std::string::npos);
}

}  // namespace
