/*
 * Runs the Os file calls on real files in a TestFolder and checks both the result and the code
 * left in Os::LastError. The first test walks a table of calls that must fail, and the second
 * follows the read-only attribute through opening, deleting and copying. The error code is shared
 * state, so it is read straight after the call it belongs to.
 */
#include "library/os_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "library/test_folder.h"

namespace Library {
namespace {

// Closes the handle at once, so a successful probe holds nothing open that could disturb later
// calls on the same path. On failure it returns without another Os call, which keeps the error
// code for the caller.
bool Opens(const Path& path, uint32_t access, Os::Creation creation) {
  Os::FileHandle file = Os::OpenFile(path.Text(), access, creation, Os::Sharing::kNone);
  if (file == Os::kInvalidHandle) return false;
  Os::CloseFile(file);
  return true;
}

// Failing file-system calls report the same Windows error code on both builds.
TEST(OsFileTest, FailuresReportWindowsCodes) {
  TestFolder folder;
  const Path file = folder.Child(L"file");
  const Path dir = folder.Child(L"dir");
  const Path missing = folder.Child(L"none");
  // The parent "no" is never created, so this path gives path-not-found, while "none" lacks only
  // its last part and gives file-not-found.
  const Path under_missing = folder.Child(L"no\\sub");
  ASSERT_TRUE(WriteFileBytes(file, "x"));
  ASSERT_TRUE(Os::MakeDirectory(dir.Text()));
  // Serves two cases: it keeps dir from being empty, and it is the existing target of the copy
  // without replacing.
  ASSERT_TRUE(WriteFileBytes(dir.Joined(L"inner"), "y"));

  struct Case {
    const char* what;
    std::function<bool()> call;
    uint32_t error;
  } cases[] = {
      {"make existing directory", [&] { return Os::MakeDirectory(dir.Text()); },
       Os::kErrorAlreadyExists},
      {"make under missing parent", [&] { return Os::MakeDirectory(under_missing.Text()); },
       Os::kErrorPathNotFound},
      {"remove non-empty directory", [&] { return Os::RemoveDir(dir.Text()); },
       Os::kErrorDirNotEmpty},
      {"remove missing file", [&] { return Os::RemoveFile(missing.Text()); },
       Os::kErrorFileNotFound},
      {"remove directory as file", [&] { return Os::RemoveFile(dir.Text()); },
       Os::kErrorAccessDenied},
      {"open missing file",
       [&] { return Opens(missing, Os::kAccessRead, Os::Creation::kOpenExisting); },
       Os::kErrorFileNotFound},
      {"create in missing folder",
       [&] { return Opens(under_missing, Os::kAccessWrite, Os::Creation::kCreateAlways); },
       Os::kErrorPathNotFound},
      {"open directory as file",
       [&] { return Opens(dir, Os::kAccessRead, Os::Creation::kOpenExisting); },
       Os::kErrorAccessDenied},
      {"copy without replacing",
       [&] { return Os::CopyFileOver(file.Text(), dir.Joined(L"inner").Text(), true); },
       Os::kErrorFileExists},
      {"copy from missing file",
       [&] { return Os::CopyFileOver(missing.Text(), folder.Child(L"copy").Text(), false); },
       Os::kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    // Without this reset, a call that fails without setting a code would be judged by the previous
    // case's code.
    Os::SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(Os::LastError(), c.error) << c.what;
  }
}

// Read-only files refuse writing and deletion until the attribute is cleared.
TEST(OsFileTest, ReadOnlyAttribute) {
  TestFolder folder;
  const Path file = folder.Child(L"ro.txt");
  ASSERT_TRUE(WriteFileBytes(file, "x"));
  ASSERT_TRUE(Os::SetReadOnly(file.Text(), true));
  EXPECT_TRUE(Os::IsReadOnly(file.Text()));
#ifndef _WIN32
  // (Wine run by root lets this open through, so only the native seam is held to it here.)
  EXPECT_FALSE(Opens(file, Os::kAccessWrite, Os::Creation::kOpenAlways));
  EXPECT_EQ(Os::LastError(), static_cast<uint32_t>(Os::kErrorAccessDenied));
#endif
  EXPECT_TRUE(Opens(file, Os::kAccessRead, Os::Creation::kOpenExisting));
  // The file must survive this attempt, because the copy below reads it.
  EXPECT_FALSE(Os::RemoveFile(file.Text()));
  // The attribute travels with a copy, as with the Windows copy call.
  const Path copy = folder.Child(L"copy.txt");
  ASSERT_TRUE(Os::CopyFileOver(file.Text(), copy.Text(), false));
  EXPECT_TRUE(Os::IsReadOnly(copy.Text()));
  // The attribute is cleared on each file separately, since the copy carries its own.
  ASSERT_TRUE(Os::SetReadOnly(file.Text(), false));
  ASSERT_TRUE(Os::SetReadOnly(copy.Text(), false));
  EXPECT_TRUE(Os::RemoveFile(file.Text()));
}

}  // namespace
}  // namespace Library
