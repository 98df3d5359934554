// JBIG2Decode through jbig2dec, with optional shared global segments.
//
// jbig2dec allocates through our callbacks from inside its own frames: they
// never throw, a failure is a null block that jbig2dec reports as an error.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"

// jbig2.h needs the fixed-width types declared first, and defines "inline"
// away when it thinks the compiler lacks it: include it last and undo that.
#include <jbig2.h>
#undef inline

namespace {

// Bound on what one decoder may hold at once: a hostile page or region size
// is refused by jbig2dec as a failed allocation instead of taking hundreds of
// megabytes per decode. 2^28 bytes hold a 1-bit page of 2 gigapixels; an A0
// page scanned at 600 dpi takes 70 MB.
constexpr size_t kMaxJbig2Memory = size_t{1} << 28;

// A stream whose page information comes first is bounded by its page too:
// eight times the page's bytes (regions, symbols and the page itself), and
// never less than this. Without it a small page with one huge symbol or
// region keeps jbig2dec decoding gigapixels for many seconds.
constexpr size_t kMinJbig2Memory = size_t{4} << 20;

// Each block carries its size ahead of it, so frees keep the total right.
constexpr size_t kHeader = 16;

struct jbig2_alloc {
  Jbig2Allocator super;
  gf_context* ctx;
  size_t total;
  size_t limit;
};

jbig2_alloc* alloc_of(Jbig2Allocator* a) { return reinterpret_cast<jbig2_alloc*>(a); }

void* jbig2_block_alloc(Jbig2Allocator* a, size_t size) {
  jbig2_alloc* al = alloc_of(a);
  if (size == 0 || size > al->limit - al->total) return nullptr;
  try {
    auto* p = static_cast<unsigned char*>(gf_malloc_no_throw(al->ctx, size + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    al->total += size;
    return p + kHeader;
  } catch (...) {
    return nullptr;
  }
}

void jbig2_block_free(Jbig2Allocator* a, void* block) {
  if (!block) return;
  jbig2_alloc* al = alloc_of(a);
  auto* p = static_cast<unsigned char*>(block) - kHeader;
  size_t size;
  std::memcpy(&size, p, sizeof size);
  al->total -= size;
  try {
    gf_free(al->ctx, p);
  } catch (...) {
  }
}

void* jbig2_block_realloc(Jbig2Allocator* a, void* block, size_t size) {
  if (size == 0) {
    jbig2_block_free(a, block);
    return nullptr;
  }
  if (!block) return jbig2_block_alloc(a, size);
  jbig2_alloc* al = alloc_of(a);
  auto* p = static_cast<unsigned char*>(block) - kHeader;
  size_t old;
  std::memcpy(&old, p, sizeof old);
  if (size > old && size - old > al->limit - al->total) return nullptr;
  try {
    auto* q = static_cast<unsigned char*>(gf_realloc_no_throw(al->ctx, p, size + kHeader));
    if (!q) return nullptr;
    std::memcpy(q, &size, sizeof size);
    al->total = al->total - old + size;
    return q + kHeader;
  } catch (...) {
    return nullptr;
  }
}

void init_alloc(jbig2_alloc* al, gf_context* ctx) {
  al->super.alloc = jbig2_block_alloc;
  al->super.free = jbig2_block_free;
  al->super.realloc = jbig2_block_realloc;
  al->ctx = ctx;
  al->total = 0;
  al->limit = kMaxJbig2Memory;
}

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The page size of a page information segment at the start of the data;
// false when the data starts otherwise, or the height is left to stripes.
bool leading_page_size(const unsigned char* p, size_t n, uint32_t* w, uint32_t* h) {
  if (n < 6) return false;
  const uint32_t number = be32(p);
  const int type = p[4] & 0x3F;
  const bool long_page = p[4] & 0x40;
  size_t at = 5;
  uint32_t referred = p[at] >> 5;
  if (referred == 7) {
    if (n < at + 4) return false;
    referred = be32(p + at) & 0x1FFFFFFF;
    at += 4 + (referred + 8) / 8;
  } else {
    at += 1;
  }
  const size_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  at += size_t(referred) * ref_size + (long_page ? 4 : 1) + 4;
  if (type != 48 || n < at + 8) return false;
  *w = be32(p + at);
  *h = be32(p + at + 4);
  return *h != 0xFFFFFFFF;
}

// Narrows the decoder's bound to what its page can use.
void bound_by_page(jbig2_alloc* al, const unsigned char* p, size_t n) {
  uint32_t w, h;
  if (!leading_page_size(p, n, &w, &h)) return;
  const uint64_t page_bytes = (uint64_t(w) + 7) / 8 * h;
  if (page_bytes >= kMaxJbig2Memory / 8) return;
  al->limit = std::max<size_t>(kMinJbig2Memory, size_t(page_bytes) * 8);
  if (al->limit > kMaxJbig2Memory) al->limit = kMaxJbig2Memory;
}

void error_callback(void* data, const char* msg, Jbig2Severity severity, uint32_t segment) {
  gf_jbig2_error_callback(data, msg, static_cast<int>(severity), segment);
}

Jbig2Ctx* new_jbig2_ctx(gf_context* ctx, jbig2_alloc* al, Jbig2GlobalCtx* globals) {
  Jbig2Ctx* jctx = jbig2_ctx_new(&al->super, JBIG2_OPTIONS_EMBEDDED, globals, error_callback, ctx);
  if (!jctx) gf_throw(ctx, GF_ERROR_GENERIC, "cannot create jbig2 context");
  return jctx;
}

struct jbig2_state {
  gf_stream* chain;
  Jbig2Ctx* jctx;
  jbig2_alloc alloc;
  gf_jbig2_globals* globals;
  Jbig2Image* page;
  size_t idx;
  unsigned char buffer[4096];
};

int next_jbig2(gf_context* ctx, gf_stream* stm, size_t max) {
  jbig2_state* st = static_cast<jbig2_state*>(stm->state);
  st->alloc.ctx = ctx;
  if (!st->page) {
    // A page that jbig2dec could not make for want of memory is not broken.
    gf_memory_watch watch(ctx);
    for (bool first = true;; first = false) {
      size_t n = gf_stream_fill(ctx, st->chain, sizeof st->buffer);
      if (n == 0) break;
      if (n > sizeof st->buffer) n = sizeof st->buffer;
      if (first) bound_by_page(&st->alloc, st->chain->rp, n);
      const int code = jbig2_data_in(st->jctx, st->chain->rp, n);
      st->chain->rp += n;
      if (code < 0) break;
    }
    jbig2_complete_page(st->jctx);
    st->page = jbig2_page_out(st->jctx);
    if (!st->page) {
      watch.check();
      gf_throw(ctx, GF_ERROR_GENERIC, "FJ338:Could't decode jbig2");
    }
  }
  const size_t total = static_cast<size_t>(st->page->stride) * st->page->height;
  size_t n = total - st->idx;
  const size_t limit = gf_filter_limit(max, sizeof st->buffer);
  if (n > limit) n = limit;
  // jbig2dec marks black as 1; the stream gives black as 0.
  const unsigned char* src = st->page->data + st->idx;
  for (size_t i = 0; i < n; i++) st->buffer[i] = static_cast<unsigned char>(~src[i]);
  st->idx += n;
  return gf_filter_hand_out(stm, st->buffer, st->buffer + n);
}

void close_jbig2(gf_context* ctx, void* state) {
  jbig2_state* st = static_cast<jbig2_state*>(state);
  st->alloc.ctx = ctx;
  if (st->page) jbig2_release_page(st->jctx, st->page);
  gf_drop_jbig2_globals(ctx, st->globals);
  jbig2_ctx_free(st->jctx);
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st);
}

}  // namespace

struct gf_jbig2_globals {
  gf_storable storable;
  Jbig2GlobalCtx* gctx;
  jbig2_alloc alloc;
};

namespace {

void drop_jbig2_globals_imp(gf_context* ctx, gf_storable* value) {
  auto* globals = reinterpret_cast<gf_jbig2_globals*>(value);
  globals->alloc.ctx = ctx;
  jbig2_global_ctx_free(globals->gctx);
  gf_free(ctx, globals);
}

}  // namespace

void gf_jbig2_error_callback(void* data, const char* msg, int severity, uint32_t segment) {
  auto* ctx = static_cast<gf_context*>(data);
  try {
    if (severity == JBIG2_SEVERITY_FATAL)
      gf_warn(ctx, "jbig2dec error: %s (segment %d)", msg, static_cast<int>(segment));
    else if (severity == JBIG2_SEVERITY_WARNING)
      gf_warn(ctx, "jbig2dec warning: %s (segment %d)", msg, static_cast<int>(segment));
  } catch (...) {
  }
}

gf_jbig2_globals* gf_load_jbig2_globals(gf_context* ctx, gf_buffer* buf) {
  auto* globals = gf_malloc_struct<gf_jbig2_globals>(ctx);
  globals->storable.refs = 1;
  globals->storable.drop = drop_jbig2_globals_imp;
  init_alloc(&globals->alloc, ctx);
  Jbig2Ctx* jctx;
  try {
    gf_try_scope guard(ctx);
    jctx = new_jbig2_ctx(ctx, &globals->alloc, nullptr);
  } catch (const gf_error& e) {
    gf_free(ctx, globals);
    gf_rethrow_error(ctx, e);
  }
  jbig2_data_in(jctx, buf->data, buf->len);
  globals->gctx = jbig2_make_global_ctx(jctx);
  return globals;
}

gf_jbig2_globals* gf_keep_jbig2_globals(gf_context* ctx, gf_jbig2_globals* globals) {
  return static_cast<gf_jbig2_globals*>(gf_keep_storable(ctx, globals ? &globals->storable : nullptr));
}

void gf_drop_jbig2_globals(gf_context* ctx, gf_jbig2_globals* globals) {
  gf_drop_storable(ctx, globals ? &globals->storable : nullptr);
}

gf_stream* gf_open_jbig2_decode(gf_context* ctx, gf_stream* chain, gf_jbig2_globals* globals) {
  jbig2_state* st = nullptr;
  try {
    gf_try_scope guard(ctx);
    st = gf_malloc_struct<jbig2_state>(ctx);
    st->globals = globals;
    init_alloc(&st->alloc, ctx);
    st->jctx = new_jbig2_ctx(ctx, &st->alloc, globals ? globals->gctx : nullptr);
  } catch (const gf_error& e) {
    gf_drop_jbig2_globals(ctx, globals);
    gf_free(ctx, st);
    gf_rethrow_error(ctx, e);
  }
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_jbig2, close_jbig2);
}
