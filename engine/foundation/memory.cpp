/*
 * Routes heap requests through the context's allocator and keeps the counts of shared records. The
 * array and zeroing variants check the size product first, then go through gf_malloc_no_throw or
 * gf_realloc_no_throw, where a failed attempt asks the store to give up memory and is repeated. A
 * final failure is noted in the context's error record, which gf_memory_watch reads, before the
 * caller gets null or an exception. Lock 0 guards the counts, the scavenging and any allocator not
 * marked concurrent.
 */
#include "engine/foundation/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/store.h"
#include "engine/foundation/string_util.h"

namespace {

void* heap_malloc(void*, size_t size) { return std::malloc(size); }
void* heap_realloc(void*, void* block, size_t size) { return std::realloc(block, size); }
void heap_free(void*, void* block) {
  if (block) std::free(block);
}

// One allocation attempt with store scavenging, lock 0 held throughout; an
// allocator that serves threads at once is tried first without it.
template <class Attempt>
void* allocate_with_scavenging(gf_context* ctx, size_t size, Attempt attempt) {
  if (ctx->alloc->concurrent)
    if (void* p = attempt()) return p;
  // A caller that holds lock 0 must release it before allocating, as gf_hash_resize does for its
  // table.
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  int phase = 0;
  for (;;) {
    if (void* p = attempt()) return p;
    if (!ctx->store || !gf_store_scavenge(ctx, size, &phase)) return nullptr;
  }
}

void note_refusal(gf_context* ctx, size_t size) {
  // The context's own records are allocated before it has them.
  if (gf_error_context* e = ctx->error) {
    e->memory_refusals++;
    e->memory_refused_size = size;
  }
}

// Divides rather than multiplies, since the product itself would wrap. With a 64-bit size_t and
// size 16 the limit is 2^60 - 1: n = 2^60 is refused, where the product 2^64 would have wrapped to
// 0.
bool product_overflows(size_t n, size_t size) {
  return size != 0 && n > static_cast<size_t>(-1) / size;
}

}  // namespace

const gf_alloc_context gf_builtin_allocator = {nullptr, heap_malloc, heap_realloc, heap_free, 1};

void* gf_malloc_no_throw(gf_context* ctx, size_t size) {
  const gf_alloc_context* a = ctx->alloc;
  void* p = allocate_with_scavenging(ctx, size, [&] { return a->malloc(a->user, size); });
  // Null is a legal answer to a request of zero bytes, so only a nonzero size counts as refused.
  if (!p && size) note_refusal(ctx, size);
  return p;
}

void* gf_realloc_no_throw(gf_context* ctx, void* block, size_t size) {
  const gf_alloc_context* a = ctx->alloc;
  // Each retry passes the same block again, which relies on a failed realloc leaving it intact, as
  // the C library's does.
  void* p = allocate_with_scavenging(ctx, size, [&] { return a->realloc(a->user, block, size); });
  if (!p && size) note_refusal(ctx, size);
  return p;
}

unsigned gf_memory_refusals(gf_context* ctx) { return ctx->error ? ctx->error->memory_refusals : 0; }

void gf_note_memory_refused(gf_context* ctx, size_t size) { note_refusal(ctx, size); }

void gf_throw_memory_refused(gf_context* ctx) {
  gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", ctx->error->memory_refused_size);
}

void* gf_malloc(gf_context* ctx, size_t size) {
  // Null from here means a request of zero bytes and nothing else; a failure throws.
  if (size == 0) return nullptr;
  void* p = gf_malloc_no_throw(ctx, size);
  if (!p) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", size);
  return p;
}

void* gf_malloc_array(gf_context* ctx, size_t n, size_t size) {
  if (n == 0 || size == 0) return nullptr;
  if (product_overflows(n, size))
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M89:配列領域サイズオーバーフロー(%zu x %zu)", n, size);
  void* p = gf_malloc_no_throw(ctx, n * size);
  if (!p) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M94:配列領域確保失敗(%zu x %zu)", n, size);
  return p;
}

void* gf_malloc_array_no_throw(gf_context* ctx, size_t n, size_t size) {
  if (n == 0 || size == 0) return nullptr;
  // An overflow is reported by message and returns before the allocator or note_refusal is
  // reached.
  if (product_overflows(n, size)) {
    char line[100];
    gf_snprintf(line, sizeof line, "error: malloc of array (%zu x %zu bytes) failed (size_t overflow)",
                n, size);
    gf_library_message(ctx, "%s\n", line);
    return nullptr;
  }
  return gf_malloc_no_throw(ctx, n * size);
}

void* gf_calloc(gf_context* ctx, size_t n, size_t size) {
  if (n == 0 || size == 0) return nullptr;
  if (product_overflows(n, size))
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M126:領域オーバーフロー(%zu x %zu)", n, size);
  void* p = gf_malloc_no_throw(ctx, n * size);
  if (!p) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M133:領域確保失敗(%zu x %zu)", n, size);
  std::memset(p, 0, n * size);
  return p;
}

void* gf_realloc_array(gf_context* ctx, void* block, size_t n, size_t size) {
  if (n == 0 || size == 0) {
    // Resizing to nothing frees the block, so the caller must replace its pointer with the null
    // returned.
    gf_free(ctx, block);
    return nullptr;
  }
  if (product_overflows(n, size))
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M178:配列領域拡張オーバーフロー(%zu x %zu)", n, size);
  void* p = gf_realloc_no_throw(ctx, block, n * size);
  // The old block is not freed here: after the throw it still belongs to the caller.
  if (!p) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M183:配列領域拡張失敗(%zu x %zu)", n, size);
  return p;
}

// Null goes on to the allocator's free function, which must therefore accept it, as heap_free
// does.
void gf_free(gf_context* ctx, void* block) {
  const gf_alloc_context* a = ctx->alloc;
  if (a->concurrent) {
    a->free(a->user, block);
    return;
  }
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  a->free(a->user, block);
}

char* gf_strdup(gf_context* ctx, const char* s) {
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(gf_malloc(ctx, n));
  std::memcpy(p, s, n);
  return p;
}

// A count of 2 becomes 1 and gives 0; a count of 1 becomes 0 and gives 1. The lock ends with the
// return, so the caller frees the record outside it.
int gf_drop_reference(gf_context* ctx, void* record) {
  if (!record) return 0;
  int* count = static_cast<int*>(record);
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  if (*count <= 0) return 0;
  return --*count == 0;
}

void* gf_keep_reference(gf_context* ctx, void* record) {
  if (!record) return nullptr;
  int* count = static_cast<int*>(record);
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  if (*count > 0) ++*count;
  return record;
}

// Takes the address of the count itself, so the field need not come first in its record.
int gf_drop_reference16(gf_context* ctx, short* count) {
  if (!count) return 0;
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  if (*count <= 0) return 0;
  return --*count == 0;
}

void gf_keep_reference16(gf_context* ctx, short* count) {
  if (!count) return;
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  if (*count > 0) ++*count;
}
