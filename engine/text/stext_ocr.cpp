// The words of OCR layers over their images.
#include "engine/text/stext_ocr.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/foundation/memory.h"
#include "engine/text/font.h"
#include "engine/text/stext.h"
#include "engine/text/text.h"

namespace {

enum class ocr_layer {
  none,
  tesseract,  // words and their spaces stretched over the words' images
  fitted,     // each word alone fitted to its image
};

// How far below the baseline the descenders of an OCR'd line reach, in
// units of the size the layer gives the line, as tesseract's boxes of
// scanned Latin and Japanese pages show them: at most 0.28 (brackets 0.4)
// in tesseract's layer, whose size is the row's whole height set on the
// baseline; 0.39 (brackets 0.52) in the hOCR renderer's, whose size is the
// height of the line's box above the baseline only.
float descent_of(ocr_layer layer) { return layer == ocr_layer::tesseract ? 0.35f : 0.4f; }

// The font's name without a subset tag (six capitals and a plus sign).
const char* base_name(const gf_font* font) {
  const char* name = font->name;
  if (std::strlen(name) > 7 && name[6] == '+') {
    bool tag = true;
    for (int i = 0; i < 6; ++i) tag = tag && name[i] >= 'A' && name[i] <= 'Z';
    if (tag) return name + 7;
  }
  return name;
}

// Whether the span's glyphs are scaled across their line other than along
// it, as an OCR program scales a word to its image.
bool scaled_across(const gf_matrix& m) {
  const float along = std::hypot(m.a, m.b), across = std::hypot(m.c, m.d);
  return std::fabs(along - across) > 0.005f * across;
}

float tolerance_of(const gf_matrix& m) { return 0.01f * std::sqrt(std::fabs(m.a * m.d - m.b * m.c)); }

// Whether glyph b of a span under m starts where glyph a ends.
bool ends_at(const gf_text_item& a, const gf_matrix& m, const gf_text_item& b) {
  const float tolerance = tolerance_of(m);
  return std::fabs(a.x + a.adv * m.a - b.x) <= tolerance && std::fabs(a.y + a.adv * m.b - b.y) <= tolerance;
}

// Whether each letter of the span's words starts where the one before it
// ends: no character spacing, as a word scaled to its image alone has it
// (another program's layer, in Helvetica too, fits words by spacing their
// letters, in a font size of its own).
bool letters_follow_on(const gf_text_span* span) {
  const gf_text_item* last = nullptr;
  for (int i = 0; i < span->len; ++i) {
    const gf_text_item& item = span->items[i];
    if (item.gid < 0) continue;
    if (last && !gf_stext_is_space(last->ucs) && !ends_at(*last, span->trm, item)) return false;
    last = &item;
  }
  return true;
}

ocr_layer layer_of(const gf_text_span* span) {
  if (span->wmode || span->font->t3procs || span->len == 0) return ocr_layer::none;
  const char* name = base_name(span->font);
  if (std::strcmp(name, "GlyphLessFont") == 0) return ocr_layer::tesseract;
  if (std::strcmp(name, "Helvetica") == 0 && scaled_across(span->trm) && letters_follow_on(span))
    return ocr_layer::fitted;
  return ocr_layer::none;
}

// A glyph of tesseract's layer and where it is placed over its word's image.
struct placed_glyph {
  const gf_text_span* span;
  int item;
  float x, y, adv;
};
using glyph_list = std::vector<placed_glyph, gf_allocator<placed_glyph>>;

bool same_matrix(const gf_matrix& a, const gf_matrix& b, float tolerance) {
  return std::fabs(a.a - b.a) <= tolerance && std::fabs(a.b - b.b) <= tolerance &&
         std::fabs(a.c - b.c) <= tolerance && std::fabs(a.d - b.d) <= tolerance;
}

// Whether glyph b goes on the word of glyph a: it starts where a ends,
// under the same matrix.
bool goes_on(const placed_glyph& a, const placed_glyph& b) {
  const gf_matrix& m = a.span->trm;
  return same_matrix(m, b.span->trm, tolerance_of(m)) && ends_at(a.span->items[a.item], m, b.span->items[b.item]);
}

bool is_space(const placed_glyph& g) { return gf_stext_is_space(g.span->items[g.item].ucs); }

// Spreads the letters of each word of tesseract's layer over the space
// shown after it, which takes no width of its own: a word is the glyphs that
// go on from its first up to that space. The last word of a block comes
// without a space, fitted to its image alone, and stays as shown.
void spread_words(glyph_list& glyphs) {
  const size_t n = glyphs.size();
  for (size_t first = 0; first < n;) {
    size_t last = first;  // the word's last glyph: its space, when it has one
    while (!is_space(glyphs[last]) && last + 1 < n && goes_on(glyphs[last], glyphs[last + 1])) ++last;
    float letters = 0;
    for (size_t k = first; k < last; ++k) letters += glyphs[k].adv;
    const float stretch = (letters + glyphs[last].adv) / letters;
    if (last > first && is_space(glyphs[last]) && letters > 0 && stretch > 1 && std::isfinite(stretch)) {
      const placed_glyph& o = glyphs[first];
      for (size_t k = first; k <= last; ++k) {
        placed_glyph& g = glyphs[k];
        g.x = o.x + (g.x - o.x) * stretch;
        g.y = o.y + (g.y - o.y) * stretch;
        g.adv = k == last ? 0 : g.adv * stretch;
      }
    }
    first = last + 1;
  }
}

// Where the next character of the page goes: after the last one, which may
// be in a later line or block by then.
struct page_mark {
  gf_stext_block* block;
  gf_stext_line* line;
  gf_stext_char* ch;
};

page_mark mark_of(const gf_stext_page* page) {
  gf_stext_block* block = page->last_block;
  if (!block || block->type != GF_STEXT_BLOCK_TEXT) return {block, nullptr, nullptr};
  gf_stext_line* line = block->u.t.last_line;
  return {block, line, line ? line->last_char : nullptr};
}

// Calls f on each character added to the page since the mark.
template <class F>
void each_char_since(const gf_stext_page* page, const page_mark& mark, F f) {
  gf_stext_block* block = mark.block ? mark.block : page->first_block;
  gf_stext_line* line = mark.line;
  gf_stext_char* ch = mark.ch ? mark.ch->next : line ? line->first_char : nullptr;
  for (; block; block = block->next) {
    if (block->type == GF_STEXT_BLOCK_TEXT) {
      if (block != mark.block || !mark.line) line = block->u.t.first_line;
      for (; line; line = line->next) {
        if (line != mark.line) ch = line->first_char;
        for (; ch; ch = ch->next) f(ch);
      }
    }
    line = nullptr;
  }
}

// Gives the characters added since the mark, all of one span under the
// glyph matrix m, the height of an OCR'd line: from the layer's size above
// the baseline to the scan's descenders below it, in place of their font's
// line. A box is its start-to-end segment widened by the line's extent:
// the font's extent comes off and the line's goes on.
void frame_ocr_line(gf_context* ctx, const gf_stext_page* page, const page_mark& mark, const gf_matrix& m,
                    float descent) {
  const gf_point up = gf_transform_vector({0, 1}, m);
  auto extent = [&](float top, float bottom) {
    const gf_point a = {up.x * top, up.y * top}, d = {up.x * bottom, up.y * bottom};
    return gf_rect{std::fmin(a.x, d.x), std::fmin(a.y, d.y), std::fmax(a.x, d.x), std::fmax(a.y, d.y)};
  };
  const gf_rect line = extent(1, -descent);
  each_char_since(page, mark, [&](gf_stext_char* ch) {
    float ascender, descender;
    gf_stext_line_metrics(ctx, ch->font, ch->c, -1, &ascender, &descender);
    const gf_rect font = extent(ascender, descender);
    gf_rect& b = ch->bbox;
    b = {b.x0 - font.x0 + line.x0, b.y0 - font.y0 + line.y0, b.x1 - font.x1 + line.x1, b.y1 - font.y1 + line.y1};
  });
}

using item_list = std::vector<gf_text_item, gf_allocator<gf_text_item>>;

}  // namespace

