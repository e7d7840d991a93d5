#include "unzip/extract.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "unzip_test_support.h"

namespace {

namespace fs = std::filesystem;
using unzip_test::Fixture;

struct ExtractCase {
  const char* fixture;
  int result;
  // Paths besides the complete files of fixtures/expected/<fixture>: folders
  // (ending in '/') and files left partly written.
  std::set<std::string> also;
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.fixture; }

class ExtractTest : public testing::TestWithParam<ExtractCase> {};

// Tests UnzipToFolder's result per archive, that each complete file holds the
// entry's bytes, and that nothing else appears inside or beside the folder.
TEST_P(ExtractTest, ExtractsIntoFolderOnly) {
  const ExtractCase& c = GetParam();
  const std::string name = std::string(c.fixture).substr(0, std::string(c.fixture).find('.'));
  const fs::path scratch = unzip_test::FreshScratch("extract_" + name);
  const fs::path out = scratch / "deep" / "out";
  fs::create_directories(out);

  EXPECT_EQ(UnzipToFolder(Fixture(c.fixture), unzip_test::ProductPath(out)), c.result);

  const auto expected = unzip_test::Files(unzip_test::ExpectedFolder(c.fixture));
  std::set<std::string> paths = c.also;
  for (const auto& [path, bytes] : expected) {
    paths.insert(path);
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      paths.insert(path.substr(0, slash + 1));
    }
    EXPECT_EQ(unzip_test::ReadAll(out / path), bytes) << path;
  }
  EXPECT_EQ(unzip_test::Tree(out), paths);
  // Nothing beside the folder: only deep/out and what is inside it.
  for (const std::string& path : unzip_test::Tree(scratch)) {
    EXPECT_EQ(path.rfind("deep/", 0), 0u) << path;
    if (path != "deep/") {
      EXPECT_EQ(path.rfind("deep/out/", 0), 0u) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ExtractTest,
    testing::Values(ExtractCase{"stored.zip", 0, {}}, ExtractCase{"deflated.zip", 0, {}},
                    ExtractCase{"large.zip", 0, {}}, ExtractCase{"empty_entry.zip", 0, {}},
                    // 'a/b/c.txt' creates a and a/b; 'd/' creates d.
                    ExtractCase{"mixed.zip", 0, {"d/"}}, ExtractCase{"comment100.zip", 0, {}},
                    ExtractCase{"descriptor.zip", 0, {}},
                    // The file is complete before the bad descriptor shows.
                    ExtractCase{"descriptor_bad_signature.zip", 6, {}},
                    // The damaged entry leaves its (empty) file; the first one stays.
                    ExtractCase{"damaged_deflate.zip", 6, {"damaged.txt"}},
                    ExtractCase{"truncated_deflate.zip", 6, {"cut.bin"}},
                    // Headers that lie about the unpacked size are refused; what was
                    // written stays (bounded by the header: see SizeCapTest).
                    ExtractCase{"header_too_small.zip", 6, {"bomb.bin"}},
                    ExtractCase{"header_too_large.zip", 6, {"short.txt"}},
                    // Written completely, then reported.
                    ExtractCase{"stored_bad_crc.zip", 6, {}}, ExtractCase{"name_hyphen.zip", 6, {}},
                    ExtractCase{"name_parent.zip", 6, {}}, ExtractCase{"name_drive.zip", 6, {}},
                    ExtractCase{"name_absolute.zip", 6, {}},
                    ExtractCase{"name_deep_parent.zip", 6, {}}, ExtractCase{"encrypted.zip", 6, {}},
                    ExtractCase{"spanned.zip", 5, {}}, ExtractCase{"method12.zip", 5, {}},
                    ExtractCase{"end_beyond_reach.zip", 5, {}}, ExtractCase{"missing.zip", 5, {}}),
    [](const testing::TestParamInfo<ExtractCase>& info) {
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

struct SizeCapCase {
  const char* fixture;
  const char* entry;
  uint64_t cap;  // 0: none
  int result;
  uint64_t most_written;  // the entry's file never grows past this
};

// Tests that an entry stops at the smaller of its header's size and the caller's cap: an
// entry that inflates past either is refused before more than that size is written, and
// one that fits both unpacks whole.
TEST(SizeCapTest, EntryStopsAtTheSmallerDeclaredSize) {
  const SizeCapCase cases[] = {
      {"header_too_small.zip", "bomb.bin", 0, 6, 1000},
      {"header_too_small.zip", "bomb.bin", 500, 6, 500},
      {"deflated.zip", "deflated.bin", 0, 0, 70000},
      {"deflated.zip", "deflated.bin", 70000, 0, 70000},
      {"deflated.zip", "deflated.bin", 69999, 6, 69999},
      {"deflated.zip", "deflated.bin", 4096, 6, 4096},
      {"deflated.zip", "deflated.bin", 1ull << 40, 0, 70000},
      {"stored.zip", "stored.txt", 100, 6, 100},
      {"large.zip", "large.bin", 38000, 0, 38000},
  };
  for (const auto& c : cases) {
    const fs::path out = unzip_test::FreshScratch("size_cap");
    const int result = c.cap == 0 ? UnzipToFolder(Fixture(c.fixture), unzip_test::ProductPath(out))
                                  : UnzipToFolder(Fixture(c.fixture), unzip_test::ProductPath(out),
                                                  nullptr, c.cap);
    EXPECT_EQ(result, c.result) << c.fixture << " cap " << c.cap;
    const fs::path written = out / c.entry;
    if (fs::exists(written)) {
      EXPECT_LE(fs::file_size(written), c.most_written) << c.fixture << " cap " << c.cap;
    }
    if (c.result == 0) {
      EXPECT_EQ(fs::file_size(written), c.most_written) << c.fixture;
    }
  }
}

// Tests that an empty folder gives 8 before the archive is looked at (a
// missing archive would give 5), and that ExtractArchive refuses it too
// rather than extracting into the current folder.
TEST(UnzipToFolderTest, EmptyFolder) {
  EXPECT_EQ(UnzipToFolder(Fixture("missing.zip"), Library::String()), 8);
  EXPECT_EQ(UnzipToFolder(Fixture("stored.zip"), Library::String(L"")), 8);
  EXPECT_FALSE(ExtractArchive(Fixture("stored.zip"), Library::String()));
  EXPECT_FALSE(fs::exists("stored.txt"));
}

// Tests that ExtractArchive is UnzipToFolder's success as a bool and that an
// existing file is overwritten.
TEST(ExtractArchiveTest, OverwritesExistingFiles) {
  const fs::path out = unzip_test::FreshScratch("overwrite");
  unzip_test::WriteAll(out / "stored.txt", std::string(50000, 'z'));
  EXPECT_TRUE(ExtractArchive(Fixture("stored.zip"), unzip_test::ProductPath(out)));
  EXPECT_EQ(unzip_test::ReadAll(out / "stored.txt"),
            unzip_test::ReadAll(unzip_test::ExpectedFolder("stored.zip") / "stored.txt"));
  EXPECT_FALSE(ExtractArchive(Fixture("stored_bad_crc.zip"), unzip_test::ProductPath(out)));
}

struct NameCase {
  const wchar_t* name;
  bool safe;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << Library::ToAnsi(c.name); }

class EntryNameTest : public testing::TestWithParam<NameCase> {};

// Tests which entry names stay inside the folder they are extracted into.
TEST_P(EntryNameTest, Classifies) {
  EXPECT_EQ(IsSafeEntryName(Library::String(GetParam().name)), GetParam().safe)
      << Library::ToAnsi(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    testing::Values(NameCase{L"a.txt", true}, NameCase{L"a/b/c.txt", true}, NameCase{L"d/", true},
                    NameCase{L"a/./b", true}, NameCase{L"..a", true}, NameCase{L"a..b/c", true},
                    NameCase{L"a-b", true}, NameCase{L"console.txt", true},
                    NameCase{L"com10", true}, NameCase{L"", false}, NameCase{L"-x", false},
                    NameCase{L"../x", false}, NameCase{L"..", false}, NameCase{L"a/..", false},
                    NameCase{L"a/../../x", false}, NameCase{L"a\\..\\x", false},
                    NameCase{L".../x", false}, NameCase{L".. /x", false}, NameCase{L"C:/x", false},
                    NameCase{L"C:x", false}, NameCase{L"a/b:stream", false}, NameCase{L"/x", false},
                    NameCase{L"\\x", false}, NameCase{L"\\\\server\\share\\x", false},
                    NameCase{L"nul", false}, NameCase{L"a/CON.txt", false},
                    NameCase{L"lpt1", false}, NameCase{L"Com9.log", false},
                    NameCase{L"aux /x", false}));

// A stop signal that asks to stop once a test-given condition holds, and
// counts how often it was asked.
class StopWhen : public ExtractionStop {
 public:
  explicit StopWhen(std::function<bool(int asked)> condition) : condition_(std::move(condition)) {}
  bool StopRequested() const override { return condition_(++asked_); }

 private:
  std::function<bool(int)> condition_;
  mutable int asked_ = 0;
};

// Tests that a stop asked before anything is written ends the extraction with
// 1 and writes nothing.
TEST(ExtractStopTest, StopBeforeTheFirstEntryWritesNothing) {
  const fs::path out = unzip_test::FreshScratch("stop_first");
  const StopWhen stop([](int) { return true; });
  EXPECT_EQ(UnzipToFolder(Fixture("mixed.zip"), unzip_test::ProductPath(out), &stop),
            kUnzipStopped);
  EXPECT_FALSE(ExtractArchive(Fixture("mixed.zip"), unzip_test::ProductPath(out), &stop));
  EXPECT_TRUE(unzip_test::Tree(out).empty());
}

// Tests that the stop is looked at between entries: stopping once the folder
// entry d/ exists leaves a/b/c.txt whole and never creates top.bin.
TEST(ExtractStopTest, StopBetweenEntriesKeepsTheEntriesDone) {
  const fs::path out = unzip_test::FreshScratch("stop_between");
  const StopWhen stop([&out](int) { return fs::exists(out / "d"); });
  EXPECT_EQ(UnzipToFolder(Fixture("mixed.zip"), unzip_test::ProductPath(out), &stop),
            kUnzipStopped);
  const auto expected = unzip_test::Files(unzip_test::ExpectedFolder("mixed.zip"));
  EXPECT_EQ(unzip_test::ReadAll(out / "a/b/c.txt"), expected.at("a/b/c.txt"));
  EXPECT_TRUE(fs::is_directory(out / "d"));
  EXPECT_FALSE(fs::exists(out / "top.bin"));
}

// Tests that the stop is looked at inside an entry's copy loop: a stop on the
// third question (two blocks into large.bin) leaves that file partly written.
TEST(ExtractStopTest, StopInsideAnEntryEndsWithinABlock) {
  const fs::path out = unzip_test::FreshScratch("stop_inside");
  const StopWhen stop([](int asked) { return asked >= 3; });
  EXPECT_EQ(UnzipToFolder(Fixture("large.zip"), unzip_test::ProductPath(out), &stop),
            kUnzipStopped);
  const auto expected = unzip_test::Files(unzip_test::ExpectedFolder("large.zip"));
  ASSERT_TRUE(fs::exists(out / "large.bin"));
  EXPECT_LT(fs::file_size(out / "large.bin"), expected.at("large.bin").size());
  EXPECT_LE(fs::file_size(out / "large.bin"), 2u * 4096u);
}

}  // namespace
