// Helpers for the tests of streams and filters.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "engine/assembly.h"
#include "engine/foundation/context.h"
#include "engine/foundation/stream.h"
#include "tests/support/util_alloc.h"

namespace stream_support {

// A test with its own engine context.
struct ContextTest : ::testing::Test {
  gf_context* ctx = gf_new_context(nullptr, nullptr);
  ~ContextTest() override { gf_drop_context(ctx); }

  std::string last_warning() { return gf_last_warning(ctx, nullptr); }
  std::string caught() { return gf_caught_message(ctx); }
  // Forgets earlier warnings and errors.
  void clear_messages();
  // "code message" of what f throws, or "(no throw)".
  template <class F>
  std::string thrown(F f) {
    return util_test::thrown_by(ctx, f);
  }
  // How f fares in a child process whose address space may grow headroom
  // bytes (0: without a limit; test_support::exit_code_in_child), for the
  // libraries that take their memory from the C library's heap: 0 memory
  // ran out, 1 another error or a wrong result (f gives false), 2 done.
  int outcome_in_child(const std::function<bool()>& f, size_t headroom = 0);
};

// While it lives, the context's heap refuses every block of a size from
// smallest to largest, as a heap that has run out does.
class refusing_heap {
 public:
  refusing_heap(gf_context* ctx, size_t smallest, size_t largest);
  ~refusing_heap();
  refusing_heap(const refusing_heap&) = delete;
  refusing_heap& operator=(const refusing_heap&) = delete;

 private:
  gf_context* ctx_;
  const gf_alloc_context* saved_;
  gf_alloc_context refusing_;
  size_t smallest_, largest_;
};

// A memory stream over the bytes of s, which must outlive it.
gf_stream* open_string(gf_context* ctx, const std::string& s);

// Everything the stream gives, read in pieces of at most chunk bytes.
std::string read_string(gf_context* ctx, gf_stream* stm, size_t chunk = 65536);

}  // namespace stream_support
