#include "engine/foundation/pool.h"

#include <cstdint>
#include <cstring>

#include "engine/foundation/memory.h"

namespace {

constexpr size_t kLink = sizeof(gf_pool_block);
static_assert(kLink == 8, "blocks start with an 8-byte link");

// A block of its own for a big piece, zeroed whole as the piece is.
gf_pool_block* new_block(gf_context* ctx, size_t data) {
  // An impossible size asks for everything, which fails as an allocation.
  const size_t total = data > SIZE_MAX - kLink ? SIZE_MAX : data + kLink;
  return static_cast<gf_pool_block*>(gf_calloc(ctx, total, 1));
}

// An ordinary block, whose pieces are zeroed as they are handed out; it
// fails as the zeroed allocation of its size does.
gf_pool_block* new_ordinary_block(gf_context* ctx) {
  constexpr size_t total = GF_POOL_BLOCK_DATA + kLink;
  auto* b = static_cast<gf_pool_block*>(gf_malloc_no_throw(ctx, total));
  if (!b) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M133:領域確保失敗(%zu x %zu)", total, size_t{1});
  b->next = nullptr;
  return b;
}

char* data_of(gf_pool_block* b) { return reinterpret_cast<char*>(b) + kLink; }

}  // namespace

gf_pool* gf_new_pool(gf_context* ctx) {
  gf_pool* pool = gf_malloc_struct<gf_pool>(ctx);
  try {
    gf_try_scope guard(ctx);
    pool->head = pool->current = new_ordinary_block(ctx);
  } catch (const gf_error&) {
    gf_free(ctx, pool);
    gf_rethrow(ctx);
  }
  pool->pos = data_of(pool->current);
  pool->end = pool->pos + GF_POOL_BLOCK_DATA;
  return pool;
}

void* gf_pool_alloc_block(gf_context* ctx, gf_pool* pool, size_t n) {
  if (n >= GF_POOL_BIG) {
    gf_pool_block* b = new_block(ctx, n);
    b->next = pool->head;
    pool->head = b;
    return data_of(b);
  }
  n = (n + 7) & ~size_t{7};
  if (n > static_cast<size_t>(pool->end - pool->pos)) {
    gf_pool_block* b = new_ordinary_block(ctx);
    pool->current->next = b;
    pool->current = b;
    pool->pos = data_of(b);
    pool->end = pool->pos + GF_POOL_BLOCK_DATA;
  }
  void* p = pool->pos;
  pool->pos += n;
  std::memset(p, 0, n);
  return p;
}

void gf_drop_pool(gf_context* ctx, gf_pool* pool) {
  if (!pool) return;
  for (gf_pool_block* b = pool->head; b;) {
    gf_pool_block* next = b->next;
    gf_free(ctx, b);
    b = next;
  }
  gf_free(ctx, pool);
}
