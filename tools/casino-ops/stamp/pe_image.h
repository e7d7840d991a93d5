// The parts of a Windows program file (PE/COFF) that stamping needs: where the
// version block lies in the file, the header checksum and the certificate table
// of an Authenticode signature. Reads only within the bytes given.
//
// Layout used (little-endian):
//   0x3C                    uint32 offset of "PE\0\0"
//   PE + 4                  COFF header, 20 bytes: +2 uint16 section count,
//                           +16 uint16 optional header size
//   PE + 24                 optional header: +0 uint16 magic (0x10B PE32, 0x20B PE32+),
//                           +64 uint32 CheckSum, data directories at +96 (PE32) or
//                           +112 (PE32+), their count at +92 / +108; each 8 bytes
//                           (uint32 RVA, uint32 size); 2 = resources, 4 = certificate
//                           table (its "RVA" is a file offset)
//   after the optional header  section headers, 40 bytes each: +8 virtual size,
//                           +12 virtual address, +16 raw size, +20 raw data offset
//   resources               directory tree type -> name -> language; a directory is
//                           16 bytes (+12 uint16 named entries, +14 uint16 id entries)
//                           followed by 8-byte entries (uint32 id, uint32 offset with
//                           the high bit set for a subdirectory); a data entry holds
//                           uint32 RVA, uint32 size
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace casino_ops {

struct PeImage {
  size_t checksum_offset = 0;       // file offset of the optional header's CheckSum
  size_t certificate_entry = 0;     // file offset of data directory 4 (offset, size)
  uint32_t certificate_offset = 0;  // the certificate table; 0 when unsigned
  uint32_t certificate_size = 0;
  bool has_version = false;
  size_t version_offset = 0;  // file offset of the version block (RT_VERSION, id 1)
  size_t version_size = 0;
};

// Parses `file`. False with a message when it is not a PE program whose headers
// and resource directory lie inside the file.
bool ParsePeImage(const std::vector<uint8_t>& file, PeImage* image, std::string* error);

// The PE header checksum of `file`, the CheckSum field counted as zero.
uint32_t PeChecksum(const std::vector<uint8_t>& file, size_t checksum_offset);

// Removes an Authenticode signature: cuts the certificate table (which must end
// the file) and clears its directory entry. False with a message otherwise; a
// file without a signature is left as it is (true).
bool RemoveSignature(std::vector<uint8_t>* file, const PeImage& image, std::string* error);

}  // namespace casino_ops
