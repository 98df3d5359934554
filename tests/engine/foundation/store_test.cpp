#include "engine/foundation/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/hash.h"
#include "engine/foundation/memory.h"
#include "sdk/core/sdk.h"
#include "tests/support/util_alloc.h"

namespace {

// --- values: storables that record the order in which they are dropped ---

std::mutex g_mutex;
std::vector<int> g_dropped;
std::atomic<int> g_live{0};
std::atomic<int> g_deepest_drop{0};  // lock 0 depth seen by drop callbacks

struct value {
  gf_storable head;
  int id;
  void* payload;  // real memory, for the scavenging test
};

void drop_value(gf_context* ctx, gf_storable* s) {
  value* v = reinterpret_cast<value*>(s);
  if (util_test::lock0_depth() > g_deepest_drop) g_deepest_drop = util_test::lock0_depth();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dropped.push_back(v->id);
  }
  g_live--;
  gf_free(ctx, v->payload);
  gf_free(ctx, v);
}

value* new_value(gf_context* ctx, int id, size_t payload = 0) {
  value* v = gf_malloc_struct<value>(ctx);
  v->head = {1, drop_value};
  v->id = id;
  v->payload = payload ? gf_malloc(ctx, payload) : nullptr;
  g_live++;
  return v;
}

void drop(gf_context* ctx, value* v) { gf_drop_storable(ctx, &v->head); }

// --- keys: counted records holding a number and maybe an object ---

struct key {
  int refs;
  int id;
  gf_key_storable* object;  // held as a store-key reference
};

key* new_key(gf_context* ctx, int id, gf_key_storable* object = nullptr) {
  key* k = gf_malloc_struct<key>(ctx);
  k->refs = 1;
  k->id = id;
  k->object = static_cast<gf_key_storable*>(gf_keep_key_storable_key(ctx, object));
  return k;
}

int hash_key(gf_context*, gf_store_hash* hash, void* k) {
  hash->u.pi.i = static_cast<key*>(k)->id;
  return 1;
}
void* keep_key(gf_context* ctx, void* k) { return gf_keep_reference(ctx, k); }
void drop_key(gf_context* ctx, void* k) {
  key* kk = static_cast<key*>(k);
  if (gf_drop_reference(ctx, kk)) {
    gf_drop_key_storable_key(ctx, kk->object);
    gf_free(ctx, kk);
  }
}
int cmp_key(gf_context*, void* a, void* b) { return static_cast<key*>(a)->id != static_cast<key*>(b)->id; }
void format_key(gf_context*, char*, size_t, void*) {}
int reap_key(gf_context*, void* k) {
  const gf_key_storable* o = static_cast<key*>(k)->object;
  return o && o->storable.refs == o->key_refs;
}

const gf_store_key_ops kHashed = {hash_key, keep_key, drop_key, cmp_key, format_key, reap_key};
const gf_store_key_ops kUnhashed = {nullptr, keep_key, drop_key, cmp_key, format_key, nullptr};

// Stores a fresh value under a fresh key, leaving the store its only holder
// unless keep is asked for.
value* put(gf_context* ctx, int id, size_t size, bool keep = false, const gf_store_key_ops* type = &kHashed) {
  key* k = new_key(ctx, id);
  value* v = new_value(ctx, id);
  EXPECT_EQ(gf_store_item(ctx, k, v, size, type), nullptr);
  drop_key(ctx, k);
  if (!keep) drop(ctx, v);
  return keep ? v : nullptr;
}

value* find(gf_context* ctx, int id, const gf_store_key_ops* type = &kHashed) {
  key* k = new_key(ctx, id);
  void* v = gf_find_item(ctx, drop_value, k, type);
  drop_key(ctx, k);
  return static_cast<value*>(v);
}

struct StoreTest : util_test::EngineTest {
  StoreTest() {
    g_dropped.clear();
    g_live = 0;
  }
  ~StoreTest() override {
    gf_empty_store(ctx);
    EXPECT_EQ(g_live, 0);
  }
  // Replaces the context's store by one with another limit.
  void limit(size_t max) {
    gf_drop_store_context(ctx);
    gf_new_store_context(ctx, max);
  }
};

