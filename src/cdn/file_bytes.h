// Whole-file reading for the CDN readers (INI files, .crc files).
#pragma once

#include <cstdint>
#include <vector>

#include "library/string.h"

// Reads at most max_bytes of the file at path into *bytes (replacing its
// content). False, with *bytes empty, when the file cannot be opened or a read
// fails.
bool ReadFileBytes(const Library::String& path, uint32_t max_bytes, std::vector<uint8_t>* bytes);
