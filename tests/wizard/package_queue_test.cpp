#include "wizard/package_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A package_list.ini written to a temporary file for the test's lifetime.
class ListFile {
 public:
  explicit ListFile(const std::string& text) {
    char name[] = "package_list_XXXXXX";
#ifdef _WIN32
    path_ = std::string("package_list_") + std::to_string(counter_++) + ".ini";
    (void)name;
#else
    path_ =
        std::string(::testing::TempDir()) + "package_list_" + std::to_string(counter_++) + ".ini";
    (void)name;
#endif
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ~ListFile() { std::remove(path_.c_str()); }
  Library::String Path() const { return Library::String(path_.c_str()); }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

const char kListWithInstaller[] =
    "[manifest]\r\npackage_count=3\r\n"
    "[package1]\r\npackage_name=Lobby\r\ntotal_size=100\r\n"
    "[package2]\r\npackage_name=Quorvellfetch\r\ntotal_size=7\r\nrequire=Lobby(1),Cashier(2)\r\n"
    "[package3]\r\npackage_name=Cashier\r\ntotal_size=250\r\n";

// Tests that the installer entry comes first, then its requirements in order, sized from the list.
TEST(PackageQueueTest, InstallerEntryAndItsRequirements) {
  ListFile list(kListWithInstaller);
  PackageListFile source(list.Path());
  PackageQueue queue;
  ASSERT_TRUE(BuildPackageQueue(source, Library::String(L"Quorvellfetch"), &queue));
  ASSERT_EQ(queue.count, 3u);
  const wchar_t* names[] = {L"Quorvellfetch", L"Lobby", L"Cashier"};
  const uint32_t sizes[] = {7, 100, 250};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(queue.entries[i].Name().Text(), names[i]);
    EXPECT_EQ(queue.entries[i].Size(), sizes[i]);
    EXPECT_EQ(queue.entries[i].ValueB(), sizes[i]);
  }
  EXPECT_EQ(queue.TotalSize(), 357u);
  EXPECT_EQ(queue.next, 0u);
}

// Tests that a list without the installer entry gives the single entry "Lobby".
TEST(PackageQueueTest, MissingInstallerEntryGivesLobby) {
  ListFile list(
      "[manifest]\r\npackage_count=1\r\n[package1]\r\npackage_name=Lobby\r\ntotal_size=5\r\n");
  PackageListFile source(list.Path());
  PackageQueue queue;
  ASSERT_TRUE(BuildPackageQueue(source, Library::String(L"Quorvellfetch"), &queue));
  ASSERT_EQ(queue.count, 1u);
  EXPECT_STREQ(queue.entries[0].Name().Text(), L"Lobby");
  EXPECT_EQ(queue.entries[0].Size(), 0u);
}

// Tests that requirements beyond the list's package_count still fit: the queue is sized to the
// entries found (five entries against a package_count of 2).
TEST(PackageQueueTest, MoreEntriesThanPackageCountDoNotOverflow) {
  ListFile list(
      "[manifest]\r\npackage_count=2\r\n"
      "[package1]\r\npackage_name=Lobby\r\ntotal_size=1\r\n"
      "[package2]\r\npackage_name=Quorvellfetch\r\ntotal_size=2\r\n"
      "require=Lobby(1),Cashier(2),Slots(3),Poker(4)\r\n");
  PackageListFile source(list.Path());
  PackageQueue queue;
  ASSERT_TRUE(BuildPackageQueue(source, Library::String(L"Quorvellfetch"), &queue));
  ASSERT_EQ(queue.count, 5u);
  EXPECT_STREQ(queue.entries[4].Name().Text(), L"Poker");
  EXPECT_EQ(queue.entries[4].Size(), 0u);  // not in the list
}

// Tests that rebuilding releases the previous queue and resets the next index.
TEST(PackageQueueTest, RebuildReplacesTheQueue) {
  ListFile list(kListWithInstaller);
  PackageListFile source(list.Path());
  PackageQueue queue;
  ASSERT_TRUE(queue.SetSingle(Library::String(L"Fonts - Latin")));
  queue.next = 1;
  ASSERT_TRUE(BuildPackageQueue(source, Library::String(L"quorvellfetch"), &queue));
  EXPECT_EQ(queue.count, 3u);
  EXPECT_EQ(queue.next, 0u);
  EXPECT_STREQ(queue.entries[0].Name().Text(), L"quorvellfetch");
}

}  // namespace
