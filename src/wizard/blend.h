// The pixel arithmetic of the skin: mask-weighted blending of 24-bit DIB rows and
// the progress bar's geometry. Platform-free so that it is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Skin {

// Bytes in one row of a 24-bit device-independent bitmap: 3 per pixel, padded
// to a multiple of 4.
inline size_t DibRowBytes(int width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
}

// Blends `overlay` over `background` in place, weighted by `mask`. All three are
// 24-bit DIBs of `height` rows; the background rows are `background_width`
// pixels wide, the overlay and mask rows `overlay_width` (their strides follow
// DibRowBytes). Only the `columns` leftmost pixels of each row change:
//   m = the mask pixel's first (blue) byte;
//   result = (background * (255 - m) + overlay * m) / 255 for each colour byte.
// So 0 keeps the background and 255 shows the overlay. `columns` is cut to the
// narrower of the two widths.
void BlendRows(uint8_t* background, int background_width, const uint8_t* overlay,
               const uint8_t* mask, int overlay_width, int height, int columns);

// The progress bar at a percentage: a left end, a stretched middle and a right
// end, drawn left to right from x = 5.
struct BarGeometry {
  int width;         // percent * 382 / 100; nothing is drawn when <= 0
  int left_width;    // columns of the 8-pixel left end that show (blended)
  int middle_width;  // width of the stretched middle, at most 366
  int right_width;   // columns of the 8-pixel right end that show (blended)
};

constexpr int kBarLength = 382;
constexpr int kBarEndWidth = 8;
constexpr int kBarMiddleMax = 366;

BarGeometry ProgressBarGeometry(int percent);

}  // namespace Skin
