#include "packages/install_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace PackageManagement {
namespace {

std::wstring Text(const Library::Path& path) { return path.Text(); }

// Every path an InstallLayout derives from one root, package "Lobby".
struct Derived {
  const wchar_t* root;
  const wchar_t* staging_root;
  const wchar_t* staging_folder;
  const wchar_t* package_list;
  const wchar_t* installed_store;
  const wchar_t* installed_record;
  const wchar_t* installed_list;
  const wchar_t* manifest;
  const wchar_t* fonts;
  const wchar_t* casino;
};

// clang-format off
const Derived kCases[] = {
  {L"C:\\Games\\Royal Casino",
   L"C:\\Games\\Royal Casino\\_patch",
   L"C:\\Games\\Royal Casino\\_patch\\Lobby",
   L"C:\\Games\\Royal Casino\\_patch\\package_list.ini",
   L"C:\\Games\\Royal Casino\\installed",
   L"C:\\Games\\Royal Casino\\installed\\Lobby",
   L"C:\\Games\\Royal Casino\\installed\\packages",
   L"C:\\Games\\Royal Casino\\installed\\Lobby.ini",
   L"C:\\Games\\Royal Casino\\fonts",
   L"C:\\Games\\Royal Casino\\casino.exe"},
  // A trailing backslash is not doubled.
  {L"C:\\Games\\Royal Casino\\",
   L"C:\\Games\\Royal Casino\\_patch",
   L"C:\\Games\\Royal Casino\\_patch\\Lobby",
   L"C:\\Games\\Royal Casino\\_patch\\package_list.ini",
   L"C:\\Games\\Royal Casino\\installed",
   L"C:\\Games\\Royal Casino\\installed\\Lobby",
   L"C:\\Games\\Royal Casino\\installed\\packages",
   L"C:\\Games\\Royal Casino\\installed\\Lobby.ini",
   L"C:\\Games\\Royal Casino\\fonts",
   L"C:\\Games\\Royal Casino\\casino.exe"},
  // A drive's root.
  {L"E:\\",
   L"E:\\_patch",
   L"E:\\_patch\\Lobby",
   L"E:\\_patch\\package_list.ini",
   L"E:\\installed",
   L"E:\\installed\\Lobby",
   L"E:\\installed\\packages",
   L"E:\\installed\\Lobby.ini",
   L"E:\\fonts",
   L"E:\\casino.exe"},
  // Forward slashes stay as given; a trailing one is not a backslash.
  {L"/tmp/Royal Casino/",
   L"/tmp/Royal Casino/\\_patch",
   L"/tmp/Royal Casino/\\_patch\\Lobby",
   L"/tmp/Royal Casino/\\_patch\\package_list.ini",
   L"/tmp/Royal Casino/\\installed",
   L"/tmp/Royal Casino/\\installed\\Lobby",
   L"/tmp/Royal Casino/\\installed\\packages",
   L"/tmp/Royal Casino/\\installed\\Lobby.ini",
   L"/tmp/Royal Casino/\\fonts",
   L"/tmp/Royal Casino/\\casino.exe"},
  // A network share.
  {L"\\\\server\\share\\Casino",
   L"\\\\server\\share\\Casino\\_patch",
   L"\\\\server\\share\\Casino\\_patch\\Lobby",
   L"\\\\server\\share\\Casino\\_patch\\package_list.ini",
   L"\\\\server\\share\\Casino\\installed",
   L"\\\\server\\share\\Casino\\installed\\Lobby",
   L"\\\\server\\share\\Casino\\installed\\packages",
   L"\\\\server\\share\\Casino\\installed\\Lobby.ini",
   L"\\\\server\\share\\Casino\\fonts",
   L"\\\\server\\share\\Casino\\casino.exe"},
  // No root: the names alone (relative to the current folder).
  {L"",
   L"_patch",
   L"_patch\\Lobby",
   L"_patch\\package_list.ini",
   L"installed",
   L"installed\\Lobby",
   L"installed\\packages",
   L"installed\\Lobby.ini",
   L"fonts",
   L"casino.exe"},
};
// clang-format on

// Tests that every folder and file is derived from the root as the table says.
TEST(InstallLayoutTest, DerivesEveryPathFromTheRoot) {
  const Library::String lobby(L"Lobby");
  for (const Derived& c : kCases) {
    const InstallLayout layout{Library::String(c.root)};
    SCOPED_TRACE(testing::Message() << "root " << Library::ToUtf8(c.root));
    EXPECT_EQ(std::wstring(layout.Root().Text()), c.root);
    EXPECT_EQ(Text(layout.StagingRoot()), c.staging_root);
    EXPECT_EQ(Text(layout.StagingFolder(lobby)), c.staging_folder);
    EXPECT_EQ(Text(layout.PackageList()), c.package_list);
    EXPECT_EQ(Text(layout.InstalledStore()), c.installed_store);
    EXPECT_EQ(Text(layout.InstalledRecord(lobby)), c.installed_record);
    EXPECT_EQ(Text(layout.InstalledList()), c.installed_list);
    EXPECT_EQ(Text(layout.Manifest(lobby)), c.manifest);
    EXPECT_EQ(Text(layout.FontsFolder()), c.fonts);
    EXPECT_EQ(Text(layout.CasinoProgram()), c.casino);
  }
}

// Tests that SetRoot moves every derived path and that a default layout has no root.
TEST(InstallLayoutTest, SetRootMovesEveryDerivedPath) {
  InstallLayout layout;
  EXPECT_TRUE(layout.Root().IsEmpty());
  layout.SetRoot(Library::String(L"C:\\Old"));
  EXPECT_EQ(Text(layout.PackageList()), L"C:\\Old\\_patch\\package_list.ini");
  layout.SetRoot(Library::String(L"D:\\New Folder"));
  EXPECT_EQ(Text(layout.PackageList()), L"D:\\New Folder\\_patch\\package_list.ini");
  EXPECT_EQ(Text(layout.Manifest(Library::String(L"Games"))),
            L"D:\\New Folder\\installed\\Games.ini");
  EXPECT_EQ(Text(layout.CasinoProgram()), L"D:\\New Folder\\casino.exe");
}

// Tests that a root longer than the platform's path limit is neither cut nor refused:
// every derived path is the whole root followed by its names.
TEST(InstallLayoutTest, LongRootsStayWhole) {
  for (size_t length : {250u, 259u, 260u, 1000u, 32000u}) {
    std::wstring root = L"C:\\";
    while (root.size() < length) root += L"abcdefghi\\";
    root.resize(length);
    if (root.back() == L'\\') root.back() = L'x';
    const InstallLayout layout{Library::String(root.c_str())};
    SCOPED_TRACE(testing::Message() << "root of " << length << " units");
    EXPECT_EQ(Text(layout.StagingFolder(Library::String(L"Lobby"))), root + L"\\_patch\\Lobby");
    EXPECT_EQ(Text(layout.PackageList()), root + L"\\_patch\\package_list.ini");
    EXPECT_EQ(Text(layout.Manifest(Library::String(L"Lobby"))), root + L"\\installed\\Lobby.ini");
    EXPECT_EQ(Text(layout.InstalledList()), root + L"\\installed\\packages");
    EXPECT_EQ(Text(layout.FontsFolder()), root + L"\\fonts");
    EXPECT_EQ(Text(layout.CasinoProgram()), root + L"\\casino.exe");
  }
}

// Tests that a package name is joined as given, separators and case kept.
TEST(InstallLayoutTest, PackageNamesAreJoinedAsGiven) {
  const InstallLayout layout{Library::String(L"C:\\Casino")};
  EXPECT_EQ(Text(layout.StagingFolder(Library::String(L"FontsEN"))),
            L"C:\\Casino\\_patch\\FontsEN");
  EXPECT_EQ(Text(layout.InstalledRecord(Library::String(L"lobby"))),
            L"C:\\Casino\\installed\\lobby");
  EXPECT_EQ(Text(layout.StagingFolder(Library::String(L""))), L"C:\\Casino\\_patch");
}

}  // namespace
}  // namespace PackageManagement