TEST_F(StoreTest, EngineStoreHasTheDefaultLimit) {
  EXPECT_EQ(ctx->store->max, 268435456u);
  EXPECT_EQ(ctx->store->hash != nullptr, true);
}

void other_type(gf_context*, gf_storable*) {}

TEST_F(StoreTest, EqualKeysKeepTheFirstValue) {
  key* k1 = new_key(ctx, 7);
  key* k2 = new_key(ctx, 7);
  value* first = new_value(ctx, 1);
  value* second = new_value(ctx, 2);
  EXPECT_EQ(gf_store_item(ctx, k1, first, 10, &kHashed), nullptr);
  EXPECT_EQ(first->head.refs, 2);
  EXPECT_EQ(gf_store_item(ctx, k2, second, 10, &kHashed), first);
  EXPECT_EQ(first->head.refs, 3);  // caller, store and the one given back
  EXPECT_EQ(second->head.refs, 1);
  EXPECT_EQ(k2->refs, 1);  // the store kept no reference to the unused key
  EXPECT_EQ(ctx->store->size, 10u);
  drop(ctx, first);
  drop(ctx, first);
  drop(ctx, second);
  drop_key(ctx, k1);
  drop_key(ctx, k2);
  EXPECT_EQ(g_dropped, std::vector<int>{2});
  value* found = find(ctx, 7);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 1);
  drop(ctx, found);
  // The value's type is part of the lookup.
  key* k = new_key(ctx, 7);
  EXPECT_EQ(gf_find_item(ctx, other_type, k, &kHashed), nullptr);
  EXPECT_EQ(gf_find_item(ctx, drop_value, nullptr, &kHashed), nullptr);
  drop_key(ctx, k);
}

TEST_F(StoreTest, UnhashableKeysAreFoundByComparison) {
  put(ctx, 1, 10, false, &kUnhashed);
  put(ctx, 2, 10, false, &kUnhashed);
  EXPECT_EQ(ctx->store->hash->load, 0);
  value* v = find(ctx, 1, &kUnhashed);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->id, 1);
  drop(ctx, v);
  EXPECT_EQ(find(ctx, 3, &kUnhashed), nullptr);
  EXPECT_EQ(find(ctx, 1, &kHashed), nullptr);  // another key type
  key* k = new_key(ctx, 2);
  gf_remove_item(ctx, drop_value, k, &kUnhashed);
  drop_key(ctx, k);
  EXPECT_EQ(g_dropped, std::vector<int>{2});
  EXPECT_EQ(ctx->store->size, 10u);
}

TEST_F(StoreTest, EvictsLeastRecentlyUsedUnderTheLimit) {
  limit(1000);
  put(ctx, 1, 400);
  put(ctx, 2, 400);
  put(ctx, 3, 400);  // 1200 > 1000: the oldest goes
  EXPECT_EQ(g_dropped, std::vector<int>{1});
  EXPECT_EQ(ctx->store->size, 800u);

  drop(ctx, find(ctx, 2));  // now most recently used
  put(ctx, 4, 400);
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 3}));

  value* held = find(ctx, 2);  // held elsewhere: skipped
  put(ctx, 5, 400);
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 3, 4}));
  EXPECT_NE(find(ctx, 2), nullptr);
  drop(ctx, held);  // the find's reference
  drop(ctx, held);

  // 6 needs 400 bytes: 5 goes. 7 needs 600 but only 2 (400) could go, so
  // nothing is evicted and the store grows past its limit.
  value* a = put(ctx, 6, 600, true);
  value* b = put(ctx, 7, 600, true);
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(ctx->store->size, 1600u);
  drop(ctx, a);
  drop(ctx, b);
}

