// The records of a zip archive that the reader uses. Every number is
// little-endian; only the fields named here are read, the others are skipped.
//
// End of central directory (22 bytes, then the archive comment):
//   0  4  signature 0x06054B50 ('P' 'K' 5 6)
//   4  2  number of this disk
//   6  2  disk on which the central directory starts
//   8  2  entries on this disk            (not consulted)
//  10  2  entries in total                (not consulted)
//  12  4  central directory size          (not consulted)
//  16  4  central directory offset
//  20  2  comment length
//
// Central-directory record (46 bytes, then name, extra field, comment):
//   0  4  signature 0x02014B50
//   8  2  general-purpose flags (bit 0 encrypted, bit 3 data descriptor follows)
//  10  2  method (0 stored, 8 deflated; nothing else is accepted)
//  16  4  CRC-32 of the uncompressed data
//  20  4  compressed size
//  24  4  uncompressed size
//  28  2  name length
//  30  2  extra field length
//  32  2  comment length
//  42  4  offset of the local header
//
// Local header (30 bytes, then name and extra field, then the data):
//   0  4  signature 0x04034B50
//  26  2  name length
//  28  2  extra field length
// Its own method, sizes and CRC are ignored; the central directory's count.
//
// Data descriptor (16 bytes, after the compressed data when flag bit 3 is set):
//   0  4  signature 0x08074B50
//   4  4  CRC-32
//   8  4  compressed size
//  12  4  uncompressed size
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZipFormat {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr size_t kEndSize = 22;
constexpr size_t kEndThisDisk = 4;
constexpr size_t kEndDirectoryDisk = 6;
constexpr size_t kEndDirectoryOffset = 16;

constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr size_t kCentralSize = 46;
constexpr size_t kCentralFlags = 8;
constexpr size_t kCentralMethod = 10;
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralCompressedSize = 20;
constexpr size_t kCentralUncompressedSize = 24;
constexpr size_t kCentralNameLength = 28;
constexpr size_t kCentralExtraLength = 30;
constexpr size_t kCentralCommentLength = 32;
constexpr size_t kCentralLocalOffset = 42;

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kLocalSize = 30;
constexpr size_t kLocalNameLength = 26;
constexpr size_t kLocalExtraLength = 28;

constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr size_t kDescriptorSize = 16;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

// The end record is searched backwards in windows of at most kSearchWindow
// bytes; each further window overlaps the one after it by kSearchOverlap bytes
// so that a signature split between two reads is still seen. The search stops
// once kSearchLimit bytes from the end have been scanned: 17 windows, reaching
// 4,096 + 16 x 4,093 = 69,584 bytes back.
constexpr uint32_t kSearchWindow = 4096;
constexpr uint32_t kSearchOverlap = 3;
constexpr uint32_t kSearchLimit = 65536;

inline uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace ZipFormat
