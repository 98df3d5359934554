/*
 * Collects shown glyphs into a text, a reference-counted chain of spans whose items share one
 * font, one matrix without its translation, and the same direction and language values. A glyph
 * goes to the last span when these match and otherwise opens a new one, so the chain keeps the
 * order of showing. Clearing a text moves its spans to a spare chain, from which later spans are
 * taken before new memory is asked for. Bounding walks the live chain alone.
 */
#include "engine/text/text.h"

#include <algorithm>
#include <climits>

#include "engine/foundation/memory.h"
#include "engine/text/font.h"
#include "engine/text/path.h"

gf_text* gf_new_text(gf_context* ctx) {
  gf_text* text = gf_malloc_struct<gf_text>(ctx);
  text->refs = 1;
  return text;
}

// Frees the items and the spans but not the fonts, so the caller must have dropped each span's
// font reference first.
void gf_free_text_spans(gf_context* ctx, gf_text_span* span) {
  while (span) {
    gf_text_span* next = span->next;
    gf_free(ctx, span->items);
    gf_free(ctx, span);
    span = next;
  }
}

void gf_drop_text(gf_context* ctx, const gf_text* ctext) {
  gf_text* text = const_cast<gf_text*>(ctext);
  if (!gf_drop_reference(ctx, text)) return;
  for (gf_text_span* span = text->head; span; span = span->next) {
    gf_drop_font(ctx, span->font);
    span->extra = nullptr;  // no second run processor runs here to hang one
  }
  gf_free_text_spans(ctx, text->head);
  // The spare spans hold no fonts: gf_clear_text dropped them when it put the spans there.
  gf_free_text_spans(ctx, text->spare);
  gf_free(ctx, text->owned);
  gf_free(ctx, text);
}

// Empties a text for reuse. When others share it, the caller's reference is given up and null
// comes back, so the caller must go on with the result and not with the old pointer.
gf_text* gf_clear_text(gf_context* ctx, gf_text* text) {
  if (!text) return nullptr;
  if (text->refs != 1) {
    gf_drop_text(ctx, text);
    return nullptr;
  }
  for (gf_text_span* span = text->head; span; span = span->next) {
    gf_drop_font(ctx, span->font);
    span->font = nullptr;
    span->extra = nullptr;
    // The item array and its cap stay, so a reused span fills the room it already has.
    span->len = 0;
  }
  if (text->tail) {
    text->tail->next = text->spare;
    text->spare = text->head;
  }
  text->head = text->tail = nullptr;
  gf_free(ctx, text->owned);
  text->owned = nullptr;
  return text;
}

namespace {

// A new span at the end of the text: a spare one when the text has one.
[[gnu::noinline]] gf_text_span* append_span(gf_context* ctx, gf_text* text, gf_font* font, int wmode, int markup_dir,
                                            int language, const gf_matrix* trm) {
  gf_text_span* last = text->tail;
  gf_text_span* span = text->spare;
  if (span) {
    text->spare = span->next;
    span->next = nullptr;
  } else {
    span = gf_malloc_struct<gf_text_span>(ctx);
  }
  span->font = gf_keep_font(ctx, font);
  // The translation is left out because each item carries its own position; glyphs along a line
  // can then share a span.
  span->trm = {trm->a, trm->b, trm->c, trm->d, 0, 0};
  // These masks must agree with those in span_for, or a value cut here would never match and every
  // glyph would open a span.
  span->wmode = unsigned(wmode & 1);
  span->markup_dir = unsigned(markup_dir & 3);
  span->language = unsigned(language & 0x7FFF);
  if (last)
    last->next = span;
  else
    text->head = span;
  text->tail = span;
  return span;
}

}  // namespace

void gf_grow_text_span(gf_context* ctx, gf_text_span* span) {
  // Rooms of 36 first, then by half again, so that a run of many glyphs
  // is not copied over and over.
  const int step = std::max(36, span->cap / 2);
  if (span->cap > INT_MAX - step)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M178:配列領域拡張オーバーフロー(%zu x %zu)",
             size_t(span->cap) + size_t(step), sizeof(gf_text_item));
  // The room goes 0, 36, 72, 108, 162: the half exceeds 36 only once cap is above 73.
  const int cap = span->cap + step;
  span->items = gf_realloc_array_of(ctx, span->items, size_t(cap));
  span->cap = cap;
}

