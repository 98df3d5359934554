// Provisional colour-space context.
#include "engine/image/colorspace.h"

#include "engine/foundation/memory.h"

struct gf_colorspace_context {
  int refs;
};

void gf_new_colorspace_context(gf_context* ctx) {
  ctx->colorspace = gf_malloc_struct<gf_colorspace_context>(ctx);
  ctx->colorspace->refs = 1;
}

gf_colorspace_context* gf_keep_colorspace_context(gf_context* ctx) {
  return gf_keep(ctx, ctx->colorspace);
}

void gf_drop_colorspace_context(gf_context* ctx) {
  if (ctx->colorspace && gf_drop_reference(ctx, ctx->colorspace)) gf_free(ctx, ctx->colorspace);
  ctx->colorspace = nullptr;
}
