#include "delta/lz_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delta_test_support.h"

namespace {

using delta_test::BitString;

struct DecoderDeleter {
  void operator()(LzDecoder* d) const { LzDecoderFree(d); }
};
using DecoderPtr = std::unique_ptr<LzDecoder, DecoderDeleter>;

// Code of a literal byte under the initial tables (group 4 bits, then the offset).
void AddInitialLiteral(BitString& bits, uint8_t byte) {
  int position;
  if (byte == 0)
    position = 16;
  else if (byte == 32)
    position = 17;
  else if (byte == 48)
    position = 18;
  else if (byte == 255)
    position = 19;
  else
    position = 19 + byte - (byte > 32 ? 1 : 0) - (byte > 48 ? 1 : 0);
  static const int kWidths[16] = {2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5};
  int base = 0;
  for (int g = 0; g < 16; ++g) {
    if (position < base + (1 << kWidths[g])) {
      bits.Add(static_cast<uint32_t>(g), 4).Add(static_cast<uint32_t>(position - base), kWidths[g]);
      return;
    }
    base += 1 << kWidths[g];
  }
}

const char kEnd[] = "1111 11101";  // 273 under the initial tables

struct Case {
  const char* name;
  std::string bits;  // the whole input, padded with 0 bits
  bool ok;
  std::vector<uint8_t> output;
  uint32_t consumed;
};

// Proves single-block decoding against hand-made bit strings: codes, matches, table
// changes, and each input the decoder must reject.
TEST(LzDecoderTest, HandMadeBlocks) {
  const std::string literal0 = "0010 100";
  const std::string dist1 = "000 00000000 1";  // class 0, h 0, l 1
  const Case kCases[] = {
      {"lone end of block", kEnd, true, {}, 2},
      {"literal 0", literal0 + kEnd, true, {0}, 2},
      {"0000 00 is a match of 4", literal0 + "0000 00" + dist1 + kEnd, true, {0, 0, 0, 0, 0}, 5},
      {"length 10 distance 1", literal0 + "0001 010" + dist1 + kEnd, true,
       std::vector<uint8_t>(11, 0), 5},
      {"extra length bits", literal0 + "0001 100 1" + dist1 + kEnd, true,
       std::vector<uint8_t>(1 + 4 + 9, 0), 5},  // 264 with extra 1: L 9, length 13
      {"distance 0 rejected", literal0 + "0000 00" + "000 00000000 0" + kEnd, false, {0}, 0},
      {"distance beyond history rejected",
       literal0 + "0000 00" + "000 00000001 0" + kEnd,
       false,
       {0},
       0},
      {"match before any output rejected", std::string("0000 00") + dist1 + kEnd, false, {}, 0},
      {"position 274 rejected", "1111 11110", false, {}, 0},
      {"input ends in the block", literal0 + "1111", false, {0}, 0},
      {"table change, all widths 0",
       std::string("1111 11100") + "1111111111111111" + "0001",
       true,
       {},
       4},
      {"width above 8 rejected", std::string("1111 11100") + "000000000 1", false, {}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DecoderPtr decoder(LzDecoderCreate());
    ASSERT_NE(decoder, nullptr);
    const std::vector<uint8_t> input = BitString().Add(c.bits).Bytes();
    std::vector<uint8_t> output(64, 0xEE);
    uint32_t output_left = 64;
    uint32_t input_left = static_cast<uint32_t>(input.size());
    const bool ok = LzDecode(decoder.get(), output.data(), output_left, input.data(), input_left);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(64 - output_left, c.output.size());
      EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + (64 - output_left)),
                c.output);
      EXPECT_EQ(input.size() - input_left, c.consumed);
    } else {
      EXPECT_EQ(output_left, 64u);
      EXPECT_EQ(input_left, input.size());
    }
  }
}

