// The package-server road end to end under Wine (run by run_e2e_delta.sh, which
// stages the demo casino and runs casino-ops serve with the locator and the
// package server, slot 0 behind a proxy that can hold or drop a transfer): a
// fresh installation from the first page to the started casino.exe, an update
// of a few blocks of a large file, an installation cancelled in the middle of a
// file that resumes from its staging copy, a server that compresses an empty
// file's data, and a server that stops in the middle of a file while the second
// server slot finishes the installation. The Lobby holds an empty file between
// two others and more files than the reply's count byte can say. The tests
// run in this order and build on each other's results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "e2e_support.h"
#include "library/win_handles.h"
#include "resource_ids.h"

namespace {

using namespace e2e;

constexpr uint64_t kBlock = 512;
constexpr uintmax_t kStopAfter = 4u << 20;  // bytes the proxy lets through before it acts

fs::path FromEnvironment(const wchar_t* name) { return fs::path(EnvironmentText(name)); }
fs::path Served() { return FromEnvironment(L"CASINO_E2E_PACKAGES"); }
fs::path Control() { return FromEnvironment(L"CASINO_E2E_CONTROL"); }
std::string ServeLog() { return ReadAll(FromEnvironment(L"CASINO_E2E_SERVE_LOG")); }
std::string ProxyLog() { return ReadAll(FromEnvironment(L"CASINO_E2E_PROXY_LOG")); }

const fs::path kMedia = fs::path("lobby") / "media.bin";

// One "file" line of the package server's log.
struct FileRequest {
  std::string client;  // address:port as the server saw it
  std::string file;    // "<package>/<name>"
  uint64_t checksums = 0, resume = 0, references = 0, literals = 0, sent = 0;
};

// The file requests logged after byte `from` of the log.
std::vector<FileRequest> FileRequests(const std::string& log, size_t from = 0) {
  std::vector<FileRequest> requests;
  for (const std::string& line : LinesWith(log.substr(std::min(from, log.size())), " file \"")) {
    char client[64] = {};
    if (std::sscanf(line.c_str(), "%*s package %63s file", client) != 1) continue;
    const size_t open = line.find(" file \"") + 7;
    const size_t close = line.find("\": ", open);
    if (close == std::string::npos) continue;
    FileRequest request;
    request.client = client;
    request.file = line.substr(open, close - open);
    const std::string rest = line.substr(close + 3);
    unsigned long long k = 0, r = 0, b = 0, l = 0, w = 0;
    const size_t counts = rest.find(": ");
    if (std::sscanf(rest.c_str(), "%llu checksums, resume %llu", &k, &r) != 2 ||
        counts == std::string::npos ||
        std::sscanf(rest.c_str() + counts + 2, "%llu block references, %llu literal bytes", &b,
                    &l) != 2) {
      continue;
    }
    const size_t sent = rest.rfind(", ");
    if (sent == std::string::npos ||
        std::sscanf(rest.c_str() + sent + 2, "%llu bytes sent", &w) != 1)
      continue;
    request.checksums = k;
    request.resume = r;
    request.references = b;
    request.literals = l;
    request.sent = w;
    requests.push_back(request);
  }
  return requests;
}

std::vector<FileRequest> RequestsOf(const std::vector<FileRequest>& all, const std::string& file) {
  std::vector<FileRequest> found;
  for (const FileRequest& request : all) {
    if (request.file == file) found.push_back(request);
  }
  return found;
}

// Every file of the served packages is in the install folder, byte for byte.
void ExpectInstalledAsServed(const fs::path& install) {
  for (const char* package : {"Quorvellfetch", "Lobby", "Fonts - Latin"}) {
    for (const auto& item : fs::recursive_directory_iterator(Served() / package)) {
      if (!item.is_regular_file()) continue;
      const fs::path file = fs::relative(item.path(), Served() / package);
      EXPECT_TRUE(fs::is_regular_file(install / file)) << package << ": " << file.string();
      EXPECT_EQ(ReadAll(install / file), ReadAll(item.path())) << package << ": " << file.string();
    }
  }
}

void WriteControl(const char* name, uintmax_t value) {
  std::ofstream(Control() / name, std::ios::trunc) << value << "\n";
}

// Walks a fresh run through I Agree and Install; the download page follows.
void WalkToTheDownloadPage(Installer* run) {
  ASSERT_TRUE(run->Start()) << GetLastError();
  ASSERT_TRUE(run->FindWizard());
  ASSERT_TRUE(run->WaitForPage(2)) << "no licence page";
  wizard_remote::Click(run->wizard, IDC_FORWARD);  // I Agree
  ASSERT_TRUE(run->WaitForPage(3, 30000));
  wizard_remote::Click(run->wizard, IDC_FORWARD);  // Install
}

// Runs the installed Install.exe -u, confirming its questions, and then deletes
// what it leaves of a folder that the installer did not create (it says so: the
// player deletes those files by hand), so that the next run starts afresh.
void Uninstall(const fs::path& install) {
  Installer run;
  const std::wstring command = L"\"" + (install / "Install.exe").wstring() + L"\" -u";
  ASSERT_TRUE(wizard_remote::StartProgram(command, install.wstring(), &run.process));
  ASSERT_EQ(run.AnswerMessageBoxesUntilExit(120000), 0);
  ASSERT_EQ(RegistryByte(kRecordKey, L"Installed"), -1);
  std::error_code error;
  fs::remove_all(install, error);
  ASSERT_FALSE(fs::exists(install / kMedia));
}

void MarkUnfinished() {
  Library::RegistryKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kRecordKey, KEY_SET_VALUE | kRecordView), ERROR_SUCCESS);
  const BYTE unfinished = 0;
  ASSERT_EQ(RegSetValueExW(key.Get(), L"Installed", 0, REG_BINARY, &unfinished, 1), ERROR_SUCCESS);
}

