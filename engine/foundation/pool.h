// A bump allocator of zeroed memory whose blocks are all freed at once.
// Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstring>

#include "engine/foundation/context.h"

struct gf_pool_block {
  gf_pool_block* next;
  // the data follows the link
};

struct gf_pool {
  gf_pool_block* head;     // first block
  gf_pool_block* current;  // ordinary block being filled
  char* pos;               // next free byte of the current block
  char* end;
};

enum { GF_POOL_BLOCK_DATA = 4096, GF_POOL_BIG = 1024 };

gf_pool* gf_new_pool(gf_context* ctx);
// What gf_pool_alloc does when the current block has no room: a new block.
void* gf_pool_alloc_block(gf_context* ctx, gf_pool* pool, size_t n);

namespace gf_pool_detail {
// The bump within the current block, where it has room; null where not.
inline void* bump(gf_pool* pool, size_t n) {
  if (n >= GF_POOL_BIG) return nullptr;
  const size_t rounded = (n + 7) & ~size_t{7};
  if (rounded > static_cast<size_t>(pool->end - pool->pos)) return nullptr;
  void* p = pool->pos;
  pool->pos += rounded;
  return p;
}
}  // namespace gf_pool_detail

// n bytes of zeroed memory, 8-byte aligned, living until the pool is dropped.
// Inline where the current block has room: the structured text takes a
// record for every character. An ordinary block is zeroed as it is handed
// out, a piece at a time, just before its user writes the piece: zeroing
// each new block whole took a pass over memory not yet in use.
inline void* gf_pool_alloc(gf_context* ctx, gf_pool* pool, size_t n) {
  if (void* p = gf_pool_detail::bump(pool, n)) {
    std::memset(p, 0, (n + 7) & ~size_t{7});
    return p;
  }
  return gf_pool_alloc_block(ctx, pool, n);
}

// gf_pool_alloc for a record its user writes whole at once: within the
// current block the bytes are left as they are (they may be anything);
// from a new block they come zeroed.
inline void* gf_pool_alloc_unzeroed(gf_context* ctx, gf_pool* pool, size_t n) {
  if (void* p = gf_pool_detail::bump(pool, n)) return p;
  return gf_pool_alloc_block(ctx, pool, n);
}
void gf_drop_pool(gf_context* ctx, gf_pool* pool);
