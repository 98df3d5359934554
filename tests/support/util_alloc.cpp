/*
 * Puts an allowance and a lock depth in front of the sdk's callbacks. Each allocation or
 * reallocation first records how deep its thread holds the allocation lock, then uses up one unit
 * of the allowance, which all threads share. Frees are not counted.
 */
#include "tests/support/util_alloc.h"

#include <atomic>

#include "engine/assembly.h"
#include "sdk/core/sdk.h"

namespace util_test {
namespace {

constexpr long kUnlimited = 1L << 60;
std::atomic<long> g_allowed{kUnlimited};
thread_local int t_depth0 = 0;
thread_local int t_depth_at_alloc = -1;

// The value before the subtraction decides: after allow(2) the requests see 2, 1 and 0, and the
// third is refused.
bool refuse() { return g_allowed.fetch_sub(1) <= 0; }

void* counted_malloc(void*, size_t n) {
  t_depth_at_alloc = t_depth0;
  return refuse() ? nullptr : qm_malloc_callback(nullptr, n);
}
void* counted_realloc(void*, void* p, size_t n) {
  t_depth_at_alloc = t_depth0;
  return refuse() ? nullptr : qm_realloc_callback(nullptr, p, n);
}
void plain_free(void*, void* p) { qm_free_callback(nullptr, p); }

void track_lock(void*, int id) {
  qm_lock_callback(nullptr, id);
  if (id == GF_LOCK_ALLOCATION) t_depth0++;
}
void track_unlock(void*, int id) {
  if (id == GF_LOCK_ALLOCATION) t_depth0--;
  qm_unlock_callback(nullptr, id);
}

}  // namespace

const gf_alloc_context counted_alloc = {nullptr, counted_malloc, counted_realloc, plain_free, 0};
const gf_locks_context tracked_locks = {nullptr, track_lock, track_unlock};

void allow(long n) { g_allowed = n; }
void allow_all() { g_allowed = kUnlimited; }
int lock0_depth() { return t_depth0; }
int lock0_depth_at_last_alloc() { return t_depth_at_alloc; }

// The counted allocator goes in after creation, so making the context uses none of the allowance.
EngineTest::EngineTest() : ctx(gf_new_context(nullptr, &tracked_locks)) { ctx->alloc = &counted_alloc; }

EngineTest::~EngineTest() {
  // The allowance is global, so a limit left by one test would reach the next.
  allow_all();
  ctx->alloc = &gf_builtin_allocator;
  gf_drop_context(ctx);
}

std::string EngineTest::warning() {
  int n;
  return gf_last_warning(ctx, &n);
}

}  // namespace util_test
