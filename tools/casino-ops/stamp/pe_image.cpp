/*
 * Locates the parts of a Windows program that stamping touches and handles the two that depend on
 * the whole file, its checksum and its signature. ParsePeImage walks from the MZ header to the
 * section table, then uses the sections to turn resource addresses into file offsets, and leaves
 * the results in a PeImage. RemoveSignature takes that PeImage together with the bytes it was
 * parsed from, since it cuts and clears at the recorded offsets. PeChecksum covers the whole file,
 * so it has to run after every other change to the bytes.
 */
#include "pe_image.h"

namespace casino_ops {
namespace {

constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kVersionResourceId = 1;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr size_t kSectionHeaderBytes = 40;
constexpr int kDirectoryResources = 2;
constexpr int kDirectoryCertificates = 4;

// Bounds-checked little-endian reads over the file.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // Compares by subtraction, after the offset is known to be within the file, so a huge offset or
  // count cannot wrap around and pass.
  bool Has(size_t offset, size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  // U16 and U32 do not test the range themselves; the caller asks Has first.
  uint16_t U16(size_t offset) const {
    return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  uint32_t U32(size_t offset) const {
    // The cast comes before the shift because a uint16_t promotes to int, where a high half of
    // 0x8000 or more would overflow.
    return static_cast<uint32_t>(U16(offset)) | (static_cast<uint32_t>(U16(offset + 2)) << 16);
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

struct Section {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  uint32_t raw_offset;
};

// The file offset of `count` bytes at `rva`, inside one section's raw data.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t count,
                 size_t* offset) {
  // Example: with virtual_address 0x3000 and raw_offset 0x1200, rva 0x3058 is 0x58 into the
  // section, so file offset 0x1258. The sum with count is done in 64 bits and cannot wrap. The
  // result lies in the file because ParsePeImage has already checked each section's raw range.
  for (const Section& s : sections) {
    if (rva < s.virtual_address) continue;
    const uint64_t into = rva - s.virtual_address;
    if (into + count > s.raw_size) continue;
    *offset = static_cast<size_t>(s.raw_offset + into);
    return true;
  }
  return false;
}

// Finds the entry with `id` (or the first entry when id is 0) in the resource
// directory at `directory`; returns its offset field.
bool FindEntry(const Reader& in, size_t directory, uint32_t id, uint32_t* target) {
  if (!in.Has(directory, 16)) return false;
  // Named and numbered entries form one array after the 16-byte header, so the two counts are
  // added. When nothing matches, target keeps its old value.
  const size_t count = static_cast<size_t>(in.U16(directory + 12)) + in.U16(directory + 14);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = directory + 16 + 8 * i;
    if (!in.Has(entry, 8)) return false;
    if (id == 0 || in.U32(entry) == id) {
      *target = in.U32(entry + 4);
      return true;
    }
  }
  return false;
}

}  // namespace

// The image is reset first, so has_version is true only after the whole walk succeeds. A program
// without a version block still returns true; the caller tells the cases apart by has_version.
bool ParsePeImage(const std::vector<uint8_t>& file, PeImage* image, std::string* error) {
  *image = PeImage();
  const Reader in(file);
  if (!in.Has(0, 64) || file[0] != 'M' || file[1] != 'Z') {
    *error = "not a Windows program (no MZ header)";
    return false;
  }
  const size_t pe = in.U32(0x3C);
  if (!in.Has(pe, 24) || file[pe] != 'P' || file[pe + 1] != 'E' || file[pe + 2] != 0 ||
      file[pe + 3] != 0) {
    *error = "not a Windows program (no PE header)";
    return false;
  }
  const size_t section_count = in.U16(pe + 6);
  const size_t optional_size = in.U16(pe + 20);
  const size_t optional = pe + 24;
  if (!in.Has(optional, optional_size) || optional_size < 96) {
    *error = "truncated optional header";
    return false;
  }
  const uint16_t magic = in.U16(optional);
  if (magic != 0x10B && magic != 0x20B) {
    *error = "unknown optional header magic";
    return false;
  }
  const size_t directories = optional + (magic == 0x20B ? 112 : 96);
  const size_t directory_count = in.U32(optional + (magic == 0x20B ? 108 : 92));
  // Directory 4 must exist, so the count has to be at least 5 and the optional header must hold 40
  // bytes of directories: 136 bytes in all for PE32, 152 for PE32+.
  if (directory_count <= kDirectoryCertificates ||
      directories + 8 * (kDirectoryCertificates + 1) > optional + optional_size) {
    *error = "too few data directories";
    return false;
  }
  image->checksum_offset = optional + 64;
  image->certificate_entry = directories + 8 * kDirectoryCertificates;
  image->certificate_offset = in.U32(image->certificate_entry);
  image->certificate_size = in.U32(image->certificate_entry + 4);
  if (image->certificate_size != 0 && !in.Has(image->certificate_offset, image->certificate_size)) {
    *error = "certificate table beyond the end of the file";
    return false;
  }

  std::vector<Section> sections;
  const size_t headers = optional + optional_size;
  for (size_t i = 0; i < section_count; ++i) {
    const size_t at = headers + kSectionHeaderBytes * i;
    if (!in.Has(at, kSectionHeaderBytes)) {
      *error = "truncated section table";
      return false;
    }
    // The values follow the order of Section's fields, not their order in the header.
    sections.push_back({in.U32(at + 12), in.U32(at + 8), in.U32(at + 16), in.U32(at + 20)});
    if (!in.Has(sections.back().raw_offset, sections.back().raw_size)) {
      *error = "section beyond the end of the file";
      return false;
    }
  }

  const uint32_t resource_rva = in.U32(directories + 8 * kDirectoryResources);
  const uint32_t resource_size = in.U32(directories + 8 * kDirectoryResources + 4);
  size_t root = 0;
  if (resource_size == 0 || !RvaToOffset(sections, resource_rva, 16, &root)) return true;

  // type 16 -> name 1 -> first language -> data entry.
  uint32_t names = 0, languages = 0, data = 0;
  if (!FindEntry(in, root, kResourceTypeVersion, &names) || !(names & kSubdirectoryBit)) {
    return true;
  }
  // Subdirectory offsets count from the resource root, not from the parent directory: 0x80000018
  // means root + 0x18.
  if (!FindEntry(in, root + (names & ~kSubdirectoryBit), kVersionResourceId, &languages) ||
      !(languages & kSubdirectoryBit)) {
    return true;
  }
  if (!FindEntry(in, root + (languages & ~kSubdirectoryBit), 0, &data) ||
      (data & kSubdirectoryBit) || !in.Has(root + data, 16)) {
    return true;
  }
  // Unlike the offsets inside the tree, the data entry holds an RVA, so it goes through the
  // section table. Failing here is an error, since the program claims a version block that cannot
  // be reached.
  const uint32_t block_rva = in.U32(root + data);
  const uint32_t block_size = in.U32(root + data + 4);
  if (!RvaToOffset(sections, block_rva, block_size, &image->version_offset)) {
    *error = "version block outside the file's sections";
    return false;
  }
  image->version_size = block_size;
  image->has_version = true;
  return true;
}

uint32_t PeChecksum(const std::vector<uint8_t>& file, size_t checksum_offset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i == checksum_offset || i == checksum_offset + 2) continue;
    uint32_t word = file[i];
    if (i + 1 < file.size()) word |= static_cast<uint32_t>(file[i + 1]) << 8;
    sum += word;
    // Folds the carry back into the low 16 bits: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002. An odd
    // last byte counts as the low half of a word.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file.size());
}

bool RemoveSignature(std::vector<uint8_t>* file, const PeImage& image, std::string* error) {
  if (image.certificate_size == 0) return true;
  // The table is the file's last part, 8-byte aligned; anything after it would be
  // data the signature does not cover, which we would silently drop.
  const size_t end = static_cast<size_t>(image.certificate_offset) + image.certificate_size;
  // The file may end at the table or at the next multiple of 8: a table ending at 0x12F5 also fits
  // a file of 0x12F8 bytes.
  if (end != file->size() && ((end + 7) & ~static_cast<size_t>(7)) != file->size()) {
    *error = "the certificate table does not end the file";
    return false;
  }
  file->resize(image.certificate_offset);
  for (int i = 0; i < 8; ++i) (*file)[image.certificate_entry + i] = 0;
  return true;
}

}  // namespace casino_ops
