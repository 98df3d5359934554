// Provisional store: holds nothing, frees nothing.
#include "engine/foundation/store.h"

#include "engine/foundation/memory.h"

struct gf_store {
  int refs;
};

void gf_new_store_context(gf_context* ctx, size_t) {
  ctx->store = gf_malloc_struct<gf_store>(ctx);
  ctx->store->refs = 1;
}

gf_store* gf_keep_store_context(gf_context* ctx) { return gf_keep(ctx, ctx->store); }

void gf_drop_store_context(gf_context* ctx) {
  if (ctx->store && gf_drop_reference(ctx, ctx->store)) gf_free(ctx, ctx->store);
  ctx->store = nullptr;
}

void gf_empty_store(gf_context*) {}

int gf_store_scavenge(gf_context*, size_t, int*) { return 0; }
