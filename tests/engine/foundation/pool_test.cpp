#include "engine/foundation/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/util_alloc.h"

namespace {

using PoolTest = util_test::EngineTest;

TEST_F(PoolTest, BumpsWithinBlocksAndGivesZeroedAlignedMemory) {
  gf_pool* pool = gf_new_pool(ctx);
  gf_pool_block* first = pool->current;
  char* prev = nullptr;
  for (int i = 0; i < 85; i++) {
    char* p = static_cast<char*>(gf_pool_alloc(ctx, pool, 48));
    if (prev) {
      EXPECT_EQ(p, prev + 48);
    }
    prev = p;
  }
  EXPECT_EQ(pool->current, first);
  char* next = static_cast<char*>(gf_pool_alloc(ctx, pool, 48));  // the 86th needs a new block
  EXPECT_NE(pool->current, first);
  EXPECT_EQ(first->next, pool->current);

  gf_pool_block* current = pool->current;
  char* big = static_cast<char*>(gf_pool_alloc(ctx, pool, 2000));
  EXPECT_EQ(pool->current, current);  // a block of its own
  EXPECT_EQ(reinterpret_cast<char*>(pool->head) + 8, big);
  char* odd = static_cast<char*>(gf_pool_alloc(ctx, pool, 5));
  char* after = static_cast<char*>(gf_pool_alloc(ctx, pool, 1));
  EXPECT_EQ(odd, next + 48);
  EXPECT_EQ(after, odd + 8);
  for (char* p : {next, big, odd, after}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  for (int i = 0; i < 2000; i++) ASSERT_EQ(big[i], 0);
  for (int i = 0; i < 48; i++) ASSERT_EQ(next[i], 0);
  std::memset(big, 0xAB, 2000);  // the whole request is usable
  gf_drop_pool(ctx, pool);
  gf_drop_pool(ctx, nullptr);
}

// The unzeroed pieces take the same places as zeroed ones, mixed with
// them; the bytes of a piece are left alone only within a block already
// handed out, and a piece that needs a new block still comes zeroed.
TEST_F(PoolTest, UnzeroedPiecesShareTheBumpAndNewBlocksComeZeroed) {
  gf_pool* pool = gf_new_pool(ctx);
  char* a = static_cast<char*>(gf_pool_alloc(ctx, pool, 13));
  char* b = static_cast<char*>(gf_pool_alloc_unzeroed(ctx, pool, 56));
  char* c = static_cast<char*>(gf_pool_alloc(ctx, pool, 8));
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(c, b + 56);
  gf_pool_block* first = pool->current;
  char* last = nullptr;
  while (pool->current == first) last = static_cast<char*>(gf_pool_alloc_unzeroed(ctx, pool, 56));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(last) % 8, 0u);
  EXPECT_EQ(first->next, pool->current);
  for (int i = 0; i < 56; i++) ASSERT_EQ(last[i], 0);
  char* big = static_cast<char*>(gf_pool_alloc_unzeroed(ctx, pool, 1500));
  EXPECT_EQ(reinterpret_cast<char*>(pool->head) + 8, big);
  for (int i = 0; i < 1500; i++) ASSERT_EQ(big[i], 0);
  gf_drop_pool(ctx, pool);
}

TEST_F(PoolTest, CreationFailures) {
  EXPECT_EQ(thrown_after(0, [&] { gf_new_pool(ctx); }),
            "1 M133:領域確保失敗(1 x " + std::to_string(sizeof(gf_pool)) + ")");
  // The record, then the first block fails (and the record is freed).
  EXPECT_EQ(thrown_after(1, [&] { gf_new_pool(ctx); }), "1 M133:領域確保失敗(4104 x 1)");
}

}  // namespace
