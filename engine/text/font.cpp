// Provisional font context.
#include "engine/text/font.h"

#include "engine/foundation/memory.h"

struct gf_font_context {
  int refs;
};

void gf_new_font_context(gf_context* ctx) {
  ctx->font = gf_malloc_struct<gf_font_context>(ctx);
  ctx->font->refs = 1;
}

gf_font_context* gf_keep_font_context(gf_context* ctx) { return gf_keep(ctx, ctx->font); }

void gf_drop_font_context(gf_context* ctx) {
  if (ctx->font && gf_drop_reference(ctx, ctx->font)) gf_free(ctx, ctx->font);
  ctx->font = nullptr;
}
