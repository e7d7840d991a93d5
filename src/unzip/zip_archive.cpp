/*
 * Loads a zip's central directory into a linked list of entries and hands out decoding streams for
 * single entries. Open finds the end record by searching backwards from the end of the file, then
 * walks the directory from the offset given there, appending one entry per record. An entry's
 * OpenStream later goes back to the same file, checks the local header and leaves the file
 * positioned at the data. Entries and streams share that one file position and the open file, so
 * streams must be finished with before Close or another Open.
 */
#include "unzip/zip_archive.h"

#include <algorithm>
#include <new>
#include <vector>

#include "unzip/unzip_stream.h"
#include "unzip/zip_format.h"

using namespace ZipFormat;

namespace {

// Reads exactly count bytes at the current position.
bool ReadExactly(Library::FileRecord* file, void* buffer, uint32_t count) {
  // A name length of 0 is legal, so nothing to read counts as success.
  if (count == 0) return true;
  return Library::FileRead(file, buffer, static_cast<int32_t>(count)) ==
         static_cast<int32_t>(count);
}

bool SeekTo(Library::FileRecord* file, uint32_t offset) {
  return Library::FileSeek(file, offset, Library::kFileBegin) == offset;
}

}  // namespace

bool ZipEntry::IsDirectory() const {
  // An entry whose name couldn't be read has length 0; the length check keeps the index from
  // becoming -1.
  const int32_t length = name.Length();
  return length > 0 && name.Text()[length - 1] == L'/';
}

UnzipStream* ZipEntry::OpenStream(ZipArchive& archive, uint64_t size_cap) {
  if (IsDirectory() || (flags & kFlagEncrypted) != 0) return nullptr;
  if (method != kMethodStored && method != kMethodDeflated) return nullptr;
  Library::FileRecord* file = archive.File();
  if (file == nullptr || !SeekTo(file, local_offset)) return nullptr;
  unsigned char header[kLocalSize];
  if (!ReadExactly(file, header, sizeof(header)) || Read32(header) != kLocalSignature) {
    return nullptr;
  }
  // The lengths come from the local header because its extra field may differ in size from the
  // central one. With a name of 9 and an extra field of 28, the data starts 30 + 37 = 67 bytes
  // after local_offset.
  const int32_t skip = Read16(header + kLocalNameLength) + Read16(header + kLocalExtraLength);
  const uint32_t data_offset = local_offset + static_cast<uint32_t>(kLocalSize + skip);
  // The sum is 32-bit and can wrap: 0xFFFFFFF0 + 67 gives 0x33, which is below local_offset and is
  // refused.
  if (data_offset < local_offset || !SeekTo(file, data_offset)) return nullptr;
  // Neither stream seeks before its first read, so the seek above must come last. A failed
  // allocation also gives null.
  if (method == kMethodDeflated)
    return new (std::nothrow) inflateStream(&archive, this, data_offset, size_cap);
  return new (std::nothrow) unstoreStream(&archive, this, size_cap);
}

ZipArchive::~ZipArchive() { Close(); }

void ZipArchive::Close() {
  file_.reset();
  size_ = 0;
  // Iterative, so that a directory of a million entries can't exhaust the stack.
  while (entries_ != nullptr) {
    ZipEntry* next = entries_->next;
    delete entries_;
    entries_ = next;
  }
  last_ = nullptr;
}

bool ZipArchive::Open(const Library::String& path) {
  Close();
  file_.reset(Library::FileOpen(path.Text(), Library::kFileRead));
  if (file_ == nullptr) return false;
  // Offsets in the archive are 32-bit; a larger file is no archive of ours.
  const int64_t size = Library::FileSeek(file_.get(), 0, Library::kFileEnd);
  uint32_t end_offset = 0;
  if (size < 0 || size > 0xFFFFFFFF) {
    Close();
    return false;
  }
  // FindEndRecord works from size_, so it must be set before the search.
  size_ = static_cast<uint32_t>(size);
  unsigned char end[kEndSize];
  if (!FindEndRecord(&end_offset) || !SeekTo(file_.get(), end_offset) ||
      !ReadExactly(file_.get(), end, sizeof(end))) {
    Close();
    return false;
  }
  // The comment after the record is of no use to the reader and is not read.
  if (Read16(end + kEndThisDisk) != Read16(end + kEndDirectoryDisk) ||
      !ReadDirectory(Read32(end + kEndDirectoryOffset), end_offset)) {
    Close();
    return false;
  }
  return true;
}

