// The package server's block matcher and data messages, applied the way the installer's
// delta session applies them.
#include "casino-ops/delta/block_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "casino-ops/delta/data_messages.h"
#include "delta/checksum.h"
#include "delta/lz_decoder.h"
#include "delta_test_support.h"

namespace {

using delta_server::ClientBlock;
using delta_server::DeltaStep;

// The client's checksum pairs of a file: 512-byte blocks, the last padded with zeros.
std::vector<ClientBlock> ClientBlocksOf(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> padded(file);
  padded.resize(std::max<size_t>(1, (file.size() + 511) / 512) * 512, 0);
  std::vector<uint8_t> wire;
  for (size_t offset = 0; offset < padded.size(); offset += 512) {
    CBlock block(padded.data() + offset, 512);
    uint8_t pair[20];
    CRollingChecksum(&block).Serialize(pair);
    CMD4Checksum(&block).Serialize(pair + 4);
    wire.insert(wire.end(), pair, pair + 20);
  }
  return delta_server::ParseClientBlocks(wire.data(), wire.size() / 20);
}

// Rebuilds the file from data messages and the basis, as the client does: 'S' parts wait
// for their 'C', compressed payloads are decoded block by block into a LzBound(1024) buffer,
// and a block reference adds up to 512 basis bytes (zeros past its end), never beyond the
// file size.
std::vector<uint8_t> Apply(const std::vector<uint8_t>& messages, const std::vector<uint8_t>& basis,
                           size_t file_size) {
  std::unique_ptr<LzDecoder, void (*)(LzDecoder*)> decoder(LzDecoderCreate(), LzDecoderFree);
  std::vector<uint8_t> out;
  std::vector<uint8_t> pending;
  size_t at = 0;
  while (at < messages.size()) {
    const size_t length = messages[at];
    EXPECT_GE(length, 7u);
    EXPECT_LE(at + length, messages.size());
    EXPECT_EQ(messages[at + 1], 'B');
    const uint8_t sub_type = messages[at + 2];
    int32_t index;
    std::memcpy(&index, &messages[at + 3], 4);
    std::vector<uint8_t> payload(messages.begin() + static_cast<std::ptrdiff_t>(at + 7),
                                 messages.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if (sub_type == 'S') {
      pending = payload;
      continue;
    }
    if (sub_type == 'C') {
      std::vector<uint8_t> input = pending;
      input.insert(input.end(), payload.begin(), payload.end());
      pending.clear();
      uint8_t buffer[LzBound(1024)];
      uint32_t output_left = sizeof(buffer);
      uint32_t input_left = static_cast<uint32_t>(input.size());
      while (input_left > 0) {
        const uint32_t used = static_cast<uint32_t>(input.size()) - input_left;
        if (!LzDecode(decoder.get(), buffer + sizeof(buffer) - output_left, output_left,
                      input.data() + used, input_left)) {
          ADD_FAILURE() << "decoding failed";
          return out;
        }
      }
      out.insert(out.end(), buffer, buffer + sizeof(buffer) - output_left);
    } else {
      out.insert(out.end(), payload.begin(), payload.end());
    }
    if (index >= 0) {
      const size_t start = static_cast<size_t>(index) * 512;
      const size_t take = std::min<size_t>(512, file_size - out.size());
      for (size_t i = 0; i < take; ++i)
        out.push_back(start + i < basis.size() ? basis[start + i] : 0);
    }
  }
  return out;
}

std::vector<uint8_t> Messages(const std::vector<DeltaStep>& steps, const std::vector<uint8_t>& file,
                              bool compress) {
  std::vector<uint8_t> wire;
  delta_server::DataMessageWriter writer(compress, [&](const uint8_t* m, size_t n) {
    EXPECT_LE(n, 255u);
    wire.insert(wire.end(), m, m + n);
  });
  for (const DeltaStep& step : steps) writer.Write(file.data(), step);
  EXPECT_EQ(writer.MessageBytes(), wire.size());
  return wire;
}

// A text-like file and a copy with scattered replacements, insertions and deletions.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> EditedPair(size_t size, int edits,
                                                                 uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> old_file(size);
  for (size_t i = 0; i < size; ++i)
    old_file[i] = static_cast<uint8_t>("casino package "[random() % 15]);
  std::vector<uint8_t> new_file = old_file;
  for (int e = 0; e < edits; ++e) {
    const size_t at = random() % new_file.size();
    const size_t n = 1 + random() % 40;
    const std::vector<uint8_t> bytes = delta_test::RandomBytes(n, random());
    switch (e % 3) {
      case 0:
        for (size_t i = 0; i < n && at + i < new_file.size(); ++i) new_file[at + i] = bytes[i];
        break;
      case 1:
        new_file.insert(new_file.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(),
                        bytes.end());
        break;
      default:
        new_file.erase(
            new_file.begin() + static_cast<std::ptrdiff_t>(at),
            new_file.begin() + static_cast<std::ptrdiff_t>(std::min(new_file.size(), at + n)));
    }
  }
  return {old_file, new_file};
}

// Proves the steps and their messages, compressed and raw, rebuild an edited file from its
// basis, and that most of an edited file travels as block references.
TEST(BlockMatcherTest, EditedFileIsRebuiltFromStepsAndMessages) {
  const auto pair = EditedPair(200000, 30, 5);
  const std::vector<uint8_t>& old_file = pair.first;
  const std::vector<uint8_t>& new_file = pair.second;
  const std::vector<DeltaStep> steps =
      delta_server::MatchBlocks(ClientBlocksOf(old_file), new_file.data(), new_file.size());
  uint64_t covered = 0, literal = 0;
  for (const DeltaStep& s : steps) {
    EXPECT_EQ(s.literal_offset, covered);
    literal += s.literal_size;
    covered += s.literal_size + (s.block >= 0 ? 512 : 0);
  }
  EXPECT_GE(covered, new_file.size());
  EXPECT_LT(literal, new_file.size() / 5);
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compressed" : "raw");
    EXPECT_EQ(Apply(Messages(steps, new_file, compress), old_file, new_file.size()), new_file);
  }
}

