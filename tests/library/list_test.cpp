#include "library/list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Library {
namespace {

// Elements are pointers to these named values.
struct Item {
  char name;
};

Item a{'a'}, b{'b'}, c{'c'}, e{'e'}, x{'x'};

std::string Names(List<Item*>& list) {
  std::string names;
  for (int32_t i = 0; i < static_cast<int32_t>(list.Size()); ++i) names += list.Get(i)->name;
  return names;
}

void Fill(List<Item*>& list, std::initializer_list<Item*> items) {
  for (Item* item : items) ASSERT_TRUE(list.Add(item));
}

// A lock that records how deep it is held, to check who holds it and that it is released.
class CountingLock : public CriticalSection {
 public:
  explicit CountingLock(int* depth) : depth_(depth) {}
  void Lock() override { ++*depth_; }
  void Unlock() override { --*depth_; }

 private:
  int* depth_;
};

// Out-of-range positions give null and false instead of touching a node.
TEST(ListTest, OutOfRangeIndexes) {
  List<Item*> list;
  EXPECT_EQ(list.Get(0), nullptr);
  Fill(list, {&a, &b});
  EXPECT_EQ(list.Get(2), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);
  EXPECT_FALSE(list.RemoveAt(2));
  EXPECT_EQ(list.Set(2, &x), nullptr);
  EXPECT_EQ(Names(list), "ab");
}

// InsertAt goes before the element at the index and appends past the end.
TEST(ListTest, InsertAt) {
  List<Item*> list;
  list.InsertAt(0, &a);  // empty list: appends
  list.InsertAt(7, &b);
  EXPECT_EQ(Names(list), "ab");
  list.InsertAt(0, &e);
  EXPECT_EQ(Names(list), "eab");
  list.InsertAt(2, &x);
  EXPECT_EQ(Names(list), "eaxb");
  list.InsertAt(7, &c);
  EXPECT_EQ(Names(list), "eaxbc");
  EXPECT_EQ(list.Get(3), &b);  // reached from the tail side
}

// Searching and removing by identity: first, last, one and all occurrences.
TEST(ListTest, IndexOfRemoveAndRemoveAll) {
  List<Item*> list;
  Fill(list, {&a, &b, &a});
  EXPECT_EQ(list.IndexOf(&a), 0);
  EXPECT_EQ(list.LastIndexOf(&a), 2);
  EXPECT_EQ(list.IndexOf(&x), -1);
  EXPECT_TRUE(list.Contains(&b));
  EXPECT_TRUE(list.Remove(&a));
  EXPECT_EQ(Names(list), "ba");

  List<Item*> again;
  Fill(again, {&a, &b, &a});
  List<Item*> only_a;
  Fill(only_a, {&a});
  again.RemoveAll(only_a);
  EXPECT_EQ(Names(again), "b");
  EXPECT_FALSE(again.Remove(&a));
}

// AddAll and ContainsAll work between lists and on the list itself without looping forever.
TEST(ListTest, AddAllContainsAllAndSelf) {
  List<Item*> list, other, empty;
  Fill(list, {&a});
  Fill(other, {&b, &c});
  EXPECT_TRUE(list.AddAll(other));
  EXPECT_EQ(Names(list), "abc");
  EXPECT_TRUE(list.ContainsAll(other));
  EXPECT_TRUE(list.ContainsAll(empty));
  EXPECT_FALSE(other.ContainsAll(list));
  EXPECT_TRUE(list.AddAll(list));
  EXPECT_EQ(Names(list), "abcabc");
  list.RemoveAll(list);
  EXPECT_TRUE(list.IsEmpty());
}

// An iterator keeps its next element when the list inserts before it.
TEST(ListIteratorTest, ResyncAfterInsertBefore) {
  List<Item*> list;
  Fill(list, {&a, &b, &c});
  std::unique_ptr<ListIterator<Item*>> it(list.GetListIterator());
  EXPECT_EQ(it->Next(), &a);
  list.InsertAt(0, &x);
  EXPECT_EQ(it->NextIndex(), 2);
  EXPECT_EQ(it->Next(), &b);
}

// Previous at the end returns the last element.
TEST(ListIteratorTest, PreviousFromEnd) {
  List<Item*> list;
  Fill(list, {&a, &b, &c});
  std::unique_ptr<ListIterator<Item*>> it(list.GetListIterator());
  it->ToEnd();
  EXPECT_TRUE(it->HasPrevious());
  EXPECT_EQ(it->Previous(), &c);
  EXPECT_EQ(it->NextIndex(), 2);
  EXPECT_EQ(it->Previous(), &b);
  EXPECT_EQ(it->Previous(), &a);
  EXPECT_FALSE(it->HasPrevious());
  EXPECT_EQ(it->Previous(), nullptr);
  EXPECT_EQ(it->PreviousIndex(), -1);
}

// Remove through the iterator needs a returned element and fixes the iterator's index.
TEST(ListIteratorTest, RemoveLastReturned) {
  List<Item*> list;
  Fill(list, {&a, &b, &c});
  std::unique_ptr<ListIterator<Item*>> it(list.GetListIterator());
  EXPECT_FALSE(it->Remove());
  it->Next();
  EXPECT_EQ(it->Next(), &b);
  EXPECT_TRUE(it->Remove());
  EXPECT_EQ(Names(list), "ac");
  EXPECT_EQ(it->NextIndex(), 1);
  EXPECT_FALSE(it->Remove());
  EXPECT_EQ(it->Set(&x), nullptr);
  EXPECT_EQ(it->Next(), &c);
}

// Set by index is no change for iterators; Set and Add through the iterator act in place.
TEST(ListIteratorTest, SetAndAdd) {
  List<Item*> list;
  Fill(list, {&a, &b, &c});
  std::unique_ptr<ListIterator<Item*>> it(list.GetListIterator());
  EXPECT_EQ(it->Next(), &a);
  EXPECT_EQ(list.Set(1, &x), &b);
  EXPECT_EQ(it->NextIndex(), 1);
  EXPECT_EQ(it->Set(&e), &a);
  EXPECT_EQ(Names(list), "exc");
  EXPECT_TRUE(it->Add(&b));  // before the next element
  EXPECT_EQ(Names(list), "ebxc");
  EXPECT_EQ(it->Next(), &x);
  EXPECT_EQ(it->NextIndex(), 3);
}

// An iterator whose next or last returned node is removed elsewhere does not touch it.
TEST(ListIteratorTest, SurvivesRemovalOfItsNodes) {
  List<Item*> list;
  Fill(list, {&a, &b, &c});
  std::unique_ptr<ListIterator<Item*>> it(list.GetListIterator());
  EXPECT_EQ(it->Next(), &a);
  list.RemoveAt(1);  // b, the iterator's next node: it goes on at the same index
  EXPECT_EQ(it->Next(), &c);
  list.Remove(&c);  // its last returned node
  EXPECT_FALSE(it->Remove());
  EXPECT_EQ(it->Set(&x), nullptr);
  EXPECT_FALSE(it->HasNext());
  EXPECT_EQ(Names(list), "a");
}

// Reset starts over; a second iterator's changes are seen by the first.
TEST(ListIteratorTest, ResetAndChangesFromAnotherIterator) {
  List<Item*> list;
  Fill(list, {&a, &b, &c});
  std::unique_ptr<ListIterator<Item*>> first(list.GetListIterator());
  std::unique_ptr<ListIterator<Item*>> second(list.GetListIterator(2));
  EXPECT_EQ(first->Next(), &a);
  EXPECT_EQ(first->Next(), &b);
  EXPECT_EQ(second->Next(), &c);
  EXPECT_TRUE(second->Remove());
  EXPECT_FALSE(first->HasNext());
  first->Reset();
  EXPECT_EQ(first->Next(), &a);
  EXPECT_EQ(first->NextIndex(), 1);
}

// DeleteAll destroys the elements; the list deletes its lock and iterators hold it.
TEST(ListTest, DeleteAllAndLocking) {
  int depth = 0;
  {
    List<std::string*> list(new CountingLock(&depth));
    list.Add(new std::string("one"));
    list.Add(new std::string("two"));
    EXPECT_EQ(depth, 0);
    {
      std::unique_ptr<Iterator<std::string*>> it(list.GetIterator());
      EXPECT_EQ(depth, 1);
      EXPECT_EQ(*it->Next(), "one");
      EXPECT_EQ(depth, 1);
    }
    EXPECT_EQ(depth, 0);
    list.DeleteAll();  // ASan reports the strings if they leak
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(depth, 0);
  }
}

// A list with a real lock stays consistent when two threads add to it.
TEST(ListTest, RecursiveLockGuardsConcurrentAdds) {
  List<Item*> list(new RecursiveLock);
  auto add = [&list] {
    for (int i = 0; i < 1000; ++i) list.Add(&a);
  };
  std::thread one(add), two(add);
  one.join();
  two.join();
  EXPECT_EQ(list.Size(), 2000u);
  EXPECT_EQ(list.LastIndexOf(&a), 1999);
}

}  // namespace
}  // namespace Library
