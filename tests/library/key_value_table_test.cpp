#include "library/key_value_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Library {
namespace {

std::vector<std::pair<std::wstring, std::wstring>> Entries(const KeyValueTable& table) {
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  std::unique_ptr<KeyValueIterator> it(table.CreateIterator());
  String key, value;
  while (it->Next(&key, &value)) entries.emplace_back(key.Text(), value.Text());
  return entries;
}

// Without exact keys, keys differing in ASCII case are one key and the first value stays.
TEST(KeyValueTableTest, CaseInsensitiveKeysKeepFirstValue) {
  KeyValueTable table(false);
  EXPECT_TRUE(table.AddUnsigned(L"Lobby", 1));
  EXPECT_FALSE(table.AddUnsigned(L"LOBBY", 2));
  String value;
  ASSERT_TRUE(table.Lookup(L"lobby", &value));
  EXPECT_EQ(value, L"1");
  EXPECT_EQ(Entries(table).size(), 1u);
}

// With exact keys the same two keys are two entries, each found only by its own spelling.
TEST(KeyValueTableTest, ExactKeysKeepBothSpellings) {
  KeyValueTable table(true);
  EXPECT_TRUE(table.AddUnsigned(L"Lobby", 1));
  EXPECT_TRUE(table.AddUnsigned(L"LOBBY", 2));
  String value;
  ASSERT_TRUE(table.Lookup(L"LOBBY", &value));
  EXPECT_EQ(value, L"2");
  EXPECT_FALSE(table.Lookup(L"lobby", &value));
  EXPECT_EQ(Entries(table).size(), 2u);
}

// Iteration gives the entries newest first, and Next stays false after the last one.
TEST(KeyValueTableTest, IteratesNewestFirst) {
  KeyValueTable table(false);
  table.Add(L"a", L"1");
  table.Add(L"b", L"2");
  table.Add(L"c", L"3");
  auto entries = Entries(table);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, L"c");
  EXPECT_EQ(entries[1].first, L"b");
  EXPECT_EQ(entries[2].first, L"a");

  std::unique_ptr<KeyValueIterator> it(table.CreateIterator());
  while (it->Next(nullptr, nullptr)) {
  }
  EXPECT_FALSE(it->Next(nullptr, nullptr));
  EXPECT_FALSE(it->Next(nullptr, nullptr));
  EXPECT_TRUE(it->First());
  String key;
  EXPECT_TRUE(it->Next(&key, nullptr));
  EXPECT_EQ(key, L"c");
  EXPECT_FALSE(KeyValueIterator(nullptr).First());
}

// Numbers are stored as unsigned decimal text; locked strings and Clear behave.
TEST(KeyValueTableTest, AddUnsignedLockedAndClear) {
  KeyValueTable table(false);
  EXPECT_TRUE(table.AddUnsigned(L"max", 4294967295u));
  String value;
  ASSERT_TRUE(table.Lookup(L"MAX", &value));
  EXPECT_EQ(value, L"4294967295");

  String locked;
  locked.LockBuffer(8);
  EXPECT_FALSE(table.Add(locked, L"v"));
  EXPECT_FALSE(table.Add(L"k", locked));
  locked.UnlockBuffer();

  table.Clear();
  EXPECT_FALSE(table.Lookup(L"max", &value));
  EXPECT_TRUE(Entries(table).empty());
}

}  // namespace
}  // namespace Library