TEST_F(StoreTest, DropCallbacksRunWithLockZeroReleased) {
  limit(100);
  g_deepest_drop = 0;
  put(ctx, 1, 60);
  put(ctx, 2, 60);  // evicts 1
  key* k = new_key(ctx, 2);
  gf_remove_item(ctx, drop_value, k, &kHashed);
  drop_key(ctx, k);
  put(ctx, 3, 60);
  gf_empty_store(ctx);
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g_deepest_drop, 0);
  EXPECT_EQ(util_test::lock0_depth(), 0);
}

TEST_F(StoreTest, StoringWithoutMemoryIsSwallowed) {
  key* k = new_key(ctx, 1);
  value* v = new_value(ctx, 1);
  util_test::allow(0);
  EXPECT_EQ(gf_store_item(ctx, k, v, 10, &kHashed), nullptr);
  util_test::allow_all();
  EXPECT_EQ(v->head.refs, 1);
  EXPECT_EQ(k->refs, 1);
  EXPECT_EQ(ctx->store->size, 0u);
  EXPECT_EQ(find(ctx, 1), nullptr);
  drop(ctx, v);
  drop_key(ctx, k);
}

TEST_F(StoreTest, EmptyingDropsTheStoresReferences) {
  value* held = put(ctx, 1, 10, true);
  put(ctx, 2, 10);
  gf_empty_store(ctx);
  EXPECT_EQ(g_dropped, std::vector<int>{2});
  EXPECT_EQ(held->head.refs, 1);
  EXPECT_EQ(ctx->store->size, 0u);
  EXPECT_EQ(ctx->store->hash->load, 0);
  EXPECT_EQ(ctx->store->head, nullptr);
  EXPECT_EQ(ctx->store->tail, nullptr);
  drop(ctx, held);
  EXPECT_EQ(g_dropped, (std::vector<int>{2, 1}));
}

TEST_F(StoreTest, RemoveAndFilter) {
  for (int id = 1; id <= 6; id++) put(ctx, id, 10);
  key* k = new_key(ctx, 3);
  gf_remove_item(ctx, drop_value, k, &kHashed);
  gf_remove_item(ctx, drop_value, k, &kHashed);  // absent: nothing happens
  drop_key(ctx, k);
  EXPECT_EQ(g_dropped, std::vector<int>{3});
  put(ctx, 7, 10, false, &kUnhashed);
  auto even = [](gf_context*, void* arg, void* kk) {
    ++*static_cast<int*>(arg);
    return static_cast<key*>(kk)->id % 2 == 0 ? 1 : 0;
  };
  int asked = 0;
  gf_filter_store(ctx, even, &asked, &kHashed);
  EXPECT_EQ(asked, 5);  // only keys of that type are tested
  EXPECT_EQ(g_dropped, (std::vector<int>{3, 2, 4, 6}));
  EXPECT_EQ(ctx->store->size, 30u);
}

// An object that store keys refer to; only the key types know of it.
int g_objects_freed = 0;
void drop_object(gf_context* ctx, gf_storable* s) {
  g_objects_freed++;
  gf_free(ctx, s);
}
gf_key_storable* new_object(gf_context* ctx) {
  auto* o = gf_malloc_struct<gf_key_storable>(ctx);
  o->storable = {1, drop_object};
  o->key_refs = 0;
  return o;
}

TEST_F(StoreTest, ReapsEntriesWhoseKeysOnlyTheStoreKeepsAlive) {
  g_objects_freed = 0;
  gf_key_storable* obj = new_object(ctx);
  key* k = new_key(ctx, 1, obj);
  value* v = new_value(ctx, 1);
  gf_store_item(ctx, k, v, 10, &kHashed);
  drop_key(ctx, k);
  drop(ctx, v);
  put(ctx, 2, 10);
  EXPECT_EQ(obj->storable.refs, 2);
  EXPECT_EQ(obj->key_refs, 1);

  gf_drop_key_storable(ctx, obj);  // only the store's key holds it now
  EXPECT_EQ(g_dropped, std::vector<int>{1});
  EXPECT_EQ(g_objects_freed, 1);
  EXPECT_EQ(ctx->store->size, 10u);

  // While reaping is deferred the drop only marks a reap pending.
  obj = new_object(ctx);
  k = new_key(ctx, 3, obj);
  v = new_value(ctx, 3);
  gf_store_item(ctx, k, v, 10, &kHashed);
  drop_key(ctx, k);
  drop(ctx, v);
  gf_defer_reap_start(ctx);
  gf_defer_reap_start(ctx);
  gf_drop_key_storable(ctx, obj);
  gf_defer_reap_end(ctx);
  EXPECT_EQ(g_dropped, std::vector<int>{1});
  EXPECT_EQ(ctx->store->needs_reaping, 1);
  gf_defer_reap_end(ctx);
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 3}));
  EXPECT_EQ(g_objects_freed, 2);
  EXPECT_EQ(ctx->store->needs_reaping, 0);
}

