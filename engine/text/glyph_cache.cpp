// Provisional glyph cache: holds nothing.
#include "engine/text/glyph_cache.h"

#include "engine/foundation/memory.h"

struct gf_glyph_cache {
  int refs;
};

void gf_new_glyph_cache_context(gf_context* ctx) {
  ctx->glyph_cache = gf_malloc_struct<gf_glyph_cache>(ctx);
  ctx->glyph_cache->refs = 1;
}

gf_glyph_cache* gf_keep_glyph_cache(gf_context* ctx) {
  gf_lock_guard lock(ctx, GF_LOCK_GLYPH_CACHE);
  ctx->glyph_cache->refs++;
  return ctx->glyph_cache;
}

void gf_drop_glyph_cache_context(gf_context* ctx) {
  if (!ctx->glyph_cache) return;
  int last;
  {
    gf_lock_guard lock(ctx, GF_LOCK_GLYPH_CACHE);
    last = --ctx->glyph_cache->refs == 0;
  }
  if (last) gf_free(ctx, ctx->glyph_cache);
  ctx->glyph_cache = nullptr;
}
