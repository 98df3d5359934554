// A test fixture for the PDF object layer: a context whose allocator counts
// live blocks (to prove that drops and error paths release everything) and
// can be told to fail, and a helper that gives a thrown error as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/assembly.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/context.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "sdk/core/sdk.h"

namespace pdf_test {

struct CountingAllocator {
  long live = 0;
  long successes_left = -1;  // below 0: never fail

  bool may_allocate() {
    if (successes_left < 0) return true;
    if (successes_left == 0) return false;
    successes_left--;
    return true;
  }
  static void* malloc_cb(void* user, size_t size) {
    auto* self = static_cast<CountingAllocator*>(user);
    if (!self->may_allocate()) return nullptr;
    void* p = qm_malloc_callback(nullptr, size);
    if (p) self->live++;
    return p;
  }
  static void* realloc_cb(void* user, void* block, size_t size) {
    auto* self = static_cast<CountingAllocator*>(user);
    if (!self->may_allocate()) return nullptr;
    void* p = qm_realloc_callback(nullptr, block, size);
    if (p && !block) self->live++;
    return p;
  }
  static void free_cb(void* user, void* block) {
    if (block) static_cast<CountingAllocator*>(user)->live--;
    qm_free_callback(nullptr, block);
  }
};

struct ObjectTest : ::testing::Test {
  CountingAllocator counter;
  gf_alloc_context alloc = {&counter, CountingAllocator::malloc_cb, CountingAllocator::realloc_cb,
                            CountingAllocator::free_cb, 0};
  gf_context* ctx = nullptr;
  const gf_alloc_context* saved = nullptr;

  ObjectTest() {
    static const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
    ctx = gf_new_context(nullptr, &locks);
    saved = ctx->alloc;
    ctx->alloc = &alloc;
  }
  ~ObjectTest() override {
    ctx->alloc = saved;
    gf_drop_context(ctx);
  }

  long live_blocks() const { return counter.live; }
  // Lets n more allocations succeed, then fails every one until error_of ends.
  void fail_after(long n) { counter.successes_left = n; }
  // Fails the allocations of f one at a time, from the first, until f runs
  // through (f releases what it makes); after every failure no block may be
  // left. Gives how many allocations f made.
  template <class F>
  int expect_each_failure_releases_all(F f) {
    const long before = live_blocks();
    for (int n = 0; n < 100000; n++) {
      fail_after(n);
      std::string e = error_of(f);
      EXPECT_EQ(live_blocks(), before) << "with allocation " << n << " failing: " << e;
      if (e == "(no error)") return n;
    }
    ADD_FAILURE() << "never ran through";
    return -1;
  }

  // Runs f inside a try; gives "<code> <message>", or "(no error)".
  template <class F>
  std::string error_of(F f) {
    std::string result = "(no error)";
    try {
      gf_try_scope guard(ctx);
      f();
    } catch (const gf_error& e) {
      result = std::to_string(e.code()) + " " + e.what();
    }
    counter.successes_left = -1;
    return result;
  }
};

// A stream over a copy of the bytes. With one_byte_window every refill
// delivers a single byte, so a peek always replaces the window: readers that
// push back a byte read before a peek are caught out.
struct OneByteSource {
  std::string data;
  size_t next = 0;
  unsigned char byte = 0;

  static int next_cb(gf_context*, gf_stream* stm, size_t) {
    auto* self = static_cast<OneByteSource*>(stm->state);
    if (self->next >= self->data.size()) return GF_EOF;
    self->byte = static_cast<unsigned char>(self->data[self->next++]);
    stm->rp = &self->byte;
    stm->wp = stm->rp + 1;
    stm->pos++;
    return *stm->rp++;
  }
  static void close_cb(gf_context*, void* state) { delete static_cast<OneByteSource*>(state); }
};

inline gf_stream* open_bytes(gf_context* ctx, const std::string& bytes, bool one_byte_window) {
  if (one_byte_window)
    return gf_new_stream(ctx, new OneByteSource{bytes}, OneByteSource::next_cb, OneByteSource::close_cb);
  gf_buffer* buf = gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  bytes.size());
  gf_stream* stm = gf_open_buffer(ctx, buf);
  gf_drop_buffer(ctx, buf);
  return stm;
}

}  // namespace pdf_test
