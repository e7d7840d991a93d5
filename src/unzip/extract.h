// Extracting a whole zip archive into a folder.
//
// Every entry is written below the folder, in central-directory order: a file
// entry's folders are created, then the file is created (or overwritten) and
// filled from its decoding stream; a directory entry ("d/") creates its folder.
// File times and attributes from the archive are not applied.
//
// The extraction stops at the first failure and leaves what it already wrote,
// including a partly written file. A caller may also ask it to stop: the stop
// signal is looked at before each entry and before each block of an entry is
// written, so a stop takes effect within one block (4,096 bytes) and leaves
// what was written so far, a partly written file included. Failures: an entry name that is not a
// plain relative path (IsSafeEntryName), an encrypted entry, a folder or file that can't be created
// or written, or a decoding error (a CRC mismatch shows only at the end of an entry, after all its
// bytes were written).
#pragma once

#include <cstdint>

#include "library/string.h"

// True for a name that stays inside the folder it is extracted into. After
// every '/' becomes '\', a name is refused when it is empty, begins with '-' or
// '\' (absolute or network path), holds a ':' (drive letter, alternate stream),
// has a component made of dots and spaces only with two dots or more (".." and
// the forms Windows trims to it), or has a component naming a device (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension).
bool IsSafeEntryName(const Library::String& name);

// Asked by an extraction whether to stop; StopRequested may be called from the
// extracting thread at any time, so an implementation reads shared state
// atomically.
class ExtractionStop {
 public:
  virtual ~ExtractionStop() = default;
  virtual bool StopRequested() const = 0;
};

// Opens the archive, extracts every entry under folder and closes it. True
// when every entry was extracted; false also for an empty folder and for a
// stop (stop may be null: never stop).
// size_cap bounds every entry besides its header's own size: an entry that
// would unpack to more than either is refused once that many bytes are written
// (unzip_stream.h), and so is one that unpacks to less than its header says.
bool ExtractArchive(const Library::String& archive_path, const Library::String& folder,
                    const ExtractionStop* stop = nullptr, uint64_t size_cap = UINT64_MAX);

// Results of UnzipToFolder; the numbers are fixed (callers show or pass them on:
// they are download result codes).
enum UnzipResult {
  kUnzipOk = 0,
  kUnzipStopped = 1,
  kUnzipCannotOpenArchive = 5,
  kUnzipEntryFailed = 6,
  kUnzipNoFolder = 8,
};

// ExtractArchive with a numeric result: kUnzipNoFolder for an empty folder
// (the archive is not touched), kUnzipCannotOpenArchive when the archive can't
// be opened or read as a zip archive, kUnzipEntryFailed when an entry failed,
// kUnzipStopped when stop asked the extraction to end before it was complete.
int UnzipToFolder(const Library::String& archive_path, const Library::String& folder,
                  const ExtractionStop* stop = nullptr, uint64_t size_cap = UINT64_MAX);
