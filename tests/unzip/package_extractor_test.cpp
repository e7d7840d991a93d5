#include "unzip/package_extractor.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library/win_handles.h"
#include "library/worker_messages.h"
#include "unzip_test_support.h"

namespace {

namespace fs = std::filesystem;

using Message = std::pair<UINT, uint32_t>;  // message, value (SetTotal: the total)

// A hidden window on the test thread that records the worker's messages. A
// test may hook SetTotal to act while the worker waits for the reply.
class RecordingWindow {
 public:
  RecordingWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &RecordingWindow::Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"UnzipTestRecorder";
    RegisterClassW(&window_class);  // a second registration fails harmlessly
    window_ = CreateWindowExW(0, L"UnzipTestRecorder", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                              nullptr, GetModuleHandleW(nullptr), this);
    report_ = std::make_unique<WindowWorkerReport>(window_, 0);
  }
  ~RecordingWindow() { DestroyWindow(window_); }

  HWND Handle() const { return window_; }
  // Reports of job 0 as messages to this window.
  WorkerReport* Report() const { return report_.get(); }
  const std::vector<Message>& Messages() const { return messages_; }
  void OnSetTotal(std::function<void()> hook) { on_set_total_ = std::move(hook); }

  // Handles messages until the worker sent StepDone or Fail; false when that
  // doesn't happen within 60 seconds.
  bool PumpUntilFinished() {
    return PumpUntil([this] { return Finished(); });
  }

  // Handles messages until done() holds; false when it doesn't within 60 seconds.
  bool PumpUntil(const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > 60000) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
  }

 private:
  bool Finished() const {
    return !messages_.empty() && (messages_.back().first == WorkerMessage::StepDone ||
                                  messages_.back().first == WorkerMessage::Fail);
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    }
    auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message >= WorkerMessage::AddProgress &&
        message <= WorkerMessage::ServerError) {
      const uint32_t value = WorkerMessage::ValueOf(w);
      self->messages_.emplace_back(message, value);
      if (message == WorkerMessage::SetTotal && self->on_set_total_) self->on_set_total_();
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  HWND window_ = nullptr;
  std::unique_ptr<WindowWorkerReport> report_;
  std::vector<Message> messages_;
  std::function<void()> on_set_total_;
};

// A CD layout in a scratch folder: packages/ with the given fixture archives
// copied in under new names, and an empty install folder.
struct Cd {
  fs::path packages;
  fs::path install;
};

Cd MakeCd(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path root = unzip_test::FreshScratch("extractor_" + name);
  Cd cd{root / "packages", root / "install"};
  fs::create_directories(cd.packages);
  fs::create_directories(cd.install);
  for (const auto& [fixture, as] : files) {
    fs::copy_file(fs::path("fixtures") / fixture, cd.packages / as);
  }
  return cd;
}

// The archive names of a packages folder in the order the file system lists
// them (the order in which the worker extracts).
std::vector<std::string> ListingOrder(const fs::path& packages) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  const std::wstring pattern = (packages / "*.zip").wstring();
  Library::FindHandle find(pattern.c_str(), &data);
  if (!find.IsValid()) return names;
  do {
    const fs::path name(data.cFileName);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name.extension() == ".zip") {
      names.push_back(name.string());
    }
  } while (find.Next(&data));
  return names;
}

Library::String Folder(const fs::path& path) {
  Library::String text = unzip_test::ProductPath(path);
  text.Append(Library::String(L"\\"));
  return text;
}

std::vector<Message> Expected(uint32_t total, const std::vector<uint32_t>& progress, UINT last,
                              uint32_t last_value) {
  std::vector<Message> messages{{WorkerMessage::SetTotal, total}};
  for (uint32_t size : progress) messages.emplace_back(WorkerMessage::AddProgress, size);
  if (last != 0) messages.emplace_back(last, last_value);
  return messages;
}

