// The fresh-install encodings: written once, read back chunk by chunk as the package server
// streams them, and refused when they are not of the file being served.
#include "delta/fresh_encoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "delta_test_support.h"

namespace {

namespace fs = std::filesystem;
using delta_server::FreshEncodingReader;
using delta_server::FreshStatus;

std::vector<uint8_t> Text(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "roulette " + std::to_string(i % 977) + "\n";
  return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

struct Source {
  std::vector<uint8_t> bytes;
  uint8_t digest[16];
};

Source MakeSource(std::vector<uint8_t> bytes) {
  Source source;
  source.bytes = std::move(bytes);
  // Any 16 bytes stand for the digest: the reader compares, it does not compute.
  for (int i = 0; i < 16; ++i) source.digest[i] = static_cast<uint8_t>(source.bytes.size() + i);
  return source;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class FreshEncodingTest : public ::testing::Test {
 protected:
  fs::path Write(const Source& source, const std::string& name) {
    const fs::path path = delta_server::FreshEncodingPath(folder_, "casino", "bin/" + name);
    std::string error;
    EXPECT_TRUE(delta_server::WriteFreshEncoding(
        path, source.bytes.data(), source.bytes.size(), source.digest,
        delta_server::LiteralCoding::Thorough(), delta_server::kCodingThorough, &error))
        << error;
    return path;
  }

  fs::path folder_ =
      fs::temp_directory_path() /
      ("fresh_encoding_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "_" + std::to_string(getpid()));
  ~FreshEncodingTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
};

// Tests that the chunks hand out exactly the messages the server would make for a fresh
// client, within the chunk limit, with the source bytes they rebuild.
TEST_F(FreshEncodingTest, ChunksAreTheServersMessages) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } kInputs[] = {
      {"empty", {}},
      {"one byte", {9}},
      {"text", Text(300000)},
      {"incompressible", delta_test::RandomBytes(200000, 5)},
  };
  for (const auto& input : kInputs) {
    SCOPED_TRACE(input.name);
    const Source source = MakeSource(input.bytes);
    const fs::path path = Write(source, input.name);
    std::vector<uint8_t> expected;
    delta_server::WriteFreshFileMessages(
        source.bytes.data(), source.bytes.size(), delta_server::LiteralCoding::Thorough(),
        [&](const uint8_t* m, size_t n) { expected.insert(expected.end(), m, m + n); });

    FreshEncodingReader reader;
    ASSERT_EQ(reader.Open(path, source.bytes.size(), source.digest), FreshStatus::kOk);
    std::vector<uint8_t> all, chunk;
    uint64_t rebuilt = 0, chunk_source = 0;
    FreshStatus status;
    while ((status = reader.Next(&chunk, &chunk_source)) == FreshStatus::kOk) {
      EXPECT_LE(chunk.size(), delta_server::kMaxChunkBytes);
      all.insert(all.end(), chunk.begin(), chunk.end());
      rebuilt += chunk_source;
    }
    EXPECT_EQ(status, FreshStatus::kEnd);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(rebuilt, source.bytes.size());
    EXPECT_EQ(reader.MessageBytes(), expected.size());
  }
}

// Tests that an encoding is refused when it is not of the served file or is damaged, at
// Open when the header or the length shows it, else at the first chunk that fails, before
// that chunk is handed out.
TEST_F(FreshEncodingTest, RefusesStaleAndDamagedFiles) {
  std::vector<uint8_t> content = Text(100000);
  const std::vector<uint8_t> random = delta_test::RandomBytes(200000, 6);
  content.insert(content.end(), random.begin(), random.end());
  const Source source = MakeSource(content);
  const fs::path good = Write(source, "good");
  const std::vector<uint8_t> bytes = ReadAll(good);
  {
    FreshEncodingReader reader;
    ASSERT_EQ(reader.Open(good, source.bytes.size(), source.digest), FreshStatus::kOk);
    ASSERT_GE(reader.ChunkCount(), 3u) << "first and last chunk differ";
  }

  using Edit = std::function<void(std::vector<uint8_t>&)>;
  const auto flip = [](size_t at) { return Edit([at](std::vector<uint8_t>& b) { b[at] ^= 1; }); };
  const struct {
    const char* name;
    Edit edit;
    uint64_t size_offset;  // added to the size the reader is told
    int digest_change;     // added to the digest's first byte the reader is told
    FreshStatus at_open;
    FreshStatus at_chunks;  // the first result other than kOk from Next
  } kCases[] = {
      {"unchanged", nullptr, 0, 0, FreshStatus::kOk, FreshStatus::kEnd},
      {"another size", nullptr, 1, 0, FreshStatus::kStale, FreshStatus::kStale},
      {"another digest", nullptr, 0, 1, FreshStatus::kStale, FreshStatus::kStale},
      {"wrong magic", flip(0), 0, 0, FreshStatus::kNotAnEncoding, FreshStatus::kNotAnEncoding},
      {"header fails its CRC", flip(45), 0, 0, FreshStatus::kNotAnEncoding,
       FreshStatus::kNotAnEncoding},
      {"truncated", [](std::vector<uint8_t>& b) { b.pop_back(); }, 0, 0, FreshStatus::kDamaged,
       FreshStatus::kDamaged},
      {"a byte appended", [](std::vector<uint8_t>& b) { b.push_back(0); }, 0, 0,
       FreshStatus::kDamaged, FreshStatus::kDamaged},
      {"message byte of the last chunk", flip(bytes.size() - 3), 0, 0, FreshStatus::kOk,
       FreshStatus::kDamaged},
      {"message byte of the first chunk", flip(56 + 12 + 100), 0, 0, FreshStatus::kOk,
       FreshStatus::kDamaged},
      {"first chunk's length", flip(56), 0, 0, FreshStatus::kOk, FreshStatus::kDamaged},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> edited = bytes;
    if (c.edit) c.edit(edited);
    const fs::path path = folder_ / "edited.fresh";
    WriteAll(path, edited);
    uint8_t digest[16];
    std::copy(source.digest, source.digest + 16, digest);
    digest[0] = static_cast<uint8_t>(digest[0] + c.digest_change);

    FreshEncodingReader reader;
    EXPECT_EQ(reader.Open(path, source.bytes.size() + c.size_offset, digest), c.at_open);
    std::vector<uint8_t> chunk;
    uint64_t chunk_source = 0;
    FreshStatus status;
    uint32_t handed_out = 0;
    while ((status = reader.Next(&chunk, &chunk_source)) == FreshStatus::kOk) ++handed_out;
    EXPECT_EQ(status, c.at_chunks);
    if (c.at_open == FreshStatus::kOk && c.at_chunks == FreshStatus::kDamaged) {
      EXPECT_LT(handed_out, reader.ChunkCount()) << "the damaged chunk is not handed out";
    }
  }
  FreshEncodingReader missing;
  EXPECT_EQ(missing.Open(folder_ / "none.fresh", 1, source.digest), FreshStatus::kMissing);
}

}  // namespace
