// Unpacking the one file a per-file archive carries, straight from memory.
//
// A CDN serves most files as an archive that holds the file under its own name.
// Fetched into memory, such an archive is decoded here without touching the
// disk: the entry whose name equals `name` (without regard to case; an entry in
// a folder never matches) is located through the central directory
// (zip_format.h), decoded (stored or deflated) and checked: the bytes produced
// must number exactly the entry's uncompressed size, no more than size_cap, and
// have the entry's CRC-32. Every offset and length is checked against the bytes
// given; nothing outside them is read. Other entries are ignored.
//
// Portable; all state lives in the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/string.h"

enum class MemoryUnzip {
  kOk,            // *out holds the file, *crc its CRC-32
  kNotAnArchive,  // no readable end record or central directory
  kNoSuchEntry,   // the archive holds no entry of that name
  kEntryFailed,   // the entry is encrypted, of another method, corrupt, too large,
                  // shorter or longer than its header says, or has the wrong CRC
};

// Decodes the entry named `name` of the archive in [data, data + size) into
// *out (replaced) and its CRC-32 into *crc.
MemoryUnzip UnzipFileFromMemory(const uint8_t* data, size_t size, const Library::String& name,
                                uint64_t size_cap, std::vector<uint8_t>* out, uint32_t* crc);
