// Several transfers in flight against a server written from the protocol alone
// (scripted_http_server.h) that misbehaves on one transfer of many: a wrong
// file, a stall, a cancel, a cut large file continued by range, and the
// progress credited for what was served. Every wait is bounded. The plain
// http:// URLs go over the Winsock transport; with CASINO_TEST_CDN_CLIENT=winhttp
// in the environment the same tests run over WinHTTP.
// Winsock before windows.h.
#include "scripted_http_server.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdn/cdn_smart_package_download.h"
#include "cdn/download_errors.h"
#include "cdn/fetch_pool.h"
#include "cdn/http_session.h"
#include "cdn/protected_text.h"
#include "cdn_download_support.h"
#include "cdn_test_files.h"
#include "library/os_clock.h"
#include "library/path.h"

namespace {

using cdn_test::ScriptedHttpServer;
using Misbehave = ScriptedHttpServer::Misbehave;

// Waits at most 10 s for a pool and all its workers to be gone.
bool AllEnded(const std::weak_ptr<const void>& workers) {
  for (int i = 0; i < 1000 && !workers.expired(); ++i) Sleep(10);
  return workers.expired();
}

std::string Body(size_t size, int seed) {
  std::string body(size, '\0');
  uint32_t state = 2166136261u ^ static_cast<uint32_t>(seed);
  for (size_t i = 0; i < size; ++i) {
    state = state * 16777619u + 1;
    body[i] = static_cast<char>(state >> 24);
  }
  return body;
}

std::string Path(int i) { return "/files/f" + std::to_string(i) + ".bin"; }

std::unique_ptr<CdnHttp::ScopedHttpClientForTesting> ClientOfTheEnvironment() {
  char name[16] = {};
  if (GetEnvironmentVariableA("CASINO_TEST_CDN_CLIENT", name, sizeof(name)) == 0 ||
      std::string(name) != "winhttp") {
    return nullptr;
  }
  return std::make_unique<CdnHttp::ScopedHttpClientForTesting>(&CdnHttp::MakeWinHttpClient);
}

class FetchPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = ClientOfTheEnvironment();
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = Library::Path(current).Joined(Library::String(("pool_" + name).c_str()));
    Library::DeleteTree(root_);
    Library::CreateDirectoryTree(root_, false);
  }
  void TearDown() override { Library::DeleteTree(root_); }

  // Puts `count` files of `size` bytes (size 0: 1-30 KB each) on the server and
  // returns their jobs.
  std::vector<CdnFetch::FileJob> PutFiles(int count, size_t size = 0) {
    std::vector<CdnFetch::FileJob> files;
    for (int i = 0; i < count; ++i) {
      const std::string body = Body(size != 0 ? size : 1000 + (i * 7919) % 29000, i);
      ScriptedHttpServer::File file;
      file.body = body;
      server_->Put(Path(i), file);
      bodies_.push_back(body);
      files.push_back(Job(i, body));
    }
    return files;
  }
  CdnFetch::FileJob Job(int i, const std::string& body) const {
    CdnFetch::FileJob job;
    job.url = Library::String(server_->Url(Path(i)).c_str());
    const std::wstring name = L"f" + std::to_wstring(i) + L".bin";
    job.target = root_.Joined(L"staged").Joined(name.c_str()).Str();
    job.partial = root_.Joined(L"partial").Joined(name.c_str()).Str();
    job.shown = Library::String(name.c_str());
    job.crc = cdn_test::Crc32(body);
    job.size = static_cast<uint32_t>(body.size());
    return job;
  }
  std::string Staged(int i) const {
    const std::wstring name = L"f" + std::to_wstring(i) + L".bin";
    return cdn_test::ReadBytes(root_.Joined(L"staged").Joined(name.c_str()).Str());
  }

  // Runs the pool as a job does: watches it in slices until it ends, for at most
  // limit_ms; a stall abandons it. Returns the pool's result (4 on a stall).
  uint32_t Run(CdnFetch::FetchPool* pool, uint64_t* credited = nullptr, DWORD limit_ms = 60000,
               const std::function<void()>& each_slice = nullptr) {
    EXPECT_EQ(pool->Start(THREAD_PRIORITY_NORMAL), DWNLDERR_NONE);
    const DWORD start = GetTickCount();
    uint64_t total = 0;
    for (;;) {
      const bool finished = pool->Wait(50);
      total += pool->TakeCredit();
      if (finished) break;
      if (each_slice) each_slice();
      if (pool->Stalled(Library::SystemTickCountMs())) {
        pool->Abandon();
        if (credited) *credited = total;
        return DWNLDERR_COMMUNICATION_ERROR;
      }
      if (GetTickCount() - start > limit_ms) {
        ADD_FAILURE() << "the pool did not end within " << limit_ms << " ms";
        pool->Abandon();
        return 0xFFFF;
      }
    }
    if (credited) *credited = total;
    return pool->Result();
  }

  std::unique_ptr<CdnHttp::ScopedHttpClientForTesting> client_;
  std::unique_ptr<ScriptedHttpServer> server_ = std::make_unique<ScriptedHttpServer>();
  Library::Path root_;
  std::vector<std::string> bodies_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

