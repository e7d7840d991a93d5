/*
 * Stores text pairs in a linked list whose nodes the table owns. Lookup and Add both go through
 * Find, which is how Add keeps keys unique under the table's comparison. The iterator holds bare
 * node pointers, so Clear leaves it dangling.
 */
#include "library/key_value_table.h"

#include <new>

namespace Library {

KeyValueTable::KeyValueTable(bool exact_keys) : exact_keys_(exact_keys) {}

KeyValueTable::~KeyValueTable() { Clear(); }

const KeyValueTable::Entry* KeyValueTable::Find(const String& key) const {
  for (const Entry* entry = head_; entry; entry = entry->next) {
    bool same = exact_keys_ ? entry->key.Equals(key) : entry->key.CompareNoCase(key) == 0;
    if (same) return entry;
  }
  return nullptr;
}

bool KeyValueTable::Lookup(const String& key, String* value) const {
  const Entry* entry = Find(key);
  if (!entry) return false;
  if (value) value->Assign(entry->value);
  return true;
}

bool KeyValueTable::Add(const String& key, const String& value) {
  if (key.IsLocked() || value.IsLocked() || Find(key)) return false;
  // The old head becomes the new entry's next, so head_ changes only after the allocation
  // succeeded and a failure leaves the table as it was.
  Entry* entry = new (std::nothrow) Entry{key, value, head_};
  if (!entry) return false;
  head_ = entry;
  return true;
}

bool KeyValueTable::AddUnsigned(const String& key, uint32_t number) {
  String text;
  // Even 0 gives one character, so a result of 0 or less means failure.
  if (text.Format(L"%u", number) <= 0) return false;
  return Add(key, text);
}

void KeyValueTable::Clear() {
  while (head_) {
    Entry* next = head_->next;
    delete head_;
    head_ = next;
  }
}

KeyValueIterator* KeyValueTable::CreateIterator() const {
  return new (std::nothrow) KeyValueIterator(this);
}

KeyValueIterator::KeyValueIterator(const KeyValueTable* table) : table_(table) { First(); }

bool KeyValueIterator::First() {
  current_ = nullptr;
  next_ = table_ ? table_->head_ : nullptr;
  return table_ != nullptr;
}

bool KeyValueIterator::Next(String* key, String* value) {
  // next_ stays null at the end, so further calls keep returning false until First.
  if (!next_) return false;
  current_ = next_;
  next_ = current_->next;
  if (key) key->Assign(current_->key);
  if (value) value->Assign(current_->value);
  return true;
}

}  // namespace Library
