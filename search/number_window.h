// Values for consecutive numbers from a first one that only moves forward,
// as the pages of a document from the next to go out: a ring whose
// elements are used again as the first moves past them, so that nothing is
// allocated for them once the ring is as long as the farthest number from
// the first that was asked for.
//
// Invariants:
// - A number from the first on that was never asked for, or was emptied,
//   holds an empty value, as one not there; numbers before the first are
//   none.
// - An element is emptied by T's clear(), which may keep its room, where T
//   has one, else reset to a value-initialised T.
// - The ring is as long as the farthest number asked for from the first;
//   restart() lets go of a long one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/recycle.h"

template <class T>
class number_window {
 public:
  int first() const { return first_; }

  // The value, or none where the number is before the first or past the
  // farthest asked for.
  T* find(int number) {
    if (number < first_ || int64_t(number) - first_ >= int64_t(count_)) return nullptr;
    return &items_[(head_ + size_t(number - first_)) & mask()];
  }
  // The value, which is made room for: `number` is the first or after it.
  T& operator[](int number) {
    const size_t off = size_t(int64_t(number) - first_);
    if (off >= items_.size()) grow(off + 1);
    if (off >= count_) count_ = off + 1;
    return items_[(head_ + off) & mask()];
  }
  // The first number's value is emptied, and the next is the first.
  void pop_front() {
    if (count_ > 0) {
      empty_for_reuse(items_[head_]);
      head_ = (head_ + 1) & mask();
      --count_;
    }
    ++first_;
  }
  // Every value is emptied, and `first` is the first.
  void restart(int first) {
    if (items_.size() > kKeptLength) {
      items_ = std::vector<T>();
    } else {
      for (size_t i = 0; i < count_; ++i) empty_for_reuse(items_[(head_ + i) & mask()]);
    }
    head_ = 0;
    count_ = 0;
    first_ = first;
  }

  // Calls f(value) for each from the first to the farthest asked for.
  template <class F>
  void for_each(const F& f) {
    for (size_t i = 0; i < count_; ++i) f(items_[(head_ + i) & mask()]);
  }

 private:
  // A ring longer than this is let go of at a restart.
  static constexpr size_t kKeptLength = 64;

  size_t mask() const { return items_.size() - 1; }
  void grow(size_t least) {
    size_t n = items_.empty() ? 4 : items_.size();
    while (n < least) n *= 2;
    std::vector<T> items(n);
    for (size_t i = 0; i < count_; ++i) items[i] = std::move(items_[(head_ + i) & mask()]);
    items_.swap(items);
    head_ = 0;
  }

  std::vector<T> items_;  // a power of two long, or empty
  size_t head_ = 0;       // the first number's element
  size_t count_ = 0;      // elements from the head in use
  int first_ = 0;
};