// Tests a player's fresh installation over the package server: welcome, licence,
// options, download, and then every file as served, the store, the record and the
// started casino.exe; every file went out whole (no installed copy to build on).
TEST(DeltaEndToEnd, FreshInstallationRunsToTheStartedCasino) {
  const fs::path install = ProgramFilesFolder();
  ASSERT_FALSE(fs::exists(install)) << "the prefix is not fresh";
  Installer run;
  WalkToTheDownloadPage(&run);
  EXPECT_TRUE(fs::exists(install / "fonts" / "DejaVuSans.ttf"));
  ASSERT_TRUE(CasinoStarted(install)) << "casino.exe was not started";
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));

  ExpectInstalledAsServed(install);
  // Staging folders go once their packages are in.
  if (fs::exists(install / "_patch")) {
    EXPECT_TRUE(fs::is_empty(install / "_patch"));
  }
  EXPECT_EQ(
      StoredPackages(ReadAll(install / "installed" / "packages")),
      (std::set<std::pair<std::string, std::string>>{{"Lobby", "1.0"}, {"Quorvellfetch", "1.0"}}));
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
  EXPECT_TRUE(fs::exists(install / "Install.exe"));

  const std::string log = ServeLog();
  EXPECT_FALSE(LinesWith(log, "package list for \"Quorvellfetch\"").empty()) << log;
  const std::vector<FileRequest> media = RequestsOf(FileRequests(log), "Lobby/lobby/media.bin");
  ASSERT_EQ(media.size(), 1u) << log;
  EXPECT_EQ(media[0].checksums, 0u);
  EXPECT_EQ(media[0].resume, 0u);
  EXPECT_EQ(media[0].references, 0u);
  EXPECT_EQ(media[0].literals, fs::file_size(Served() / "Lobby" / kMedia));
}

