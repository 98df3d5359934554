/*
 * Lets tests make memory run out and see how the engine copes, either in a child process with
 * limited address space or through a heap that refuses chosen block sizes, and moves strings into
 * and out of streams.
 */
#include "tests/support/stream_support.h"

#include <cstring>

#include "tests/support/test_support.h"

namespace stream_support {

int ContextTest::outcome_in_child(const std::function<bool()>& f, size_t headroom) {
  return test_support::exit_code_in_child(
      [&] {
        // The error is caught inside the child, because only an exit code gets back to the parent.
        try {
          gf_try_scope guard(ctx);
          return f() ? 2 : 1;
        } catch (const gf_error& e) {
          return e.code() == GF_ERROR_OUT_OF_MEMORY ? 0 : 1;
        }
      },
      headroom);
}

void ContextTest::clear_messages() {
  ctx->warning->text[0] = 0;
  ctx->warning->count = 0;
  gf_forget_library_messages(ctx, 0);
  ctx->error->message[0] = 0;
  ctx->error->code = 0;
}

refusing_heap::refusing_heap(gf_context* ctx, size_t smallest, size_t largest)
    : ctx_(ctx), saved_(ctx->alloc), refusing_(*ctx->alloc), smallest_(smallest), largest_(largest) {
  // The record takes plain function pointers, so the lambdas capture nothing and find this object
  // through user. Requests let through must go on with the saved heap's own user.
  refusing_.user = this;
  refusing_.malloc = [](void* user, size_t size) -> void* {
    auto* h = static_cast<refusing_heap*>(user);
    return size >= h->smallest_ && size <= h->largest_ ? nullptr : h->saved_->malloc(h->saved_->user, size);
  };
  refusing_.realloc = [](void* user, void* block, size_t size) -> void* {
    auto* h = static_cast<refusing_heap*>(user);
    return size >= h->smallest_ && size <= h->largest_ ? nullptr : h->saved_->realloc(h->saved_->user, block, size);
  };
  refusing_.free = [](void* user, void* block) {
    auto* h = static_cast<refusing_heap*>(user);
    h->saved_->free(h->saved_->user, block);
  };
  ctx->alloc = &refusing_;
}

// Blocks came from the saved heap and can be freed after this. Nested refusing heaps must end in
// reverse order, or a dead record would be put back.
refusing_heap::~refusing_heap() { ctx_->alloc = saved_; }

gf_stream* open_string(gf_context* ctx, const std::string& s) {
  return gf_open_memory(ctx, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string read_string(gf_context* ctx, gf_stream* stm, size_t chunk) {
  std::string out;
  std::string piece(chunk, '\0');
  // A short read is not the end; only a read of 0 bytes is.
  for (;;) {
    size_t n = gf_read(ctx, stm, reinterpret_cast<unsigned char*>(piece.data()), chunk);
    if (n == 0) break;
    out.append(piece, 0, n);
  }
  return out;
}

}  // namespace stream_support
