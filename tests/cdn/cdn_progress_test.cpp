// The synchroniser's progress accounting, priority watch and Windows failure
// codes, with the URL moniker replaced by a fake that behaves as Windows' does
// (BINDSTATUS_DOWNLOADINGDATA per chunk, INET_E_OBJECT_NOT_FOUND for a 404,
// INET_E_CANNOT_CONNECT for an unreachable server) and serves the trees that
// with_nginx_cdn published, straight from disk. Time comes from the manual
// clock, advanced by the fake per chunk, so nothing waits for real time.
#include <gtest/gtest.h>
#include <urlmon.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdn/cdn_smart_package_download.h"
#include "cdn/http_session.h"
#include "cdn/package_list.h"
#include "cdn/protected_text.h"
#include "cdn/url_download_tools.h"
#include "cdn/verified_packages.h"
#include "cdn_download_support.h"
#include "library/os_clock.h"
#include "library/path.h"
#include "library/win_handles.h"

namespace {

using cdn_test::RecordingWindow;
using cdn_test::TraceLog;

constexpr HRESULT kObjectNotFound = static_cast<HRESULT>(0x800C0006);
constexpr HRESULT kCannotConnect = static_cast<HRESULT>(0x800C0004);
constexpr wchar_t kPrefix[] = L"http://cdn.test/";
constexpr wchar_t kUnreachable[] = L"http://unreachable.test/";
constexpr uint32_t kChunk = 4096;
// WinHTTP's ERROR_WINHTTP_CANNOT_CONNECT.
constexpr DWORD kWinHttpCannotConnect = 12029;

// What the fake URL moniker does; set by a test before its job starts, read by
// the worker while the job runs (the test thread only pumps messages then).
struct FakeCdn {
  Library::ManualClockForTesting* clock = nullptr;
  uint32_t advance_ms = 0;  // clock advance per chunk
  // Called before each chunk's OnProgress of a package file (not the list,
  // not a manifest) with the file's URL and the chunk's number in it (1..).
  std::function<void(const std::wstring&, uint32_t)> before_chunk;
  // Requests of package_list.ini.crc after which that file is unreachable.
  int list_checks_served = 1 << 30;

