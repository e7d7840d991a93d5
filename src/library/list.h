// Ordered containers: Collection<T> and Iterator<T> (interfaces), List<T> (a doubly linked
// list) and ListIterator<T> (its bidirectional iterator).
//
// T is always a pointer type; elements are compared by identity and are not owned by the
// list (except through DeleteAll, which deletes them with ElementDeleter<T>).
//
// Locking: a List may be given a CriticalSection, which it owns and deletes. Every list call
// holds it for its whole run. A ListIterator holds the list's lock from construction to
// destruction, so a live iterator on a locked list keeps other threads out until it is
// deleted. A list without a lock is for one thread only.
//
// Iterators are created by the list, owned by the caller and must be deleted before the
// list. An iterator survives changes made through the list or other iterators: the list
// counts its changes (adds and removes), and an iterator whose snapshot of that count is
// stale re-finds its position before HasNext, Next, Remove, Add, HasPrevious, NextIndex,
// Previous and PreviousIndex:
//   next node still in the list -> index = number of nodes before it;
//   next node removed meanwhile or none -> next node = node at the stored index (or none);
//   last returned node removed meanwhile -> no last returned node.
#ifndef LIBRARY_LIST_H_
#define LIBRARY_LIST_H_

#include <cstdint>
#include <new>
#include <vector>

#include "library/critical_section.h"

