#include "unzip/package_extractor.h"

#include <cwchar>

#include "library/path.h"
#include "unzip/extract.h"

namespace {

constexpr int kErrorInstallingFiles = ToInt(StatusCode::kInstallFilesFailed);
constexpr uint32_t kStopWaitMs = 10000;
constexpr uint32_t kProgramPathUnits = 260;

// The seams; read by the worker and by Stop, changed only while no extractor exists.
ArchiveExtraction g_extraction = &ExtractArchive;
uint32_t g_stop_wait_ms = kStopWaitMs;

// A FindFirstFileW listing, closed with its owner.
class FileListing {
 public:
  explicit FileListing(const Library::String& pattern)
      : handle_(FindFirstFileW(pattern.Text(), &data_)) {}
  ~FileListing() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  FileListing(const FileListing&) = delete;
  FileListing& operator=(const FileListing&) = delete;

  // False when the pattern matched nothing.
  bool HasEntry() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Next() { return FindNextFileW(handle_, &data_) != FALSE; }
  const WIN32_FIND_DATAW& Entry() const { return data_; }
  // A file whose own name ends in ".zip": Windows also matches "*.zip" against
  // 8.3 short names, so "a.zipx" (short name A~1.ZIP) would match too.
  bool IsArchive() const {
    if ((data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    const size_t length = wcslen(data_.cFileName);
    return length >= 4 &&
           CompareStringOrdinal(data_.cFileName + length - 4, 4, L".zip", 4, TRUE) == CSTR_EQUAL;
  }

 private:
  WIN32_FIND_DATAW data_{};
  HANDLE handle_;
};

Library::String ProgramPath() {
  wchar_t path[kProgramPathUnits] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, kProgramPathUnits);
  if (length == 0 || length >= kProgramPathUnits) return Library::String();
  return Library::String(path);
}

}  // namespace

ScopedArchiveExtractionForTesting::ScopedArchiveExtractionForTesting(ArchiveExtraction extraction)
    : previous_(g_extraction) {
  g_extraction = extraction;
}

ScopedArchiveExtractionForTesting::~ScopedArchiveExtractionForTesting() {
  g_extraction = previous_;
}

ScopedStopWaitForTesting::ScopedStopWaitForTesting(uint32_t milliseconds)
    : previous_(g_stop_wait_ms) {
  g_stop_wait_ms = milliseconds;
}

ScopedStopWaitForTesting::~ScopedStopWaitForTesting() { g_stop_wait_ms = previous_; }

Library::String CdPackagesFolder(const Library::String& program_path) {
  Library::Path folder(program_path);
  folder.RemoveFileName();
  Library::Path parent(folder);
  parent.RemoveFileName();
  // A program in a drive's root keeps the drive ("D:"), not an empty path
  // that would make the folder relative to whatever is current.
  if (!parent.IsEmpty()) folder = parent;
  folder.Join(L"packages\\", true);
  return folder.Str();
}

PackageExtractor::PackageExtractor(WorkerReport* report, const Library::String& install_folder)
    : PackageExtractor(report, install_folder, CdPackagesFolder(ProgramPath())) {}

PackageExtractor::PackageExtractor(WorkerReport* report, const Library::String& install_folder,
                                   const Library::String& packages_folder)
    : install_folder_(install_folder), packages_folder_(packages_folder) {
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_event_ == nullptr) return;
  report_ = report;
  Start();
}

PackageExtractor::~PackageExtractor() {
  Stop();
  if (stop_event_ != nullptr) CloseHandle(stop_event_);
}

void PackageExtractor::Start() {
  thread_ = CreateThread(nullptr, 0, &PackageExtractor::ThreadMain, this, 0, nullptr);
  if (thread_ == nullptr) report_->Fail(kErrorInstallingFiles);
}

bool PackageExtractor::IsRunning() const { return stop_event_ != nullptr && thread_ != nullptr; }

void PackageExtractor::RequestStop() {
  if (stop_event_ != nullptr) SetEvent(stop_event_);
}

void PackageExtractor::Stop() {
  if (thread_ == nullptr) return;
  RequestStop();
  // The worker may be inside SendMessageW to this very thread: a plain wait
  // would hold both until the time runs out. Waiting for sent messages too and
  // handling them lets the worker reach its next stop check.
  const uint32_t limit = g_stop_wait_ms;
  const DWORD start = GetTickCount();
  for (;;) {
    const uint32_t waited = GetTickCount() - start;
    if (waited >= limit) break;
    const DWORD result =
        MsgWaitForMultipleObjects(1, &thread_, FALSE, limit - waited, QS_SENDMESSAGE);
    if (result != WAIT_OBJECT_0 + 1) break;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) TerminateThread(thread_, 1);
  CloseHandle(thread_);
  thread_ = nullptr;
}

DWORD WINAPI PackageExtractor::ThreadMain(void* self) {
  static_cast<PackageExtractor*>(self)->Run();
  return 0;
}

void PackageExtractor::Run() {
  Library::String pattern(packages_folder_);
  pattern.Append(L"*.zip");

  uint32_t total = 0;
  {
    FileListing listing(pattern);
    if (listing.HasEntry()) {
      do {
        if (listing.IsArchive()) total += listing.Entry().nFileSizeLow;
      } while (listing.Next());
    }
  }
  report_->SetTotal(total);

  FileListing listing(pattern);
  if (listing.HasEntry()) {
    do {
      if (listing.IsArchive()) {
        Library::Path archive(packages_folder_);
        archive.Join(listing.Entry().cFileName, true);
        if (!g_extraction(archive.Str(), install_folder_)) {
          report_->Fail(kErrorInstallingFiles);
          return;
        }
        report_->AddProgress(listing.Entry().nFileSizeLow);
      }
      const bool more = listing.Next();
      if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) return;
      if (!more) break;
    } while (true);
  }
  if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) return;
  report_->StepDone();
}