// Tests that a packages folder without archives gives SetTotal 0, then StepDone.
TEST(PackageExtractorTest, EmptyFolder) {
  RecordingWindow window;
  const Cd cd = MakeCd("empty", {});
  auto extractor = std::make_unique<PackageExtractor>(
      window.Report(), unzip_test::ProductPath(cd.install), Folder(cd.packages));
  EXPECT_TRUE(extractor->IsRunning());
  ASSERT_TRUE(window.PumpUntilFinished());
  extractor.reset();
  EXPECT_EQ(window.Messages(), Expected(0, {}, WorkerMessage::StepDone, 0));
}

// Tests that three archives are extracted in listing order with SetTotal of
// their summed sizes, one AddProgress each, then StepDone, and that a folder
// named x.zip and a file named notes.zipx are passed over.
TEST(PackageExtractorTest, ExtractsEveryArchive) {
  RecordingWindow window;
  const Cd cd = MakeCd("three", {{"package_1000.zip", "a.zip"},
                                 {"package_2000.zip", "b.zip"},
                                 {"package_3000.zip", "c.zip"}});
  fs::create_directories(cd.packages / "x.zip");
  // Not an archive, though its 8.3 short name would match "*.zip".
  unzip_test::WriteAll(cd.packages / "notes.zipx", "not a zip archive");
  auto extractor = std::make_unique<PackageExtractor>(
      window.Report(), unzip_test::ProductPath(cd.install), Folder(cd.packages));
  ASSERT_TRUE(window.PumpUntilFinished());
  extractor.reset();

  std::vector<uint32_t> sizes;
  for (const std::string& name : ListingOrder(cd.packages)) {
    sizes.push_back(static_cast<uint32_t>(fs::file_size(cd.packages / name)));
  }
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(window.Messages(), Expected(6000, sizes, WorkerMessage::StepDone, 0));
  auto files = unzip_test::Files(cd.install);
  for (const char* fixture : {"package_1000.zip", "package_2000.zip", "package_3000.zip"}) {
    for (const auto& [path, bytes] : unzip_test::Files(unzip_test::ExpectedFolder(fixture))) {
      EXPECT_EQ(files[path], bytes) << path;
    }
  }
}

// Tests that with a folder per archive each archive unpacks into a folder named like
// it (less ".zip") below the destination, and nothing lands in the destination itself.
TEST(PackageExtractorTest, FolderPerArchive) {
  RecordingWindow window;
  const Cd cd = MakeCd("per_archive", {{"package_1000.zip", "Lobby.zip"},
                                       {"package_2000.zip", "Fonts - Latin.zip"}});
  auto extractor = std::make_unique<PackageExtractor>(
      window.Report(), unzip_test::ProductPath(cd.install / "_patch"), Folder(cd.packages), true);
  ASSERT_TRUE(window.PumpUntilFinished());
  extractor.reset();
  EXPECT_EQ(window.Messages().back(), Message(WorkerMessage::StepDone, 0));
  for (const auto& [folder, fixture] : {std::make_pair("Lobby", "package_1000.zip"),
                                        std::make_pair("Fonts - Latin", "package_2000.zip")}) {
    auto files = unzip_test::Files(cd.install / "_patch" / folder);
    for (const auto& [path, bytes] : unzip_test::Files(unzip_test::ExpectedFolder(fixture))) {
      EXPECT_EQ(files[path], bytes) << folder << ": " << path;
    }
  }
  for (const auto& item : fs::directory_iterator(cd.install / "_patch")) {
    EXPECT_TRUE(item.is_directory()) << item.path().string();
  }
}

