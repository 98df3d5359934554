#include "engine/foundation/pool.h"

#include <cstdint>

#include "engine/foundation/memory.h"

namespace {

constexpr size_t kLink = sizeof(gf_pool_block);
static_assert(kLink == 8, "blocks start with an 8-byte link");

gf_pool_block* new_block(gf_context* ctx, size_t data) {
  // An impossible size asks for everything, which fails as an allocation.
  const size_t total = data > SIZE_MAX - kLink ? SIZE_MAX : data + kLink;
  return static_cast<gf_pool_block*>(gf_calloc(ctx, total, 1));
}

char* data_of(gf_pool_block* b) { return reinterpret_cast<char*>(b) + kLink; }

}  // namespace

gf_pool* gf_new_pool(gf_context* ctx) {
  gf_pool* pool = gf_malloc_struct<gf_pool>(ctx);
  try {
    gf_try_scope guard(ctx);
    pool->head = pool->current = new_block(ctx, GF_POOL_BLOCK_DATA);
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
    gf_pool_block* b = new_block(ctx, GF_POOL_BLOCK_DATA);
    pool->current->next = b;
    pool->current = b;
    pool->pos = data_of(b);
    pool->end = pool->pos + GF_POOL_BLOCK_DATA;
  }
  void* p = pool->pos;
  pool->pos += n;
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
