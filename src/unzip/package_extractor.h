// PackageExtractor: unpacks the CD's packages into the install folder on a
// worker thread (Windows only).
//
// The worker lists <packages folder>\*.zip twice: once to add up the sizes,
// once to extract each archive (ExtractArchive) in the order the file system
// returns them; folders that match the pattern, and files matched only by
// their short 8.3 name, are ignored. It reports through its WorkerReport
// (library/worker_report.h), whose wizard form sends each report to the
// window, so the worker waits while the window's thread handles it:
//
//   SetTotal(total)             once, before the first archive; total is the sum
//                               of the archives' sizes (low 32 bits of each)
//   AddProgress(size)           after each archive extracted completely
//   Fail(kInstallFilesFailed)   an archive failed (nothing follows), or the
//                               worker could not be started
//   StepDone                    every archive extracted and no stop requested
//
// Stopping is cooperative: the stop event is looked at after each archive,
// never inside one, so an archive in progress is finished (and its
// AddProgress sent) before the worker ends without StepDone.
//
// The constructor, RequestStop, Stop and the destructor are called on the
// window's thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "library/status_code.h"
#include "library/string.h"
#include "library/worker_report.h"

// The CD's packages folder for the program at program_path: the file name and
// the folder holding the program are removed and "packages\" is appended, so
// X:\setup\bin\install.exe reads X:\setup\packages\. A program in the root of
// a drive reads that root's packages folder.
Library::String CdPackagesFolder(const Library::String& program_path);

// Test seams. ExtractArchive is what the worker calls for each archive, and
// Stop waits 10 seconds before it ends the worker by force; a scoped override
// replaces either for its lifetime (install and remove it while no extractor
// exists).
using ArchiveExtraction = bool (*)(const Library::String& archive, const Library::String& folder);

class ScopedArchiveExtractionForTesting {
 public:
  explicit ScopedArchiveExtractionForTesting(ArchiveExtraction extraction);
  ~ScopedArchiveExtractionForTesting();
  ScopedArchiveExtractionForTesting(const ScopedArchiveExtractionForTesting&) = delete;
  ScopedArchiveExtractionForTesting& operator=(const ScopedArchiveExtractionForTesting&) = delete;

 private:
  ArchiveExtraction previous_;
};

class ScopedStopWaitForTesting {
 public:
  explicit ScopedStopWaitForTesting(uint32_t milliseconds);
  ~ScopedStopWaitForTesting();
  ScopedStopWaitForTesting(const ScopedStopWaitForTesting&) = delete;
  ScopedStopWaitForTesting& operator=(const ScopedStopWaitForTesting&) = delete;

 private:
  uint32_t previous_;
};

class PackageExtractor {
 public:
  // Extracts the packages folder of the CD the program runs from
  // (CdPackagesFolder of this program's path) into install_folder. `report`
  // (not owned) must outlive this object.
  PackageExtractor(WorkerReport* report, const Library::String& install_folder);
  // Extracts the archives of packages_folder (ending with a backslash) into
  // install_folder.
  PackageExtractor(WorkerReport* report, const Library::String& install_folder,
                   const Library::String& packages_folder);
  // Stop, then the stop event is closed.
  ~PackageExtractor();
  PackageExtractor(const PackageExtractor&) = delete;
  PackageExtractor& operator=(const PackageExtractor&) = delete;

  // True while both the stop event and the worker thread exist.
  bool IsRunning() const;
  // Asks the worker to stop after the archive in progress; does not wait.
  void RequestStop();
  // Asks the worker to stop and waits up to 10 seconds for it to end, then
  // ends it forcibly (which can leave a partly written file). Messages the
  // worker sends to this thread meanwhile are handled, so a worker blocked in
  // SendMessageW can finish instead of being ended by force.
  void Stop();

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Start();
  void Run();

  HANDLE stop_event_ = nullptr;
  HANDLE thread_ = nullptr;
  WorkerReport* report_ = nullptr;
  Library::String install_folder_;
  Library::String packages_folder_;
};
