// Whole zlib streams through libdeflate.
#include "engine/foundation/inflate_whole.h"

#include <libdeflate.h>

#include "engine/foundation/memory.h"
#include "platform/threads.h"

namespace {

constexpr size_t kHugeRoom = size_t(2) << 20;

// One decompressor for each thread, made for its first whole stream and
// kept: making one costs about as much as inflating 10 KiB. It is some
// 11 KiB of tables from the C library's heap (libdeflate takes no allocator
// of a context).
struct thread_decompressor {
  libdeflate_decompressor* d = nullptr;
  ~thread_decompressor() { libdeflate_free_decompressor(d); }
};
thread_local thread_decompressor t_decompressor;

}  // namespace

void* gf_malloc_if_spare(gf_context* ctx, size_t size) {
  const gf_alloc_context* a = ctx->alloc;
  if (a->concurrent) return a->malloc(a->user, size);
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  return a->malloc(a->user, size);
}

void* gf_realloc_if_spare(gf_context* ctx, void* block, size_t size) {
  const gf_alloc_context* a = ctx->alloc;
  if (a->concurrent) return a->realloc(a->user, block, size);
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  return a->realloc(a->user, block, size);
}

gf_inflate_whole_result gf_inflate_whole(gf_context* ctx, const unsigned char* in, size_t n, size_t room,
                                         unsigned char** out, size_t* out_len, size_t* used) {
  *out = nullptr;
  *out_len = *used = 0;
  if (!t_decompressor.d) t_decompressor.d = libdeflate_alloc_decompressor();
  if (!t_decompressor.d) return GF_INFLATE_WHOLE_FAILED;
  auto* block = static_cast<unsigned char*>(gf_malloc_if_spare(ctx, room ? room : 1));
  if (!block) return GF_INFLATE_WHOLE_FAILED;
  // Megabytes of fresh pages written at once: in huge pages, the faults of
  // a long stream's pages cost more than inflating into them.
  if (room >= kHugeRoom) plat::ask_huge_pages(block, room);
  size_t took = 0, gave = 0;
  const libdeflate_result r = libdeflate_zlib_decompress_ex(t_decompressor.d, in, n, block, room, &took, &gave);
  if (r != LIBDEFLATE_SUCCESS) {
    gf_free(ctx, block);
    return r == LIBDEFLATE_INSUFFICIENT_SPACE ? GF_INFLATE_WHOLE_TOO_SMALL : GF_INFLATE_WHOLE_FAILED;
  }
  if (gave == 0) {
    gf_free(ctx, block);
    block = nullptr;
  } else if (gave < room) {
    // The room was a guess: what it gave is all that is kept.
    if (void* fit = gf_realloc_if_spare(ctx, block, gave)) block = static_cast<unsigned char*>(fit);
  }
  *out = block;
  *out_len = gave;
  *used = took;
  return GF_INFLATE_WHOLE_DONE;
}
