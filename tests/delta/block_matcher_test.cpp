// The package server's block matcher and data messages, applied the way the installer's
// delta session applies them.
#include "delta/block_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "delta/data_messages.h"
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

// The matcher as it was first written, kept as the reference for honest lists: weak
// checksums chained per bucket, every chain walked, the block after the last match first.
std::vector<DeltaStep> ReferenceSteps(const std::vector<ClientBlock>& client,
                                      const std::vector<uint8_t>& file) {
  std::vector<DeltaStep> steps;
  const uint64_t size = file.size();
  if (client.empty() || size == 0) {
    if (size != 0) steps.push_back(DeltaStep{0, size, -1});
    return steps;
  }
  auto at = [&](uint64_t i) -> uint32_t { return i < size ? file[i] : 0; };
  auto find = [&](uint32_t rolling, const uint8_t* digest, int32_t preferred) -> int32_t {
    if (preferred >= 0 && static_cast<size_t>(preferred) < client.size() &&
        client[preferred].rolling == rolling &&
        std::memcmp(client[preferred].digest, digest, 16) == 0) {
      return preferred;
    }
    for (size_t i = 0; i < client.size(); ++i) {
      if (client[i].rolling == rolling && std::memcmp(client[i].digest, digest, 16) == 0) {
        return static_cast<int32_t>(i);
      }
    }
    return -1;
  };
  uint64_t literal_start = 0, offset = 0;
  int32_t preferred = 0;
  while (offset < size) {
    std::vector<uint8_t> window(512);
    for (uint32_t i = 0; i < 512; ++i) window[i] = static_cast<uint8_t>(at(offset + i));
    const ClientBlock here = ClientBlocksOf(window)[0];
    const int32_t block = find(here.rolling, here.digest, preferred);
    if (block >= 0) {
      steps.push_back(DeltaStep{literal_start, offset - literal_start, block});
      preferred = block + 1;
      offset += 512;
      literal_start = std::min(offset, size);
      continue;
    }
    ++offset;
  }
  if (literal_start < size) steps.push_back(DeltaStep{literal_start, size - literal_start, -1});
  return steps;
}

bool SameSteps(const std::vector<DeltaStep>& a, const std::vector<DeltaStep>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].literal_offset != b[i].literal_offset || a[i].literal_size != b[i].literal_size ||
        a[i].block != b[i].block) {
      return false;
    }
  }
  return true;
}

struct HonestCase {
  const char* what;
  std::vector<uint8_t> old_file;
  std::vector<uint8_t> new_file;
};

std::vector<HonestCase> HonestCases() {
  const auto edited = EditedPair(20000, 12, 9);
  std::vector<uint8_t> repeated;  // the same two blocks over and over, and zero runs
  const std::vector<uint8_t> a = delta_test::RandomBytes(512, 1),
                             b = delta_test::RandomBytes(512, 2);
  for (int i = 0; i < 12; ++i)
    repeated.insert(repeated.end(), (i % 3 ? a : b).begin(), (i % 3 ? a : b).end());
  repeated.insert(repeated.end(), 3000, 0);
  std::vector<uint8_t> shifted(repeated.begin() + 7, repeated.end());
  shifted.insert(shifted.end(), 1500, 0);
  const std::vector<uint8_t> random = delta_test::RandomBytes(9000, 3);
  std::vector<uint8_t> grown = random;
  grown.insert(grown.begin() + 4000, 300, 'x');
  return {
      {"edited text", edited.first, edited.second},
      {"repeated blocks and zero runs, shifted", repeated, shifted},
      {"insertion in random bytes", random, grown},
      {"unrelated copy", delta_test::RandomBytes(8000, 4), random},
      {"short file against a long copy", random,
       std::vector<uint8_t>(random.begin(), random.begin() + 700)},
  };
}

