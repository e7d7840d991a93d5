// The package server's encoder against the installer's decoder, on both builds.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "delta/lz_encoder.h"
#include "delta/lz_decoder.h"
#include "delta_test_support.h"

namespace {

struct DecoderDeleter {
  void operator()(LzDecoder* d) const { LzDecoderFree(d); }
};

std::vector<uint8_t> Text(size_t size, uint32_t seed) {
  static const char* kWords[] = {"the",   "casino", "package", "server",  "block", "of",
                                 "and",   "file",   "install", "player",  "a",     "to",
                                 "wheel", "table",  "card",    "license", "is",    "in"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[random() % 18];
    text += (random() % 11 == 0) ? ".\n" : " ";
  }
  return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

std::vector<uint8_t> Binary(size_t size, uint32_t seed) {
  // Records of small integers, offsets and repeated opcodes, like an executable's tables.
  std::mt19937 random(seed);
  std::vector<uint8_t> out;
  uint32_t offset = 0x401000;
  while (out.size() < size) {
    offset += random() % 64;
    const uint8_t record[] = {0x48,
                              0x8B,
                              static_cast<uint8_t>(random() % 8),
                              static_cast<uint8_t>(offset),
                              static_cast<uint8_t>(offset >> 8),
                              static_cast<uint8_t>(offset >> 16),
                              0,
                              0};
    out.insert(out.end(), record, record + 8);
  }
  out.resize(size);
  return out;
}

struct Encoded {
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<size_t> decoded;
};

// Encodes the runs with one encoder, checks every block's limits, decodes the blocks one
// call each with a message-sized output buffer and returns the bytes.
std::vector<uint8_t> RoundTrip(const std::vector<std::vector<uint8_t>>& runs,
                               const LzEncoderOptions& options = LzEncoderOptions()) {
  LzEncoder encoder(options);
  std::unique_ptr<LzDecoder, DecoderDeleter> decoder(LzDecoderCreate());
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& run : runs) {
    size_t run_output = 0;
    encoder.EncodeRun(
        run.data(), run.size(), [&](const uint8_t* block, size_t size, size_t decoded) {
          EXPECT_LE(size, options.max_block_bytes);
          EXPECT_LE(decoded, options.max_block_output);
          std::vector<uint8_t> buffer(LzBound(1024));
          uint32_t output_left = static_cast<uint32_t>(buffer.size());
          uint32_t input_left = static_cast<uint32_t>(size);
          ASSERT_TRUE(LzDecode(decoder.get(), buffer.data(), output_left, block, input_left));
          EXPECT_EQ(input_left, 0u) << "a block is consumed whole";
          EXPECT_EQ(buffer.size() - output_left, decoded);
          out.insert(out.end(), buffer.begin(), buffer.end() - output_left);
          run_output += decoded;
        });
    EXPECT_EQ(run_output, run.size()) << "the last block of a run ends with the run";
  }
  EXPECT_LE(encoder.SymbolCount(), (encoder.TableChanges() + 1) * 4096);
  return out;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& runs) {
  std::vector<uint8_t> all;
  for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
  return all;
}

// Proves the decoder rebuilds every kind of data the encoder takes, in both presets: text,
// binary records, random bytes, long runs, and more than 64 KiB so the history ring wraps.
TEST(LzCodecTest, RoundTripOfAVariedCorpus) {
  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } kInputs[] = {
      {"text", Text(200000, 1)},
      {"binary", Binary(150000, 2)},
      {"random", delta_test::RandomBytes(90000, 3)},
      {"zeros", std::vector<uint8_t>(100000, 0)},
      {"one byte", {42}},
      {"short pattern",
       [] {
         std::vector<uint8_t> v;
         for (int i = 0; i < 70000; ++i) v.push_back(static_cast<uint8_t>("abcab"[i % 5]));
         return v;
       }()},
  };
  const struct {
    const char* name;
    LzEncoderOptions options;
  } kPresets[] = {{"thorough", LzEncoderOptions::Thorough()}, {"fast", LzEncoderOptions::Fast()}};
  for (const auto& preset : kPresets) {
    for (const auto& input : kInputs) {
      SCOPED_TRACE(std::string(preset.name) + ": " + input.name);
      EXPECT_EQ(RoundTrip({input.data}, preset.options), input.data);
    }
  }
}

// Proves one encoder serves a file sent as many runs (the literal data between block
// references), matches reaching back into earlier runs, with runs of 1 byte and 0 bytes.
TEST(LzCodecTest, RoundTripOfManyRuns) {
  const std::vector<uint8_t> text = Text(300000, 7);
  std::vector<std::vector<uint8_t>> runs;
  std::mt19937 random(8);
  size_t offset = 0;
  while (offset < text.size()) {
    const size_t size =
        std::min<size_t>(text.size() - offset, random() % 3 == 0 ? random() % 3 : random() % 3000);
    runs.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(offset),
                      text.begin() + static_cast<std::ptrdiff_t>(offset + size));
    offset += size;
  }
  runs.push_back(Binary(5000, 9));
  runs.push_back(Text(100000, 7));  // repeats the start, 300 KB back: beyond the history
  EXPECT_EQ(RoundTrip(runs), Concat(runs));
}

// Proves the producer rules hold with tight limits: small blocks, frequent table changes.
TEST(LzCodecTest, RoundTripWithSmallBlocksAndTables) {
  LzEncoderOptions options;
  options.max_block_bytes = 40;
  options.max_block_output = 600;
  options.table_interval = 64;
  options.first_table_interval = 16;
  std::vector<std::vector<uint8_t>> runs = {Text(50000, 11), delta_test::RandomBytes(20000, 12),
                                            std::vector<uint8_t>(30000, 0xAB)};
  EXPECT_EQ(RoundTrip(runs, options), Concat(runs));
}

// Proves the encoder compresses: text to well under half, and random data grows by little.
TEST(LzCodecTest, CompressesTextAndBoundsRandomGrowth) {
  const struct {
    std::vector<uint8_t> data;
    double at_most;
  } kCases[] = {{Text(200000, 21), 0.40}, {delta_test::RandomBytes(200000, 22), 1.03}};
  for (const auto& c : kCases) {
    LzEncoder encoder(LzEncoderOptions::Fast());
    size_t compressed = 0;
    encoder.EncodeRun(c.data.data(), c.data.size(),
                      [&](const uint8_t*, size_t size, size_t) { compressed += size; });
    EXPECT_LE(static_cast<double>(compressed), c.at_most * static_cast<double>(c.data.size()));
  }
}

}  // namespace
