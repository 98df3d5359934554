// The main process's tables of records by document number and of keys in
// order, against the standard containers they stand in for.
#include "search/number_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "search/number_window.h"
#include "search/sorted_queue.h"

namespace {

struct record {
  std::string text;
  int value = 0;
};

// Numbers handed out in order and mostly let go of in order, a few left
// behind far back, as a search's documents: every record is found where it
// was put, with what it holds, and nowhere else; references stay good
// through insertions; the most held bounds the room, not the numbers' span.
TEST(NumberTableTest, KeepsRecordsInPlaceAndFindsEachAsAMapWould) {
  number_table<record> table;
  std::map<uint32_t, std::string> model;
  std::map<uint32_t, const record*> where;
  std::mt19937 random(7);
  uint32_t next = 1, oldest = 1;
  for (int step = 0; step < 200000; ++step) {
    if (model.size() < 300 && random() % 3 != 0) {
      const uint32_t n = next++;
      record& r = table[n];
      EXPECT_TRUE(r.text.empty() && r.value == 0) << "a record inserted is empty";
      r.text = "doc " + std::to_string(n);
      r.value = int(n);
      model[n] = r.text;
      where[n] = &r;
    } else if (!model.empty()) {
      // Mostly the oldest; now and then one far back stays a long time.
      auto it = model.lower_bound(oldest);
      if (it == model.end()) it = model.begin();
      if (random() % 50 == 0 && std::next(it) != model.end()) ++it;
      EXPECT_TRUE(table.erase(it->first));
      EXPECT_FALSE(table.erase(it->first));
      where.erase(it->first);
      oldest = it->first;
      model.erase(it);
    }
    if (step % 997 == 0) {
      for (const auto& [n, text] : model) {
        const record* r = table.find(n);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r, where[n]) << "a record stays where it was put";
        EXPECT_EQ(r->text, text);
      }
      EXPECT_EQ(table.find(next), nullptr);
      EXPECT_EQ(table.find(0), nullptr);
      EXPECT_EQ(table.size(), model.size());
      size_t seen = 0;
      table.for_each([&](uint32_t n, record& r) {
        EXPECT_EQ(model.at(n), r.text);
        ++seen;
      });
      EXPECT_EQ(seen, model.size());
    }
  }
  EXPECT_THROW(table.at(next), std::out_of_range);
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find(next - 1), nullptr);
}

// Numbers that all fall on one place of the index still each find their
// own record.
TEST(NumberTableTest, NumbersOnOnePlace) {
  number_table<int> table;
  for (uint32_t i = 1; i <= 100; ++i) table[i << 20] = int(i);
  for (uint32_t i = 1; i <= 100; ++i) EXPECT_EQ(table.at(i << 20), int(i));
  for (uint32_t i = 1; i <= 100; i += 2) EXPECT_TRUE(table.erase(i << 20));
  for (uint32_t i = 1; i <= 100; ++i) EXPECT_EQ(table.find(i << 20) != nullptr, i % 2 == 0);
}

// A record with a clear() of its own is emptied by it, keeping its room for
// the next in its slot.
TEST(NumberTableTest, ARecordIsEmptiedByItsOwnClear) {
  struct kept {
    std::string text;
    int cleared = 0;
    void clear() {
      text.clear();
      ++cleared;
    }
  };
  number_table<kept> table;
  table[1].text = std::string(100, 'x');
  const size_t room = table[1].text.capacity();
  table.erase(1);
  kept& again = table[2];
  EXPECT_EQ(again.cleared, 1);
  EXPECT_TRUE(again.text.empty());
  EXPECT_EQ(again.text.capacity(), room);
}

// Keys in order whichever end they come and go at, as a std::set.
TEST(SortedQueueTest, StaysInOrderAsASet) {
  sorted_queue<std::pair<uint64_t, uint32_t>> queue;
  std::set<std::pair<uint64_t, uint32_t>> model;
  std::mt19937 random(3);
  uint64_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    const auto key = std::make_pair(random() % 8 == 0 ? uint64_t(random() % (next + 1)) : next++, uint32_t(step));
    if (random() % 2 == 0 || model.empty()) {
      EXPECT_EQ(queue.insert(key), model.insert(key).second);
    } else {
      const auto at = random() % 4 == 0 ? std::prev(model.end()) : model.begin();
      EXPECT_TRUE(queue.erase(*at));
      EXPECT_FALSE(queue.erase(*at));
      model.erase(at);
    }
    if (!model.empty()) {
      EXPECT_FALSE(queue.insert(*queue.begin())) << "no key twice";
    }
    ASSERT_EQ(queue.size(), model.size());
    if (step % 101 == 0) {
      EXPECT_TRUE(std::equal(queue.begin(), queue.end(), model.begin()));
    }
  }
}

// Values for the numbers from a first that moves on: those never asked for
// or let go of are empty, and the ring grows for one far ahead.
TEST(NumberWindowTest, HoldsTheNumbersFromTheFirstOn) {
  number_window<std::string> window;
  window.restart(5);
  EXPECT_EQ(window.find(5), nullptr);
  window[7] = "seven";
  window[5] = "five";
  ASSERT_NE(window.find(6), nullptr);
  EXPECT_TRUE(window.find(6)->empty()) << "one between, never asked for";
  EXPECT_EQ(window.find(4), nullptr);
  EXPECT_EQ(window.find(8), nullptr);
  window.pop_front();
  EXPECT_EQ(window.first(), 6);
  EXPECT_EQ(window.find(5), nullptr);
  window[40] = "forty";
  EXPECT_EQ(*window.find(7), "seven");
  EXPECT_EQ(*window.find(40), "forty");
  for (int k = 6; k < 40; ++k) window.pop_front();
  EXPECT_EQ(*window.find(40), "forty");
  window.pop_front();
  EXPECT_EQ(window.find(41), nullptr);
  window[41];
  EXPECT_TRUE(window.find(41)->empty()) << "an element used before comes back empty";
  int seen = 0;
  window.for_each([&](std::string&) { ++seen; });
  EXPECT_EQ(seen, 1);
  window.restart(0);
  EXPECT_EQ(window.find(41), nullptr);
  EXPECT_EQ(window.find(0), nullptr);
}

}  // namespace