  uint32_t chunks = 0;  // chunks of package files
  uint64_t advanced_ms = 0;
  int list_checks = 0;
  // Set by a before_chunk hook: the worker's priority after that chunk's
  // OnProgress is stored in priority_after.
  bool watch_priority = false;
  int priority_after = 0x7FFF;
};
FakeCdn g_cdn;

std::wstring Root() {
  const std::string root = cdn_test::Env("CASINO_CDN_ROOT");
  return std::wstring(root.begin(), root.end());
}

// What the fake server holds for `url`: its bytes, or "<missing>".
std::string ServedBytes(const std::wstring& text) {
  // The server's view of the path: '/' as '\\', %XX escapes decoded.
  std::wstring relative;
  for (size_t i = wcslen(kPrefix); i < text.size(); ++i) {
    if (text[i] == L'%' && i + 2 < text.size()) {
      relative.push_back(static_cast<wchar_t>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      relative.push_back(text[i] == L'/' ? L'\\' : text[i]);
    }
  }
  // badlist\, badmanifest\ and evilmanifest\ are good\ with one file replaced.
  std::string bytes;
  const std::wstring tree = relative.substr(0, relative.find(L'\\'));
  if (tree == L"badlist" || tree == L"badmanifest" || tree == L"evilmanifest") {
    const std::wstring rest = relative.substr(tree.size() + 1);
    const std::string garbage = "<html>Not Found</html>\r\n";
    const bool manifest = rest == L"games\\v3\\installed\\Games.ini.zip";
    if (tree == L"badlist" && rest == L"package_list.ini.zip") {
      bytes = cdn_test::StoredZip("package_list.ini", garbage);
    } else if (tree == L"badlist" && rest == L"package_list.ini.crc") {
      bytes = EncodeProtectedNumber(cdn_test::Crc32(garbage)) + "\r\n";
    } else if (tree == L"badmanifest" && manifest) {
      bytes = cdn_test::StoredZip("Games.ini", "[Manifest]\r\nfile_count=zero\r\n");
    } else if (tree == L"evilmanifest" && manifest) {
      bytes = cdn_test::StoredZip(
          "Games.ini",
          "[Manifest]\r\ncasino_name=c\r\nskin_name=s\r\ncasino_release=1\r\n"
          "package_name=Games\r\npackage_version=3\r\nfile_count=1\r\ntotal_size=5\r\n"
          "created_on=t\r\n[file1]\r\nlocal_file=..\\..\\evil.txt\r\nremote_file=poker.dat\r\n"
          "size=5\r\n");
    } else {
      relative = L"good\\" + rest;
    }
  }
  if (bytes.empty()) bytes = cdn_test::ReadBytes((Root() + L"\\" + relative).c_str());
  return bytes;
}

// Moves the manual clock on by one chunk's pace; for a package file also counts
// the chunk and calls the test's hook.
void PaceChunk(const std::wstring& url, uint32_t chunk, bool package_file) {
  if (package_file) {
    ++g_cdn.chunks;
    if (g_cdn.before_chunk) g_cdn.before_chunk(url, chunk);
  }
  g_cdn.clock->AdvanceMs(g_cdn.advance_ms);
  g_cdn.advanced_ms += g_cdn.advance_ms;
}

// The URL moniker of the list and the manifests.
HRESULT FakeUrlDownload(const wchar_t* url, const wchar_t* path, DWORD,
                        IBindStatusCallback* callback) {
  const std::wstring text(url);
  callback->OnProgress(0, 0, BINDSTATUS_FINDINGRESOURCE, L"cdn.test");
  if (text.rfind(kUnreachable, 0) == 0) return kCannotConnect;
  if (text.find(L"package_list.ini.crc") != std::wstring::npos &&
      ++g_cdn.list_checks > g_cdn.list_checks_served) {
    return kCannotConnect;
  }
  callback->OnProgress(0, 0, BINDSTATUS_CONNECTING, L"127.0.0.1");
  callback->OnProgress(0, 0, BINDSTATUS_SENDINGREQUEST, nullptr);
  const std::string bytes = ServedBytes(text);
  if (bytes == "<missing>") return kObjectNotFound;
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  callback->OnProgress(0, size, BINDSTATUS_BEGINDOWNLOADDATA, url);
  Library::ScopedFileRecord file(Library::FileOpen(path, Library::kFileWrite));
  if (!file) return static_cast<HRESULT>(0x800C0300);
  uint32_t chunk = 0;
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = size - done < kChunk ? size - done : kChunk;
    Library::FileWrite(file.get(), bytes.data() + done, static_cast<int32_t>(piece));
    done += piece;
    PaceChunk(text, ++chunk, false);
    if (callback->OnProgress(done, size, BINDSTATUS_DOWNLOADINGDATA, url) == E_ABORT) {
      return E_ABORT;
    }
  }
  callback->OnProgress(size, size, BINDSTATUS_ENDDOWNLOADDATA, url);
  return S_OK;
}

// The HTTP client of the package files: answers from the same trees, a chunk
// per read.
class FakeChannel : public CdnHttp::HttpChannel {
 public:
  DWORD Get(const Library::String& url, uint64_t, const std::wstring&,
            CdnHttp::Response* response) override {
    url_ = url.Text();
    *response = CdnHttp::Response();
    if (url_.rfind(kUnreachable, 0) == 0) return kWinHttpCannotConnect;
    body_ = ServedBytes(url_);
    at_ = 0;
    chunk_ = 0;
    if (body_ == "<missing>") {
      response->status = 404;
      body_.clear();
      return 0;
    }
    response->status = 200;
    response->length = body_.size();
    return 0;
  }
  bool Read(void* buffer, DWORD size, DWORD* got, DWORD*) override {
    *got = static_cast<DWORD>(std::min<size_t>({size, kChunk, body_.size() - at_}));
    if (*got == 0) return true;
    memcpy(buffer, body_.data() + at_, *got);
    at_ += *got;
    PaceChunk(url_, ++chunk_, true);
    return true;
  }

