// Extracting a whole zip archive into a folder.
//
// Every entry is written below the folder, in central-directory order: a file
// entry's folders are created, then the file is created (or overwritten) and
// filled from its decoding stream; a directory entry ("d/") creates its folder.
// File times and attributes from the archive are not applied.
//
// The extraction stops at the first failure and leaves what it already wrote,
// including a partly written file. Failures: an entry name that is not a plain
// relative path (IsSafeEntryName), an encrypted entry, a folder or file that
// can't be created or written, or a decoding error (a CRC mismatch shows only
// at the end of an entry, after all its bytes were written).
#pragma once

#include "library/string.h"

// True for a name that stays inside the folder it is extracted into. After
// every '/' becomes '\', a name is refused when it is empty, begins with '-' or
// '\' (absolute or network path), holds a ':' (drive letter, alternate stream),
// has a component made of dots and spaces only with two dots or more (".." and
// the forms Windows trims to it), or has a component naming a device (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension).
bool IsSafeEntryName(const Library::String& name);

// Opens the archive, extracts every entry under folder and closes it. True
// when every entry was extracted; false also for an empty folder.
bool ExtractArchive(const Library::String& archive_path, const Library::String& folder);

// Results of UnzipToFolder; the numbers are fixed (callers show or pass them on).
enum UnzipResult {
  kUnzipOk = 0,
  kUnzipCannotOpenArchive = 5,
  kUnzipEntryFailed = 6,
  kUnzipNoFolder = 8,
};

// ExtractArchive with a numeric result: kUnzipNoFolder for an empty folder
// (the archive is not touched), kUnzipCannotOpenArchive when the archive can't
// be opened or read as a zip archive, kUnzipEntryFailed when an entry failed.
int UnzipToFolder(const Library::String& archive_path, const Library::String& folder);
