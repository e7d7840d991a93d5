// COrderedList<T>: a singly linked list that keeps its elements in the order they were
// appended. An owning list deletes its elements on Clear and in its destructor.
#ifndef DELTA_ORDERED_LIST_H_
#define DELTA_ORDERED_LIST_H_

#include <cstdint>
#include <new>

template <typename T>
class COrderedList {
 public:
  struct Cell {
    T* element;
    Cell* next;
  };

  explicit COrderedList(bool owns_elements) : owns_elements_(owns_elements) {}
  COrderedList(const COrderedList&) = delete;
  COrderedList& operator=(const COrderedList&) = delete;
  virtual ~COrderedList() { Clear(); }

  // False when no cell could be allocated (the element is then not taken).
  bool Append(T* element) {
    Cell* cell = new (std::nothrow) Cell{element, nullptr};
    if (cell == nullptr) return false;
    if (tail_ != nullptr) {
      tail_->next = cell;
    } else {
      head_ = cell;
    }
    tail_ = cell;
    ++count_;
    return true;
  }

  void Clear() {
    Cell* cell = head_;
    while (cell != nullptr) {
      Cell* next = cell->next;
      if (owns_elements_) delete cell->element;
      delete cell;
      cell = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
  }

  uint32_t Count() const { return count_; }
  const Cell* Head() const { return head_; }

 private:
  bool owns_elements_;
  uint32_t count_ = 0;
  Cell* head_ = nullptr;
  Cell* tail_ = nullptr;
};

#endif  // DELTA_ORDERED_LIST_H_