// Tests that 300 files arrive byte for byte over eight kept-alive connections
// (eight in flight at once, far fewer connections than files), and that the
// progress credited adds up to exactly their sizes.
TEST_F(FetchPoolTest, ManyFilesOverKeptConnections) {
  std::vector<CdnFetch::FileJob> files = PutFiles(300);
  uint64_t sizes = 0;
  for (const auto& file : files) sizes += file.size;
  CdnFetch::FetchPool pool(Library::String(server_->Url("/").c_str()), files, 8, 30000, cancel_);
  uint64_t credited = 0;
  EXPECT_EQ(Run(&pool, &credited), DWNLDERR_NONE);
  EXPECT_EQ(credited, sizes);
  EXPECT_EQ(pool.Started(), 300);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(Staged(i), bodies_[i]) << i;
  EXPECT_EQ(server_->Requests().size(), 300u);
  EXPECT_LE(server_->Connections(), 8);
  EXPECT_LE(server_->MostBusyAtOnce(), 8);
}

// Tests that one file with wrong bytes among 16, while seven others are in
// flight, fails the pool with 7: that file is not staged, no further file is
// started, and every file that was staged is whole.
TEST_F(FetchPoolTest, OneWrongFileAmongEightInFlight) {
  std::vector<CdnFetch::FileJob> files = PutFiles(16);
  for (int i = 0; i < 16; ++i) {
    ScriptedHttpServer::File file;
    file.body = bodies_[i];
    file.delay_ms = 300;  // so that eight are in flight together
    if (i == 3) file.misbehave = Misbehave::kWrongBytes;
    server_->Put(Path(i), file);
  }
  CdnFetch::FetchPool pool(Library::String(server_->Url("/").c_str()), files, 8, 30000, cancel_);
  EXPECT_EQ(Run(&pool), DWNLDERR_TRANSFER_ERROR);
  EXPECT_EQ(server_->MostBusyAtOnce(), 8);
  EXPECT_EQ(Staged(3), "<missing>");
  EXPECT_LT(pool.Started(), 16);
  for (int i = 0; i < 16; ++i) {
    const std::string staged = Staged(i);
    if (staged != "<missing>") {
      EXPECT_EQ(staged, bodies_[i]) << i;
    }
  }
}

// Tests that a transfer that stalls while the others finish is seen within
// the stall bound, the others staged whole, and that the stalled transfer,
// left behind, writes nothing once the server lets it go.
TEST_F(FetchPoolTest, OneStallsWhileOthersFinish) {
  std::vector<CdnFetch::FileJob> files;
  std::weak_ptr<const void> workers;
  {
    files = PutFiles(12);
    ScriptedHttpServer::File stalled;
    stalled.body = bodies_[5];
    stalled.misbehave = Misbehave::kStall;
    server_->Put(Path(5), stalled);
    CdnFetch::FetchPool pool(Library::String(server_->Url("/").c_str()), files, 8, 1500, cancel_);
    workers = pool.LifetimeForTesting();
    const DWORD start = GetTickCount();
    EXPECT_EQ(Run(&pool), DWNLDERR_COMMUNICATION_ERROR);
    EXPECT_LT(GetTickCount() - start, 10000u);
    for (int i = 0; i < 12; ++i) {
      if (i != 5) {
        EXPECT_EQ(Staged(i), bodies_[i]) << i;
      }
    }
  }
  // The server lets the stalled connection go when it is destroyed; the
  // transfer left behind then ends without touching the staging folder.
  server_.reset();
  ASSERT_TRUE(AllEnded(workers)) << "the transfer left behind never ended";
  EXPECT_EQ(Staged(5), "<missing>");
}