// Tests that when the second archive in listing order is damaged the worker
// sends SetTotal, the first AddProgress, Fail 66, and nothing more.
TEST(PackageExtractorTest, DamagedArchiveFails) {
  RecordingWindow window;
  const Cd cd = MakeCd("damaged", {{"package_1000.zip", "a.zip"},
                                   {"package_2000.zip", "b.zip"},
                                   {"package_3000.zip", "c.zip"}});
  const std::vector<std::string> order = ListingOrder(cd.packages);
  ASSERT_EQ(order.size(), 3u);
  // (remove first: mingw's copy_file doesn't honour overwrite_existing)
  fs::remove(cd.packages / order[1]);
  fs::copy_file(fs::path("fixtures") / "package_2000_damaged.zip", cd.packages / order[1]);
  const uint32_t first_size = static_cast<uint32_t>(fs::file_size(cd.packages / order[0]));
  const uint32_t total = first_size + static_cast<uint32_t>(fs::file_size(cd.packages / order[1])) +
                         static_cast<uint32_t>(fs::file_size(cd.packages / order[2]));

  auto extractor = std::make_unique<PackageExtractor>(
      window.Report(), unzip_test::ProductPath(cd.install), Folder(cd.packages));
  ASSERT_TRUE(window.PumpUntilFinished());
  extractor.reset();  // waits for the worker: anything it still sent is recorded
  EXPECT_EQ(window.Messages(), Expected(total, {first_size}, WorkerMessage::Fail,
                                        ToInt(StatusCode::kInstallFilesFailed)));
}

// Tests that RequestStop while the first archive is under way lets that
// archive finish (its files whole, its AddProgress sent) and ends the worker
// without StepDone. The stop is requested while the worker waits on SetTotal,
// so it is already signalled when the first archive begins.
TEST(PackageExtractorTest, RequestStopFinishesTheArchiveInProgress) {
  RecordingWindow window;
  const Cd cd = MakeCd("request_stop", {{"package_1000.zip", "a.zip"},
                                        {"package_2000.zip", "b.zip"},
                                        {"package_3000.zip", "c.zip"}});
  const std::vector<std::string> order = ListingOrder(cd.packages);
  ASSERT_EQ(order.size(), 3u);
  auto extractor = std::make_unique<PackageExtractor>(
      window.Report(), unzip_test::ProductPath(cd.install), Folder(cd.packages));
  PackageExtractor* raw = extractor.get();
  window.OnSetTotal([raw] { raw->RequestStop(); });
  ASSERT_TRUE(window.PumpUntil([&] { return window.Messages().size() >= 2; }));
  extractor.reset();  // waits for the worker: anything it still sent is recorded

  const uint32_t first_size = static_cast<uint32_t>(fs::file_size(cd.packages / order[0]));
  EXPECT_EQ(window.Messages(), Expected(6000, {first_size}, 0, 0));
  const std::string first_fixture = "package_" + std::to_string(first_size) + ".zip";
  EXPECT_EQ(unzip_test::Files(cd.install),
            unzip_test::Files(unzip_test::ExpectedFolder(first_fixture)));
}

// Tests that destroying the extractor while its worker waits in SendMessageW
// on this thread neither hangs nor kills the worker: Stop handles the sent
// messages while it waits, the worker finishes the first archive and ends.
TEST(PackageExtractorTest, StopLetsABlockedWorkerFinish) {
  RecordingWindow window;
  const Cd cd = MakeCd("stop", {{"package_1000.zip", "a.zip"},
                                {"package_2000.zip", "b.zip"},
                                {"package_3000.zip", "c.zip"}});
  const std::vector<std::string> order = ListingOrder(cd.packages);
  ASSERT_EQ(order.size(), 3u);
  // No pumping before the destruction: the worker can get no further than
  // SetTotal until Stop lets it.
  auto extractor = std::make_unique<PackageExtractor>(
      window.Report(), unzip_test::ProductPath(cd.install), Folder(cd.packages));
  extractor.reset();

  const uint32_t first_size = static_cast<uint32_t>(fs::file_size(cd.packages / order[0]));
  EXPECT_EQ(window.Messages(), Expected(6000, {first_size}, 0, 0));
  const std::string first_fixture = "package_" + std::to_string(first_size) + ".zip";
  EXPECT_EQ(unzip_test::Files(cd.install),
            unzip_test::Files(unzip_test::ExpectedFolder(first_fixture)));
}

