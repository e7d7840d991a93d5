// Real URL-moniker transfers (under Wine) against a test server that stalls or
// trickles: a transfer ends within its stall bound, a cancel ends it at once,
// and a slow but steady transfer is not cut. Every call runs on a helper thread
// that the test waits for a bounded time, so a hang fails instead of blocking.
// Winsock before windows.h.
#include "test_http_server.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "cdn/cdn_smart_package_download.h"
#include "cdn/download_errors.h"
#include "cdn/url_download_tools.h"
#include "cdn/verified_packages.h"
#include "cdn_download_support.h"
#include "cdn_test_files.h"
#include "library/path.h"

namespace {

using cdn_test::TestHttpServer;

// A handler whose cancellation a test sets from its own thread.
class CancellingHandler : public URLDownloadProgressEventHandler {
 public:
  bool IsCancelled() override { return cancelled.load(); }
  void OnProgress(uint32_t, uint32_t, uint32_t) override {}
  std::atomic<bool> cancelled{false};
};

std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
  return body;
}

// One DownloadFile call on a thread of its own.
class DownloadCall {
 public:
  DownloadCall(const std::wstring& url, const Library::String& path,
               URLDownloadProgressEventHandler* handler)
      : url_(url.c_str()), path_(path), handler_(handler) {
    start_ = GetTickCount();
    thread_ = CreateThread(nullptr, 0, &DownloadCall::Main, this, 0, nullptr);
  }
  // A call still running when the test ends is left to the process's exit.
  ~DownloadCall() {
    if (thread_ != nullptr) CloseHandle(thread_);
  }
  // True when the call returned within `ms`.
  bool Wait(DWORD ms) { return WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0; }
  uint32_t result() const { return result_.load(); }
  DWORD elapsed_ms() const { return end_.load() - start_; }

 private:
  static DWORD WINAPI Main(void* self) {
    auto* call = static_cast<DownloadCall*>(self);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    call->result_ =
        URLDownloadTools::DownloadFile(L"", call->url_, call->path_, 0, call->handler_, false);
    call->end_ = GetTickCount();
    CoUninitialize();
    return 0;
  }

  Library::String url_;
  Library::String path_;
  URLDownloadProgressEventHandler* handler_;
  DWORD start_ = 0;
  std::atomic<DWORD> end_{0};
  std::atomic<uint32_t> result_{0xFFFFFFFFu};
  HANDLE thread_ = nullptr;
};

