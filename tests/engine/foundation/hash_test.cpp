/*
 * Checks a hash table with fixed-length keys: insertion, lookup, removal, growth, locking while it
 * resizes and behaviour when memory runs out. The fixture supplies the context and finds by
 * experiment which keys share a slot, so the collision test does not depend on the hash function.
 * Values are small integers passed as pointers, and the tests read the table's size, load and
 * entries directly to see what an operation did.
 */
#include "engine/foundation/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/memory.h"
#include "tests/support/util_alloc.h"

namespace {

struct HashTest : util_test::EngineTest {
  // The home slot of a key in a table of the given size, found by inserting
  // it alone into an empty table.
  int home_of(uint32_t key, int size) {
    // The fixture's own address serves as the value because the scan below needs something
    // non-null to recognise the used slot.
    gf_hash_table* t = gf_new_hash_table(ctx, size, 4, -1, nullptr);
    gf_hash_insert(ctx, t, &key, this);
    int slot = -1;
    for (int i = 0; i < size; i++)
      if (t->ents[i].val) slot = i;
    gf_drop_hash_table(ctx, t);
    return slot;
  }
  // Keys sharing one home slot.
  std::vector<uint32_t> colliding(int size, int home, int count) {
    std::vector<uint32_t> keys;
    // Candidates are tried upwards from 1, each in a table of its own, so the result is ascending,
    // free of duplicates and the same on every run.
    for (uint32_t k = 1; keys.size() < static_cast<size_t>(count); k++)
      if (home_of(k, size) == home) keys.push_back(k);
    return keys;
  }
};

// The result is only compared, not dereferenced. Zero would become null, which a lookup returns
// for an absent key, so tests whose keys start at 0 store k + 1.
void* value(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST_F(HashTest, EqualKeyKeepsTheFirstValueAndWarns) {
  gf_hash_table* t = gf_new_hash_table(ctx, 16, 8, -1, nullptr);
  const char key[8] = {'o', 'b', 'j', 0, 1, 2, 3, 4};
  EXPECT_EQ(gf_hash_insert(ctx, t, key, value(1)), nullptr);
  // The return value is what the table already held, so the caller learns that its own value 2 was
  // not taken.
  EXPECT_EQ(gf_hash_insert(ctx, t, key, value(2)), value(1));
  EXPECT_EQ(warning(), "assert: overwrite hash slot with different value!");
  EXPECT_EQ(gf_hash_insert(ctx, t, key, value(1)), value(1));
  EXPECT_EQ(warning(), "assert: overwrite hash slot with same value");
  EXPECT_EQ(gf_hash_find(ctx, t, key), value(1));
  EXPECT_EQ(t->load, 1);
  // Only the first key-length bytes count.
  const char longer[12] = {'o', 'b', 'j', 0, 1, 2, 3, 4, 9, 9, 9, 9};
  EXPECT_EQ(gf_hash_find(ctx, t, longer), value(1));
  const char other[8] = {'o', 'b', 'j', 0, 1, 2, 3, 5};
  EXPECT_EQ(gf_hash_find(ctx, t, other), nullptr);
  gf_drop_hash_table(ctx, t);
}

TEST_F(HashTest, GrowsBeyondEightyPercent) {
  gf_hash_table* t = gf_new_hash_table(ctx, 10, 4, -1, nullptr);
  // The load is tested before the new entry goes in: the ninth insert sees 8, which is not above
  // 80% of 10, while the tenth sees 9 and doubles the table.
  for (uint32_t k = 1; k <= 9; k++) gf_hash_insert(ctx, t, &k, value(k));
  EXPECT_EQ(t->size, 10);  // load 8 was not above 8
  const uint32_t tenth = 10;
  gf_hash_insert(ctx, t, &tenth, value(10));
  EXPECT_EQ(t->size, 20);
  EXPECT_EQ(t->load, 10);
  for (uint32_t k = 1; k <= 10; k++) EXPECT_EQ(gf_hash_find(ctx, t, &k), value(k)) << k;

  // Seven slots cannot hold the ten entries, so the request is refused with a warning and the
  // table stays as it was.
  gf_hash_resize(ctx, t, 7);
  EXPECT_EQ(warning(), "assert: resize hash too small");
  EXPECT_EQ(t->size, 20);
  gf_drop_hash_table(ctx, t);
}

TEST_F(HashTest, RemovalKeepsCollidingKeysReachable) {
  const int size = 16;
  // One run in the middle of the table and one that wraps past its end.
  for (int home : {5, size - 1}) {
    SCOPED_TRACE(home);
    const std::vector<uint32_t> keys = colliding(size, home, 3);
    // Removes the first, middle and last key of the run in turn, each from a fresh table. A lookup
    // that stops at an empty slot would miss the keys behind the removed one if the gap were left
    // open.
    for (int first : {0, 1, 2}) {
      gf_hash_table* t = gf_new_hash_table(ctx, size, 4, -1, nullptr);
      for (uint32_t k : keys) gf_hash_insert_slot(ctx, t, &k, value(k));
      gf_hash_remove(ctx, t, &keys[first]);
      EXPECT_EQ(t->load, 2);
      EXPECT_EQ(gf_hash_find(ctx, t, &keys[first]), nullptr);
      for (int i = 0; i < 3; i++)
        if (i != first) {
          EXPECT_EQ(gf_hash_find(ctx, t, &keys[i]), value(keys[i])) << i;
        }
      gf_drop_hash_table(ctx, t);
    }
  }
  gf_hash_table* t = gf_new_hash_table(ctx, size, 4, -1, nullptr);
  const uint32_t k = 77, absent = 78;
  gf_hash_insert(ctx, t, &k, value(1));
  gf_hash_remove(ctx, t, &absent);
  EXPECT_EQ(warning(), "assert: remove non-existent hash entry");
  EXPECT_EQ(t->load, 1);
  EXPECT_EQ(gf_hash_find(ctx, t, &k), value(1));
  gf_drop_hash_table(ctx, t);
}

// Random inserts and removals against a reference map, in a table kept
// dense so that probe runs are long and wrap.
TEST_F(HashTest, MatchesAReferenceMapUnderChurn) {
  // The key length of 2 must match the uint16_t keys, since the table sees only bytes.
  gf_hash_table* t = gf_new_hash_table(ctx, 64, 2, -1, nullptr);
  std::map<uint16_t, uintptr_t> ref;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; i++) {
    const uint16_t k = static_cast<uint16_t>(rng() % 300);
    // A drawn key that is present is removed and an absent one is added, so the load rises and
    // falls. At 60 entries additions are skipped until a removal makes room, which keeps free
    // slots among the 64.
    if (ref.count(k)) {
      gf_hash_remove(ctx, t, &k);
      ref.erase(k);
    } else if (t->load < 60) {
      gf_hash_insert_slot(ctx, t, &k, value(k + 1));
      ref[k] = k + 1;
    }
    // The full comparison runs every 500 steps, 40 times in all, and asks for all 300 possible
    // keys so that removed ones are checked too.
    if (i % 500 == 0)
      for (uint16_t q = 0; q < 300; q++) {
        auto it = ref.find(q);
        ASSERT_EQ(gf_hash_find(ctx, t, &q), it == ref.end() ? nullptr : value(it->second)) << i << " " << q;
      }
  }
  EXPECT_EQ(t->load, static_cast<int>(ref.size()));
  gf_drop_hash_table(ctx, t);
}

// A global because the callback is given only the context and the value; the test resets it before
// use.
int g_dropped = 0;
void count_drop(gf_context*, void*) { g_dropped++; }

TEST_F(HashTest, DropCallsTheValueDropOnEveryValue) {
  g_dropped = 0;
  // Ten entries cannot fit in 4 slots, so the table grows along the way. A final count of exactly
  // 10 also shows that moving entries does not drop their values.
  gf_hash_table* t = gf_new_hash_table(ctx, 4, 4, -1, count_drop);
  for (uint32_t k = 0; k < 10; k++) gf_hash_insert(ctx, t, &k, value(k + 1));
  gf_drop_hash_table(ctx, t);
  EXPECT_EQ(g_dropped, 10);
  gf_drop_hash_table(ctx, nullptr);
}

TEST_F(HashTest, LockedResizeReleasesLockZeroWhileAllocating) {
  gf_hash_table* t = gf_new_hash_table(ctx, 4, 4, GF_LOCK_ALLOCATION, nullptr);
  // Three inserts into 4 slots stay below the growth limit, so the only resize is the explicit one
  // made with the lock held.
  for (uint32_t k = 0; k < 3; k++) gf_hash_insert(ctx, t, &k, value(k + 1));
  gf_lock(ctx, GF_LOCK_ALLOCATION);
    gf_hash_resize(ctx, t, 64);
  EXPECT_EQ(util_test::lock0_depth_at_last_alloc(), 1);  // only the allocator's own hold
  EXPECT_EQ(util_test::lock0_depth(), 1);         // retaken
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  EXPECT_EQ(t->size, 64);
  for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(gf_hash_find(ctx, t, &k), value(k + 1));
  gf_drop_hash_table(ctx, t);
}

TEST_F(HashTest, AllocationFailures) {
  gf_hash_table* t = gf_new_hash_table(ctx, 4, 4, -1, nullptr);
  const uint32_t k = 1;
  gf_hash_insert(ctx, t, &k, value(1));
  // Zero allocations are allowed, so the first one fails. The old entries must survive that, as
  // the size and lookup checks confirm.
  EXPECT_EQ(thrown_after(0, [&] { gf_hash_resize(ctx, t, 100); }), "2 HASH177:リサイズ失敗; メモリ不足");
  EXPECT_EQ(t->size, 4);
  EXPECT_EQ(gf_hash_find(ctx, t, &k), value(1));
  EXPECT_EQ(thrown_after(0, [&] { gf_new_hash_table(ctx, 10, 4, -1, nullptr); }),
            "1 M133:領域確保失敗(1 x " + std::to_string(sizeof(gf_hash_table)) + ")");
  // One allocation is allowed here: the table record succeeds and the entry array is the one
  // refused.
  EXPECT_EQ(thrown_after(1, [&] { gf_new_hash_table(ctx, 10, 4, -1, nullptr); }),
            "1 M94:配列領域確保失敗(10 x " + std::to_string(sizeof(gf_hash_entry)) + ")");
  gf_drop_hash_table(ctx, t);
  // The size -1 turns into SIZE_MAX as a size_t, so the multiplication by the entry size overflows
  // and is reported as such.
  EXPECT_EQ(thrown([&] { gf_new_hash_table(ctx, -1, 4, -1, nullptr); }),
            "1 M89:配列領域サイズオーバーフロー(" + std::to_string(SIZE_MAX) + " x " +
                std::to_string(sizeof(gf_hash_entry)) + ")");
}

}  // namespace
