// KeyValueTable: a small table from text keys to text values, sized for a few dozen entries
// (a singly linked list searched from the front).
//
// Keys are unique under the table's comparison: exact (String::Equals) or ignoring ASCII
// case (String::CompareNoCase). The most recently added entry is first, so iteration gives
// entries in the reverse order of their successful Add calls. Not thread-safe.
#ifndef LIBRARY_KEY_VALUE_TABLE_H_
#define LIBRARY_KEY_VALUE_TABLE_H_

#include <cstdint>

#include "library/string.h"

namespace Library {

class KeyValueIterator;

class KeyValueTable {
 public:
  explicit KeyValueTable(bool exact_keys);
  ~KeyValueTable();  // Clear()
  KeyValueTable(const KeyValueTable&) = delete;
  KeyValueTable& operator=(const KeyValueTable&) = delete;

  // Copies the value of the first matching key into *value; false when absent.
  bool Lookup(const String& key, String* value) const;
  // A new entry in front when the key is absent: true. False when the key is present (the
  // first value stays), when either string is locked or when no entry can be allocated.
  bool Add(const String& key, const String& value);
  // Adds the number as unsigned decimal text ("%u").
  bool AddUnsigned(const String& key, uint32_t number);
  void Clear();
  // A new iterator over this table, owned by the caller (null on no memory). It must be
  // deleted before the table is changed or destroyed.
  KeyValueIterator* CreateIterator() const;

 private:
  friend class KeyValueIterator;
  struct Entry {
    String key;
    String value;
    Entry* next;
  };
  const Entry* Find(const String& key) const;

  Entry* head_ = nullptr;
  bool exact_keys_;
};

class KeyValueIterator {
 public:
  explicit KeyValueIterator(const KeyValueTable* table);

  // Positions before the first entry; false when the iterator has no table.
  bool First();
  // Moves to the next entry and copies its key and value (either out may be null); false
  // when there is none (and stays false).
  bool Next(String* key, String* value);

 private:
  const KeyValueTable* table_;
  const KeyValueTable::Entry* current_ = nullptr;
  const KeyValueTable::Entry* next_ = nullptr;
};

}  // namespace Library

#endif  // LIBRARY_KEY_VALUE_TABLE_H_
