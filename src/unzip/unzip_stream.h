// Decoding streams over one zip entry's data.
//
// A stream is made by ZipEntry::OpenStream and owned by its caller. It reads
// through the archive's file (not owned: the archive and the entry must outlive
// the stream) and checks the CRC-32 of everything it produced against the
// entry's once the data ends.
//
// Size bound: a stream produces at most the entry's uncompressed size from the
// central directory, or the caller's cap when that is smaller (a manifest's
// size for the file). Data that would go past that bound is an error before
// any byte past it is produced, and data that ends short of the header's size
// is an error too: a header that lies about its size is refused either way.
//
// Read (buffer, size) results:
//    n > 0  bytes produced into buffer
//    0      nothing produced by this call, but the decoder moved on: call again
//   -1      end of the entry; the CRC-32 of all bytes produced matched
//   -2      error: read failure, corrupt or truncated data, missing or wrong
//           data descriptor, CRC mismatch, more or fewer bytes than the
//           header's size, more than the cap, or a stream already finished or
//           never usable. A call that would make no progress at all is an
//           error too, so a caller that retries on 0 always ends.
//
// inflateStream states (bits of state_):
//   active (0) --data ends--> end reached (kEndReached) --next Read--> finished
//   active --any error--> finished (kFinished)
#pragma once

#include <zlib.h>

#include <cstdint>

class ZipArchive;
class ZipEntry;

// No cap of the caller's: only the entry's header bounds its size.
constexpr uint64_t kNoSizeCap = UINT64_MAX;

class UnzipStream {
 public:
  // size_cap: the most bytes the caller accepts from this entry.
  UnzipStream(ZipArchive* archive, ZipEntry* entry, uint64_t remaining, uint64_t size_cap);
  virtual ~UnzipStream() = default;
  UnzipStream(const UnzipStream&) = delete;
  UnzipStream& operator=(const UnzipStream&) = delete;

  virtual int32_t Read(void* buffer, int32_t size) = 0;

 protected:
  ZipArchive* archive_;
  ZipEntry* entry_;
  // True when `produced` more bytes stay within the bound.
  bool WithinBound(uint64_t produced) const { return produced <= limit_ - produced_; }

  uint64_t remaining_;     // input bytes still to read from the archive
  uint32_t crc_;           // CRC-32 of the bytes produced so far
  uint64_t produced_ = 0;  // bytes produced so far
  uint64_t limit_;         // the smaller of the header's size and the cap
};

// Deflated entries (method 8): raw deflate data, read 4,096 bytes at a time.
class inflateStream : public UnzipStream {
 public:
  // data_offset is where the entry's deflate data begins in the archive (the
  // file is already positioned there).
  inflateStream(ZipArchive* archive, ZipEntry* entry, uint32_t data_offset,
                uint64_t size_cap = kNoSizeCap);
  ~inflateStream() override;

  int32_t Read(void* buffer, int32_t size) override;

 private:
  static constexpr unsigned kFinished = 1;
  static constexpr unsigned kEndReached = 2;
  static constexpr uint32_t kInputSize = 4096;

  int32_t Finish();
  bool ReadDescriptor();

  z_stream zlib_{};
  bool zlib_ready_ = false;
  unsigned state_ = 0;
  uint32_t data_offset_;
  unsigned char input_[kInputSize];
};

// Stored entries (method 0): the data as it is.
class unstoreStream : public UnzipStream {
 public:
  unstoreStream(ZipArchive* archive, ZipEntry* entry, uint64_t size_cap = kNoSizeCap);

  int32_t Read(void* buffer, int32_t size) override;
};