// The names of the files in `folder`, each followed by a space.
std::string FilesIn(const Library::String& folder) {
  std::string names;
  WIN32_FIND_DATAW found;
  const Library::String pattern = Library::Path(folder).Joined(L"*").Str();
  HANDLE search = FindFirstFileW(pattern.Text(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    for (const wchar_t* c = found.cFileName; *c != 0; ++c) names.push_back(static_cast<char>(*c));
    names.push_back(' ');
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

class BoundedTransferTest : public ::testing::Test {
 protected:
  cdn_test::TempFolder folder_{L"bounded_transfer"};
};

// Tests that a server which sends half a body and then nothing ends the transfer
// as a failed transfer (4) soon after the stall bound, leaving no file.
TEST_F(BoundedTransferTest, StalledTransferFailsWithinTheBound) {
  URLDownloadTools::ScopedStallBoundForTesting bound(1000);
  TestHttpServer server(TestHttpServer::Mode::kStallHalf, Body(256 * 1024));
  ASSERT_TRUE(server.ok());
  const Library::String path = folder_.File(L"stalled.dat");
  DownloadCall call(server.Url(L"stalled.dat"), path, nullptr);
  ASSERT_TRUE(call.Wait(20000)) << "the transfer did not end";
  EXPECT_EQ(call.result(), static_cast<uint32_t>(DWNLDERR_COMMUNICATION_ERROR));
  EXPECT_GE(call.elapsed_ms(), 1000u);
  EXPECT_LT(call.elapsed_ms(), 10000u);
  EXPECT_EQ(GetFileAttributesW(path.Text()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(server.requests(), 1);
}

// Tests that cancelling the job while its transfer stalls ends the call as
// cancelled (1) at once, long before the stall bound.
TEST_F(BoundedTransferTest, CancelDuringAStallEndsTheTransfer) {
  TestHttpServer server(TestHttpServer::Mode::kStallHalf, Body(256 * 1024));
  ASSERT_TRUE(server.ok());
  CancellingHandler handler;
  const Library::String path = folder_.File(L"cancelled.dat");
  DownloadCall call(server.Url(L"cancelled.dat"), path, &handler);
  ASSERT_FALSE(call.Wait(1000)) << "the stalled transfer ended by itself";
  handler.cancelled = true;
  ASSERT_TRUE(call.Wait(5000)) << "the cancel did not end the transfer";
  EXPECT_EQ(call.result(), static_cast<uint32_t>(DWNLDERR_CANCELLED));
  EXPECT_LT(call.elapsed_ms(), 1000u + 5000u);
}

// Tests that a transfer which keeps delivering, each piece sooner than the bound
// but the whole much later, is not taken for a stall and arrives whole.
TEST_F(BoundedTransferTest, SlowButSteadyTransferIsNotCut) {
  URLDownloadTools::ScopedStallBoundForTesting bound(1500);
  const std::string body = Body(64 * 1024);
  TestHttpServer server(TestHttpServer::Mode::kSlowWhole, body, 8, 500);
  ASSERT_TRUE(server.ok());
  const Library::String path = folder_.File(L"slow.dat");
  DownloadCall call(server.Url(L"slow.dat"), path, nullptr);
  ASSERT_TRUE(call.Wait(30000)) << "the transfer did not end";
  EXPECT_EQ(call.result(), static_cast<uint32_t>(DWNLDERR_NONE));
  EXPECT_GE(call.elapsed_ms(), 3000u);
  EXPECT_EQ(cdn_test::ReadBytes(path), body);
}

// Tests that a stalled transfer left behind (its server still silent) does not
// hold up the next transfer, as a retry after the stall needs.
TEST_F(BoundedTransferTest, NextTransferRunsWhileAStalledOneIsLeftBehind) {
  URLDownloadTools::ScopedStallBoundForTesting bound(1000);
  TestHttpServer silent(TestHttpServer::Mode::kStallHalf, Body(256 * 1024));
  const std::string body = Body(32 * 1024);
  TestHttpServer good(TestHttpServer::Mode::kSlowWhole, body);
  ASSERT_TRUE(silent.ok() && good.ok());
  DownloadCall stalled(silent.Url(L"left.dat"), folder_.File(L"left.dat"), nullptr);
  ASSERT_TRUE(stalled.Wait(20000));
  ASSERT_EQ(stalled.result(), static_cast<uint32_t>(DWNLDERR_COMMUNICATION_ERROR));

  const Library::String path = folder_.File(L"next.dat");
  DownloadCall next(good.Url(L"next.dat"), path, nullptr);
  ASSERT_TRUE(next.Wait(20000)) << "the next transfer did not end";
  EXPECT_EQ(next.result(), static_cast<uint32_t>(DWNLDERR_NONE));
  EXPECT_EQ(cdn_test::ReadBytes(path), body);
}

// Tests that a transfer left behind at the stall bound leaves no file of its own once its
// server lets it end: nothing stray stays in the folder (a staging folder's content is
// installed whole).
TEST_F(BoundedTransferTest, TransferLeftBehindLeavesNoFile) {
  URLDownloadTools::ScopedStallBoundForTesting bound(1000);
  const Library::String path = folder_.File(L"left.dat");
  {
    TestHttpServer server(TestHttpServer::Mode::kStallHalf, Body(256 * 1024));
    ASSERT_TRUE(server.ok());
    DownloadCall call(server.Url(L"left.dat"), path, nullptr);
    ASSERT_TRUE(call.Wait(20000));
    ASSERT_EQ(call.result(), static_cast<uint32_t>(DWNLDERR_COMMUNICATION_ERROR));
  }  // the server goes: the transfer left behind ends now
  std::string names;
  for (int i = 0; i < 100; ++i) {
    names = FilesIn(folder_.Str());
    if (names.empty()) break;
    Sleep(100);
  }
  EXPECT_EQ(names, "");
}

// Tests that cancelling a package job whose transfer stalls ends the job
// (ServerError(1), StepDone) and its object within a bounded time, whatever the
// server does, and keeps what was staged for the next run.
TEST_F(BoundedTransferTest, CancelledPackageJobEndsInBoundedTimeAndKeepsStaging) {
  VerifiedPackages::Verified().Clear();
  TestHttpServer server(TestHttpServer::Mode::kStallHalf, Body(256 * 1024));
  ASSERT_TRUE(server.ok());
  const Library::Path install(folder_.File(L"install"));
  const Library::Path patch = install.Joined(L"_patch");
  const Library::Path staged = patch.Joined(L"Big");
  ASSERT_TRUE(Library::CreateDirectoryTree(staged, false));
  ASSERT_TRUE(
      cdn_test::WriteBytes(patch.Joined(L"package_list.ini").Str(),
                           "[manifest]\r\npackage_count=1\r\n[package1]\r\npackage_name=Big\r\n"
                           "package_version=1\r\nremote_folder=big\r\ntotal_size=1000\r\n"));
  const Library::String kept = staged.Joined(L"half.bin").Str();
  ASSERT_TRUE(cdn_test::WriteBytes(kept, "staged before"));

  cdn_test::RecordingWindow window;
  const std::wstring base = server.Url(L"cdn");
  auto job = std::make_unique<CDNSmartPackageDownload>(
      window.Report(), Library::String(base.c_str()),
      PackageManagement::InstallLayout(install.Str()), Library::String(L"Big"));
  ASSERT_TRUE(job->start());
  ASSERT_TRUE(window.PumpUntil([&server] { return server.requests() > 0; }));
  window.PumpUntil([] { return false; }, 500);  // the transfer is stalled now

  const DWORD cancelled_at = GetTickCount();
  job->Cancel();
  ASSERT_TRUE(window.PumpUntilStepDone());
  job.reset();
  EXPECT_LT(GetTickCount() - cancelled_at, 5000u);
  EXPECT_EQ(window.Outcome(), "ServerError(1) StepDone");
  EXPECT_EQ(cdn_test::ReadBytes(kept), "staged before");
}

}  // namespace
