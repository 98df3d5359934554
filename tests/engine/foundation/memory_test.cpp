#include "engine/foundation/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/assembly.h"
#include "sdk/core/sdk.h"
#include "tests/support/util_alloc.h"

namespace {

const gf_locks_context kSdkLocks = {nullptr, qm_lock_callback, qm_unlock_callback};

// An allocator that fails every request, to see the throwing variants' texts.
void* failing_malloc(void*, size_t) { return nullptr; }
void* failing_realloc(void*, void*, size_t) { return nullptr; }
void plain_free(void*, void* p) { qm_free_callback(nullptr, p); }
const gf_alloc_context kFailing = {nullptr, failing_malloc, failing_realloc, plain_free, 0};

struct MemoryTest : ::testing::Test {
  gf_context* ctx = gf_new_context(nullptr, &kSdkLocks);
  ~MemoryTest() override { gf_drop_context(ctx); }

  // Runs f with the context's allocator failing; gives the thrown message.
  template <class F>
  std::string failing(F f) {
    const gf_alloc_context* saved = ctx->alloc;
    ctx->alloc = &kFailing;
    std::string message = "(no throw)";
    try {
      gf_try_scope guard(ctx);
      f();
    } catch (const gf_error& e) {
      EXPECT_EQ(e.code(), GF_ERROR_OUT_OF_MEMORY);
      message = e.what();
    }
    ctx->alloc = saved;
    return message;
  }
};

TEST_F(MemoryTest, ThrowingAllocatorsGiveTheirMessages) {
  const size_t huge = SIZE_MAX / 2 + 1;
  EXPECT_EQ(failing([&] { gf_malloc(ctx, 10); }), "M66:領域確保失敗 10");
  EXPECT_EQ(failing([&] { gf_malloc_array(ctx, 3, 4); }), "M94:配列領域確保失敗(3 x 4)");
  EXPECT_EQ(failing([&] { gf_malloc_array(ctx, huge, 2); }),
            "M89:配列領域サイズオーバーフロー(" + std::to_string(huge) + " x 2)");
  EXPECT_EQ(failing([&] { gf_calloc(ctx, 5, 6); }), "M133:領域確保失敗(5 x 6)");
  EXPECT_EQ(failing([&] { gf_calloc(ctx, huge, 2); }),
            "M126:領域オーバーフロー(" + std::to_string(huge) + " x 2)");
  EXPECT_EQ(failing([&] { gf_realloc_array(ctx, nullptr, 7, 8); }), "M183:配列領域拡張失敗(7 x 8)");
  EXPECT_EQ(failing([&] { gf_realloc_array(ctx, nullptr, huge, 2); }),
            "M178:配列領域拡張オーバーフロー(" + std::to_string(huge) + " x 2)");
  EXPECT_EQ(failing([&] { gf_strdup(ctx, "abc"); }), "M66:領域確保失敗 4");
}

// Every allocation the heap finally refuses is counted, also where its
// error is caught, so that a watch over some work tells that memory ran
// out; sizes that no heap could serve (an overflow) are refused before the
// heap is asked and do not count.
TEST_F(MemoryTest, RefusedAllocationsAreCountedWhereverTheyAreCaught) {
  gf_memory_watch watch(ctx);
  EXPECT_FALSE(watch.ran_out());
  EXPECT_EQ(failing([&] { gf_malloc_array(ctx, SIZE_MAX, 2); }).substr(0, 4), "M89:");
  EXPECT_FALSE(watch.ran_out());
  const unsigned before = gf_memory_refusals(ctx);
  failing([&] { EXPECT_EQ(gf_malloc_no_throw(ctx, 12), nullptr); });
  EXPECT_EQ(failing([&] { gf_calloc(ctx, 3, 5); }), "M133:領域確保失敗(3 x 5)");
  EXPECT_EQ(gf_memory_refusals(ctx), before + 2);
  EXPECT_TRUE(watch.ran_out());
  EXPECT_EQ(failing([&] { watch.check(); }), "M66:領域確保失敗 15");
  gf_note_memory_refused(ctx, 40);
  EXPECT_EQ(failing([&] { gf_memory_watch(ctx).check(); }), "(no throw)");
  EXPECT_EQ(failing([&] { watch.check(); }), "M66:領域確保失敗 40");
}

TEST_F(MemoryTest, ZeroSizesGiveNullWithoutAllocating) {
  EXPECT_EQ(failing([&] {
              EXPECT_EQ(gf_malloc(ctx, 0), nullptr);
              EXPECT_EQ(gf_malloc_array(ctx, 0, 8), nullptr);
              EXPECT_EQ(gf_calloc(ctx, 8, 0), nullptr);
            }),
            "(no throw)");
  void* p = gf_malloc(ctx, 32);
  EXPECT_EQ(gf_realloc_array(ctx, p, 0, 4), nullptr);  // frees the block
}

// The line is the context's to tell in its place, not printed from
// whichever thread overflowed.
TEST_F(MemoryTest, NoThrowArrayOverflowKeepsALine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(gf_malloc_array_no_throw(ctx, SIZE_MAX, 2), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(gf_library_messages(ctx, nullptr),
               ("error: malloc of array (" + std::to_string(SIZE_MAX) + " x 2 bytes) failed (size_t overflow)\n")
                   .c_str());
  gf_forget_library_messages(ctx, 0);
}

TEST_F(MemoryTest, ReferenceCountRules) {
  struct Rec {
    int refs;
  };
  Rec r{2};
  EXPECT_EQ(gf_drop_reference(ctx, &r), 0);
  EXPECT_EQ(r.refs, 1);
  EXPECT_EQ(gf_drop_reference(ctx, &r), 1);
  EXPECT_EQ(r.refs, 0);
  Rec fixed{0};
  EXPECT_EQ(gf_drop_reference(ctx, &fixed), 0);
  gf_keep(ctx, &fixed);
  EXPECT_EQ(fixed.refs, 0);
  Rec negative{-1};
  EXPECT_EQ(gf_drop_reference(ctx, &negative), 0);
  EXPECT_EQ(negative.refs, -1);
  EXPECT_EQ(gf_drop_reference(ctx, nullptr), 0);
}

TEST_F(MemoryTest, ConcurrentKeepAndDropUnderLock0) {
  struct Rec {
    int refs;
  };
  Rec r{1};
  constexpr int kThreads = 8, kRounds = 20000;
  std::atomic<int> zero_hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      gf_context* mine = gf_clone_context(ctx);
      for (int i = 0; i < kRounds; i++) {
        gf_keep(mine, &r);
        if (gf_drop_reference(mine, &r)) zero_hits++;
        void* p = gf_malloc(mine, 24);
        gf_free(mine, p);
      }
      gf_drop_context(mine);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(r.refs, 1);
  EXPECT_EQ(zero_hits.load(), 0);
}

// Records the holds of lock 0 at each call; fails the calls it is told to.
std::vector<int> g_holds_at_call;
int g_failures = 0;
void* noting_malloc(void*, size_t n) {
  g_holds_at_call.push_back(util_test::lock0_depth());
  if (g_failures > 0) {
    g_failures--;
    return nullptr;
  }
  return qm_malloc_callback(nullptr, n);
}
void* noting_realloc(void*, void* p, size_t n) {
  g_holds_at_call.push_back(util_test::lock0_depth());
  return qm_realloc_callback(nullptr, p, n);
}
void noting_free(void*, void* p) {
  g_holds_at_call.push_back(util_test::lock0_depth());
  qm_free_callback(nullptr, p);
}

TEST(AllocatorLockTest, LockZeroIsTakenOnlyForAllocatorsThatNeedItAndForScavenging) {
  const gf_alloc_context serial = {nullptr, noting_malloc, noting_realloc, noting_free, 0};
  const gf_alloc_context concurrent = {nullptr, noting_malloc, noting_realloc, noting_free, 1};
  struct Case {
    const gf_alloc_context* alloc;
    int failures;            // of the first malloc calls
    std::vector<int> holds;  // lock 0 at each call: malloc (and its retry), realloc, free
  } cases[] = {
      {&serial, 0, {1, 1, 1}},
      {&concurrent, 0, {0, 0, 0}},
      // A failed first try is tried again with lock 0 held, as the store
      // is scavenged under it.
      {&concurrent, 1, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    gf_context* ctx = gf_new_context(nullptr, &util_test::tracked_locks);
    const gf_alloc_context* saved = ctx->alloc;
    ctx->alloc = c.alloc;
    g_holds_at_call.clear();
    g_failures = c.failures;
    void* p = gf_malloc(ctx, 40);
    p = gf_realloc_array(ctx, p, 2, 40);
    gf_free(ctx, p);
    EXPECT_EQ(g_holds_at_call, c.holds) << "concurrent " << c.alloc->concurrent << ", failures " << c.failures;
    EXPECT_EQ(util_test::lock0_depth(), 0);
    ctx->alloc = saved;
    gf_drop_context(ctx);
  }
}

}  // namespace