// Tests that a cancel among eight trickling transfers ends the pool within a
// second with 1, and that nothing is staged after the pool ended.
TEST_F(FetchPoolTest, CancelAmongEight) {
  std::vector<CdnFetch::FileJob> files = PutFiles(16, 200000);
  for (int i = 0; i < 16; ++i) {
    ScriptedHttpServer::File file;
    file.body = bodies_[i];
    file.delay_ms = 200;
    server_->Put(Path(i), file);
  }
  auto pool = std::make_unique<CdnFetch::FetchPool>(Library::String(server_->Url("/").c_str()),
                                                    files, 8, 30000, cancel_);
  const std::weak_ptr<const void> workers = pool->LifetimeForTesting();
  DWORD cancelled_at = 0;
  const uint32_t result = Run(pool.get(), nullptr, 60000, [&] {
    if (cancelled_at == 0 && server_->MostBusyAtOnce() == 8) {
      cancel_->store(true);
      cancelled_at = GetTickCount();
    }
  });
  ASSERT_NE(cancelled_at, 0u);
  EXPECT_EQ(result, DWNLDERR_CANCELLED);
  EXPECT_LT(GetTickCount() - cancelled_at, 1000u);
  std::vector<std::string> staged;
  for (int i = 0; i < 16; ++i) staged.push_back(Staged(i));
  pool.reset();
  ASSERT_TRUE(AllEnded(workers)) << "a cancelled transfer never ended";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Staged(i), staged[i]) << i;
}

// Tests that a large file cut at about half is continued by a range guarded by
// its validator, installs byte for byte, and leaves no partial copy.
TEST_F(FetchPoolTest, CutLargeFileContinuesByRange) {
  const std::string body = Body(3 << 20, 77);
  ScriptedHttpServer::File file;
  file.body = body;
  file.misbehave = Misbehave::kCutHalf;
  file.misbehave_times = 1;
  server_->Put(Path(0), file);
  bodies_.push_back(body);
  const std::vector<CdnFetch::FileJob> files = {Job(0, body)};
  {
    CdnFetch::FetchPool first(Library::String(server_->Url("/").c_str()), files, 8, 30000, cancel_);
    EXPECT_EQ(Run(&first), DWNLDERR_COMMUNICATION_ERROR);
  }
  const std::string partial = cdn_test::ReadBytes(files[0].partial);
  EXPECT_EQ(partial.size(), body.size() / 2);
  CdnFetch::FetchPool second(Library::String(server_->Url("/").c_str()), files, 8, 30000, cancel_);
  EXPECT_EQ(Run(&second), DWNLDERR_NONE);
  EXPECT_EQ(Staged(0), body);
  const std::vector<ScriptedHttpServer::Seen> seen = server_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(body.size() / 2) + "-");
  EXPECT_EQ(seen[1].if_range, "\"v1\"");
  EXPECT_EQ(seen[1].status, 206);
  EXPECT_FALSE(Library::PathExists(Library::Path(files[0].partial)));
}

// Tests that a file whose answer always fits in memory is asked for whole and
// staged byte for byte, even beside a partial copy of it with a matching tag
// (such files never get one, so none is looked for).
TEST_F(FetchPoolTest, SmallFileIgnoresPartialCopy) {
  const std::vector<CdnFetch::FileJob> files = PutFiles(1, 20000);
  Library::CreateDirectoryTree(root_.Joined(L"partial"), false);
  ASSERT_TRUE(cdn_test::WriteBytes(files[0].partial, bodies_[0].substr(0, 10000)));
  const std::wstring tag = std::wstring(files[0].url.Text()) + L"\n\"v1\"";
  ASSERT_TRUE(cdn_test::WriteBytes(
      Library::String((std::wstring(files[0].partial.Text()) + L".tag").c_str()),
      std::string(reinterpret_cast<const char*>(tag.data()), tag.size() * sizeof(wchar_t))));
  CdnFetch::FetchPool pool(Library::String(server_->Url("/").c_str()), files, 8, 30000, cancel_);
  EXPECT_EQ(Run(&pool), DWNLDERR_NONE);
  EXPECT_EQ(Staged(0), bodies_[0]);
  const std::vector<ScriptedHttpServer::Seen> seen = server_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[0].status, 200);
}

struct Fallback {
  const char* name;
  bool ranges;       // the server answers ranges
  const char* etag;  // the file's validator when it is asked the second time
};

class FetchPoolFallbackTest : public FetchPoolTest,
                              public ::testing::WithParamInterface<Fallback> {};

// Tests that a server that ignores ranges, or whose file changed since the cut
// (its validator differs), sends the whole file, which is installed whole.
TEST_P(FetchPoolFallbackTest, WholeFileWhenTheRangeIsNotHonoured) {
  const std::string first_body = Body(3 << 20, 1);
  const std::string body = std::string(GetParam().etag) == "\"v1\"" ? first_body : Body(3 << 20, 2);
  ScriptedHttpServer::File cut;
  cut.body = first_body;
  cut.misbehave = Misbehave::kCutHalf;
  server_->Put(Path(0), cut);
  std::vector<CdnFetch::FileJob> files = {Job(0, first_body)};
  {
    CdnFetch::FetchPool first(Library::String(server_->Url("/").c_str()), files, 8, 30000, cancel_);
    EXPECT_EQ(Run(&first), DWNLDERR_COMMUNICATION_ERROR);
  }
  ScriptedHttpServer::File whole;
  whole.body = body;
  whole.ranges = GetParam().ranges;
  whole.etag = GetParam().etag;
  server_->Put(Path(0), whole);
  files = {Job(0, body)};
  CdnFetch::FetchPool second(Library::String(server_->Url("/").c_str()), files, 8, 30000, cancel_);
  EXPECT_EQ(Run(&second), DWNLDERR_NONE);
  EXPECT_EQ(Staged(0), body);
  const std::vector<ScriptedHttpServer::Seen> seen = server_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].range.empty());
  EXPECT_EQ(seen[1].status, 200);
}

