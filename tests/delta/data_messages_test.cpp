// The package server's data messages for a whole file, in every literal coding, read back
// as the client's delta session reads them with the installer's decoder.
#include "delta/data_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "delta/lz_decoder.h"
#include "delta_test_support.h"

namespace {

using delta_server::DataMessageWriter;
using delta_server::kSliceBytes;
using delta_server::LiteralCoding;

struct DecoderDeleter {
  void operator()(LzDecoder* d) const { LzDecoderFree(d); }
};

std::vector<uint8_t> Text(size_t size, uint32_t seed) {
  static const char* kWords[] = {"spin ", "the ",    "wheel ", "jackpot ", "table ",
                                 "of ",   "cards\n", "bet ",   "player ",  "chips "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += kWords[random() % 10];
  return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Replay {
  std::vector<uint8_t> file;
  uint64_t messages = 0;
  uint64_t raw_bytes = 0;
  bool ok = true;
};

// Reads data messages as the client does: checks each header, joins split parts, decodes
// compressed payloads one codec block after another with a message's output room.
Replay ReplayMessages(const std::vector<uint8_t>& wire) {
  Replay replay;
  std::unique_ptr<LzDecoder, DecoderDeleter> decoder(LzDecoderCreate());
  std::vector<uint8_t> pending;
  std::vector<uint8_t> buffer(LzBound(1024));
  size_t at = 0;
  while (at < wire.size() && replay.ok) {
    const uint8_t* m = wire.data() + at;
    const size_t length = m[0];
    if (length < 7 || at + length > wire.size() || m[1] != 'B') {
      replay.ok = false;
      break;
    }
    at += length;
    ++replay.messages;
    std::vector<uint8_t> payload(m + 7, m + length);
    if (m[2] == 'S') {
      pending = payload;
      continue;
    }
    if (m[2] != 'C') {
      replay.raw_bytes += payload.size();
      replay.file.insert(replay.file.end(), payload.begin(), payload.end());
      continue;
    }
    pending.insert(pending.end(), payload.begin(), payload.end());
    const uint8_t* in = pending.data();
    uint32_t in_left = static_cast<uint32_t>(pending.size());
    while (in_left > 0 && replay.ok) {
      uint32_t room = static_cast<uint32_t>(buffer.size());
      const uint32_t before = in_left;
      replay.ok = LzDecode(decoder.get(), buffer.data(), room, in, in_left);
      replay.file.insert(replay.file.end(), buffer.begin(), buffer.end() - room);
      in += before - in_left;
    }
    pending.clear();
  }
  return replay;
}

struct Input {
  const char* name;
  std::vector<uint8_t> data;
  bool incompressible;  // nearly all of it should go raw
};

std::vector<Input> Inputs() {
  const std::vector<uint8_t> text = Text(3 * kSliceBytes, 1);
  return {
      {"empty", {}, false},
      {"one byte", {7}, false},
      {"incompressible", delta_test::RandomBytes(5 * kSliceBytes + 333, 2), true},
      {"text", Text(200000, 3), false},
      {"long run", std::vector<uint8_t>(300000, 0x5A), false},
      // Text, then random bytes starting one byte before a slice ends, then the same text
      // again: its matches reach back over the raw slice, which the decoder never saw.
      {"slice boundaries",
       Join({std::vector<uint8_t>(text.begin(), text.begin() + kSliceBytes - 1),
             delta_test::RandomBytes(2 * kSliceBytes + 2, 4),
             std::vector<uint8_t>(text.begin(), text.begin() + kSliceBytes + 500)}),
       false},
      {"one slice and a short rest", Text(kSliceBytes + kSliceBytes / 4 - 1, 5), false},
  };
}

const struct {
  const char* name;
  LiteralCoding coding;
} kCodings[] = {
    {"server", LiteralCoding::Server()},
    {"thorough", LiteralCoding::Thorough()},
    {"raw", LiteralCoding::Raw()},
    {"fast, never raw",
     [] {
       LiteralCoding coding;
       coding.raw_below_saving = 0;
       return coding;
     }()},
};

// Tests that a fresh file's messages rebuild every input in every coding, and that an
// incompressible input costs little more than its bytes.
TEST(DataMessagesTest, FreshFileRoundTripInEveryCoding) {
  for (const auto& coding : kCodings) {
    for (const Input& input : Inputs()) {
      SCOPED_TRACE(std::string(coding.name) + ": " + input.name);
      std::vector<uint8_t> wire;
      delta_server::WriteFreshFileMessages(input.data.data(), input.data.size(), coding.coding,
                                           [&](const uint8_t* m, size_t n) {
                                             EXPECT_LE(n, 255u);
                                             wire.insert(wire.end(), m, m + n);
                                           });
      const Replay replay = ReplayMessages(wire);
      ASSERT_TRUE(replay.ok);
      EXPECT_EQ(replay.file, input.data);
      EXPECT_GE(replay.messages, 1u) << "the client moves on only after a data message";
      if (input.incompressible && coding.coding.raw_below_saving > 0) {
        EXPECT_EQ(replay.raw_bytes, input.data.size());
        const size_t messages = (input.data.size() + 247) / 248;
        EXPECT_EQ(wire.size(), input.data.size() + 7 * messages);
      }
      if (!coding.coding.compress) {
        EXPECT_EQ(replay.raw_bytes, input.data.size());
      }
    }
  }
}

// Tests that a literal run written in pieces of odd sizes, as a sender does that encodes
// only what its socket takes, rebuilds the same bytes, and that the step's block
// reference rides on its last message only.
TEST(DataMessagesTest, PiecewiseWritingAndBlockReference) {
  const std::vector<uint8_t> data =
      Join({Text(100000, 6), delta_test::RandomBytes(150000, 7), Text(90000, 6)});
  for (const auto& coding : kCodings) {
    SCOPED_TRACE(coding.name);
    std::vector<uint8_t> wire;
    std::vector<int32_t> blocks;
    DataMessageWriter writer(coding.coding, [&](const uint8_t* m, size_t n) {
      wire.insert(wire.end(), m, m + n);
      blocks.push_back(
          static_cast<int32_t>(m[3] | m[4] << 8 | m[5] << 16 | static_cast<uint32_t>(m[6]) << 24));
    });
    std::mt19937 random(8);
    for (size_t done = 0; done < data.size();) {
      const size_t n = std::min<size_t>(data.size() - done, 1 + random() % 40000);
      writer.WriteLiteral(data.data() + done, n);
      done += n;
    }
    writer.EndStep(41);
    const Replay replay = ReplayMessages(wire);
    ASSERT_TRUE(replay.ok);
    EXPECT_EQ(replay.file, data);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back(), 41);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i], -1) << "message " << i;
  }
}

// Tests the cheap estimate on what it must tell apart.
TEST(DataMessagesTest, IncompressibleEstimate) {
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    bool incompressible;
  } kCases[] = {
      {"random", delta_test::RandomBytes(kSliceBytes, 9), true},
      {"text", Text(kSliceBytes, 10), false},
      {"zeros", std::vector<uint8_t>(kSliceBytes, 0), false},
      {"random 4 KiB repeated",
       [] {
         const std::vector<uint8_t> piece = delta_test::RandomBytes(4096, 11);
         std::vector<uint8_t> v;
         while (v.size() < kSliceBytes) v.insert(v.end(), piece.begin(), piece.end());
         return v;
       }(),
       false},
      {"too short to judge", delta_test::RandomBytes(100, 12), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(delta_server::LooksIncompressible(c.data.data(), c.data.size(), 0.04),
              c.incompressible)
        << c.name;
  }
}

}  // namespace
