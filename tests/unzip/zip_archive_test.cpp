#include "unzip/zip_archive.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "unzip/unzip_stream.h"
#include "unzip_test_support.h"

namespace {

using unzip_test::Fixture;

struct OpenCase {
  const char* fixture;
  bool opens;
  std::vector<std::string> names;  // entry names in directory order when it opens
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.fixture; }

std::vector<std::string> Names(const ZipArchive& archive) {
  std::vector<std::string> names;
  for (const ZipEntry* entry = archive.FirstEntry(); entry != nullptr; entry = entry->next) {
    names.push_back(Library::ToAnsi(entry->name.Text()));
  }
  return names;
}

class OpenTest : public testing::TestWithParam<OpenCase> {};

// Tests which archives Open accepts (end-record search, single volume, methods
// 0 and 8) and that a refused archive is left closed without entries.
TEST_P(OpenTest, AcceptsOrRefuses) {
  const OpenCase& c = GetParam();
  ZipArchive archive;
  EXPECT_EQ(archive.Open(Fixture(c.fixture)), c.opens);
  EXPECT_EQ(archive.IsOpen(), c.opens);
  if (c.opens) {
    EXPECT_EQ(Names(archive), c.names);
  } else {
    EXPECT_EQ(archive.FirstEntry(), nullptr);
    EXPECT_EQ(archive.Size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, OpenTest,
    testing::Values(OpenCase{"stored.zip", true, {"stored.txt"}},
                    OpenCase{"deflated.zip", true, {"deflated.bin"}},
                    OpenCase{"mixed.zip", true, {"a/b/c.txt", "d/", "top.bin"}},
                    OpenCase{"comment100.zip", true, {"stored.txt"}},
                    // The end record 69,584 bytes before the end is the farthest reached.
                    OpenCase{"end_at_reach.zip", true, {"stored.txt"}},
                    OpenCase{"end_beyond_reach.zip", false, {}},
                    // A signature in the last 22 bytes is skipped for the real record.
                    OpenCase{"fake_end_in_tail.zip", true, {"stored.txt"}},
                    OpenCase{"spanned.zip", false, {}}, OpenCase{"method12.zip", false, {}},
                    OpenCase{"too_short.zip", false, {}}, OpenCase{"not_a_zip.zip", false, {}},
                    OpenCase{"missing.zip", false, {}}),
    [](const testing::TestParamInfo<OpenCase>& info) {
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

// Tests that reopening an archive replaces the entries of the one before and
// that a failed reopen leaves nothing of either.
TEST(ZipArchiveTest, OpenClosesWhatWasOpen) {
  ZipArchive archive;
  ASSERT_TRUE(archive.Open(Fixture("mixed.zip")));
  ASSERT_TRUE(archive.Open(Fixture("stored.zip")));
  EXPECT_EQ(Names(archive), std::vector<std::string>{"stored.txt"});
  EXPECT_FALSE(archive.Open(Fixture("spanned.zip")));
  EXPECT_EQ(archive.FirstEntry(), nullptr);
}

// Reads an entry to its end with the given buffer size; returns the bytes and
// the last result. A result of 0 is retried, but only a bounded number of
// times in a row, so a stream that stalls fails the test instead of hanging.
struct Drained {
  std::string bytes;
  int32_t last = 0;
};

Drained Drain(UnzipStream& stream, int32_t chunk) {
  Drained out;
  std::vector<char> buffer(chunk);
  int zeros = 0;
  while (zeros < 1000) {
    const int32_t n = stream.Read(buffer.data(), chunk);
    if (n < 0) {
      out.last = n;
      return out;
    }
    zeros = n == 0 ? zeros + 1 : 0;
    out.bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

ZipEntry* FindEntry(ZipArchive& archive, const char* name) {
  for (ZipEntry* entry = archive.FirstEntry(); entry != nullptr; entry = entry->next) {
    if (entry->name == Library::String(name)) return entry;
  }
  return nullptr;
}

struct StreamCase {
  const char* fixture;
  const char* entry;
  int32_t chunk;
  int32_t last;  // -1 end with matching CRC, -2 error
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.fixture << " " << c.entry << " by " << c.chunk;
}

class StreamTest : public testing::TestWithParam<StreamCase> {};

// Tests that a stream yields the entry's bytes and then -1, or -2 for damaged
// data, whatever the caller's buffer size, and never stalls on 0.
TEST_P(StreamTest, ReadsToTheEnd) {
  const StreamCase& c = GetParam();
  ZipArchive archive;
  ASSERT_TRUE(archive.Open(Fixture(c.fixture)));
  ZipEntry* entry = FindEntry(archive, c.entry);
  ASSERT_NE(entry, nullptr);
  std::unique_ptr<UnzipStream> stream(entry->OpenStream(archive));
  ASSERT_NE(stream, nullptr);
  const Drained drained = Drain(*stream, c.chunk);
  EXPECT_EQ(drained.last, c.last);
  if (c.last == -1) {
    EXPECT_EQ(drained.bytes, unzip_test::ReadAll(unzip_test::ExpectedFolder(c.fixture) / c.entry));
  }
  // Once ended, a stream never asks to be called again.
  char byte;
  EXPECT_LT(stream->Read(&byte, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, StreamTest,
                         testing::Values(StreamCase{"stored.zip", "stored.txt", 4096, -1},
                                         StreamCase{"stored.zip", "stored.txt", 7, -1},
                                         StreamCase{"deflated.zip", "deflated.bin", 4096, -1},
                                         StreamCase{"deflated.zip", "deflated.bin", 1, -1},
                                         StreamCase{"large.zip", "large.bin", 4096, -1},
                                         StreamCase{"large.zip", "large.bin", 333, -1},
                                         StreamCase{"empty_entry.zip", "empty.txt", 4096, -1},
                                         StreamCase{"descriptor.zip", "described.txt", 4096, -1},
                                         StreamCase{"descriptor_bad_signature.zip", "described.txt",
                                                    4096, -2},
                                         StreamCase{"damaged_deflate.zip", "damaged.txt", 4096, -2},
                                         StreamCase{"truncated_deflate.zip", "cut.bin", 4096, -2},
                                         StreamCase{"truncated_deflate.zip", "cut.bin", 1, -2},
                                         StreamCase{"stored_bad_crc.zip", "stored.txt", 4096, -2}));

// Tests that the data descriptor's CRC and sizes replace the directory's (the
// fixture's directory holds CRC 0, so only the descriptor's can match).
TEST(UnzipStreamTest, DataDescriptorReplacesDirectoryValues) {
  ZipArchive archive;
  ASSERT_TRUE(archive.Open(Fixture("descriptor.zip")));
  ZipEntry* entry = archive.FirstEntry();
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->crc, 0u);
  std::unique_ptr<UnzipStream> stream(entry->OpenStream(archive));
  ASSERT_NE(stream, nullptr);
  const Drained drained = Drain(*stream, 4096);
  EXPECT_EQ(drained.last, -1);
  EXPECT_NE(entry->crc, 0u);
  EXPECT_EQ(entry->uncompressed_size, drained.bytes.size());
}

// Tests that OpenStream refuses directories and encrypted entries.
TEST(UnzipStreamTest, RefusesDirectoriesAndEncryptedEntries) {
  ZipArchive mixed;
  ASSERT_TRUE(mixed.Open(Fixture("mixed.zip")));
  ZipEntry* folder = FindEntry(mixed, "d/");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->IsDirectory());
  EXPECT_EQ(folder->OpenStream(mixed), nullptr);

  ZipArchive encrypted;
  ASSERT_TRUE(encrypted.Open(Fixture("encrypted.zip")));
  ASSERT_NE(encrypted.FirstEntry(), nullptr);
  EXPECT_EQ(encrypted.FirstEntry()->OpenStream(encrypted), nullptr);
}

// Tests that a local header offset pointing at something else than a local
// header gives no stream.
TEST(UnzipStreamTest, RefusesBadLocalHeader) {
  ZipArchive archive;
  ASSERT_TRUE(archive.Open(Fixture("stored.zip")));
  ZipEntry* entry = archive.FirstEntry();
  ASSERT_NE(entry, nullptr);
  entry->local_offset += 1;
  EXPECT_EQ(entry->OpenStream(archive), nullptr);
  entry->local_offset = 0xFFFFFFF0u;
  EXPECT_EQ(entry->OpenStream(archive), nullptr);
}

}  // namespace
