#include "unzip/package_extractor.h"

#include <atomic>
#include <cwchar>

#include "library/path.h"
#include "unzip/extract.h"

namespace {

constexpr int kErrorInstallingFiles = ToInt(StatusCode::kInstallFilesFailed);
constexpr uint32_t kStopWaitMs = 10000;
constexpr uint32_t kAbandonWaitDivisor = 5;  // the second wait is a fifth of the first
constexpr uint32_t kProgramPathUnits = 260;

// A CD package's entries are bounded by their own headers only.
int UnzipPackage(const Library::String& archive, const Library::String& folder,
                 const ExtractionStop* stop) {
  return UnzipToFolder(archive, folder, stop);
}

// The seams; read by the worker and by Stop, changed only while no extractor exists.
ArchiveExtraction g_extraction = &UnzipPackage;
uint32_t g_stop_wait_ms = kStopWaitMs;

// A FindFirstFileW listing of archives.
class FileListing {
 public:
  explicit FileListing(const Library::String& pattern) : find_(pattern.Text(), &data_) {}

  // False when the pattern matched nothing.
  bool HasEntry() const { return find_.IsValid(); }
  bool Next() { return find_.Next(&data_); }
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
  Library::FindHandle find_;
};

Library::String ProgramPath() {
  wchar_t path[kProgramPathUnits] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, kProgramPathUnits);
  if (length == 0 || length >= kProgramPathUnits) return Library::String();
  return Library::String(path);
}

}  // namespace

// The flags are written by the window's thread and read by the worker.
struct PackageExtractor::Job : ExtractionStop {
  Job(WorkerReport* report, const Library::String& install, const Library::String& packages,
      bool per_archive)
      : report(report),
        install_folder(install),
        packages_folder(packages),
        folder_per_archive(per_archive) {}

  // The extraction's question: only the abandon flag cuts an archive short.
  bool StopRequested() const override { return abandon.load(); }

  // The driver's report, or null once the extractor has given the worker up.
  WorkerReport* Report() const { return abandon.load() ? nullptr : report; }

  void Run() const;

  WorkerReport* const report;
  const Library::String install_folder;
  const Library::String packages_folder;
  const bool folder_per_archive;
  std::atomic<bool> stop{false};     // end after the archive in progress
  std::atomic<bool> abandon{false};  // end at once; send nothing more
};

namespace {

// The worker holds its own reference to the job, which it drops when it ends.
DWORD WINAPI ThreadMain(void* parameter) {
  std::unique_ptr<std::shared_ptr<const PackageExtractor::Job>> job(
      static_cast<std::shared_ptr<const PackageExtractor::Job>*>(parameter));
  (*job)->Run();
  return 0;
}

// Waits up to limit milliseconds for thread to end, handling the messages
// sent to this thread meanwhile; true when it ended.
bool WaitHandlingSentMessages(HANDLE thread, uint32_t limit) {
  const DWORD start = GetTickCount();
  for (;;) {
    const uint32_t waited = GetTickCount() - start;
    if (waited >= limit) break;
    const DWORD result =
        MsgWaitForMultipleObjects(1, &thread, FALSE, limit - waited, QS_SENDMESSAGE);
    if (result != WAIT_OBJECT_0 + 1) break;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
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

PackageExtractor::PackageExtractor(WorkerReport* report, const Library::String& folder,
                                   bool folder_per_archive)
    : PackageExtractor(report, folder, CdPackagesFolder(ProgramPath()), folder_per_archive) {}

PackageExtractor::PackageExtractor(WorkerReport* report, const Library::String& install_folder,
                                   const Library::String& packages_folder, bool folder_per_archive)
    : job_(std::make_shared<Job>(report, install_folder, packages_folder, folder_per_archive)) {
  Start();
}

PackageExtractor::~PackageExtractor() { Stop(); }

void PackageExtractor::Start() {
  auto* reference = new std::shared_ptr<const Job>(job_);
  thread_.Reset(CreateThread(nullptr, 0, &ThreadMain, reference, 0, nullptr));
  if (!thread_) {
    delete reference;
    job_->report->Fail(kErrorInstallingFiles);
  }
}

bool PackageExtractor::IsRunning() const { return static_cast<bool>(thread_); }

void PackageExtractor::RequestStop() { job_->stop.store(true); }

void PackageExtractor::Stop() {
  if (!thread_) return;
  RequestStop();
  // The worker may be inside SendMessageW to this very thread: a plain wait
  // would hold both until the time runs out. Waiting for sent messages too and
  // handling them lets the worker reach its next stop check.
  const uint32_t limit = g_stop_wait_ms;
  if (!WaitHandlingSentMessages(thread_.Get(), limit)) {
    job_->abandon.store(true);
    // A worker that still runs now is stuck inside a file call. It is not
    // ended by TerminateThread: a thread killed while it holds the heap's or
    // the loader's lock (any allocation, any file call may take one) leaves
    // that lock held for good, and the next allocation of this process then
    // hangs. Left alone, it ends by itself once the call returns, writing at
    // most one more block and sending nothing.
    WaitHandlingSentMessages(thread_.Get(), limit / kAbandonWaitDivisor);
  }
  thread_.Reset();
}

void PackageExtractor::Job::Run() const {
  Library::String pattern(packages_folder);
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
  if (WorkerReport* report_to = Report()) report_to->SetTotal(total);

  FileListing listing(pattern);
  if (listing.HasEntry()) {
    do {
      if (listing.IsArchive()) {
        Library::Path archive(packages_folder);
        archive.Join(listing.Entry().cFileName, true);
        Library::String destination = install_folder;
        if (folder_per_archive) {
          const size_t length = wcslen(listing.Entry().cFileName);
          destination = Library::Path(install_folder)
                            .Joined(Library::String(listing.Entry().cFileName)
                                        .Mid(0, static_cast<uint32_t>(length - 4)))
                            .Str();
        }
        const int result = g_extraction(archive.Str(), destination, this);
        if (result == kUnzipStopped || abandon.load()) return;
        if (result != kUnzipOk) {
          if (WorkerReport* report_to = Report()) report_to->Fail(kErrorInstallingFiles);
          return;
        }
        if (WorkerReport* report_to = Report())
          report_to->AddProgress(listing.Entry().nFileSizeLow);
      }
      const bool more = listing.Next();
      if (stop.load()) return;
      if (!more) break;
    } while (true);
  }
  if (stop.load()) return;
  if (WorkerReport* report_to = Report()) report_to->StepDone();
}
