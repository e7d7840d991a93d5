#include "library/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/os_file.h"
#include "library/test_folder.h"

namespace Library {
namespace {

std::vector<std::wstring> Texts(const std::vector<String>& strings) {
  std::vector<std::wstring> texts;
  for (const String& s : strings) texts.emplace_back(s.Text());
  return texts;
}

// Join puts exactly one backslash between non-empty parts and adds nothing for empty ones.
TEST(PathTest, Join) {
  struct Case {
    const wchar_t* path;
    const wchar_t* component;
    bool separator;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\a", L"b", true, L"C:\\a\\b"},
      {L"C:\\a\\", L"\\b", true, L"C:\\a\\b"},
      {L"C:\\a\\", L"b", true, L"C:\\a\\b"},
      {L"C:\\a", L"\\b", true, L"C:\\a\\b"},
      {L"", L"b", true, L"b"},
      {L"", L"\\b", true, L"\\b"},
      {L"C:\\a", L"", true, L"C:\\a"},
      {L"C:\\a", L".ini", false, L"C:\\a.ini"},
      {L"a/b", L"c", true, L"a/b\\c"},
      {L"a\\\\", L"c", true, L"a\\\\c"},
  };
  for (const Case& c : cases) {
    Path path(c.path);
    EXPECT_TRUE(path.Join(c.component, c.separator));
    EXPECT_EQ(path.Str(), c.expected) << c.path << " + " << c.component;
  }
}

// DropLast, RemoveFileName, ReplaceChar and EndsWith edit the text as documented.
TEST(PathTest, Editing) {
  struct DropCase {
    int32_t k;
    const wchar_t* expected;
  } drops[] = {{2, L"a"}, {5, L""}, {-1, L""}, {3, L""}, {0, L"abc"}};
  for (const DropCase& c : drops) {
    Path path(L"abc");
    path.DropLast(c.k);
    EXPECT_EQ(path.Str(), c.expected) << c.k;
  }
  struct RemoveCase {
    const wchar_t* path;
    const wchar_t* expected;
  } removes[] = {{L"C:\\a\\b.txt", L"C:\\a"}, {L"b.txt", L""}, {L"\\b", L""}, {L"a\\", L"a"}};
  for (const RemoveCase& c : removes) {
    Path path(c.path);
    path.RemoveFileName();
    EXPECT_EQ(path.Str(), c.expected) << c.path;
  }
  Path path(L"a/b/c");
  path.ReplaceChar(L'/', L'\\');
  EXPECT_EQ(path.Str(), L"a\\b\\c");
  path.ReplaceChar(L'\\', 0);
  EXPECT_EQ(path.Str(), L"a\\b\\c");
  EXPECT_TRUE(path.EndsWith(L'c'));
  EXPECT_FALSE(Path().EndsWith(0));
}

// The directories examined along a path: drive and network paths, last component rules.
TEST(PathTest, DirectoryTreePrefixes) {
  struct Case {
    const wchar_t* path;
    bool last_is_file;
    std::vector<std::wstring> expected;
  } cases[] = {
      {L"C:\\x\\y\\z.dat", true, {L"C:", L"C:\\x", L"C:\\x\\y"}},
      {L"C:\\x\\y\\z.dat", false, {L"C:", L"C:\\x", L"C:\\x\\y", L"C:\\x\\y\\z.dat"}},
      {L"C:\\x\\", false, {L"C:", L"C:\\x"}},
      {L"\\\\server\\share\\d", false, {L"\\\\server\\share\\d"}},
      {L"\\\\server\\share\\d\\f.txt", true, {L"\\\\server\\share\\d"}},
      {L"\\\\server\\share", false, {}},
      {L"\\\\server", false, {}},
      {L"\\top\\sub", false, {L"\\top", L"\\top\\sub"}},
      {L"name.txt", true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Texts(DirectoryTreePrefixes(c.path, c.last_is_file)), c.expected) << c.path;
  }
  std::wstring long_path = L"C:\\" + std::wstring(255, L'a');  // 258 units: fits
  EXPECT_EQ(DirectoryTreePrefixes(long_path.c_str(), false).size(), 2u);
  long_path += L'b';
  EXPECT_TRUE(DirectoryTreePrefixes(long_path.c_str(), false).empty());
  EXPECT_FALSE(CreateDirectoryTree(long_path.c_str(), false));
}

class TreeTest : public ::testing::Test {
 protected:
  Path At(const wchar_t* relative) const { return folder_.Child(relative); }
  // src holds top.txt and a\b\deep.bin; dst holds a\, an older top.txt and keep.txt.
  void MakeSourceAndTarget() {
    ASSERT_TRUE(CreateDirectoryTree(At(L"src\\a\\b"), false));
    ASSERT_TRUE(WriteFileBytes(At(L"src\\top.txt"), "top"));
    ASSERT_TRUE(WriteFileBytes(At(L"src\\a\\b\\deep.bin"), std::string("\0\1\2", 3)));
    ASSERT_TRUE(CreateDirectoryTree(At(L"dst\\a"), false));
    ASSERT_TRUE(WriteFileBytes(At(L"dst\\top.txt"), "old and longer"));
    ASSERT_TRUE(WriteFileBytes(At(L"dst\\keep.txt"), "keep"));
  }
  TestFolder folder_;
};

// CreateDirectoryTree makes every missing folder, and the last one only when it is no file.
TEST_F(TreeTest, CreateDirectoryTree) {
  ASSERT_TRUE(IsDirectory(folder_.path()));
  EXPECT_TRUE(CreateDirectoryTree(At(L"x\\y\\z.dat"), true));
  EXPECT_TRUE(IsDirectory(At(L"x\\y")));
  EXPECT_FALSE(PathExists(At(L"x\\y\\z.dat")));
  EXPECT_TRUE(CreateDirectoryTree(At(L"x\\y\\z.dat"), false));
  EXPECT_TRUE(IsDirectory(At(L"x\\y\\z.dat")));
  // A file in the way stops it.
  ASSERT_TRUE(WriteFileBytes(At(L"f"), "1"));
  EXPECT_FALSE(CreateDirectoryTree(At(L"f\\g"), false));
}

// EnsureDirectory creates one level only and fails where a file stands.
TEST_F(TreeTest, EnsureDirectory) {
  EXPECT_TRUE(EnsureDirectory(Path()));
  EXPECT_TRUE(EnsureDirectory(folder_.path()));
  EXPECT_FALSE(EnsureDirectory(At(L"a\\b")));
  EXPECT_TRUE(EnsureDirectory(At(L"a")));
  ASSERT_TRUE(WriteFileBytes(At(L"file"), "1"));
  EXPECT_FALSE(EnsureDirectory(At(L"file")));
}

// DeletePath removes one file or one empty folder and is true when nothing is there.
TEST_F(TreeTest, DeletePath) {
  EXPECT_TRUE(DeletePath(At(L"missing")));
  ASSERT_TRUE(WriteFileBytes(At(L"file"), "1"));
  EXPECT_TRUE(DeletePath(At(L"file")));
  EXPECT_FALSE(PathExists(At(L"file")));
  ASSERT_TRUE(CreateDirectoryTree(At(L"d\\e"), false));
  EXPECT_FALSE(DeletePath(At(L"d")));  // not empty
  EXPECT_TRUE(DeletePath(At(L"d\\e")));
  EXPECT_TRUE(DeletePath(At(L"d")));
}

// DeleteTree removes a whole tree, is true for a missing path and stops at a read-only file.
TEST_F(TreeTest, DeleteTree) {
  EXPECT_TRUE(DeleteTree(At(L"missing")));
  EXPECT_TRUE(DeleteTree(Path()));
  ASSERT_TRUE(CreateDirectoryTree(At(L"t\\a\\b"), false));
  ASSERT_TRUE(WriteFileBytes(At(L"t\\one.txt"), "1"));
  ASSERT_TRUE(WriteFileBytes(At(L"t\\a\\b\\two.txt"), "2"));
  ASSERT_TRUE(WriteFileBytes(At(L"t\\a\\noext"), "3"));
  EXPECT_TRUE(DeleteTree(At(L"t")));
  EXPECT_FALSE(PathExists(At(L"t")));

  ASSERT_TRUE(CreateDirectoryTree(At(L"r\\sub"), false));
  ASSERT_TRUE(WriteFileBytes(At(L"r\\sub\\locked.txt"), "x"));
  ASSERT_TRUE(Os::SetReadOnly(At(L"r\\sub\\locked.txt").Text(), true));
  EXPECT_FALSE(DeleteTree(At(L"r")));
  EXPECT_TRUE(IsFile(At(L"r\\sub\\locked.txt")));
  ASSERT_TRUE(Os::SetReadOnly(At(L"r\\sub\\locked.txt").Text(), false));
  EXPECT_TRUE(DeleteTree(At(L"r")));
}

// CopyTree copies files and folders recursively, replacing files already there.
TEST_F(TreeTest, CopyTree) {
  MakeSourceAndTarget();
  ASSERT_TRUE(CreateDirectoryTree(At(L"src\\empty"), false));

  uint32_t error = 12345;
  EXPECT_TRUE(CopyTree(At(L"src"), At(L"dst"), &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(ReadFileBytes(At(L"dst\\top.txt")), "top");
  EXPECT_EQ(ReadFileBytes(At(L"dst\\a\\b\\deep.bin")), std::string("\0\1\2", 3));
  EXPECT_TRUE(IsDirectory(At(L"dst\\empty")));
  EXPECT_EQ(ReadFileBytes(At(L"dst\\keep.txt")), "keep");
  EXPECT_EQ(ReadFileBytes(At(L"src\\top.txt")), "top");  // nothing moved
  EXPECT_TRUE(CopyTree(At(L"src\\"), At(L"dst\\"), nullptr));
}

// CopyTree fails with the Windows error when a folder stands where a file goes, and refuses
// missing or empty folders.
TEST_F(TreeTest, CopyTreeFailures) {
  ASSERT_TRUE(CreateDirectoryTree(At(L"src"), false));
  ASSERT_TRUE(WriteFileBytes(At(L"src\\name"), "file"));
  ASSERT_TRUE(CreateDirectoryTree(At(L"dst\\name"), false));
  uint32_t error = 0;
  EXPECT_FALSE(CopyTree(At(L"src"), At(L"dst"), &error));
  EXPECT_EQ(error, static_cast<uint32_t>(Os::kErrorAccessDenied));

  error = 777;
  EXPECT_FALSE(CopyTree(At(L"src"), At(L"missing"), &error));
  EXPECT_EQ(error, 777u);  // left alone for a missing folder
  EXPECT_FALSE(CopyTree(At(L"missing"), At(L"dst"), &error));
  EXPECT_EQ(error, 777u);
  EXPECT_FALSE(CopyTree(Path(), At(L"dst"), &error));
  EXPECT_FALSE(CopyTree(At(L"src"), Path(), nullptr));
}

// MoveTree moves files recursively, replacing files already there, and leaves the source's
// folders empty; a file it cannot move (a read-only target) stops it with that file and the
// rest still below source.
TEST_F(TreeTest, MoveTree) {
  MakeSourceAndTarget();

  uint32_t error = 12345;
  EXPECT_TRUE(MoveTree(At(L"src"), At(L"dst"), &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(ReadFileBytes(At(L"dst\\top.txt")), "top");
  EXPECT_EQ(ReadFileBytes(At(L"dst\\a\\b\\deep.bin")), std::string("\0\1\2", 3));
  EXPECT_EQ(ReadFileBytes(At(L"dst\\keep.txt")), "keep");
  EXPECT_FALSE(PathExists(At(L"src\\top.txt")));
  EXPECT_FALSE(PathExists(At(L"src\\a\\b\\deep.bin")));
  // dst\a was there, so src\a stays; b was not, so it moved whole.
  EXPECT_TRUE(IsDirectory(At(L"src\\a")));
  EXPECT_FALSE(PathExists(At(L"src\\a\\b")));

  ASSERT_TRUE(WriteFileBytes(At(L"src\\top.txt"), "new"));
  ASSERT_TRUE(Os::SetReadOnly(At(L"dst\\top.txt").Text(), true));
  EXPECT_FALSE(MoveTree(At(L"src"), At(L"dst"), &error));
  EXPECT_EQ(error, static_cast<uint32_t>(Os::kErrorAccessDenied));
  EXPECT_EQ(ReadFileBytes(At(L"src\\top.txt")), "new");
  EXPECT_EQ(ReadFileBytes(At(L"dst\\top.txt")), "top");
  ASSERT_TRUE(Os::SetReadOnly(At(L"dst\\top.txt").Text(), false));

  ASSERT_TRUE(CreateDirectoryTree(At(L"dst\\top.txt.d"), false));
  ASSERT_TRUE(WriteFileBytes(At(L"src\\top.txt.d"), "file where a folder is"));
  EXPECT_FALSE(MoveTree(At(L"src"), At(L"dst"), &error));
  EXPECT_TRUE(PathExists(At(L"src\\top.txt.d")));
}

// A folder listing reports names, kinds and the end of the listing with the Windows code.
TEST_F(TreeTest, FolderListing) {
  ASSERT_TRUE(CreateDirectoryTree(At(L"l\\dir"), false));
  ASSERT_TRUE(WriteFileBytes(At(L"l\\file.TXT"), "1"));
  Os::FolderListing listing;
  std::vector<std::wstring> names;
  ASSERT_TRUE(listing.Open(At(L"l\\*.*").Text()));
  do {
    String name = listing.Name();
    if (name == L"." || name == L"..") continue;
    names.push_back(std::wstring(name.Text()) + (listing.IsDirectory() ? L"/" : L""));
  } while (listing.Next());
  EXPECT_EQ(Os::LastError(), static_cast<uint32_t>(Os::kErrorNoMoreFiles));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"dir/", L"file.TXT"}));

  ASSERT_TRUE(listing.Open(At(L"l\\*.txt").Text()));
  EXPECT_EQ(listing.Name(), L"file.TXT");
  EXPECT_FALSE(listing.Open(At(L"missing\\*.*").Text()));
  EXPECT_EQ(Os::LastError(), static_cast<uint32_t>(Os::kErrorPathNotFound));
  EXPECT_FALSE(listing.Open(At(L"l\\*.none").Text()));
  EXPECT_EQ(Os::LastError(), static_cast<uint32_t>(Os::kErrorFileNotFound));
}

}  // namespace
}  // namespace Library
