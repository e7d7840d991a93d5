/*
 * Mixes DIB rows byte by byte in integer arithmetic and splits a progress percentage into the
 * widths of the bar's three pieces.
 */
#include "wizard/blend.h"

#include <algorithm>

namespace Skin {

void BlendRows(uint8_t* background, int background_width, const uint8_t* overlay,
               const uint8_t* mask, int overlay_width, int height, int columns) {
  columns = std::min(columns, std::min(background_width, overlay_width));
  if (columns <= 0 || height <= 0) return;
  // Strides come from the full widths, so cutting `columns` does not shift where rows start.
  const size_t background_stride = DibRowBytes(background_width);
  const size_t overlay_stride = DibRowBytes(overlay_width);
  for (int row = 0; row < height; ++row) {
    uint8_t* out = background + row * background_stride;
    const uint8_t* over = overlay + row * overlay_stride;
    const uint8_t* weight = mask + row * overlay_stride;
    for (int x = 0; x < columns; ++x) {
      const unsigned m = weight[x * 3];
      for (int c = 0; c < 3; ++c) {
        const unsigned b = out[x * 3 + c];
        const unsigned o = over[x * 3 + c];
        // With b = 100, o = 200 and m = 51 this is (20400 + 10200) / 255 = 120.
        out[x * 3 + c] = static_cast<uint8_t>((b * (255 - m) + o * m) / 255);
      }
    }
  }
}

BarGeometry ProgressBarGeometry(int percent) {
  BarGeometry g{percent * kBarLength / 100, 0, 0, 0};
  if (g.width <= 0) return g;
  if (g.width <= kBarEndWidth) {
    g.left_width = g.width;
    return g;
  }
  g.left_width = kBarEndWidth;
  // At 50 percent the width 191 splits into 8 + 183 + 0; at 99 percent, 378 gives 8 + 366 + 4.
  g.middle_width = std::min(g.width - kBarEndWidth, kBarMiddleMax);
  if (kBarEndWidth + g.middle_width < g.width) {
    g.right_width = g.width - kBarEndWidth - g.middle_width;
  }
  return g;
}

}  // namespace Skin
