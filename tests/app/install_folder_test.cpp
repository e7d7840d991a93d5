#include "app/install_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install_config.h"
#include "app_test_support.h"
#include "library/win_handles.h"

namespace {

using app_test::Exists;
using app_test::InstallShellTest;

// The entries of the system's list of files to delete or rename at the next boot,
// each as its source path without the "\??\" prefix.
std::vector<std::wstring> PendingRenameSources() {
  std::vector<std::wstring> sources;
  const app_test::RawValue value = app_test::ReadRaw(
      L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", L"PendingFileRenameOperations");
  if (!value.found) return sources;
  const wchar_t* text = reinterpret_cast<const wchar_t*>(value.data.data());
  const size_t units = value.data.size() / sizeof(wchar_t);
  // Pairs of strings, source then target; the target of a deletion is empty, so the
  // list can only be read pairwise. An empty source ends it.
  size_t i = 0;
  while (i < units && text[i] != L'\0') {
    std::wstring source(text + i);
    i += source.size() + 1;
    if (i < units) i += wcslen(text + i) + 1;  // the target
    if (source.rfind(L"\\??\\", 0) == 0) source = source.substr(4);
    sources.push_back(source);
  }
  return sources;
}

bool IsPending(const std::vector<std::wstring>& sources, const std::wstring& path) {
  for (const std::wstring& source : sources) {
    if (::CompareStringOrdinal(source.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

class InstallFolderTest : public InstallShellTest {};

// Tests that removing a folder tree deletes what it can now and schedules a file in
// use, and the folders that still hold it, for deletion at the next reboot.
TEST_F(InstallFolderTest, RemoveFolderTreeDefersFilesInUse) {
  const std::wstring sub = folder_ + L"\\sub";
  const std::wstring open = sub + L"\\running.exe";
  ASSERT_WIN_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_WIN_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
  ASSERT_WIN_TRUE(::CreateDirectoryW((folder_ + L"\\empty").c_str(), nullptr));
  app_test::WriteFile(folder_ + L"\\a.txt", "a");
  app_test::WriteFile(sub + L"\\b.txt", "b");
  app_test::WriteFile(open, "MZ");
  // Held open without delete sharing, as a running program is.
  {
    Library::ScopedHandle held(::CreateFileW(open.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    RemoveFolderTree(folder_.c_str());
  }

  EXPECT_FALSE(Exists(folder_ + L"\\a.txt"));
  EXPECT_FALSE(Exists(sub + L"\\b.txt"));
  EXPECT_FALSE(Exists(folder_ + L"\\empty"));
  EXPECT_TRUE(Exists(open));
  const std::vector<std::wstring> pending = PendingRenameSources();
  EXPECT_TRUE(IsPending(pending, open));
  EXPECT_TRUE(IsPending(pending, sub));
  EXPECT_TRUE(IsPending(pending, folder_));
  EXPECT_FALSE(IsPending(pending, folder_ + L"\\a.txt"));
}

// Tests that the deletions at reboot of a folder and what it holds are taken back,
// while renames, other paths and a sibling whose name merely begins alike stay.
TEST_F(InstallFolderTest, CancelPendingDeletesTakesBackOnlyThisFolder) {
  const wchar_t kKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  const app_test::RawValue before = app_test::ReadRaw(kKey, L"PendingFileRenameOperations");
  const std::wstring entries[][2] = {
      {L"\\??\\" + folder_ + L"\\casino.exe", L""},
      {L"\\??\\" + folder_ + L"x\\other.txt", L""},
      {L"\\??\\" + folder_ + L"\\moved.txt", L"\\??\\C:\\moved.txt"},
      {L"\\??\\" + folder_, L""},
  };
  std::wstring list;
  for (const auto& entry : entries) list += entry[0] + L'\0' + entry[1] + L'\0';
  list += L'\0';
  ASSERT_EQ(
      ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"PendingFileRenameOperations", REG_MULTI_SZ,
                        list.data(), static_cast<DWORD>(list.size() * sizeof(wchar_t))),
      ERROR_SUCCESS);

  CancelPendingDeletes(folder_.c_str());
  EXPECT_EQ(PendingRenameSources(),
            (std::vector<std::wstring>{folder_ + L"x\\other.txt", folder_ + L"\\moved.txt"}));

  // Put the list back as it was.
  if (before.found) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"PendingFileRenameOperations", REG_MULTI_SZ,
                      before.data.data(), static_cast<DWORD>(before.data.size()));
  } else {
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"PendingFileRenameOperations");
  }
}

// Tests that a folder this run creates is marked as created and as this run's, that
// one an earlier run created and left unrecorded (its mark still there) is too, and
// that an existing folder without the mark is marked as neither.
TEST_F(InstallFolderTest, CreateInstallFolderMarksOnlyANewFolder) {
  InstallConfig.InstallPath = folder_.c_str();
  ASSERT_TRUE(CreateInstallFolder());
  EXPECT_TRUE(Exists(folder_));
  EXPECT_TRUE(InstallConfig.InstallDirCreated);
  EXPECT_EQ(app_test::Wide(InstallConfig.CreatedFolder), folder_);

  ResetInstallConfigForTesting();
  InstallConfig.InstallPath = folder_.c_str();
  ASSERT_TRUE(CreateInstallFolder());
  EXPECT_TRUE(InstallConfig.InstallDirCreated);
  EXPECT_EQ(app_test::Wide(InstallConfig.CreatedFolder), folder_);

  ForgetRunFolderMarker();  // as once the record is written
  ResetInstallConfigForTesting();
  InstallConfig.InstallPath = folder_.c_str();
  ASSERT_TRUE(CreateInstallFolder());
  EXPECT_FALSE(InstallConfig.InstallDirCreated);
  EXPECT_TRUE(InstallConfig.CreatedFolder.IsEmpty());
}

// Tests that the install folder is removed only when it is trusted: a recorded
// folder that holds no installation (a record rewritten to point elsewhere) stays.
TEST_F(InstallFolderTest, RemoveInstallFolderSparesAForeignFolder) {
  ASSERT_WIN_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
  app_test::WriteFile(folder_ + L"\\precious.doc", "data");
  InstallConfig.InstallPath = folder_.c_str();
  InstallConfig.InstallDirCreated = true;  // as a rewritten record may claim

  EXPECT_FALSE(RemoveInstallFolder());
  EXPECT_TRUE(Exists(folder_ + L"\\precious.doc"));

  app_test::WriteFile(folder_ + L"\\casino.exe", "MZ");
  EXPECT_TRUE(RemoveInstallFolder());
  EXPECT_FALSE(Exists(folder_));
}

}  // namespace