// Proves the matcher finds exactly the reference's steps for honest lists, whole and when
// fed a few bytes at a time with literal runs cut (the cut runs joined give the same).
TEST(BlockMatcherTest, HonestListsGiveTheReferenceSteps) {
  for (const HonestCase& c : HonestCases()) {
    SCOPED_TRACE(c.what);
    const std::vector<ClientBlock> client = ClientBlocksOf(c.old_file);
    const std::vector<DeltaStep> expected = ReferenceSteps(client, c.new_file);
    EXPECT_TRUE(SameSteps(delta_server::MatchBlocks(client, c.new_file.data(), c.new_file.size()),
                          expected));
    for (const uint64_t piece : {uint64_t{1}, uint64_t{700}, uint64_t{4096}}) {
      delta_server::BlockMatcher matcher(client, c.new_file.size(), 1000);
      std::vector<DeltaStep> steps;
      uint64_t until = 0;
      while (!matcher.Done()) {
        until = std::min<uint64_t>(c.new_file.size(), until + piece);
        const uint64_t from = matcher.NeededFrom();
        const uint64_t end = std::min<uint64_t>(c.new_file.size(), until + 513);
        matcher.Advance(c.new_file.data() + from, from, end, until, &steps);
      }
      std::vector<DeltaStep> joined;
      for (const DeltaStep& step : steps) {
        EXPECT_LE(step.literal_size, 1000u);
        if (!joined.empty() && joined.back().block < 0) {
          joined.back().literal_size += step.literal_size;
          joined.back().block = step.block;
        } else {
          joined.push_back(step);
        }
      }
      EXPECT_TRUE(SameSteps(joined, expected)) << "pieces of " << piece;
      EXPECT_EQ(matcher.FalseAlarms(), 0u);
    }
  }
}

// Proves a hostile list, many blocks sharing the weak checksum of windows the file is full
// of, costs a bounded number of MD4 checks: false alarms stay within the budget however
// many blocks share the value, and a genuine block among them is still found early on.
TEST(BlockMatcherTest, HostileListIsCapped) {
  std::vector<uint8_t> file(200000, 0);  // every window of zeros has the weak checksum 0
  const std::vector<uint8_t> head = delta_test::RandomBytes(512, 5);
  std::copy(head.begin(), head.end(), file.begin());
  for (const size_t count : {size_t{1} << 10, size_t{1} << 16}) {
    SCOPED_TRACE(count);
    std::vector<ClientBlock> hostile(count);
    std::mt19937 random(static_cast<uint32_t>(count));
    for (ClientBlock& block : hostile) {
      block.rolling = 0;
      for (uint8_t& byte : block.digest) byte = static_cast<uint8_t>(random());
    }
    hostile[count / 2] = ClientBlocksOf(head)[0];
    delta_server::BlockMatcher matcher(hostile, file.size());
    std::vector<DeltaStep> steps;
    matcher.Advance(file.data(), 0, file.size(), file.size(), &steps);
    ASSERT_GE(steps.size(), 1u);
    EXPECT_EQ(steps[0].block, static_cast<int32_t>(count / 2));
    EXPECT_EQ(steps[0].literal_size, 0u);
    EXPECT_GT(matcher.FalseAlarms(), 0u);
    EXPECT_LE(matcher.FalseAlarms(),
              delta_server::kFreeFalseAlarms + file.size() / delta_server::kBytesPerFalseAlarm);
    EXPECT_GT(matcher.SkippedWeakHits(), 0u);
    uint64_t literal = 0;
    for (size_t i = 1; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].block, -1);
      literal += steps[i].literal_size;
    }
    EXPECT_EQ(literal, file.size() - 512);
  }
}

// Proves the upstream count: request, 21-byte entries in messages of 12, end of checksums.
TEST(BlockMatcherTest, UpstreamBytes) {
  EXPECT_EQ(delta_server::UpstreamBytes(0, 5), 14u + 5 + 1 + 3);
  EXPECT_EQ(delta_server::UpstreamBytes(12, 5), 23u + 253);
  EXPECT_EQ(delta_server::UpstreamBytes(13, 5), 23u + 253 + 22);
}

}  // namespace
