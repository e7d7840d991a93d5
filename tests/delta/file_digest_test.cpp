#include "delta/file_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "delta/md4.h"
#include "delta_test_support.h"

namespace {

// Proves the file digest is the MD4 of the file's bytes for lengths around multiples of 64
// (an empty file gives the digest of the empty message), and false for a missing file.
TEST(FileDigestTest, DigestOfFiles) {
  delta_test::ScratchFolder folder;
  for (size_t size : {size_t{0}, size_t{63}, size_t{64}, size_t{65}, size_t{128}, size_t{200000}}) {
    const std::vector<uint8_t> data = delta_test::RandomBytes(size, 77);
    uint32_t digest[4] = {1, 2, 3, 4};
    ASSERT_TRUE(FileDigest(folder.Write("f", data), digest)) << size;
    uint32_t expected[4];
    Md4::Digest(data.data(), data.size(), expected);
    EXPECT_EQ(0, std::memcmp(digest, expected, 16)) << size;
    if (size == 0) {
      EXPECT_EQ(digest[0], 0xE0CFD631u);  // 31d6cfe0...
    }
  }
  uint32_t digest[4];
  EXPECT_FALSE(FileDigest(folder.PathOf("missing"), digest));
}

}  // namespace