 private:
  std::wstring url_;
  std::string body_;
  size_t at_ = 0;
  uint32_t chunk_ = 0;
};

class FakeClient : public CdnHttp::HttpClient {
 public:
  bool Open(const Library::String&, uint32_t, DWORD*) override { return true; }
  std::unique_ptr<CdnHttp::HttpChannel> NewChannel() override {
    return std::make_unique<FakeChannel>();
  }
};

std::unique_ptr<CdnHttp::HttpClient> MakeFakeClient() { return std::make_unique<FakeClient>(); }

class CdnProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cdn_test::Env("CASINO_CDN_ROOT").empty()) << "run through with_nginx_cdn";
    VerifiedPackages::Verified().Clear();
    g_cdn = FakeCdn();
    g_cdn.clock = &clock_;
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    install_ = Library::Path(current).Joined(Library::String(("progress_" + name).c_str()));
    Library::DeleteTree(install_);
    Library::CreateDirectoryTree(install_, false);
  }
  void TearDown() override { Library::DeleteTree(install_); }

  Library::String ListPath() const { return install_.Joined(L"_patch\\package_list.ini").Str(); }
  PackageManagement::InstallLayout Layout() const {
    return PackageManagement::InstallLayout(install_.Str());
  }

  // Runs a package job of `tree` (or of an unreachable server when tree is
  // null) to its StepDone.
  void RunPackage(const wchar_t* tree, const wchar_t* name) {
    CDNSmartPackageDownload job(window_.Report(), Base(tree), Layout(), Library::String(name));
    job_ = &job;
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(window_.PumpUntilStepDone());
    job_ = nullptr;
  }
  void RunList(const wchar_t* tree) {
    CDNSmartPackageDownload job(window_.Report(), Base(tree), Layout());
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(window_.PumpUntilStepDone());
  }
  static Library::String Base(const wchar_t* tree) {
    Library::String base(tree == nullptr ? kUnreachable : kPrefix);
    base += Library::String(tree == nullptr ? L"good" : tree);
    return base;
  }

  Library::ManualClockForTesting clock_;
  Library::ScopedClockForTesting use_clock_{&clock_};
  URLDownloadTools::ScopedUrlDownloadForTesting use_fake_{&FakeUrlDownload};
  CdnHttp::ScopedHttpClientForTesting use_fake_client_{&MakeFakeClient};
  RecordingWindow window_;
  Library::Path install_;
  CDNSmartPackageDownload* job_ = nullptr;
};

struct Pace {
  const char* name;
  uint32_t advance_ms;
};

class CdnProgressPaceTest : public CdnProgressTest, public ::testing::WithParamInterface<Pace> {};

