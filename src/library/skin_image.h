// The skin's bitmaps as install.exe stores them: each bitmap file of the skin
// folder compressed on its own (res/pack_skin.py writes them at build time).
// Platform-free; zlib does the inflating.
//
// A packed skin bitmap (resource type kSkinResourceType, the bitmap's id):
//
//   offset 0  4 bytes  the size of the bitmap file, little-endian,
//                      26..kMaxSkinFileBytes
//   offset 4  rest     one zlib stream (RFC 1950) of exactly that many bytes,
//                      nothing after it
//
// The bitmap file, as an image editor writes it (all little-endian):
//
//   offset 0   2 bytes  "BM"
//   offset 10  4 bytes  where the pixel rows start (bits_offset)
//   offset 14  4 bytes  size of the info header: 40 or more (BITMAPINFOHEADER and
//                       its successors); 12 (the old core header) is refused
//   offset 18  4 bytes  width, 1..kMaxSkinSide
//   offset 22  4 bytes  height, 1..kMaxSkinSide, or -1..-kMaxSkinSide (rows top down)
//   offset 26  2 bytes  planes: 1
//   offset 28  2 bytes  bits per pixel: 1, 4, 8, 16, 24 or 32
//   offset 30  4 bytes  compression: 0 (BI_RGB)
//   offset 46  4 bytes  colours used (0: all 2^bits for 1, 4 and 8 bits)
//   then the colour table (4 bytes per colour, 8 bits or fewer) and, at
//   bits_offset, the rows: each a multiple of 4 bytes, |height| of them.
#ifndef LIBRARY_SKIN_IMAGE_H_
#define LIBRARY_SKIN_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Library {

// The resource type of packed skin bitmaps (res/pack_skin.py writes the same name).
inline constexpr wchar_t kSkinResourceType[] = L"SKIN";
inline constexpr size_t kMaxSkinFileBytes = 16u << 20;
inline constexpr int32_t kMaxSkinSide = 4096;

// What is wrong with a packed skin bitmap (append-only numbers).
enum class SkinImageError : int {
  kNone = 0,
  kTooShort = 1,    // fewer than 5 bytes
  kBadSize = 2,     // the size field is below 26 or above kMaxSkinFileBytes
  kBadStream = 3,   // not one whole zlib stream of exactly that size
  kNotBitmap = 4,   // no "BM", or an info header this reader does not take
  kBadFormat = 5,   // sizes, planes, bits per pixel, compression or colours refused
  kBitsOutside = 6  // the colour table or the rows reach past the file's end
};

// An unpacked bitmap file and where its parts are.
struct SkinImage {
  std::vector<uint8_t> file;  // the whole bitmap file
  size_t info_offset = 0;     // the info header (14)
  size_t bits_offset = 0;     // the first pixel row
  int32_t width = 0;
  int32_t height = 0;  // as stored: negative for rows top down
  int bit_count = 0;
};

// Unpacks the `size` bytes at `data` (reading nothing else) and checks the bitmap
// file. On kNone *out holds it; otherwise *out is unspecified.
SkinImageError UnpackSkinImage(const uint8_t* data, size_t size, SkinImage* out);

}  // namespace Library

#endif  // LIBRARY_SKIN_IMAGE_H_
