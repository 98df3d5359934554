// An emptied text object that the context keeps from one run of contents
// for the next. Each page's run makes its pending text anew; the spans of
// the last page's, grown to that page's runs of glyphs, would be freed and
// then grown again glyph by glyph on the next page.
#pragma once

#include "engine/foundation/context.h"

struct gf_text;

enum {
  // The most spans kept, and the most items their rooms hold in all: of a
  // text with more, the first spans within both are kept, so that one page
  // of endless text keeps no more memory past its run.
  GF_SPARE_TEXT_ITEMS = 1 << 16,
  GF_SPARE_TEXT_SPANS = 256,
};

// The kept text, taken out of the context (its only owner then), or null
// when the context keeps none.
gf_text* gf_take_spare_text(gf_context* ctx);
// Keeps an emptied text (as gf_clear_text gives it) for the next taker,
// its spans cut to the limits; drops it instead when the context keeps one
// already or it has another owner. Null is nothing. Never throws.
void gf_keep_spare_text(gf_context* ctx, gf_text* text);
// Drops the kept text, if any.
void gf_drop_spare_text(gf_context* ctx);
