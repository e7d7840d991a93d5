// Zip archives for the CDN tree, through libzip.
//
// The installer's zip reader takes stored (0) and deflated (8) entries of
// single-volume archives below 4 GiB, names in the ANSI code page (we write
// ASCII names only), without encryption. libzip writes exactly such archives for
// a seekable output file. Entry times are fixed, so the same content always
// gives the same archive bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace casino_ops {

// One entry to write: its name inside the archive ('/' between folders) and
// either bytes held in memory or a file to read.
struct ZipInput {
  std::string name;
  std::string bytes;             // used when source is empty
  std::filesystem::path source;  // a file to store under name
};

// Writes an archive with the entries (deflated) to `path`, replacing it. False
// and *error on failure (a partial file is removed).
bool WriteZip(const std::filesystem::path& path, const std::vector<ZipInput>& entries,
              std::string* error);

// What a single-entry archive holds.
struct ZipEntryInfo {
  std::string name;
  uint64_t size = 0;
  uint32_t crc = 0;
};

// The entries of the archive at path (name, unpacked size, CRC-32); false when it
// cannot be opened as a zip archive.
bool ListZip(const std::filesystem::path& path, std::vector<ZipEntryInfo>* entries);

// The unpacked bytes of entry `name` of the archive at path; false when the
// archive or the entry cannot be read.
bool ReadZipEntry(const std::filesystem::path& path, const std::string& name, std::string* bytes);

}  // namespace casino_ops