// Tests that the Progress wParams of a successful job add up to the bytes
// accounted (the manifest's total), that no message carries nothing except the
// final flush, and that transfers post at most one timed report per 500 ms.
TEST_P(CdnProgressPaceTest, ReportsAddUpAndAreThrottled) {
  g_cdn.advance_ms = GetParam().advance_ms;
  RunPackage(L"good", L"Games");
  ASSERT_EQ(window_.Outcome(), "StepDone");
  const uint32_t total = URLDownloadTools::GetPackageSize(ListPath(), L"Games", false);
  ASSERT_GT(total, 0u);
  const std::vector<cdn_test::Posted> progress = window_.ProgressMessages();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(window_.ProgressSum(), total);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].l, total);
    if (i + 1 < progress.size()) {
      EXPECT_GT(progress[i].w, 0u) << "message " << i;
    }
  }
  // Every message but done's forced flush is a timed report.
  EXPECT_LE(progress.size() - 1, g_cdn.advanced_ms / 500);
  if (g_cdn.advance_ms == 0) {
    EXPECT_EQ(progress.size(), 1u);
  }
  // With 500 ms or more per chunk the job reports while the files arrive, not
  // only at its end.
  if (g_cdn.advance_ms >= 500) {
    EXPECT_GT(progress.size(), 1u);
    EXPECT_LE(progress.size(), g_cdn.chunks + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Paces, CdnProgressPaceTest,
                         ::testing::Values(Pace{"same_millisecond", 0}, Pace{"fast", 100},
                                           Pace{"slow", 600}),
                         [](const ::testing::TestParamInfo<Pace>& info) {
                           return std::string(info.param.name);
                         });

// Tests that a job whose priority was lowered from outside while the
// throughput is unlimited is set back to normal at the next timed report, and
// that its transfers follow it.
TEST_F(CdnProgressTest, PriorityChangedFromOutsideIsRestored) {
  TraceLog trace(install_.Str(), 2);
  g_cdn.advance_ms = 600;
  g_cdn.before_chunk = [this](const std::wstring& url, uint32_t chunk) {
    if (url.find(L"poker.dat") == std::wstring::npos) return;
    if (chunk == 2) {
      SetThreadPriority(job_->ThreadForTesting(), THREAD_PRIORITY_IDLE);
      g_cdn.watch_priority = true;
    } else if (g_cdn.watch_priority) {
      // The job looks at its transfers every few tens of milliseconds.
      for (int i = 0; i < 200 && GetThreadPriority(job_->ThreadForTesting()) != 0; ++i) Sleep(25);
      for (int i = 0; i < 200 && GetThreadPriority(GetCurrentThread()) != 0; ++i) Sleep(25);
      g_cdn.priority_after = GetThreadPriority(GetCurrentThread());
      g_cdn.watch_priority = false;
    }
  };
  RunPackage(L"good", L"Games");
  ASSERT_EQ(window_.Outcome(), "StepDone");
  EXPECT_EQ(g_cdn.priority_after, THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(
      trace.Contains("WARNING: Download thread priority was changed on us to -15 for Games\n"))
      << trace.Messages();
  EXPECT_TRUE(trace.Contains(
      "Successfully switched foreground thread priority back down to NORMAL for Games\n"));
  EXPECT_EQ(trace.Count("WARNING: Download thread priority"), 1u);
}

// Tests that a cancel during a transfer stops it before its next read and ends
// the job with ServerError(1) and StepDone, without a repair.
TEST_F(CdnProgressTest, CancelAbortsTheTransfer) {
  TraceLog trace(install_.Str(), 2);
  uint32_t chunks_at_cancel = 0;
  g_cdn.before_chunk = [this, &chunks_at_cancel](const std::wstring& url, uint32_t chunk) {
    if (url.find(L"poker.dat") != std::wstring::npos && chunk == 3) {
      job_->Cancel();
      chunks_at_cancel = g_cdn.chunks;
    }
  };
  RunPackage(L"good", L"Games");
  EXPECT_EQ(window_.Outcome(), "ServerError(1) StepDone");
  // The transfer stopped at the callback after the cancel.
  EXPECT_NE(chunks_at_cancel, 0u);
  EXPECT_EQ(g_cdn.chunks, chunks_at_cancel);
  const std::string messages = trace.Messages();
  EXPECT_NE(messages.find("Download cancelled for "), std::string::npos) << messages;
  EXPECT_NE(messages.find("CDNSmartPackageDownload::fail(PkgDwnldCommError) -- Games\n"),
            std::string::npos);
  EXPECT_EQ(messages.find("RETRY"), std::string::npos);
}

// Tests that a package job cancelled while another job holds DownloadJobLock
// ends without any message once it gets the lock.
TEST_F(CdnProgressTest, CancelledBeforeTheLockPostsNothing) {
  Library::ScopedHandle started_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Library::ScopedHandle release_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE started = started_event.Get();
  HANDLE release = release_event.Get();
  g_cdn.before_chunk = [started, release](const std::wstring&, uint32_t chunk) {
    if (chunk != 1) return;
    SetEvent(started);
    WaitForSingleObject(release, 60000);
  };
  {
    CDNSmartPackageDownload first(window_.Report(), Base(L"good"), Layout(),
                                  Library::String(L"Games"));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(window_.PumpUntil([started] { return WaitForSingleObject(started, 0) == 0; }));
    {
      CDNSmartPackageDownload second(window_.Report(), Base(L"good"), Layout(),
                                     Library::String(L"Lobby"));
      ASSERT_TRUE(second.start());
      second.Cancel();
      SetEvent(release);
      // Destroying the second job waits until the first is over and the
      // second has had the lock.
    }
    ASSERT_TRUE(window_.PumpUntil([this] { return window_.Count(WorkerMessage::StepDone) > 0; }));
  }
  window_.Drain();
  EXPECT_EQ(window_.Outcome(), "StepDone");
}

struct Failure {
  const char* name;
  const wchar_t* tree;  // null: an unreachable server
  int list_checks_served;
  std::string outcome;
  std::string line;
};

class CdnWindowsFailureTest : public CdnProgressTest,
                              public ::testing::WithParamInterface<Failure> {};

// Tests the codes the driver gets for Windows' results: a 404 gives 3 after
// the repair attempt, an unreachable server 2, and a list refresh that fails
// during the repair reports its own code.
TEST_P(CdnWindowsFailureTest, EndsWithTheMappedCode) {
  const Failure& failure = GetParam();
  TraceLog trace(install_.Str(), 2);
  g_cdn.list_checks_served = failure.list_checks_served;
  RunPackage(failure.tree, L"Games");
  EXPECT_EQ(window_.Outcome(), failure.outcome);
  EXPECT_TRUE(trace.Contains(failure.line)) << trace.Messages();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CdnWindowsFailureTest,
    ::testing::Values(Failure{"not_found", L"missing", 1 << 30, "ServerError(3) StepDone",
                              "RETRY: Attempt to repair download for Games"},
                      Failure{"unreachable", nullptr, 1 << 30, "ServerError(2) StepDone",
                              "INET_E_CANNOT_CONNECT --> DWNLDERR_DOWN_FOR_MAINT\n"},
                      Failure{
                          "repair_list_fails", L"missing", 1, "ServerError(2) StepDone",
                          "CDNSmartPackageDownload::fail(PkgDwnldServerMaintainance) -- Games\n"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// Tests that a Lobby job (any letter case) refreshes the list even when one is
// there, and that an unchanged list keeps it verified, so a second job skips.
TEST_F(CdnProgressTest, LobbyRefreshesTheListFirst) {
  TraceLog trace(install_.Str(), 2);
  RunList(L"good");
  RunPackage(L"good", L"LOBBY");
  EXPECT_EQ(trace.Count("PACKAGE_LIST.INI SYNC BEGIN\n"), 2u);
  RunPackage(L"good", L"lobby");
  EXPECT_EQ(trace.Count("PACKAGE_LIST.INI SYNC BEGIN\n"), 3u);
  EXPECT_EQ(trace.Count("    Downloading file: package_list.ini.zip\n"), 1u) << trace.Messages();
  EXPECT_TRUE(
      trace.Contains("PACKAGE SYNC SKIPPED: Package previously downloaded/verified: "
                     "lobby\n"));
  EXPECT_EQ(window_.Outcome(), "StepDone StepDone StepDone");
}

struct Unreadable {
  const char* name;
  const wchar_t* tree;
  bool list_form;
  std::string line;
};

class CdnUnreadableTest : public CdnProgressTest,
                          public ::testing::WithParamInterface<Unreadable> {};

// Tests that a package list or manifest that cannot be read fails the job with
// 8: a list without package sections (its check value matching) would
// otherwise pass every package off as absent.
TEST_P(CdnUnreadableTest, FailsWith8) {
  const Unreadable& unreadable = GetParam();
  TraceLog trace(install_.Str(), 2);
  if (unreadable.list_form) {
    RunList(unreadable.tree);
  } else {
    RunPackage(unreadable.tree, L"Games");
  }
  EXPECT_EQ(window_.Outcome(), "ServerError(8) StepDone");
  EXPECT_TRUE(trace.Contains(unreadable.line)) << trace.Messages();
  EXPECT_FALSE(Library::PathExists(install_.Joined(L"evil.txt")));
  EXPECT_FALSE(Library::PathExists(install_.Joined(L"..\\evil.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Unreadables, CdnUnreadableTest,
    ::testing::Values(
        Unreadable{"list_form", L"badlist", true, " is not a readable package list\n"},
        Unreadable{"package_form", L"badlist", false, " is not a readable package list\n"},
        Unreadable{"manifest", L"badmanifest", false, ") failed -- invalid manifest\n"},
        // A local file that would leave the install folder fails the manifest.
        Unreadable{"unsafe_local_file", L"evilmanifest", false,
                   ") failed -- invalid file entry for file1\n"}),
    [](const ::testing::TestParamInfo<Unreadable>& info) { return std::string(info.param.name); });

}  // namespace
