// Text objects: spans of positioned glyphs, each span of one font under one
// glyph matrix, as devices receive them for text drawing, clipping and
// invisible text.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"

struct gf_font;
struct gf_stroke_state;

// One glyph: the pen position, the glyph id (-1 when the item carries only a
// character), the character (-1 when it has none) and how far the pen moved
// for the glyph along the writing direction, in em units. The advance comes
// from whoever shows the glyph: a PDF font gives each character code its own
// width, which a glyph shared by several codes cannot carry.
struct gf_text_item {
  float x, y;
  int32_t gid;
  int32_t ucs;
  float adv;
};

enum { GF_TEXT_LANGUAGE_DEFAULT = 37 };

struct gf_text_span {
  gf_font* font;  // one reference
  gf_matrix trm;  // a, b, c, d of the glyph matrix; e and f are 0
  uint32_t wmode : 1;        // 1 vertical
  uint32_t bidi_level : 7;   // always 0
  uint32_t markup_dir : 2;
  uint32_t language : 15;
  uint32_t : 7;
  void* extra;  // a record of a second run processor; never set in this system
  int32_t len, cap;
  gf_text_item* items;
  gf_text_span* next;
};

struct gf_text {
  int32_t refs;
  gf_text_span* head;
  gf_text_span* tail;
  void* owned;  // a block freed with the text
  // Spans emptied by gf_clear_text, whose records and item arrays the next
  // spans take before any is allocated.
  gf_text_span* spare;
};

gf_text* gf_new_text(gf_context* ctx);
inline gf_text* gf_keep_text(gf_context* ctx, gf_text* text) { return gf_keep(ctx, text); }
void gf_drop_text(gf_context* ctx, const gf_text* text);
// Empties a text that has no other owner, releasing its fonts and its owned
// block but keeping its spans' memory for the glyphs shown into it next: a
// run shows text after text. Gives the text, or null when it has another
// owner, which keeps it as it is (this one's reference dropped).
gf_text* gf_clear_text(gf_context* ctx, gf_text* text);
// Frees a chain of spans, this one and those linked after it, with their
// items; their fonts must be dropped already.
void gf_free_text_spans(gf_context* ctx, gf_text_span* span);

// The span the next glyph goes to: the last one when font, writing mode,
// markup direction, language and the matrix's a, b, c, d agree, else a new one.
gf_text_span* gf_add_text_span(gf_context* ctx, gf_text* text, gf_font* font, int wmode,
                               int markup_dir, int language, const gf_matrix* trm);

// Room for more items in a full span.
void gf_grow_text_span(gf_context* ctx, gf_text_span* span);
// Appends a glyph to a span that gf_add_text_span gave for it, the text's
// last: inline for a caller that shows glyph after glyph into one span.
inline void gf_add_span_glyph(gf_context* ctx, gf_text_span* span, float x, float y, int gid, int ucs,
                              float advance) {
  if (span->len >= span->cap) gf_grow_text_span(ctx, span);
  span->items[span->len++] = {x, y, gid, ucs, advance};
}

// Appends a glyph at the matrix's (e, f) with its advance in em units. A text
// held by more than one owner is refused.
void gf_show_glyph(gf_context* ctx, gf_text* text, gf_font* font, const gf_matrix* trm, int gid,
                   int ucs, int wmode, int markup_dir, int language, float advance);

// Shows a zero-terminated UTF-16 string; the pen (trm's e, f) ends after the
// last glyph.
void gf_show_wide_string(gf_context* ctx, gf_text* text, gf_font* font, gf_matrix* trm,
                         const char16_t* s);

// Calls f(font, glyph matrix with the pen position as e, f, gid) for every
// glyph of the text, in order; items that carry only a character are passed.
template <class F>
void gf_for_each_glyph(const gf_text* text, F f) {
  for (const gf_text_span* span = text->head; span; span = span->next)
    for (int i = 0; i < span->len; i++) {
      const gf_text_item& item = span->items[i];
      if (item.gid < 0) continue;
      gf_matrix trm = span->trm;
      trm.e = item.x;
      trm.f = item.y;
      f(span->font, trm, item.gid);
    }
}

// The box of all glyphs under the ctm, grown for the stroke when one is given
// and by 1; (0, 0, 0, 0) when no glyph has a box. Gives r.
gf_rect* gf_bound_text(gf_context* ctx, const gf_text* text, const gf_stroke_state* stroke,
                       const gf_matrix* ctm, gf_rect* r);