namespace {

// The span the next glyph goes to (gf_add_text_span), inline for every glyph shown.
inline gf_text_span* span_for(gf_context* ctx, gf_text* text, gf_font* font, int wmode, int markup_dir,
                              int language, const gf_matrix* trm) {
  gf_text_span* last = text->tail;
  // The matrix values are compared exactly, so the slightest change of scale starts a new span.
  if (last && last->font == font && last->wmode == unsigned(wmode & 1) && last->bidi_level == 0 &&
      last->markup_dir == unsigned(markup_dir & 3) && last->language == unsigned(language & 0x7FFF) &&
      last->trm.a == trm->a && last->trm.b == trm->b && last->trm.c == trm->c &&
      last->trm.d == trm->d)
    return last;
  return append_span(ctx, text, font, wmode, markup_dir, language, trm);
}

}  // namespace

gf_text_span* gf_add_text_span(gf_context* ctx, gf_text* text, gf_font* font, int wmode,
                               int markup_dir, int language, const gf_matrix* trm) {
  return span_for(ctx, text, font, wmode, markup_dir, language, trm);
}

void gf_show_glyph(gf_context* ctx, gf_text* text, gf_font* font, const gf_matrix* trm, int gid,
                   int ucs, int wmode, int markup_dir, int language, float advance) {
  if (text->refs != 1) gf_throw(ctx, GF_ERROR_GENERIC, "TXT116:共有データ変更不可");
  gf_add_span_glyph(ctx, span_for(ctx, text, font, wmode, markup_dir, language, trm), trm->e, trm->f, gid, ucs,
                    advance);
}

// Moves trm along by each advance, leaving it where a following string would start.
void gf_show_wide_string(gf_context* ctx, gf_text* text, gf_font* font, gf_matrix* trm,
                         const char16_t* s) {
  while (*s) {
    int c = *s++;
    // The pair D83D DE00 gives 61 * 1024 + 512 + 0x10000 = 0x1F600. A surrogate without its
    // partner goes on as its own value.
    if (c >= 0xD800 && c <= 0xDBFF && *s >= 0xDC00 && *s <= 0xDFFF)
      c = (c - 0xD800) * 1024 + (*s++ - 0xDC00) + 0x10000;
    gf_font* out = font;
    int gid = gf_encode_character_with_fallback(ctx, font, c, &out);
    // The advance comes from the font that supplied the glyph, which may be the fallback.
    float adv = gf_glyph_advance(ctx, out, gid, 0);
    gf_show_glyph(ctx, text, out, trm, gid, c, 0, 0, GF_TEXT_LANGUAGE_DEFAULT, adv);
    trm->e += adv * trm->a;
    trm->f += adv * trm->b;
  }
}

gf_rect* gf_bound_text(gf_context* ctx, const gf_text* text, const gf_stroke_state* stroke,
                       const gf_matrix* ctm, gf_rect* r) {
  *r = gf_empty_rect;
  bool started = false;
  for (const gf_text_span* span = text->head; span; span = span->next) {
    const gf_matrix& t = span->trm;
    gf_matrix trm = {t.a * ctm->a + t.b * ctm->c, t.a * ctm->b + t.b * ctm->d,
                     t.c * ctm->a + t.d * ctm->c, t.c * ctm->b + t.d * ctm->d, 0, 0};
    for (int i = 0; i < span->len; i++) {
      const gf_text_item& item = span->items[i];
      // Items without a glyph carry only a character and add nothing to the box.
      if (item.gid < 0) continue;
      gf_point p = gf_transform_point({item.x, item.y}, *ctm);
      trm.e = p.x;
      trm.f = p.y;
      gf_rect g;
      gf_bound_glyph(ctx, span->font, item.gid, &trm, &g);
      if (gf_is_empty_rect(g)) continue;
      // The first box is copied, so the starting empty rectangle never enters a union.
      if (!started) {
        *r = g;
        started = true;
      } else {
        gf_union_rect(r, &g);
      }
    }
  }
  // An infinite box stays infinite: growing it would turn it into an empty one.
  if (!gf_is_empty_rect(*r) && !gf_is_infinite_rect(*r)) {
    if (stroke) gf_adjust_rect_for_stroke(ctx, r, stroke, ctm);
    r->x0 -= 1;
    r->y0 -= 1;
    r->x1 += 1;
    r->y1 += 1;
  }
  return r;
}
