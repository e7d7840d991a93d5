/*
 * Unpacks a compressed bitmap and checks its headers before anyone uses its offsets.
 * UnpackSkinImage reads the size prefix, Inflate fills a buffer of exactly that size, and
 * CheckBitmap then validates the fields and records where the parts lie. The order matters: each
 * check bounds the reads and the arithmetic of the ones after it.
 */
#include "library/skin_image.h"

#include <zlib.h>

#include <cstdint>

namespace Library {
namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kSmallestFile = 26;  // file header and the start of an info header

// Assembled byte by byte, so p needs no alignment and the result doesn't depend on the machine's
// byte order.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Inflates exactly `expected` bytes from one whole zlib stream that ends at the input's end.
bool Inflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>* out) {
  out->assign(expected, 0);
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out->data();
  stream.avail_out = static_cast<uInt>(expected);
  const int result = inflate(&stream, Z_FINISH);
  // All three are needed: a stream that is too short leaves output space, one that is too long
  // doesn't reach Z_STREAM_END, and trailing bytes remain in avail_in.
  const bool whole = result == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole;
}

SkinImageError CheckBitmap(SkinImage* image) {
  const std::vector<uint8_t>& file = image->file;
  const size_t size = file.size();
  if (file[0] != 'B' || file[1] != 'M') return SkinImageError::kNotBitmap;
  const uint32_t info_bytes = Load32(&file[14]);
  // The file has at least 26 bytes here, so the subtraction can't wrap. Passing this test
  // guarantees 40 header bytes, which covers the field reads below.
  if (info_bytes < kInfoHeaderBytes || info_bytes > size - kFileHeaderBytes) {
    return SkinImageError::kNotBitmap;
  }
  const uint8_t* info = &file[kFileHeaderBytes];
  const int32_t width = static_cast<int32_t>(Load32(info + 4));
  const int32_t height = static_cast<int32_t>(Load32(info + 8));
  const int bit_count = Load16(info + 14);
  const uint32_t colours_used = Load32(info + 32);
  if (width < 1 || width > kMaxSkinSide || height == 0 || height > kMaxSkinSide ||
      height < -kMaxSkinSide || Load16(info + 12) != 1 || Load32(info + 16) != 0) {
    return SkinImageError::kBadFormat;
  }
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 &&
      bit_count != 32) {
    return SkinImageError::kBadFormat;
  }
  size_t colours = colours_used;
  if (bit_count <= 8) {
    const size_t all = size_t{1} << bit_count;
    // Zero stands for the full table: 256 colours at 8 bits, 2 at 1 bit.
    if (colours == 0) colours = all;
    if (colours > all) return SkinImageError::kBadFormat;
  } else if (colours > 256) {
    return SkinImageError::kBadFormat;
  }
  const size_t table_end = kFileHeaderBytes + info_bytes + 4 * colours;
  const size_t bits_offset = Load32(&file[10]);
  // Rounds a row up to whole 4-byte units: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8
  // units, so 32 bytes.
  const size_t row_bytes = (static_cast<size_t>(width) * bit_count + 31) / 32 * 4;
  const size_t rows = static_cast<size_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  // bits_offset is compared with size before the subtraction, which would otherwise wrap to a huge
  // number.
  if (table_end > size || bits_offset < table_end || bits_offset > size ||
      row_bytes * rows > size - bits_offset) {
    return SkinImageError::kBitsOutside;
  }
  image->info_offset = kFileHeaderBytes;
  image->bits_offset = bits_offset;
  image->width = width;
  image->height = height;
  image->bit_count = bit_count;
  return SkinImageError::kNone;
}

}  // namespace

SkinImageError UnpackSkinImage(const uint8_t* data, size_t size, SkinImage* out) {
  if (size < 5) return SkinImageError::kTooShort;
  if (size - 4 > UINT32_MAX) return SkinImageError::kBadStream;  // more than zlib takes at once
  const uint32_t file_bytes = Load32(data);
  // Limits the allocation in Inflate and guarantees the bytes CheckBitmap reads first.
  if (file_bytes < kSmallestFile || file_bytes > kMaxSkinFileBytes) {
    return SkinImageError::kBadSize;
  }
  if (!Inflate(data + 4, size - 4, file_bytes, &out->file)) return SkinImageError::kBadStream;
  return CheckBitmap(out);
}

}  // namespace Library