namespace Library {

// How DeleteAll destroys an element; element types that need more provide their own.
template <typename T>
struct ElementDeleter {
  void operator()(T element) const { delete element; }
};

template <typename T>
class Iterator {
 public:
  virtual ~Iterator() = default;
  virtual void Reset() = 0;  // back to the first element
  virtual bool HasNext() = 0;
  virtual T Next() = 0;       // the next element, advancing; null at the end
  virtual bool Remove() = 0;  // removes the last returned element; false when none
};

template <typename T>
class Collection {
 public:
  virtual ~Collection() = default;
  virtual bool Add(T element) = 0;                // false when no node could be allocated
  virtual bool AddAll(Collection<T>& other) = 0;  // true when the size grew by other's
  virtual void Clear() = 0;                       // removes every node, elements untouched
  virtual bool Contains(T element) = 0;
  virtual bool ContainsAll(Collection<T>& other) = 0;  // true for an empty other
  virtual bool IsEmpty() = 0;
  virtual bool Remove(T element) = 0;                // first node holding it; false when none
  virtual bool RemoveAll(Collection<T>& other) = 0;  // every node holding any of other's
  virtual uint32_t Size() = 0;
  virtual void DeleteAll() = 0;            // deletes every element, then Clear
  virtual Iterator<T>* GetIterator() = 0;  // owned by the caller; null on no memory
};

template <typename T>
class ListIterator;

template <typename T>
class List : public Collection<T> {
 public:
  // The list owns `lock` (may be null: no thread safety).
  explicit List(CriticalSection* lock = nullptr) : lock_(lock) {}
  ~List() override {
    Clear();
    delete lock_;
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  bool Add(T element) override {
    ScopedLock hold(lock_);
    return InsertBefore(nullptr, element);
  }
  bool AddAll(Collection<T>& other) override {
    ScopedLock hold(lock_);
    std::vector<T> elements;
    if (!Snapshot(other, &elements)) return false;
    uint32_t before = size_;
    for (T element : elements) {
      if (!InsertBefore(nullptr, element)) break;
    }
    return size_ - before == elements.size();
  }
  void Clear() override {
    ScopedLock hold(lock_);
    Node* node = head_;
    bool had_nodes = node != nullptr;
    while (node) {
      Node* next = node->next;
      delete node;
      node = next;
    }
    head_ = tail_ = nullptr;
    size_ = 0;
    if (had_nodes) ++changes_;
  }
  bool Contains(T element) override { return IndexOf(element) != -1; }
  bool ContainsAll(Collection<T>& other) override {
    ScopedLock hold(lock_);
    std::vector<T> elements;
    if (!Snapshot(other, &elements)) return false;
    for (T element : elements) {
      if (!Contains(element)) return false;
    }
    return true;
  }
  bool IsEmpty() override {
    ScopedLock hold(lock_);
    return size_ == 0;
  }
  bool Remove(T element) override {
    ScopedLock hold(lock_);
    for (Node* node = head_; node; node = node->next) {
      if (node->element == element) {
        Unlink(node);
        return true;
      }
    }
    return false;
  }
  // Result: true when every element of other was found at least once.
  bool RemoveAll(Collection<T>& other) override {
    ScopedLock hold(lock_);
    // Copy other first: other may be this list, and removing while walking it would leave
    // its iterator on a freed node.
    std::vector<T> elements;
    if (!Snapshot(other, &elements)) return false;
    bool all = true;
    for (T element : elements) {
      bool any = false;
      while (Remove(element)) any = true;
      all = all && any;
    }
    return all;
  }
  uint32_t Size() override {
    ScopedLock hold(lock_);
    return size_;
  }
  void DeleteAll() override {
    ScopedLock hold(lock_);
    ElementDeleter<T> deleter;
    for (Node* node = head_; node; node = node->next) {
      deleter(node->element);
      node->element = nullptr;
    }
    Clear();
  }
  Iterator<T>* GetIterator() override { return GetListIterator(0); }

  // Inserts before the element at index; an index at or past the size appends.
  virtual bool InsertAt(int32_t index, T element) {
    ScopedLock hold(lock_);
    return InsertBefore(NodeAt(index), element);
  }
  // The element at index; null when out of range.
  virtual T Get(int32_t index) {
    ScopedLock hold(lock_);
    Node* node = NodeAt(index);
    return node ? node->element : nullptr;
  }
  virtual int32_t IndexOf(T element) {
    ScopedLock hold(lock_);
    int32_t index = 0;
    for (Node* node = head_; node; node = node->next, ++index) {
      if (node->element == element) return index;
    }
    return -1;
  }
  virtual int32_t LastIndexOf(T element) {
    ScopedLock hold(lock_);
    int32_t index = static_cast<int32_t>(size_) - 1;
    for (Node* node = tail_; node; node = node->prev, --index) {
      if (node->element == element) return index;
    }
    return -1;
  }
  virtual bool RemoveAt(int32_t index) {
    ScopedLock hold(lock_);
    Node* node = NodeAt(index);
    if (!node) return false;
    Unlink(node);
    return true;
  }
  // Replaces the element at index and returns the old one; null when out of range. Not a
  // change for iterators.
  virtual T Set(int32_t index, T element) {
    ScopedLock hold(lock_);
    Node* node = NodeAt(index);
    if (!node) return nullptr;
    T old = node->element;
    node->element = element;
    return old;
  }
  // A new iterator whose next element is the one at index (index clamped to 0..size).
  // Owned by the caller; null on no memory.
  virtual ListIterator<T>* GetListIterator(int32_t index) {
    return new (std::nothrow) ListIterator<T>(this, index);
  }
  virtual ListIterator<T>* GetListIterator() { return GetListIterator(0); }

 private:
  friend class ListIterator<T>;
  struct Node {
    T element;
    Node* prev;
    Node* next;
  };

  static bool Snapshot(Collection<T>& other, std::vector<T>* out) {
    Iterator<T>* it = other.GetIterator();
    if (!it) return false;
    while (it->HasNext()) out->push_back(it->Next());
    delete it;
    return true;
  }

  // Out of range (or empty list): null. Below size/2: walked from the head, else the tail.
  Node* NodeAt(int32_t index) const {
    if (index < 0 || static_cast<uint32_t>(index) >= size_) return nullptr;
    uint32_t i = static_cast<uint32_t>(index);
    if (i < size_ / 2) {
      Node* node = head_;
      while (i--) node = node->next;
      return node;
    }
    Node* node = tail_;
    for (uint32_t k = size_ - 1; k > i; --k) node = node->prev;
    return node;
  }
  // Inserts before `before` (null: at the tail).
  bool InsertBefore(Node* before, T element) {
    Node* node = new (std::nothrow) Node{element, nullptr, nullptr};
    if (!node) return false;
    if (!before) {
      node->prev = tail_;
      if (tail_) tail_->next = node;
      tail_ = node;
      if (!head_) head_ = node;
    } else {
      node->next = before;
      node->prev = before->prev;
      if (before->prev)
        before->prev->next = node;
      else
        head_ = node;
      before->prev = node;
    }
    ++size_;
    ++changes_;
    return true;
  }
  void Unlink(Node* node) {
    if (node->prev)
      node->prev->next = node->next;
    else
      head_ = node->next;
    if (node->next)
      node->next->prev = node->prev;
    else
      tail_ = node->prev;
    delete node;
    --size_;
    ++changes_;
  }
  // Index of node, or -1 when it is no longer in the list (compares addresses only).
  int32_t Find(const Node* wanted) const {
    int32_t index = 0;
    for (Node* node = head_; node; node = node->next, ++index) {
      if (node == wanted) return index;
    }
    return -1;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  uint32_t size_ = 0;
  uint32_t changes_ = 0;
  CriticalSection* lock_;
};

template <typename T>
class ListIterator : public Iterator<T> {
 public:
  // Holds the list's lock until destroyed.
  ListIterator(List<T>* list, int32_t index) : list_(list) {
    if (list_->lock_) list_->lock_->Lock();
    if (index < 0) index = 0;
    if (static_cast<uint32_t>(index) > list_->size_) index = static_cast<int32_t>(list_->size_);
    next_ = list_->NodeAt(index);
    index_ = index;
    snapshot_ = list_->changes_;
  }
  ~ListIterator() override {
    if (list_->lock_) list_->lock_->Unlock();
  }
  ListIterator(const ListIterator&) = delete;
  ListIterator& operator=(const ListIterator&) = delete;

  void Reset() override {
    next_ = list_->head_;
    last_ = nullptr;
    index_ = 0;
    snapshot_ = list_->changes_;
  }
  bool HasNext() override {
    Resync();
    return next_ != nullptr;
  }
  T Next() override {
    Resync();
    if (!next_) return nullptr;
    last_ = next_;
    next_ = next_->next;
    ++index_;
    return last_->element;
  }
  bool Remove() override {
    Resync();
    if (!last_) return false;
    int32_t at = 0;
    for (auto* node = last_->prev; node; node = node->prev) ++at;
    if (at < index_) --index_;
    last_ = nullptr;
    return list_->RemoveAt(at);
  }
  // Inserts before the next element (at NextIndex()).
  virtual bool Add(T element) {
    last_ = nullptr;
    Resync();
    return list_->InsertAt(index_, element);
  }
  virtual void ToEnd() {
    next_ = nullptr;
    last_ = nullptr;
    index_ = static_cast<int32_t>(list_->size_);
    snapshot_ = list_->changes_;
  }
  virtual bool HasPrevious() {
    Resync();
    if (next_) return next_->prev != nullptr;
    return list_->size_ != 0;
  }
  virtual int32_t NextIndex() {
    Resync();
    return index_;
  }
  // Moves back one element and returns it; null at the start.
  virtual T Previous() {
    Resync();
    last_ = nullptr;
    if (next_) {
      if (next_->prev) last_ = next_ = next_->prev;
    } else if (list_->tail_) {
      last_ = next_ = list_->tail_;
    }
    if (!last_) return nullptr;
    --index_;
    return last_->element;
  }
  virtual int32_t PreviousIndex() {
    Resync();
    return index_ - 1;
  }
  // Replaces the last returned element; returns the old one, null when there is none.
  virtual T Set(T element) {
    Resync();
    if (!last_) return nullptr;
    T old = last_->element;
    last_->element = element;
    return old;
  }

 private:
  using Node = typename List<T>::Node;

  void Resync() {
    if (snapshot_ == list_->changes_) return;
    snapshot_ = list_->changes_;
    if (last_ && list_->Find(last_) < 0) last_ = nullptr;
    if (next_) {
      int32_t at = list_->Find(next_);
      if (at >= 0) {
        index_ = at;
        return;
      }
    }
    next_ = list_->NodeAt(index_);
  }

  List<T>* list_;
  Node* next_ = nullptr;
  Node* last_ = nullptr;
  int32_t index_ = 0;
  uint32_t snapshot_ = 0;
};

}  // namespace Library

#endif  // LIBRARY_LIST_H_
