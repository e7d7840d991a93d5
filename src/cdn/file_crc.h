// CRC-32 of files, and the check of a file against its companion ".crc" file.
//
// The CRC is zlib's crc32 (reflected polynomial 0xEDB88320, initial value and
// final exclusive-or 0xFFFFFFFF), so an empty file has CRC 0. Free of shared
// state; any thread. Neither call writes trace lines.
#pragma once

#include <cstdint>

#include "library/string.h"

// True and the file's CRC-32 when the file could be opened for reading; false
// and 0 otherwise. The file is read in chunks of 4096 bytes until a read
// returns less than 1 byte.
bool FileCrc32(const Library::String& path, uint32_t* crc);

// True when FileCrc32(path) succeeds and equals DecodeProtectedNumber of the
// first line of path + ".crc" (at most 63 characters, white space removed at
// both ends). False when either file is missing.
bool CheckFileAgainstCrcFile(const Library::String& path);