INSTANTIATE_TEST_SUITE_P(Servers, FetchPoolFallbackTest,
                         ::testing::Values(Fallback{"no_range_support", false, "\"v1\""},
                                           Fallback{"file_changed", true, "\"v2\""}),
                         [](const ::testing::TestParamInfo<Fallback>& info) {
                           return std::string(info.param.name);
                         });

// Tests that per-file archives are unpacked, small ones in memory and a large
// one from its partial copy, and that an archive holding another name fails
// with 5.
TEST_F(FetchPoolTest, ArchivesAreUnpacked) {
  const std::string small = Body(20000, 3);
  const std::string large = Body((1 << 20) + 5000, 4);
  std::vector<CdnFetch::FileJob> files;
  const std::vector<std::pair<std::string, std::string>> members = {{"f0.bin", small},
                                                                    {"f1.bin", large}};
  for (int i = 0; i < 2; ++i) {
    ScriptedHttpServer::File file;
    file.body = cdn_test::StoredZip(members[i].first, members[i].second);
    server_->Put(Path(i) + ".zip", file);
    CdnFetch::FileJob job = Job(i, members[i].second);
    job.url = Library::String(server_->Url(Path(i) + ".zip").c_str());
    job.unpack = true;
    files.push_back(job);
  }
  CdnFetch::FetchPool pool(Library::String(server_->Url("/").c_str()), files, 8, 30000, cancel_);
  EXPECT_EQ(Run(&pool), DWNLDERR_NONE);
  EXPECT_EQ(Staged(0), small);
  EXPECT_EQ(Staged(1), large);

  ScriptedHttpServer::File other;
  other.body = cdn_test::StoredZip("other.bin", small);
  server_->Put("/other.zip", other);
  CdnFetch::FileJob job = Job(2, small);
  job.url = Library::String(server_->Url("/other.zip").c_str());
  job.unpack = true;
  CdnFetch::FetchPool wrong(Library::String(server_->Url("/").c_str()), {job}, 8, 30000, cancel_);
  EXPECT_EQ(Run(&wrong), DWNLDERR_OPEN_FAILED);
  EXPECT_EQ(Staged(2), "<missing>");
}

// Tests that a list job cancelled while the list's signature is on its way (a
// server that stalls on it) ends at once with 1, as any cancelled transfer does,
// rather than when the stall bound runs out.
TEST_F(FetchPoolTest, CancelWhileTheSignatureArrives) {
  const std::string list =
      "[manifest]\r\npackage_count=1\r\n[package1]\r\npackage_name=Lobby\r\n"
      "package_version=1\r\nremote_folder=lobby\r\n";
  ScriptedHttpServer::File zip;
  zip.body = cdn_test::StoredZip("package_list.ini", list);
  server_->Put("/package_list.ini.zip", zip);
  ScriptedHttpServer::File crc;
  crc.body = EncodeProtectedNumber(cdn_test::Crc32(list)) + "\r\n";
  server_->Put("/package_list.ini.crc", crc);
  ScriptedHttpServer::File signature;
  signature.body = std::string(64, 's');
  signature.misbehave = Misbehave::kStall;
  server_->Put("/package_list.ini.sig", signature);

  cdn_test::RecordingWindow window;
  const Library::String base(server_->Url("").c_str());
  CDNSmartPackageDownload job(window.Report(), base, PackageManagement::InstallLayout(root_.Str()));
  job.RequireListSignature({PackageManagement::PublicKey{}});
  ASSERT_TRUE(job.start());
  ASSERT_TRUE(
      window.PumpUntil([this] { return server_->RequestsFor("/package_list.ini.sig") > 0; }));
  const DWORD cancelled_at = GetTickCount();
  job.Cancel();
  ASSERT_TRUE(window.PumpUntilStepDone());
  EXPECT_LT(GetTickCount() - cancelled_at, 5000u);
  EXPECT_EQ(window.Outcome(), "ServerError(1) StepDone");
}

}  // namespace