// Proves the widths after 272: with sixteen 1 bits group k codes position k only, the order
// was rebuilt (272 counted once sorts first, then 273) and blocks keep that table.
TEST(LzDecoderTest, TableChangeToZeroWidths) {
  DecoderPtr decoder(LzDecoderCreate());
  std::vector<uint8_t> input =
      BitString().Add("1111 11100").Add("1111111111111111").Add("0001").Bytes();
  input.push_back(0x10);  // the next block: "0001", padded
  uint8_t output[8];
  uint32_t output_left = 8;
  uint32_t input_left = static_cast<uint32_t>(input.size());
  ASSERT_TRUE(LzDecode(decoder.get(), output, output_left, input.data(), input_left));
  EXPECT_EQ(decoder->model.order[0], 272);
  EXPECT_EQ(decoder->model.order[1], 273);
  EXPECT_EQ(decoder->model.order[2], 271);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(decoder->model.width[k], 0);
    EXPECT_EQ(decoder->model.base[k], k);
  }
  // The second block starts at the next byte: "0001" alone, one byte.
  const uint32_t first = static_cast<uint32_t>(input.size()) - input_left;
  EXPECT_EQ(first, 4u);
  ASSERT_TRUE(LzDecode(decoder.get(), output, output_left, input.data() + first, input_left));
  EXPECT_EQ(input_left, 0u);
}

// Proves two blocks in one input take two calls, the second starting after the first
// block's padding, with the history carried over.
TEST(LzDecoderTest, TwoBlocksInOneInput) {
  BitString first;
  first.Add("0010 100");
  AddInitialLiteral(first, 'a');
  first.Add(kEnd);
  BitString second;
  second.Add("0000 00").Add("000 00000001 0");  // length 4, distance 2: 0 a 0 a
  second.Add(kEnd);
  std::vector<uint8_t> input = first.Bytes();
  const std::vector<uint8_t> tail = second.Bytes();
  input.insert(input.end(), tail.begin(), tail.end());

  DecoderPtr decoder(LzDecoderCreate());
  uint8_t output[16];
  uint32_t output_left = 16;
  uint32_t input_left = static_cast<uint32_t>(input.size());
  ASSERT_TRUE(LzDecode(decoder.get(), output, output_left, input.data(), input_left));
  EXPECT_EQ(input_left, tail.size());
  EXPECT_EQ(output_left, 14u);
  const uint32_t used = static_cast<uint32_t>(input.size()) - input_left;
  ASSERT_TRUE(LzDecode(decoder.get(), output + 2, output_left, input.data() + used, input_left));
  EXPECT_EQ(input_left, 0u);
  EXPECT_EQ(std::string(output, output + 6), std::string("\0a\0a\0a", 6));
}

// Proves a match whose source crosses the end of the 64 KiB ring copies the bytes before and
// after the wrap in order, and that output without room fails with the counts unchanged.
TEST(LzDecoderTest, MatchAcrossTheRingEnd) {
  const std::vector<uint8_t> literals = delta_test::RandomBytes(65536 + 5, 44);
  BitString block;
  for (uint8_t b : literals) AddInitialLiteral(block, b);
  block.Add(kEnd);
  BitString match;
  match.Add("0001 000").Add("000 00000101 0").Add(kEnd);  // length 8 (L 4), distance 10
  const std::vector<uint8_t> first = block.Bytes();
  const std::vector<uint8_t> second = match.Bytes();

  DecoderPtr decoder(LzDecoderCreate());
  std::vector<uint8_t> output(literals.size() + 8);
  uint32_t output_left = static_cast<uint32_t>(output.size());
  uint32_t input_left = static_cast<uint32_t>(first.size());
  ASSERT_TRUE(LzDecode(decoder.get(), output.data(), output_left, first.data(), input_left));
  ASSERT_EQ(output_left, 8u);

  uint32_t no_room = 7;
  input_left = static_cast<uint32_t>(second.size());
  EXPECT_FALSE(
      LzDecode(decoder.get(), output.data() + literals.size(), no_room, second.data(), input_left));
  EXPECT_EQ(no_room, 7u);
  EXPECT_EQ(input_left, second.size());

  ASSERT_TRUE(LzDecode(decoder.get(), output.data() + literals.size(), output_left, second.data(),
                       input_left));
  EXPECT_EQ(output_left, 0u);
  const size_t n = literals.size();
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(output[n + i], literals[n - 10 + i]) << i;
}

// Proves LzBound: n + n / 2 + 32.
TEST(LzDecoderTest, Bound) {
  EXPECT_EQ(LzBound(1024), 1568u);
  EXPECT_EQ(LzBound(0), 32u);
  EXPECT_EQ(LzBound(3), 36u);
}

}  // namespace
