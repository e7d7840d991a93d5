/*
 * Looks up one named entry in a zip archive held in memory, decodes it and accepts it only if its
 * size and CRC-32 agree with the central directory. Control runs from the end record at the tail
 * to the central directory it points to, then to the entry's local header and the data behind it.
 * Each step bounds the next, so an offset is compared with the bytes at hand before anything is
 * read through it.
 */
#include "unzip/zip_memory.h"

#include <zlib.h>

#include <algorithm>

#include "unzip/zip_format.h"

namespace {

using ZipFormat::Read16;
using ZipFormat::Read32;

// The offset of the end record, searched backwards over the last
// kEndSize + kSearchLimit bytes (a comment is at most 65,535 bytes).
bool FindEndRecord(const uint8_t* data, size_t size, size_t* offset) {
  // Without this test the unsigned subtractions below would wrap.
  if (size < ZipFormat::kEndSize) return false;
  const size_t lowest = size - ZipFormat::kEndSize > ZipFormat::kSearchLimit
                            ? size - ZipFormat::kEndSize - ZipFormat::kSearchLimit
                            : 0;
  // The decrement sits in the condition, so the first position tried is size - kEndSize and the
  // last is `lowest`, even when that is 0. When size equals kEndSize, `at` starts at 1 and the
  // body runs once, at 0.
  for (size_t at = size - ZipFormat::kEndSize + 1; at-- > lowest;) {
    if (Read32(data + at) == ZipFormat::kEndSignature) {
      *offset = at;
      return true;
    }
  }
  return false;
}

struct Entry {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;
};

// Decodes in one pass into a buffer of the declared size; true only if the stream reaches its end
// after exactly output_size bytes.
bool Inflate(const uint8_t* input, size_t input_size, uint8_t* output, size_t output_size) {
  z_stream zlib{};
  // Negative window bits select raw deflate, the form zip entries use, with no zlib header or
  // checksum; the caller therefore compares the CRC itself.
  if (inflateInit2(&zlib, -MAX_WBITS) != Z_OK) return false;
  zlib.next_in = const_cast<Bytef*>(input);
  zlib.avail_in = static_cast<uInt>(input_size);
  // One byte of room more than the header allows: data that would go past it
  // shows as output in that byte rather than as a silent cut.
  uint8_t spare = 0;
  zlib.next_out = output;
  zlib.avail_out = static_cast<uInt>(output_size);
  int result = inflate(&zlib, Z_FINISH);
  if (result == Z_BUF_ERROR && zlib.avail_out == 0) {
    zlib.next_out = &spare;
    zlib.avail_out = 1;
    result = inflate(&zlib, Z_FINISH);
  }
  // total_out counts both calls: if the header says 10 bytes and the stream yields 11, the spare
  // byte makes it 11 and the entry is refused.
  const bool whole = result == Z_STREAM_END && zlib.total_out == output_size;
  inflateEnd(&zlib);
  return whole;
}

}  // namespace

MemoryUnzip UnzipFileFromMemory(const uint8_t* data, size_t size, const Library::String& name,
                                uint64_t size_cap, std::vector<uint8_t>* out, uint32_t* crc) {
  // Cleared first and again after a failed decode, so *out is empty on every failure; *crc is
  // written only on success.
  out->clear();
  size_t end = 0;
  if (data == nullptr || !FindEndRecord(data, size, &end)) return MemoryUnzip::kNotAnArchive;
  const uint8_t* record = data + end;
  if (Read16(record + ZipFormat::kEndThisDisk) != 0 ||
      Read16(record + ZipFormat::kEndDirectoryDisk) != 0) {
    return MemoryUnzip::kNotAnArchive;
  }
  size_t at = Read32(record + ZipFormat::kEndDirectoryOffset);
  // An offset equal to `end` means an empty directory, which ends as kNoSuchEntry.
  if (at > end) return MemoryUnzip::kNotAnArchive;

  bool found = false;
  Entry entry;
  std::vector<char> entry_name;
  while (at < end) {
    // `at` never passes `end`, so this difference cannot wrap; the fixed part must fit before its
    // length fields are read.
    if (end - at < ZipFormat::kCentralSize) return MemoryUnzip::kNotAnArchive;
    const uint8_t* central = data + at;
    if (Read32(central) != ZipFormat::kCentralSignature) return MemoryUnzip::kNotAnArchive;
    const size_t name_length = Read16(central + ZipFormat::kCentralNameLength);
    const size_t record_size = ZipFormat::kCentralSize + name_length +
                               Read16(central + ZipFormat::kCentralExtraLength) +
                               Read16(central + ZipFormat::kCentralCommentLength);
    if (end - at < record_size) return MemoryUnzip::kNotAnArchive;
    entry_name.assign(central + ZipFormat::kCentralSize,
                      central + ZipFormat::kCentralSize + name_length);
    // The stored name has a length but no terminator, which Assign needs to find its end.
    entry_name.push_back('\0');
    Library::String decoded;
    decoded.Assign(entry_name.data());
    // The first match wins, yet the walk goes on: a malformed record further along still rejects
    // the whole archive.
    if (!found && decoded.CompareNoCase(name) == 0) {
      found = true;
      entry.flags = Read16(central + ZipFormat::kCentralFlags);
      entry.method = Read16(central + ZipFormat::kCentralMethod);
      entry.crc = Read32(central + ZipFormat::kCentralCrc);
      entry.compressed_size = Read32(central + ZipFormat::kCentralCompressedSize);
      entry.uncompressed_size = Read32(central + ZipFormat::kCentralUncompressedSize);
      entry.local_offset = Read32(central + ZipFormat::kCentralLocalOffset);
    }
    at += record_size;
  }
  if (!found) return MemoryUnzip::kNoSuchEntry;

  // The cap is applied before the resize below, so a huge declared size never leads to an
  // allocation.
  if ((entry.flags & ZipFormat::kFlagEncrypted) != 0 || entry.uncompressed_size > size_cap) {
    return MemoryUnzip::kEntryFailed;
  }
  const size_t local = entry.local_offset;
  if (local > size || size - local < ZipFormat::kLocalSize ||
      Read32(data + local) != ZipFormat::kLocalSignature) {
    return MemoryUnzip::kEntryFailed;
  }
  // The local header's own lengths are used because its extra field may differ in length from the
  // central one.
  const size_t start = local + ZipFormat::kLocalSize +
                       Read16(data + local + ZipFormat::kLocalNameLength) +
                       Read16(data + local + ZipFormat::kLocalExtraLength);
  if (start > size || size - start < entry.compressed_size) return MemoryUnzip::kEntryFailed;
  const uint8_t* input = data + start;

  out->resize(entry.uncompressed_size);
  bool decoded = false;
  if (entry.method == ZipFormat::kMethodStored) {
    // Stored data is copied as it is, so unequal sizes would overrun or underfill the output.
    decoded = entry.compressed_size == entry.uncompressed_size;
    if (decoded) std::copy(input, input + entry.compressed_size, out->data());
  } else if (entry.method == ZipFormat::kMethodDeflated) {
    decoded = Inflate(input, entry.compressed_size, out->data(), out->size());
  }
  // Any other compression method also ends here, as `decoded` is still false.
  if (!decoded) {
    out->clear();
    return MemoryUnzip::kEntryFailed;
  }
  const uint32_t actual = static_cast<uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), out->data(), static_cast<uInt>(out->size())));
  if (actual != entry.crc) {
    out->clear();
    return MemoryUnzip::kEntryFailed;
  }
  *crc = actual;
  return MemoryUnzip::kOk;
}
