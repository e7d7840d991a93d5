#include "wizard/blend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 24-bit DIB of `width` x `height` filled with one colour (B, G, R).
std::vector<uint8_t> Solid(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> bits(Skin::DibRowBytes(width) * height, 0xEE);  // padding marker
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bits[y * Skin::DibRowBytes(width) + x * 3];
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  return bits;
}

const uint8_t* Pixel(const std::vector<uint8_t>& bits, int width, int x, int y) {
  return &bits[y * Skin::DibRowBytes(width) + x * 3];
}

// Tests that a black mask keeps the background and a white one copies the overlay.
TEST(BlendTest, BlackMaskKeepsBackgroundWhiteMaskCopiesOverlay) {
  const int w = 7, h = 3;
  auto overlay = Solid(w, h, 10, 20, 30);
  auto keep = Solid(w, h, 200, 150, 100);
  Skin::BlendRows(keep.data(), w, overlay.data(), Solid(w, h, 0, 0, 0).data(), w, h, w);
  EXPECT_EQ(keep, Solid(w, h, 200, 150, 100));

  auto copy = Solid(w, h, 200, 150, 100);
  Skin::BlendRows(copy.data(), w, overlay.data(), Solid(w, h, 255, 255, 255).data(), w, h, w);
  EXPECT_EQ(copy, Solid(w, h, 10, 20, 30));
}

// Tests the weighting (integer division) and that only the mask's blue byte counts.
TEST(BlendTest, MaskBlueByteWeightsEachColour) {
  auto background = Solid(1, 1, 255, 0, 100);
  auto overlay = Solid(1, 1, 0, 255, 200);
  auto mask = Solid(1, 1, 51, 0, 255);  // m = 51
  Skin::BlendRows(background.data(), 1, overlay.data(), mask.data(), 1, 1, 1);
  EXPECT_EQ(background[0], (255 * 204 + 0 * 51) / 255);
  EXPECT_EQ(background[1], (0 * 204 + 255 * 51) / 255);
  EXPECT_EQ(background[2], (100 * 204 + 200 * 51) / 255);
}

// Tests that a 25-pixel overlay (rows not a multiple of 4 bytes) blended over a narrower
// width changes only the leftmost columns of every row, and never the row padding.
TEST(BlendTest, NarrowBlendOfTwentyFivePixelRowsTouchesOnlyLeftColumns) {
  const int overlay_width = 25, h = 4, w = 10;
  ASSERT_NE(Skin::DibRowBytes(overlay_width), static_cast<size_t>(overlay_width * 3));
  auto background = Solid(w, h, 1, 2, 3);
  auto overlay = Solid(overlay_width, h, 90, 91, 92);
  auto mask = Solid(overlay_width, h, 255, 255, 255);
  Skin::BlendRows(background.data(), w, overlay.data(), mask.data(), overlay_width, h, 6);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = Pixel(background, w, x, y);
      EXPECT_EQ(p[0], x < 6 ? 90 : 1) << x << "," << y;
    }
    for (size_t pad = w * 3; pad < Skin::DibRowBytes(w); ++pad) {
      EXPECT_EQ(background[y * Skin::DibRowBytes(w) + pad], 0xEE);
    }
  }
}

// Tests the bar pieces at the percentages where the pieces change.
TEST(BlendTest, ProgressBarGeometryAtTheEdges) {
  struct Case {
    int percent, width, left, middle, right;
  } cases[] = {
      {0, 0, 0, 0, 0},      {1, 3, 3, 0, 0},      {2, 7, 7, 0, 0},       {3, 11, 8, 3, 0},
      {98, 374, 8, 366, 0}, {99, 378, 8, 366, 4}, {100, 382, 8, 366, 8}, {42, 160, 8, 152, 0},
  };
  for (const Case& c : cases) {
    const Skin::BarGeometry g = Skin::ProgressBarGeometry(c.percent);
    EXPECT_EQ(g.width, c.width) << c.percent;
    EXPECT_EQ(g.left_width, c.left) << c.percent;
    EXPECT_EQ(g.middle_width, c.middle) << c.percent;
    EXPECT_EQ(g.right_width, c.right) << c.percent;
  }
}

}  // namespace