TEST_F(StoreTest, ScavengingPhasesFollowTheLimit) {
  const size_t MiB = 1 << 20;
  for (int id = 0; id < 10; id++) put(ctx, id, 10 * MiB);  // 100 MiB of 256
  // Phases 0 to 6 aim at 256 to 160 MiB, which 100 + 50 fits; phase 7 aims
  // at 144 MiB, so 6 MiB must go: the oldest 10 MiB entry.
  int phase = 0;
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  EXPECT_EQ(gf_store_scavenge(ctx, 50 * MiB, &phase), 1);
  EXPECT_EQ(phase, 8);
  EXPECT_EQ(g_dropped, std::vector<int>{0});
  // Phase 8 aims at 128 MiB: 90 + 50 is 12 over, two entries.
  EXPECT_EQ(gf_store_scavenge(ctx, 50 * MiB, &phase), 1);
  EXPECT_EQ(phase, 9);
  EXPECT_EQ(g_dropped, (std::vector<int>{0, 1, 2}));
  // A request that overflows frees everything that can go.
  value* held = find(ctx, 9);
  phase = 0;
  EXPECT_EQ(gf_store_scavenge(ctx, SIZE_MAX, &phase), 1);
  EXPECT_EQ(phase, 1);
  EXPECT_EQ(ctx->store->size, 10 * MiB);
  // With only held entries left, every phase up to target 0 fails.
  phase = 0;
  EXPECT_EQ(gf_store_scavenge(ctx, 1, &phase), 0);
  EXPECT_EQ(phase, 17);
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  drop(ctx, held);
}

TEST_F(StoreTest, ScavengingWithoutLimitScalesWithTheSize) {
  limit(0);
  for (int id = 0; id < 4; id++) put(ctx, id, 400);
  // Phase 0 aims at 1600 / 16 x 15 = 1500: 1600 + 0 is 100 over.
  int phase = 0;
  gf_lock(ctx, GF_LOCK_ALLOCATION);
  EXPECT_EQ(gf_store_scavenge(ctx, 0, &phase), 1);
  gf_unlock(ctx, GF_LOCK_ALLOCATION);
  EXPECT_EQ(phase, 1);
  EXPECT_EQ(g_dropped, std::vector<int>{0});
}

