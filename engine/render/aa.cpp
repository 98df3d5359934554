/*
 * Allocates, copies and frees a context's anti-aliasing record and turns a level into the settings
 * held in it. A new record starts with the graphics and text values that level 8 gives.
 * gf_set_aa_level needs ctx->aa to exist already; it sets the graphics part through
 * gf_set_graphics_aa_level, then picks the text bits by its own thresholds.
 */
#include "engine/render/aa.h"

#include "engine/foundation/memory.h"

void gf_new_aa_context(gf_context* ctx) {
  gf_aa_context* aa = static_cast<gf_aa_context*>(gf_malloc_no_throw(ctx, sizeof(gf_aa_context)));
  if (!aa)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M133:領域確保失敗(%zu x %zu)", static_cast<size_t>(1),
             sizeof(gf_aa_context));
  aa->hscale = 17;
  aa->vscale = 15;
  aa->scale = 256;
  aa->bits = 8;
  aa->text_bits = 8;
  aa->min_line_width = 0.0f;
  ctx->aa = aa;
}

void gf_copy_aa_context(gf_context* dst, gf_context* src) { *dst->aa = *src->aa; }

void gf_drop_aa_context(gf_context* ctx) {
  gf_free(ctx, ctx->aa);
  ctx->aa = nullptr;
}

void gf_set_graphics_aa_level(gf_aa_context* aa, int level) {
  if (level == 9 || level == 10) {
    aa->hscale = 1, aa->vscale = 1, aa->bits = level;
  } else if (level > 6) {
    aa->hscale = 17, aa->vscale = 15, aa->bits = 8;
  } else if (level > 4) {
    aa->hscale = 8, aa->vscale = 8, aa->bits = 6;
  } else if (level > 2) {
    aa->hscale = 5, aa->vscale = 3, aa->bits = 4;
  } else if (level > 0) {
    aa->hscale = 2, aa->vscale = 2, aa->bits = 2;
  } else {
    aa->hscale = 1, aa->vscale = 1, aa->bits = 0;
  }
  // Scale times a full grid of samples comes to 255 << 8 for each grid: 17 x 15 gives 256, 8 x 8
  // gives 1020, 5 x 3 gives 4352.
  aa->scale = 0xFF00 / (aa->hscale * aa->vscale);
}

void gf_set_aa_level(gf_context* ctx, int level) {
  gf_set_graphics_aa_level(ctx->aa, level);
  int text;
  if (level >= 9) text = 0;
  else if (level > 6) text = 8;
  else if (level > 4) text = 6;
  else if (level > 2) text = 4;
  else if (level > 0) text = 2;
  else text = 0;
  ctx->aa->text_bits = text;
}
