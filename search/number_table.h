// Records by document number, for the main process of a search, which
// looks one up for every answer of every document: numbers are handed out
// in order and mostly let go of in order, so that those in the table are
// nearly a run of consecutive numbers. Each has its place in an index by
// the number's low bits, which such a run fills without two on one place;
// the few that meet one there before them (one left behind, far back) are
// found beside it. The records sit in slots that are used again, with
// nothing allocated for a record once the table has grown to the most it
// held at once.
//
// Invariants:
// - A record stays where it is from its insertion to its erasure, whatever
//   is inserted or erased meanwhile: references to it stay good.
// - A record erased is emptied at once: by its clear() where T has one,
//   which may keep its room for the next record in its slot, else reset
//   to a value-initialised T. A record inserted is as that left it, or a
//   value-initialised T in a slot never used.
// - Memory follows the most records held at once, not the numbers' span.
// - Number 0 is no record's.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "search/recycle.h"

template <class T>
class number_table {
 public:
  // The record, or none.
  T* find(uint32_t number) {
    if (index_.empty() || number == 0) return nullptr;
    const entry& e = index_[number & mask()];
    if (e.number == number) return e.record;
    if (aside_.empty()) return nullptr;
    auto it = aside_.find(number);
    return it == aside_.end() ? nullptr : it->second;
  }
  const T* find(uint32_t number) const { return const_cast<number_table*>(this)->find(number); }
  // The record, which must be there.
  T& at(uint32_t number) {
    T* r = find(number);
    if (!r) throw std::out_of_range("number_table::at");
    return *r;
  }
  const T& at(uint32_t number) const { return const_cast<number_table*>(this)->at(number); }
  bool contains(uint32_t number) const { return find(number) != nullptr; }

  // The record, inserted when it is not there.
  T& operator[](uint32_t number) {
    if (T* r = find(number)) return *r;
    if (number == 0) throw std::out_of_range("number_table: number 0");
    // Grown to keep it at most half full, and to put fewer aside: but not
    // past eight places a record, whatever the numbers.
    if ((size_ + 1) * 2 > index_.size() || (aside_.size() * 4 > index_.size() && index_.size() < 8 * (size_ + 1)))
      grow();
    T* record;
    if (!free_.empty()) {
      record = free_.back();
      free_.pop_back();
    } else {
      if (made_ % kChunk == 0) chunks_.push_back(std::make_unique<T[]>(kChunk));
      record = &chunks_.back()[made_ % kChunk];
      ++made_;
    }
    place(number, record);
    ++size_;
    return *record;
  }

  // Whether it was there.
  bool erase(uint32_t number) {
    if (number == 0 || index_.empty()) return false;
    entry& e = index_[number & mask()];
    T* record;
    if (e.number == number) {
      record = e.record;
      e = entry();
    } else {
      auto it = aside_.find(number);
      if (it == aside_.end()) return false;
      record = it->second;
      aside_.erase(it);
    }
    empty_for_reuse(*record);
    free_.push_back(record);
    --size_;
    return true;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    index_.assign(index_.size(), entry());
    aside_.clear();
    chunks_.clear();
    made_ = 0;
    free_.clear();
    size_ = 0;
  }

  // Calls f(number, record) for each record, in no particular order; f
  // must not insert or erase.
  template <class F>
  void for_each(const F& f) {
    for (const entry& e : index_)
      if (e.number != 0) f(e.number, *e.record);
    for (const auto& [number, record] : aside_) f(number, *record);
  }

 private:
  struct entry {
    uint32_t number = 0;  // 0: free
    T* record = nullptr;
  };
  static constexpr size_t kLeastIndex = 64;
  static constexpr size_t kChunk = 32;  // records made at once

  size_t mask() const { return index_.size() - 1; }
  void place(uint32_t number, T* record) {
    entry& e = index_[number & mask()];
    if (e.number == 0)
      e = {number, record};
    else
      aside_.emplace(number, record);
  }
  void grow() {
    std::vector<entry> old;
    old.swap(index_);
    std::unordered_map<uint32_t, T*> aside;
    aside.swap(aside_);
    index_.assign(old.empty() ? kLeastIndex : old.size() * 2, entry());
    for (const entry& e : old)
      if (e.number != 0) place(e.number, e.record);
    for (const auto& [number, record] : aside) place(number, record);
  }

  // Each record by its number's low bits, a power of two long, at most half
  // full; those whose place was taken, aside.
  std::vector<entry> index_;
  std::unordered_map<uint32_t, T*> aside_;
  std::vector<std::unique_ptr<T[]>> chunks_;  // where the records stay
  size_t made_ = 0;                           // records made in them
  std::vector<T*> free_;   // records erased, to be used again
  size_t size_ = 0;
};
