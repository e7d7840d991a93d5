// Archives written by libzip (a second real zip writer, native build only) are
// read back by the reader.
#include <gtest/gtest.h>
#include <zip.h>

#include <random>
#include <string>
#include <vector>

#include "unzip/extract.h"
#include "unzip/zip_archive.h"
#include "unzip_test_support.h"

namespace {

namespace fs = std::filesystem;

struct Item {
  std::string name;
  std::string bytes;
  bool stored;
};

// Writes the items with libzip in list order, replacing an archive already at the path. A failed
// ASSERT returns from this helper alone, not from the calling test.
void WriteWithLibzip(const fs::path& path, const std::vector<Item>& items) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const Item& item : items) {
    if (!item.name.empty() && item.name.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
    // items must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                       item.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0),
              0);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Compressible text picks from ten characters by a slowly rising index with jitter: at i = 70, 10
// + 0..2 modulo 10 gives 'a', 'b' or 'c'. Otherwise each byte is random noise, which deflate can
// hardly shrink.
std::string Content(std::mt19937& random, size_t size, bool compressible) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = compressible ? static_cast<char>("abcdefgh \n"[(i / 7 + random() % 3) % 10])
                            : static_cast<char>(random());
  }
  return bytes;
}

// Tests that forty entries of every size class (empty to 200 KB, text and
// noise, stored and deflated, nested folders and folder entries) written by
// libzip extract to exactly their bytes.
TEST(LibzipRoundTripTest, ExtractsWhatLibzipWrote) {
  // The fixed seed makes sizes and bytes the same on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  std::vector<Item> items;
  const size_t sizes[] = {0, 1, 100, 4095, 4096, 4097, 65536, 200000};
  for (int i = 0; i < 40; ++i) {
    // The first eight items keep the exact sizes, including both neighbours of 4096; later ones
    // add 0 to 299 bytes. Item 5 is 4097 bytes of stored noise in f1/g/file5.dat.
    const size_t size = sizes[i % 8] + (i >= 8 ? random() % 300 : 0);
    const std::string folder = i % 3 == 0 ? "" : "f" + std::to_string(i % 4) + "/g/";
    items.push_back({folder + "file" + std::to_string(i) + ".dat",
                     Content(random, size, i % 2 == 0), i % 5 == 0});
  }
  items.push_back({"empty folder/", "", false});

  const fs::path scratch = unzip_test::FreshScratch("libzip");
  WriteWithLibzip(scratch / "written.zip", items);
  const fs::path out = scratch / "out";
  fs::create_directories(out);
  ASSERT_EQ(
      UnzipToFolder(unzip_test::ProductPath(scratch / "written.zip"), unzip_test::ProductPath(out)),
      0);

  std::map<std::string, std::string> expected;
  for (const Item& item : items) {
    if (item.name.back() != '/') expected[item.name] = item.bytes;
  }
  // Comparing whole maps also catches missing or extra files. The folder entry is not in the map,
  // so it is checked separately.
  EXPECT_EQ(unzip_test::Files(out), expected);
  EXPECT_TRUE(fs::is_directory(out / "empty folder"));
}

}  // namespace
