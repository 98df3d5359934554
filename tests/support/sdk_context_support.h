// A context with the SDK's tree for engine tests, over an allocator that
// counts live blocks and can be told to fail after a number of requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/assembly.h"
#include "engine/foundation/context.h"
#include "sdk/core/context_tree.h"

namespace test_support {

struct counting_heap {
  long live = 0;      // blocks handed out and not yet freed
  long requests = 0;  // allocation requests seen
  long fail_after = -1;  // requests that succeed before every later one fails; -1 never

  static void* do_malloc(void* user, size_t size) {
    auto* h = static_cast<counting_heap*>(user);
    if (h->fail_after >= 0 && h->requests++ >= h->fail_after) return nullptr;
    void* p = std::malloc(size);
    if (p) h->live++;
    return p;
  }
  static void* do_realloc(void* user, void* block, size_t size) {
    auto* h = static_cast<counting_heap*>(user);
    if (h->fail_after >= 0 && h->requests++ >= h->fail_after) return nullptr;
    void* p = std::realloc(block, size);
    if (p && !block) h->live++;
    return p;
  }
  static void do_free(void* user, void* block) {
    if (!block) return;
    static_cast<counting_heap*>(user)->live--;
    std::free(block);
  }
  gf_alloc_context record{this, do_malloc, do_realloc, do_free, 0};
};

// An engine context whose allocations for the tree go through a counting
// heap; the tree is built by the test (or by `build_tree`).
struct SdkTreeTest : ::testing::Test {
  counting_heap heap;
  gf_context* ctx = nullptr;
  const gf_alloc_context* engine_alloc = nullptr;

  SdkTreeTest() {
    ctx = gf_new_context(nullptr, nullptr);
    engine_alloc = ctx->alloc;
    ctx->alloc = &heap.record;
  }
  ~SdkTreeTest() override {
    qm_drop_context(ctx);
    EXPECT_EQ(heap.live, 0) << "blocks of the tree left allocated";
    ctx->alloc = engine_alloc;
    gf_drop_context(ctx);
  }
  qm_context* build_tree() {
    qm_context* tree = qm_new_context(ctx);
    EXPECT_NE(tree, nullptr);
    return tree;
  }
};

}  // namespace test_support
