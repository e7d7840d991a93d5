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
// Stopping is cooperative, in two steps, and never kills the worker:
//   - RequestStop (the player cancels) raises the stop flag, looked at after
//     each archive: the archive in progress is finished (and its AddProgress
//     sent) before the worker ends without StepDone.
//   - Stop (the step is left, the wizard closes) raises the stop flag and
//     waits up to 10 seconds for the worker to end that way; then it raises
//     the abandon flag, which the extraction looks at before every entry and
//     every 4,096-byte block, and waits up to a fifth of that again. A worker
//     still running after both waits (stuck in a file call) is left to end by
//     itself: it holds its own reference to what it works on and, once the
//     abandon flag is up, sends nothing more.
//
// The constructor, RequestStop, Stop and the destructor are called on the
// window's thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "library/status_code.h"
#include "library/string.h"
#include "library/win_handles.h"
#include "library/worker_report.h"
#include "unzip/extract.h"

// The CD's packages folder for the program at program_path: the file name and
// the folder holding the program are removed and "packages\" is appended, so
// X:\setup\bin\install.exe reads X:\setup\packages\. A program in the root of
// a drive reads that root's packages folder.
Library::String CdPackagesFolder(const Library::String& program_path);

// Test seams. UnzipToFolder is what the worker calls for each archive (stop is
// the worker's abandon flag), and Stop waits 10 seconds for the archive in
// progress; a scoped override replaces either for its lifetime (install and
// remove it while no extractor exists).
using ArchiveExtraction = int (*)(const Library::String& archive, const Library::String& folder,
                                  const ExtractionStop* stop);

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
  // The same into `folder`; with folder_per_archive each archive A.zip unpacks
  // into folder\A instead (a staging folder per package, checked before it is
  // installed).
  PackageExtractor(WorkerReport* report, const Library::String& folder, bool folder_per_archive);
  // Extracts the archives of packages_folder (ending with a backslash) into
  // install_folder (each into a folder of its own with folder_per_archive).
  PackageExtractor(WorkerReport* report, const Library::String& install_folder,
                   const Library::String& packages_folder, bool folder_per_archive = false);
  // Stop, then the stop event is closed.
  ~PackageExtractor();
  PackageExtractor(const PackageExtractor&) = delete;
  PackageExtractor& operator=(const PackageExtractor&) = delete;

  // True while a worker thread is owned (from a successful start until Stop).
  bool IsRunning() const;
  // Asks the worker to stop after the archive in progress; does not wait.
  void RequestStop();
  // Asks the worker to stop and waits for it as the header comment tells: up
  // to 10 seconds for the archive in progress, then up to 2 seconds more with
  // the archive abandoned (which can leave a partly written file). Messages
  // the worker sends to this thread meanwhile are handled, so a worker blocked
  // in SendMessageW can go on to its next check. Afterwards the extractor owns
  // no worker.
  void Stop();

  // What the worker works on, shared between the extractor and the worker so
  // that a worker left to end by itself never reaches a destroyed extractor.
  struct Job;

 private:
  void Start();

  std::shared_ptr<Job> job_;
  Library::ScopedHandle thread_;
};
