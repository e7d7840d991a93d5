#include "delta/rsync_block.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Proves the growing buffer grows by its step only when a byte meets a full buffer.
TEST(GrowingBufferTest, GrowsByStep) {
  CGrowingBuffer buffer(128);
  EXPECT_EQ(buffer.Capacity(), 0u);
  ASSERT_TRUE(buffer.AppendByte(1));
  EXPECT_EQ(buffer.Capacity(), 128u);
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(buffer.AppendByte(static_cast<uint8_t>(i)));
  EXPECT_EQ(buffer.Capacity(), 128u);
  ASSERT_TRUE(buffer.AppendByte(9));
  EXPECT_EQ(buffer.Capacity(), 256u);
  EXPECT_EQ(buffer.Used(), 129u);
  EXPECT_EQ(buffer.Data()[128], 9);
}

// Proves the record's wire form (name, data length, data, block index) round-trips, and
// that the bounded reader refuses every truncation of it.
TEST(RSyncBlockTest, WireFormRoundTrip) {
  CRSyncBlock block;
  block.Name() = L"AB";
  const uint8_t data[] = {9, 8, 7};
  ASSERT_TRUE(block.AppendBytes(data, 3));
  block.SetBlockIndex(5);
  std::vector<uint8_t> wire(static_cast<size_t>(block.Serialize(nullptr)));
  ASSERT_EQ(block.Serialize(wire.data()), 19);
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 'A', 0, 'B', 0, 3, 0,
                                         0, 0, 9, 8, 7,   5, 0,   0, 0};
  EXPECT_EQ(wire, expected);

  CRSyncBlock copy;
  EXPECT_EQ(copy.DeserializeBounded(wire.data(), wire.size()), 19);
  EXPECT_TRUE(copy.Name() == L"AB");
  EXPECT_EQ(copy.Used(), 3u);
  EXPECT_EQ(copy.BlockIndex(), 5);
  for (size_t cut = 0; cut < wire.size(); ++cut) {
    EXPECT_EQ(copy.DeserializeBounded(wire.data(), cut), -1) << cut;
  }
}

}  // namespace
