// Anti-aliasing settings of a context.
#pragma once

#include "engine/foundation/context.h"

struct gf_aa_context {
  int hscale;
  int vscale;
  int scale;
  int bits;
  int text_bits;
  float min_line_width;
};

void gf_new_aa_context(gf_context* ctx);
// Copies the six values of the parent's record into the clone's own.
void gf_copy_aa_context(gf_context* dst, gf_context* src);
void gf_drop_aa_context(gf_context* ctx);
void gf_set_graphics_aa_level(gf_aa_context* aa, int level);
void gf_set_aa_level(gf_context* ctx, int level);