// An extraction that never ends by itself (a file call that hangs): it waits
// until the test lets go, whatever the stop says (at most a minute, so that a
// test that fails before letting go cannot leave it behind for ever).
HANDLE g_release = nullptr;
std::atomic<bool> g_extraction_began{false};
std::atomic<bool> g_extraction_returned{false};

int HangingExtraction(const Library::String&, const Library::String&, const ExtractionStop*) {
  g_extraction_began = true;
  WaitForSingleObject(g_release, 60000);
  g_extraction_returned = true;
  return kUnzipOk;
}

// Tests that Stop returns within its two bounded waits from a worker stuck
// inside an archive, and that the worker, left to end by itself, sends
// neither the archive's AddProgress nor StepDone once it comes back.
TEST(PackageExtractorTest, StopGivesUpAHangingWorkerWithinItsWaits) {
  Library::ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(release);
  g_release = release.Get();
  ScopedArchiveExtractionForTesting hanging(&HangingExtraction);
  ScopedStopWaitForTesting short_wait(300);
  RecordingWindow window;
  const Cd cd = MakeCd("hanging", {{"package_1000.zip", "a.zip"}});
  auto extractor = std::make_unique<PackageExtractor>(
      window.Report(), unzip_test::ProductPath(cd.install), Folder(cd.packages));
  ASSERT_TRUE(window.PumpUntil([] { return g_extraction_began.load(); }));
  const DWORD before = GetTickCount();
  extractor.reset();
  EXPECT_LT(GetTickCount() - before, 5000u);  // 300 + 60 ms of waits, with room for a slow box
  SetEvent(g_release);
  // Whatever the worker sends now is recorded while the test pumps.
  ASSERT_TRUE(window.PumpUntil([] { return g_extraction_returned.load(); }));
  Sleep(100);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(window.Messages(), Expected(1000, {}, 0, 0));
}

// An extraction that takes longer than the stop wait but looks at its stop
// signal as the real one does inside its copy loop.
std::atomic<bool> g_slow_saw_stop{false};

int SlowExtraction(const Library::String&, const Library::String&, const ExtractionStop* stop) {
  while (!stop->StopRequested()) Sleep(5);
  g_slow_saw_stop = true;
  return kUnzipStopped;
}

// Tests that when the archive in progress outlasts the stop wait, Stop has
// the extraction abandon it and the worker end on its own (no force): the
// extraction saw the stop before Stop returned, and nothing followed SetTotal.
TEST(PackageExtractorTest, StopAbandonsAnArchiveThatOutlastsTheWait) {
  ScopedArchiveExtractionForTesting slow(&SlowExtraction);
  ScopedStopWaitForTesting short_wait(300);
  RecordingWindow window;
  const Cd cd = MakeCd("slow", {{"package_1000.zip", "a.zip"}, {"package_2000.zip", "b.zip"}});
  auto extractor = std::make_unique<PackageExtractor>(
      window.Report(), unzip_test::ProductPath(cd.install), Folder(cd.packages));
  ASSERT_TRUE(window.PumpUntil([&] { return !window.Messages().empty(); }));
  extractor.reset();
  EXPECT_TRUE(g_slow_saw_stop.load());
  EXPECT_EQ(window.Messages(), Expected(3000, {}, 0, 0));
}

struct FolderCase {
  const wchar_t* program;
  const wchar_t* packages;
};

class CdPackagesFolderTest : public testing::TestWithParam<FolderCase> {};

// Tests where the CD's packages folder is found for a program path.
TEST_P(CdPackagesFolderTest, BesideTheProgramsFolder) {
  EXPECT_EQ(CdPackagesFolder(Library::String(GetParam().program)),
            Library::String(GetParam().packages));
}

INSTANTIATE_TEST_SUITE_P(Programs, CdPackagesFolderTest,
                         testing::Values(FolderCase{L"X:\\setup\\bin\\install.exe",
                                                    L"X:\\setup\\packages\\"},
                                         FolderCase{L"D:\\setup\\install.exe", L"D:\\packages\\"},
                                         FolderCase{L"D:\\install.exe", L"D:\\packages\\"}));

}  // namespace
