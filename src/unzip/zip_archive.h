// Reading a zip archive's central directory (format in zip_format.h).
//
// ZipArchive owns the open archive file and the list of its entries, in the
// order of the central directory. It only reads; it never writes archives.
// Single-volume archives only; entries are stored (method 0) or deflated
// (method 8). Not thread-safe: one archive is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "library/stream.h"
#include "library/string.h"

class UnzipStream;
class ZipArchive;

// One central-directory record.
class ZipEntry {
 public:
  ZipEntry() = default;
  ZipEntry(const ZipEntry&) = delete;
  ZipEntry& operator=(const ZipEntry&) = delete;

  // True when the name's last unit is a forward slash.
  bool IsDirectory() const;

  // A new decoding stream positioned at the entry's data, owned by the caller;
  // null for a directory, an encrypted entry, a method other than 0 or 8, or a
  // local header that can't be reached or has the wrong signature. The stream
  // reads through archive's file: use one stream of an archive at a time. It
  // produces at most the smaller of uncompressed_size and size_cap bytes
  // (unzip_stream.h).
  UnzipStream* OpenStream(ZipArchive& archive, uint64_t size_cap = UINT64_MAX);

  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;
  Library::String name;  // from the ANSI code page, forward slashes kept
  ZipEntry* next = nullptr;
};

class ZipArchive {
 public:
  ZipArchive() = default;
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Closes what was open, opens path for reading and loads the central
  // directory. True on success; otherwise the archive is closed with no entries.
  bool Open(const Library::String& path);

  // Closes the file, sets the size to 0 and frees every entry.
  void Close();

  // First entry of the central directory (null when none or closed); the
  // entries belong to the archive and live until Close.
  ZipEntry* FirstEntry() const { return entries_; }
  uint32_t Size() const { return size_; }
  bool IsOpen() const { return file_ != nullptr; }

  // The open archive file, for the streams of its entries.
  Library::FileRecord* File() const { return file_.get(); }

 private:
  // Finds the end record; its offset goes to *offset. False when there is none
  // within reach of the search (zip_format.h) or a read fails.
  bool FindEndRecord(uint32_t* offset);
  bool ReadDirectory(uint32_t directory_offset, uint32_t end_offset);
  void Append(ZipEntry* entry);

  Library::ScopedFileRecord file_;
  uint32_t size_ = 0;
  ZipEntry* entries_ = nullptr;
  ZipEntry* last_ = nullptr;
};
