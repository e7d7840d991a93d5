#include "unzip/unzip_stream.h"

#include <algorithm>

#include "unzip/zip_archive.h"
#include "unzip/zip_format.h"

using namespace ZipFormat;

UnzipStream::UnzipStream(ZipArchive* archive, ZipEntry* entry, uint64_t remaining,
                         uint64_t size_cap)
    : archive_(archive),
      entry_(entry),
      remaining_(remaining),
      crc_(crc32(0, Z_NULL, 0)),
      limit_(std::min<uint64_t>(entry->uncompressed_size, size_cap)) {}

// One byte more than the deflate data: inflate may want to look one byte past
// the end of raw deflate data before it reports the end. The extra byte is
// harmless, as it is never produced as output.
inflateStream::inflateStream(ZipArchive* archive, ZipEntry* entry, uint32_t data_offset,
                             uint64_t size_cap)
    : UnzipStream(archive, entry, static_cast<uint64_t>(entry->compressed_size) + 1, size_cap),
      data_offset_(data_offset) {
  // inflateInit2 passes this zlib's own version and z_stream size; window bits
  // -15 select raw deflate data without a zlib header.
  zlib_ready_ = inflateInit2(&zlib_, -MAX_WBITS) == Z_OK;
  if (!zlib_ready_) state_ = kFinished;
}

inflateStream::~inflateStream() {
  if (zlib_ready_) inflateEnd(&zlib_);
}

int32_t inflateStream::Read(void* buffer, int32_t size) {
  if (state_ & kEndReached) return Finish();
  if (state_ & kFinished) return -2;
  if (buffer == nullptr || size <= 0) return -2;
  if (zlib_.avail_in == 0 && remaining_ > 0) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(remaining_, kInputSize));
    const int32_t got = Library::FileRead(archive_->File(), input_, static_cast<int32_t>(want));
    if (got == 0) {
      state_ = kFinished;
      return -2;
    }
    // At the end of the file (-1) inflate gets no new input; it may still
    // finish from what it holds, or it reports that it can't go on.
    const uint32_t count = got > 0 ? static_cast<uint32_t>(got) : 0;
    remaining_ = count > 0 ? remaining_ - count : 0;
    zlib_.next_in = input_;
    zlib_.avail_in = count;
  }
  // Room for one byte past the bound, so that data going past it shows here.
  const uint64_t room = limit_ - produced_ + 1;
  if (static_cast<uint64_t>(size) > room) size = static_cast<int32_t>(room);
  zlib_.next_out = static_cast<Bytef*>(buffer);
  zlib_.avail_out = static_cast<uInt>(size);
  const uInt in_before = zlib_.avail_in;
  const int result = inflate(&zlib_, Z_NO_FLUSH);
  const uInt produced = static_cast<uInt>(size) - zlib_.avail_out;
  if (result != Z_OK && result != Z_STREAM_END) {
    state_ = kFinished;
    return -2;
  }
  if (result == Z_OK && produced == 0 && zlib_.avail_in == in_before) {
    // Input present, room for output, and inflate moved nowhere: it never will.
    state_ = kFinished;
    return -2;
  }
  if (!WithinBound(produced)) {
    state_ = kFinished;
    return -2;
  }
  produced_ += produced;
  crc_ = crc32(crc_, static_cast<const Bytef*>(buffer), produced);
  if (result == Z_STREAM_END) state_ |= kEndReached;
  return static_cast<int32_t>(produced);
}

int32_t inflateStream::Finish() {
  state_ = kFinished;
  const bool descriptor_ok = (entry_->flags & kFlagDataDescriptor) == 0 || ReadDescriptor();
  if (zlib_ready_) {
    inflateEnd(&zlib_);
    zlib_ready_ = false;
  }
  if (!descriptor_ok) return -2;
  // Fewer bytes than the header (or the descriptor) promised: the header lied.
  if (produced_ != entry_->uncompressed_size) return -2;
  return crc_ == entry_->crc ? -1 : -2;
}

// The descriptor follows the deflate data directly; inflate's count of input
// used says where that data ended, whatever was read ahead into the buffer.
bool inflateStream::ReadDescriptor() {
  Library::FileRecord* file = archive_->File();
  const uint64_t offset = static_cast<uint64_t>(data_offset_) + zlib_.total_in;
  if (Library::FileSeek(file, static_cast<int64_t>(offset), Library::kFileBegin) !=
      static_cast<int64_t>(offset)) {
    return false;
  }
  unsigned char descriptor[kDescriptorSize];
  if (Library::FileRead(file, descriptor, sizeof(descriptor)) !=
          static_cast<int32_t>(sizeof(descriptor)) ||
      Read32(descriptor) != kDescriptorSignature) {
    return false;
  }
  entry_->crc = Read32(descriptor + 4);
  entry_->compressed_size = Read32(descriptor + 8);
  entry_->uncompressed_size = Read32(descriptor + 12);
  return true;
}

// A stored entry's data is its uncompressed size: only a cap below it bounds
// the stream.
unstoreStream::unstoreStream(ZipArchive* archive, ZipEntry* entry, uint64_t size_cap)
    : UnzipStream(archive, entry, entry->uncompressed_size, size_cap) {}

int32_t unstoreStream::Read(void* buffer, int32_t size) {
  if (remaining_ == 0) return crc_ == entry_->crc ? -1 : -2;
  if (buffer == nullptr || size <= 0) return -2;
  const uint32_t want = static_cast<uint32_t>(
      std::min<uint64_t>(std::min<uint64_t>(remaining_, size), limit_ - produced_ + 1));
  const int32_t got = Library::FileRead(archive_->File(), buffer, static_cast<int32_t>(want));
  if (got <= 0) return -2;
  if (!WithinBound(static_cast<uint64_t>(got))) return -2;
  produced_ += static_cast<uint64_t>(got);
  crc_ = crc32(crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(got));
  remaining_ -= static_cast<uint32_t>(got);
  return got;
}