bool ZipArchive::FindEndRecord(uint32_t* offset) {
  const uint32_t size = size_;
  uint32_t window = std::min(size, kSearchWindow);
  if (window < 4) return false;
  std::vector<unsigned char> buffer(kSearchWindow);
  uint32_t start = size - window;  // first byte of the current window
  uint32_t scanned = 0;            // bytes from the end already searched
  while (scanned < kSearchLimit) {
    if (!SeekTo(file_.get(), start) || !ReadExactly(file_.get(), buffer.data(), window))
      return false;
    // The first i tried is window - 4, the last place where four bytes fit. Going downwards finds
    // the record nearest the end of the file; a signature with fewer than 22 bytes after its start
    // is passed over.
    for (uint32_t i = window - 3; i-- > 0;) {
      if (Read32(&buffer[i]) == kEndSignature && size - (start + i) >= kEndSize) {
        *offset = start + i;
        return true;
      }
    }
    scanned = size - start;
    // The next window reaches kSearchWindow - kSearchOverlap new bytes back and
    // rereads the first kSearchOverlap bytes of this one.
    const uint32_t fresh = std::min(start, kSearchWindow - kSearchOverlap);
    if (fresh == 0) return false;
    // For a 10,000-byte file the windows start at 5904, 1811 and 0; the last is 1811 + 3 = 1814
    // bytes long.
    start -= fresh;
    window = fresh + kSearchOverlap;
  }
  return false;
}

// The walk ends on position, not on an entry count; a directory offset equal to end_offset gives
// an empty list and success. On failure the entries read so far stay in the list, and Open frees
// them through Close.
bool ZipArchive::ReadDirectory(uint32_t directory_offset, uint32_t end_offset) {
  if (!SeekTo(file_.get(), directory_offset)) return false;
  uint64_t position = directory_offset;
  // The longest name is 65,535 bytes, which leaves one byte for the terminator.
  std::vector<char> name(0x10000);
  while (position < end_offset) {
    unsigned char record[kCentralSize];
    if (!ReadExactly(file_.get(), record, sizeof(record))) return false;
    if (Read32(record) != kCentralSignature) return false;
    const uint16_t method = Read16(record + kCentralMethod);
    // One entry with another method makes the whole archive fail to open.
    if (method != kMethodStored && method != kMethodDeflated) return false;
    const uint16_t name_length = Read16(record + kCentralNameLength);
    const uint32_t skip =
        Read16(record + kCentralExtraLength) + Read16(record + kCentralCommentLength);
    ZipEntry* entry = new (std::nothrow) ZipEntry;
    if (entry == nullptr) return false;
    // Linked in before it is filled, so the list owns the entry whichever way the loop ends.
    Append(entry);
    entry->flags = Read16(record + kCentralFlags);
    entry->method = method;
    entry->crc = Read32(record + kCentralCrc);
    entry->compressed_size = Read32(record + kCentralCompressedSize);
    entry->uncompressed_size = Read32(record + kCentralUncompressedSize);
    entry->local_offset = Read32(record + kCentralLocalOffset);
    // A name cut short by the end of the file leaves the entry without a name.
    if (ReadExactly(file_.get(), name.data(), name_length)) {
      name[name_length] = '\0';
      entry->name.Assign(name.data());
    }
    // Computed from the record's start in 64 bits, so a short name read doesn't disturb it and the
    // sum can't wrap before the range check.
    position += kCentralSize + name_length + skip;
    if (position > 0xFFFFFFFF || !SeekTo(file_.get(), static_cast<uint32_t>(position)))
      return false;
  }
  return true;
}

// Keeping last_ preserves directory order without walking the list for each new entry.
void ZipArchive::Append(ZipEntry* entry) {
  if (last_ == nullptr) {
    entries_ = entry;
  } else {
    last_->next = entry;
  }
  last_ = entry;
}
