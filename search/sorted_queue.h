// A set of keys kept in order in one deque: for keys that mostly come in
// order at the back and go mostly from the front, as the documents of a
// search do, each step costs no allocation of its own and a look at
// neighbouring memory, where a tree allocates a node for each key.
//
// Invariants:
// - The keys are unique and in ascending order, front to back.
// - An insertion or erasure at either end moves no other key; one in the
//   middle moves those between it and the nearer end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>

template <class Key>
class sorted_queue {
 public:
  using const_iterator = typename std::deque<Key>::const_iterator;

  // False when it was there already.
  bool insert(const Key& key) {
    if (keys_.empty() || keys_.back() < key) {
      keys_.push_back(key);
      return true;
    }
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (at != keys_.end() && !(key < *at)) return false;
    keys_.insert(at, key);
    return true;
  }
  // Whether it was there.
  bool erase(const Key& key) {
    if (keys_.empty() || key < keys_.front() || keys_.back() < key) return false;
    if (!(keys_.front() < key)) {
      keys_.pop_front();
      return true;
    }
    if (!(key < keys_.back())) {
      keys_.pop_back();
      return true;
    }
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (at == keys_.end() || key < *at) return false;
    keys_.erase(at);
    return true;
  }

  const_iterator begin() const { return keys_.begin(); }
  const_iterator end() const { return keys_.end(); }
  const Key& front() const { return keys_.front(); }
  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }

 private:
  std::deque<Key> keys_;
};