// Tests an update of a large file of which three blocks changed: the installed
// casino marked unfinished fetches only that file, the server sends block
// references for every unchanged block and only the changed blocks as
// literals, and the file is byte-identical afterwards.
TEST(DeltaEndToEnd, UpdateOfAFewBlocksSendsOnlyThoseBlocks) {
  const fs::path install = ProgramFilesFolder();
  const fs::path served = Served() / "Lobby" / kMedia;
  ASSERT_EQ(ReadAll(install / kMedia), ReadAll(served));
  const uint64_t size = fs::file_size(served);
  {
    // 100 bytes inside each of three blocks, far apart.
    std::fstream file(served, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t at : {uint64_t{1} << 20, (uint64_t{7} << 20) + 200, size - 3 * kBlock + 300}) {
      char bytes[100];
      file.seekg(static_cast<std::streamoff>(at));
      file.read(bytes, sizeof(bytes));
      for (char& c : bytes) c = static_cast<char>(~c);
      file.seekp(static_cast<std::streamoff>(at));
      file.write(bytes, sizeof(bytes));
    }
  }
  ASSERT_NE(ReadAll(install / kMedia), ReadAll(served));
  const size_t log_before = ServeLog().size();
  // The package server reads its packages when it starts: the operator restarts it.
  std::ofstream(Control() / "restart-serve") << "\n";
  ASSERT_TRUE(WaitFor([] { return !fs::exists(Control() / "restart-serve"); }, 120000));

  fs::remove(install / "casino_started.txt");
  MarkUnfinished();
  Installer run;
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.FindWizard());
  ASSERT_TRUE(CasinoStarted(install));
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));

  EXPECT_EQ(ReadAll(install / kMedia), ReadAll(served));
  ExpectInstalledAsServed(install);
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);

  const std::string log = ServeLog();
  const std::vector<FileRequest> requests = FileRequests(log, log_before);
  ASSERT_EQ(requests.size(), 1u) << "only the changed file is fetched\n" << log.substr(log_before);
  const FileRequest& update = requests[0];
  EXPECT_EQ(update.file, "Lobby/lobby/media.bin");
  const uint64_t blocks = size / kBlock;
  EXPECT_EQ(update.checksums, blocks);
  EXPECT_EQ(update.resume, 0u);
  EXPECT_EQ(update.references, blocks - 3) << "every unchanged block by reference";
  EXPECT_GE(update.literals, 300u);
  EXPECT_LE(update.literals, 3 * kBlock) << "only the changed blocks as literals";
  // The floor is one 7-byte data message per block reference.
  EXPECT_LT(update.sent, size / 50) << update.sent << " bytes sent for a file of " << size;
  std::printf("update: %llu of %llu bytes crossed the wire\n",
              static_cast<unsigned long long>(update.sent), static_cast<unsigned long long>(size));
}

// Tests that an installation cancelled while a file is half downloaded keeps its
// staging copy, and that the next start resumes the file from there: the file
// request carries the staging copy's length as its resume offset.
TEST(DeltaEndToEnd, CancelledInTheMiddleOfAFileResumesFromTheStagingCopy) {
  const fs::path install = ProgramFilesFolder();
  Uninstall(install);
  const fs::path staging = install / "_patch" / "Lobby" / kMedia;
  const uint64_t size = fs::file_size(Served() / "Lobby" / kMedia);
  WriteControl("hold", kStopAfter);
  uint64_t staged = 0;
  {
    Installer run;
    WalkToTheDownloadPage(&run);
    // The proxy holds the transfer after its first bytes: wait until the staging
    // copy stops growing, then cancel.
    uint64_t last = 0;
    int steady = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          std::error_code error;
          const uint64_t now = fs::exists(staging) ? fs::file_size(staging, error) : 0;
          steady = (now > 0 && now == last && ProxyLog().find("held after") != std::string::npos)
                       ? steady + 1
                       : 0;
          last = now;
          return steady >= 10;
        },
        kPatienceMs))
        << ProxyLog();
    wizard_remote::Click(run.wizard, IDC_CANCEL);
    EXPECT_EQ(run.WaitForExit(60000), 0);
    staged = fs::file_size(staging);
  }
  fs::remove(Control() / "hold");
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 0);
  ASSERT_GT(staged, 0u);
  ASSERT_LT(staged, size);
  // The server logs the cut answer once its connection is gone: the line belongs to the
  // cancelled run, so the next run's requests are counted after it.
  ASSERT_TRUE(WaitFor(
      [] {
        const std::string log = ServeLog();
        const size_t at = log.rfind("file \"Lobby/lobby/media.bin\": 0 checksums, resume 0:");
        return at != std::string::npos &&
               log.find("closed before the end", at) < log.find('\n', at);
      },
      kPatienceMs))
      << ServeLog();
  const size_t log_before = ServeLog().size();

  Installer again;
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(again.FindWizard());
  ASSERT_TRUE(CasinoStarted(install));
  EXPECT_EQ(again.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));

  ExpectInstalledAsServed(install);
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
  const std::string log = ServeLog();
  const std::vector<FileRequest> media =
      RequestsOf(FileRequests(log, log_before), "Lobby/lobby/media.bin");
  ASSERT_EQ(media.size(), 1u) << log.substr(log_before);
  EXPECT_EQ(media[0].resume, staged) << "resumed where the staging copy ended";
  EXPECT_EQ(media[0].literals, size - staged);
  std::printf("resume: the file request carried resume offset %llu of %llu\n",
              static_cast<unsigned long long>(media[0].resume),
              static_cast<unsigned long long>(size));
}