// Proves an unchanged file, whose last block is partial, is all block references, and that
// a file against no basis is one literal run.
TEST(BlockMatcherTest, UnchangedFileAndNoBasis) {
  const std::vector<uint8_t> file = delta_test::RandomBytes(512 * 4 + 100, 6);
  const std::vector<DeltaStep> steps =
      delta_server::MatchBlocks(ClientBlocksOf(file), file.data(), file.size());
  ASSERT_EQ(steps.size(), 5u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].literal_size, 0u);
    EXPECT_EQ(steps[i].block, static_cast<int32_t>(i));
  }
  EXPECT_EQ(Apply(Messages(steps, file, true), file, file.size()), file);

  const std::vector<DeltaStep> none = delta_server::MatchBlocks({}, file.data(), file.size());
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].literal_size, file.size());
  EXPECT_EQ(none[0].block, -1);
}

// Proves a block whose weak checksum matches but whose MD4 differs is not referenced.
TEST(BlockMatcherTest, WeakChecksumCollisionIsConfirmedByMd4) {
  std::vector<uint8_t> file = delta_test::RandomBytes(512, 7);
  file[10] = 100, file[11] = 100, file[300] = 100, file[301] = 100;
  std::vector<uint8_t> client = file;
  // +1, -1 at i, i+1 and -1, +1 at j, j+1 keep s1 and s2.
  client[10] += 1, client[11] -= 1, client[300] -= 1, client[301] += 1;
  const std::vector<ClientBlock> blocks = ClientBlocksOf(client);
  ASSERT_EQ(blocks[0].rolling, ClientBlocksOf(file)[0].rolling);
  const std::vector<DeltaStep> steps = delta_server::MatchBlocks(blocks, file.data(), file.size());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].block, -1);
  EXPECT_EQ(steps[0].literal_size, 512u);
}

// Proves the upstream count: request, 21-byte entries in messages of 12, end of checksums.
TEST(BlockMatcherTest, UpstreamBytes) {
  EXPECT_EQ(delta_server::UpstreamBytes(0, 5), 14u + 5 + 1 + 3);
  EXPECT_EQ(delta_server::UpstreamBytes(12, 5), 23u + 253);
  EXPECT_EQ(delta_server::UpstreamBytes(13, 5), 23u + 253 + 22);
}

}  // namespace