// An allocator with a ceiling on the bytes outstanding, so that a request
// fails until the store gives memory back.
std::atomic<size_t> g_outstanding{0};
std::atomic<size_t> g_ceiling{SIZE_MAX};
constexpr size_t kHeader = 16;
void* capped_malloc(void*, size_t n) {
  if (g_outstanding + n > g_ceiling) return nullptr;
  char* p = static_cast<char*>(qm_malloc_callback(nullptr, n + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  g_outstanding += n;
  return p + kHeader;
}
void capped_free(void*, void* block) {
  if (!block) return;
  char* p = static_cast<char*>(block) - kHeader;
  size_t n;
  std::memcpy(&n, p, sizeof n);
  g_outstanding -= n;
  qm_free_callback(nullptr, p);
}
void* capped_realloc(void* u, void* block, size_t n) {
  void* q = capped_malloc(u, n);
  if (q && block) {
    size_t old;
    std::memcpy(&old, static_cast<char*>(block) - kHeader, sizeof old);
    std::memcpy(q, block, old < n ? old : n);
    capped_free(u, block);
  }
  return q;
}
const gf_alloc_context kCapped = {nullptr, capped_malloc, capped_realloc, capped_free, 0};

TEST(StoreScavengeTest, FailingAllocationSucceedsAfterTheStoreFreesEnough) {
  const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
  gf_context* ctx = gf_new_context_phase1(&kCapped, &locks);
  ASSERT_NE(ctx, nullptr);
  const size_t MiB = 1 << 20;
  gf_new_store_context(ctx, 16 * MiB);
  g_dropped.clear();
  g_live = 0;
  std::vector<value*> values;
  for (int id = 0; id < 6; id++) {
    key* k = new_key(ctx, id);
    value* v = new_value(ctx, id, MiB);
    gf_store_item(ctx, k, v, MiB, &kHashed);
    drop_key(ctx, k);
    values.push_back(v);
  }
  for (int id = 1; id < 6; id++) drop(ctx, values[id]);  // the oldest stays held

  // 3 MiB fit only once 1.5 MiB are given back: two entries must go.
  g_ceiling = g_outstanding + 3 * MiB / 2;
  void* big = gf_malloc_no_throw(ctx, 3 * MiB);
  EXPECT_NE(big, nullptr);
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 2}));
  EXPECT_EQ(ctx->store->size, 4 * MiB);
  gf_free(ctx, big);

  // Nothing left that the store alone holds can be enough: a clean failure.
  g_ceiling = g_outstanding.load();
  EXPECT_EQ(gf_malloc_no_throw(ctx, 64 * MiB), nullptr);
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 2, 3, 4, 5}));
  g_ceiling = SIZE_MAX;

  drop(ctx, values[0]);
  gf_drop_context(ctx);
  EXPECT_EQ(g_live, 0);
  EXPECT_EQ(g_outstanding, 0u);
}

// Several threads, each on a clone sharing the store, storing, finding,
// removing and evicting under a limit; enough keys that the index grows
// (releasing lock 0 while it allocates) as they go.
TEST(StoreThreadsTest, ConcurrentUseKeepsCountsRight) {
  const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
  gf_context* ctx = gf_new_context(nullptr, &locks);
  gf_drop_store_context(ctx);
  gf_new_store_context(ctx, 5000);
  g_live = 0;
  g_dropped.clear();
  std::atomic<int> found{0};
  auto work = [&](int seed) {
    gf_context* clone = gf_clone_context(ctx);
    std::mt19937 rng(seed);
    for (int i = 0; i < 6000; i++) {
      const int id = static_cast<int>(rng() % 6000);
      const int op = static_cast<int>(rng() % 10);
      if (op < 5) {
        if (value* v = find(clone, id)) {
          EXPECT_EQ(v->id % 6000, id);
          found++;
          drop(clone, v);
        }
      } else if (op < 9) {
        key* k = new_key(clone, id);
        value* v = new_value(clone, id + 6000 * (seed + 1));
        if (void* old = gf_store_item(clone, k, v, 1, &kHashed)) drop(clone, static_cast<value*>(old));
        drop_key(clone, k);
        drop(clone, v);
      } else {
        key* k = new_key(clone, id);
        gf_remove_item(clone, drop_value, k, &kHashed);
        drop_key(clone, k);
      }
    }
    gf_drop_context(clone);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) threads.emplace_back(work, t);
  for (auto& t : threads) t.join();
  EXPECT_GT(found, 0);
  EXPECT_LE(ctx->store->size, 5000u);
  EXPECT_GT(ctx->store->hash->size, 4096);
  // The list, the index and the size agree.
  int listed = 0;
  size_t bytes = 0;
  for (gf_store_entry* e = ctx->store->tail; e; e = e->next) {
    listed++;
    bytes += e->size;
    EXPECT_EQ(e->val->refs, 1);
  }
  EXPECT_EQ(listed, ctx->store->hash->load);
  EXPECT_EQ(bytes, ctx->store->size);
  gf_empty_store(ctx);
  EXPECT_EQ(g_live, 0);
  gf_drop_context(ctx);
}

}  // namespace
