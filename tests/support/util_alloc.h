// Test allocator and lock records for the foundation's containers: an
// allocator that fails once its allowance runs out, and locks that track how
// deep the calling thread holds lock 0.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/context.h"

namespace util_test {

extern const gf_alloc_context counted_alloc;
extern const gf_locks_context tracked_locks;

// The next n requests succeed, later ones fail; allow_all() lifts the limit.
void allow(long n);
void allow_all();
// Depth of lock 0 held by this thread, now and at its last allocation request.
int lock0_depth();
int lock0_depth_at_last_alloc();

// Runs f in a try; gives "code message" of what it threw, or "(no throw)".
template <class F>
std::string thrown_by(gf_context* ctx, F f) {
  try {
    gf_try_scope guard(ctx);
    f();
  } catch (const gf_error& e) {
    return std::to_string(e.code()) + " " + e.what();
  }
  return "(no throw)";
}

// A full engine context over the counted allocator and tracked locks.
struct EngineTest : ::testing::Test {
  gf_context* ctx;
  EngineTest();
  ~EngineTest() override;
  // The last warning's text.
  std::string warning();
  // thrown_by on the test's context.
  template <class F>
  std::string thrown(F f) {
    return thrown_by(ctx, f);
  }
  // Same with only n more allocations allowed.
  template <class F>
  std::string thrown_after(long n, F f) {
    allow(n);
    std::string s = thrown(f);
    allow_all();
    return s;
  }
};

}  // namespace util_test
