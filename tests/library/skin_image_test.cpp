/*
 * Feeds UnpackSkinImage small packed bitmaps and checks the error code or the resulting image.
 * SmallBitmap builds a valid 78-byte file and Pack puts a four-byte size and a zlib stream around
 * it. Bitmap faults are edited in before packing, so size and stream stay right and only the
 * bitmap checks can refuse them; size and stream faults are made in Pack's arguments or output.
 */
#include "library/skin_image.h"

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace Library {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first, as the bitmap headers and the size prefix need, whatever the host's
// byte order; `b` must already reach `at + 4`.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A bitmap file of 3x2 pixels at 24 bits (rows of 12 bytes), bottom up.
Bytes SmallBitmap() {
  // 14 bytes of file header and 40 of info header make 54; a row's 3 * 3 = 9 bytes are padded to
  // 12, so the file has 78 bytes.
  Bytes file(54 + 2 * 12, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<uint32_t>(file.size()));
  Put32(file, 10, 54);
  Put32(file, 14, 40);
  Put32(file, 18, 3);
  Put32(file, 22, 2);
  Put16(file, 26, 1);
  Put16(file, 28, 24);
  // Each pixel byte holds its own offset, 54 to 77, so a shifted or lost byte shows up when files
  // are compared.
  for (size_t i = 54; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i);
  return file;
}

// The packed form: size, then a zlib stream of `file` (of `claimed` bytes when given).
Bytes Pack(const Bytes& file, long claimed = -1) {
  // compressBound gives the worst case; compress2 then lowers `length` to the real size. Without
  // the resize below, spare bytes would follow the stream, which is itself a refused case.
  uLongf length = compressBound(static_cast<uLong>(file.size()));
  Bytes packed(4 + length);
  compress2(packed.data() + 4, &length, file.data(), static_cast<uLong>(file.size()), 9);
  packed.resize(4 + length);
  Put32(packed, 0, static_cast<uint32_t>(claimed < 0 ? file.size() : claimed));
  return packed;
}

// Tests packed bitmaps that unpack and ones refused, each with its code.
TEST(SkinImageTest, UnpacksValidAndRefusesDamaged) {
  using Change = std::function<Bytes()>;
  // The returned closure keeps its own copy of `edit`, because it runs only in the loop below,
  // after the table is built.
  auto with = [](const std::function<void(Bytes&)>& edit) {
    return [edit]() {
      Bytes file = SmallBitmap();
      edit(file);
      return Pack(file);
    };
  };
  const struct {
    const char* what;
    Change packed;
    SkinImageError expected;
  } cases[] = {
      {"valid", [] { return Pack(SmallBitmap()); }, SkinImageError::kNone},
      {"top-down rows", with([](Bytes& f) { Put32(f, 22, static_cast<uint32_t>(-2)); }),
       SkinImageError::kNone},
      {"8 bits with a palette of 2", with([](Bytes& f) {
         // Two palette entries take 8 bytes, so rows start at 54 + 8 = 62; two rows of 4 bytes end
         // at 70, within the 78.
         Put16(f, 28, 8);
         Put32(f, 46, 2);
         Put32(f, 10, 62);
       }),
       SkinImageError::kNone},
      {"4 bytes",
       [] {
         // The size 26 is acceptable in itself, since 25 is the refused value below, so the
         // missing stream is what fails.
         return Bytes{26, 0, 0, 0};
       },
       SkinImageError::kTooShort},
      {"size 25", [] { return Pack(SmallBitmap(), 25); }, SkinImageError::kBadSize},
      {"size too large", [] { return Pack(SmallBitmap(), (16 << 20) + 1); },
       SkinImageError::kBadSize},
      {"size one short", [] { return Pack(SmallBitmap(), 77); }, SkinImageError::kBadStream},
      {"size one over", [] { return Pack(SmallBitmap(), 79); }, SkinImageError::kBadStream},
      {"stream cut",
       [] {
         Bytes p = Pack(SmallBitmap());
         p.pop_back();
         return p;
       },
       SkinImageError::kBadStream},
      {"bytes after the stream",
       [] {
         Bytes p = Pack(SmallBitmap());
         p.push_back(0);
         return p;
       },
       SkinImageError::kBadStream},
      {"damaged stream",
       [] {
         Bytes p = Pack(SmallBitmap());
         p[p.size() - 1] ^= 1;  // the Adler-32 check
         return p;
       },
       SkinImageError::kBadStream},
      {"no BM", with([](Bytes& f) { f[1] = 'A'; }), SkinImageError::kNotBitmap},
      {"core header", with([](Bytes& f) { Put32(f, 14, 12); }), SkinImageError::kNotBitmap},
      {"header past the end", with([](Bytes& f) { Put32(f, 14, 100); }),
       SkinImageError::kNotBitmap},
      {"width 0", with([](Bytes& f) { Put32(f, 18, 0); }), SkinImageError::kBadFormat},
      {"height 0", with([](Bytes& f) { Put32(f, 22, 0); }), SkinImageError::kBadFormat},
      {"width 4097", with([](Bytes& f) { Put32(f, 18, 4097); }), SkinImageError::kBadFormat},
      {"planes 2", with([](Bytes& f) { Put16(f, 26, 2); }), SkinImageError::kBadFormat},
      {"12 bits", with([](Bytes& f) { Put16(f, 28, 12); }), SkinImageError::kBadFormat},
      {"run-length compressed", with([](Bytes& f) { Put32(f, 30, 1); }),
       SkinImageError::kBadFormat},
      {"palette of 257 at 8 bits", with([](Bytes& f) {
         Put16(f, 28, 8);
         Put32(f, 46, 257);
       }),
       SkinImageError::kBadFormat},
      {"rows past the end", with([](Bytes& f) { Put32(f, 22, 3); }), SkinImageError::kBitsOutside},
      {"rows start past the end", with([](Bytes& f) { Put32(f, 10, 79); }),
       SkinImageError::kBitsOutside},
      {"rows start inside the header", with([](Bytes& f) { Put32(f, 10, 50); }),
       SkinImageError::kBitsOutside},
      {"palette past the end", with([](Bytes& f) {
         Put16(f, 28, 8);
         // 256 entries of 4 bytes need 1024 bytes after the headers.
         Put32(f, 46, 0);  // all 256 colours
       }),
       SkinImageError::kBitsOutside},
  };
  for (const auto& c : cases) {
    const Bytes packed = c.packed();
    SkinImage image;
    EXPECT_EQ(c.expected, UnpackSkinImage(packed.data(), packed.size(), &image)) << c.what;
  }
}

// Tests that an unpacked bitmap gives the file's bytes and where its parts are.
TEST(SkinImageTest, UnpackedImageDescribesTheFile) {
  const Bytes file = SmallBitmap();
  const Bytes packed = Pack(file);
  SkinImage image;
  ASSERT_EQ(SkinImageError::kNone, UnpackSkinImage(packed.data(), packed.size(), &image));
  EXPECT_EQ(file, image.file);
  EXPECT_EQ(14u, image.info_offset);
  EXPECT_EQ(54u, image.bits_offset);
  EXPECT_EQ(3, image.width);
  EXPECT_EQ(2, image.height);
  EXPECT_EQ(24, image.bit_count);
}

}  // namespace
}  // namespace Library