void gf_stext_append_invisible_text(gf_context* ctx, gf_stext_device* dev, const gf_text* text, const gf_matrix* ctm) {
  // The glyphs of tesseract's layer, across the spans of the text: a
  // rewrite may show each in a font of its own.
  glyph_list glyphs{gf_allocator<placed_glyph>(ctx)};
  for (const gf_text_span* span = text->head; span; span = span->next)
    if (layer_of(span) == ocr_layer::tesseract)
      for (int i = 0; i < span->len; ++i)
        if (span->items[i].gid >= 0) glyphs.push_back({span, i, span->items[i].x, span->items[i].y, span->items[i].adv});
  spread_words(glyphs);

  item_list items{gf_allocator<gf_text_item>(ctx)};
  size_t next = 0;  // the first of the span's glyphs in `glyphs`
  for (const gf_text_span* span = text->head; span; span = span->next) {
    const ocr_layer layer = layer_of(span);
    if (layer == ocr_layer::none) {
      gf_stext_append_span(ctx, dev, span, ctm);
      continue;
    }
    const page_mark mark = mark_of(dev->page);
    if (layer == ocr_layer::tesseract) {
      // The span again with its glyphs where their words put them; the
      // further characters of a glyph go with it.
      items.assign(span->items, span->items + span->len);
      float dx = 0, dy = 0;
      for (gf_text_item& item : items) {
        if (item.gid >= 0) {
          const placed_glyph& g = glyphs[next++];
          dx = g.x - item.x;
          dy = g.y - item.y;
          item.adv = g.adv;
        }
        item.x += dx;
        item.y += dy;
      }
      gf_text_span placed = *span;
      placed.items = items.data();
      placed.next = nullptr;
      gf_stext_append_span(ctx, dev, &placed, ctm);
    } else {
      gf_stext_append_span(ctx, dev, span, ctm);
    }
    gf_matrix m;
    gf_concat(&m, &span->trm, ctm);
    frame_ocr_line(ctx, dev->page, mark, m, descent_of(layer));
  }
}