// Tests a server that compresses every file (the proxy of slot 0 speaking as one): an empty
// file's data comes as a compressed message holding only the codec's end block. The installation
// goes through byte for byte with no failure on the way: each package of the download page is
// asked for twice (sizes, then files), never again for a retry.
TEST(DeltaEndToEnd, CompressedEmptyFileIsTakenWithoutARetry) {
  const fs::path install = ProgramFilesFolder();
  Uninstall(install);
  WriteControl("compress-empty", 1);
  const size_t log_before = ServeLog().size();
  Installer run;
  WalkToTheDownloadPage(&run);
  ASSERT_TRUE(CasinoStarted(install)) << ProxyLog();
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));
  fs::remove(Control() / "compress-empty");

  ExpectInstalledAsServed(install);
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
  EXPECT_NE(ProxyLog().find("empty file sent compressed"), std::string::npos) << ProxyLog();
  const std::string log = ServeLog().substr(log_before);
  EXPECT_EQ(LinesWith(log, "package \"Lobby\":").size(), 2u) << log;
  EXPECT_EQ(LinesWith(log, "package \"Quorvellfetch\":").size(), 2u) << log;
}

// Tests that when the first package server stops in the middle of a file, the
// installer moves to the second server slot, resumes the file there from its
// staging copy and finishes the installation.
TEST(DeltaEndToEnd, StoppedServerIsReplacedByTheSecondSlot) {
  const fs::path install = ProgramFilesFolder();
  Uninstall(install);
  const uint64_t size = fs::file_size(Served() / "Lobby" / kMedia);
  WriteControl("cut", kStopAfter);
  const size_t log_before = ServeLog().size();
  Installer run;
  WalkToTheDownloadPage(&run);
  ASSERT_TRUE(CasinoStarted(install)) << ProxyLog();
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_TRUE(wizard_remote::CloseCasinoWindows(20000));
  fs::remove(Control() / "cut");

  ExpectInstalledAsServed(install);
  EXPECT_EQ(RegistryByte(kRecordKey, L"Installed"), 1);
  EXPECT_NE(ProxyLog().find("cut after"), std::string::npos) << ProxyLog();
  const std::string log = ServeLog();
  const std::vector<FileRequest> media =
      RequestsOf(FileRequests(log, log_before), "Lobby/lobby/media.bin");
  ASSERT_EQ(media.size(), 2u) << log.substr(log_before);
  // First through slot 0 (the proxy connects from 127.0.0.2), then slot 1 directly.
  EXPECT_EQ(media[0].client.rfind("127.0.0.2:", 0), 0u) << media[0].client;
  EXPECT_EQ(media[0].resume, 0u);
  EXPECT_EQ(media[1].client.rfind("127.0.0.1:", 0), 0u) << media[1].client;
  EXPECT_GT(media[1].resume, 0u);
  EXPECT_LT(media[1].resume, size);
  std::printf("second slot: resumed at %llu of %llu\n",
              static_cast<unsigned long long>(media[1].resume),
              static_cast<unsigned long long>(size));
}

}  // namespace
