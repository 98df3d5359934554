// The structured-text page and device.
#include "engine/text/stext.h"

#include <cmath>

#include "engine/foundation/memory.h"
#include "engine/foundation/pool.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/shade.h"
#include "engine/text/font.h"
#include "engine/text/render_hooks.h"
#include "engine/text/stext_ocr.h"
#include "engine/text/stext_repeat.h"
#include "engine/text/text.h"
#include "engine/text/type3.h"
#include "engine/text/unicode_records.h"

namespace {

constexpr float kRepeatEpsilon = 1.1920929e-7f;  // 2^-23

template <class T>
T* pool_new(gf_context* ctx, gf_pool* pool) {
  return static_cast<T*>(gf_pool_alloc(ctx, pool, sizeof(T)));
}

gf_stext_block* add_block(gf_context* ctx, gf_stext_page* page, int type) {
  auto* block = pool_new<gf_stext_block>(ctx, page->pool);
  block->type = type;
  block->prev = page->last_block;
  if (page->last_block) page->last_block->next = block;
  else page->first_block = block;
  page->last_block = block;
  return block;
}

gf_stext_line* add_line(gf_context* ctx, gf_stext_page* page, gf_stext_block* block, int wmode,
                        gf_point dir) {
  auto* line = pool_new<gf_stext_line>(ctx, page->pool);
  line->wmode = wmode;
  line->dir = dir;
  line->prev = block->u.t.last_line;
  if (block->u.t.last_line) block->u.t.last_line->next = line;
  else block->u.t.first_line = line;
  block->u.t.last_line = line;
  return line;
}

// The current line: the last line of the page's last block, when that is a
// text block with a line.
gf_stext_line* current_line(gf_stext_page* page) {
  gf_stext_block* block = page->last_block;
  if (!block || block->type != GF_STEXT_BLOCK_TEXT) return nullptr;
  return block->u.t.last_line;
}

// A new line from p in direction u, in a new block or the last one.
[[gnu::noinline]] gf_stext_line* start_line(gf_context* ctx, gf_stext_device* dev, bool new_block, int wmode, gf_point u,
                                            gf_point p) {
  gf_stext_page* page = dev->page;
  gf_stext_block* block = new_block ? add_block(ctx, page, GF_STEXT_BLOCK_TEXT) : page->last_block;
  gf_stext_line* line = add_line(ctx, page, block, wmode, u);
  dev->line_start = p;
  return line;
}

// 1 left to right, -1 right to left, 2 as the character before it, 0 neutral.
int bidi_direction(int c) {
  int bidi = gf_unicode_bidi_class(c);
  if (bidi == GF_BIDI_L) return 1;
  if (bidi == GF_BIDI_R || bidi == GF_BIDI_AL) return -1;
  if (bidi >= GF_BIDI_EN && bidi <= GF_BIDI_ON) return 2;
  return 0;
}

// The directions of Latin-1, most text, in a table of their own, spared the
// three lookups; made as the program starts (the Unicode tables it reads
// are constant data), so that no character waits on a guard.
const struct latin1_directions {
  signed char of[256];
  latin1_directions() {
    for (int k = 0; k < 256; ++k) of[k] = static_cast<signed char>(bidi_direction(k));
  }
} latin1;

[[gnu::always_inline]] inline int direction_class(int c, int last_dir) {
  const int dir = c >= 0 && c < 256 ? latin1.of[c] : bidi_direction(c);
  return dir == 2 ? last_dir : dir;
}

[[gnu::always_inline]] inline bool is_folded_space(int c) {
  if (c < 0xA0) return c == 0x20 || c == 0x09;
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// std::fmin and std::fmax without the library call, giving their values bit
// for bit: a NaN yields to the other operand, and of two equal values (+0 and
// -0) the second is given, as the processor's min and max instructions do.
inline float min_of(float x, float y) { return x < y ? x : (y == y ? y : x); }
inline float max_of(float x, float y) { return x > y ? x : (y == y ? y : x); }

// Characters set in the ideographic em box: CJK ideographs, kana, hangul,
// their punctuation and the full and half width forms.
bool is_cjk(int c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x1100 && c <= 0x11FF) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The ascender and descender that a font's loader chose in place of its own
// (gf_line_extent), in em units.
[[gnu::noinline]] void chosen_metrics(gf_context* ctx, gf_font* font, int c, int glyph, float* ascender,
                                      float* descender) {
  gf_rect box;
  if (font->line_extent == GF_LINE_SET) {
    *ascender = font->line_ascender;
    *descender = font->line_descender;
  } else if (font->line_extent == GF_LINE_BY_SCRIPT) {
    *ascender = is_cjk(c) ? 0.88f : font->fallback_ascender;
    *descender = is_cjk(c) ? -0.12f : font->fallback_descender;
  } else if (gf_type3_glyph_box(ctx, font, glyph, &box)) {
    *ascender = box.y1;
    *descender = box.y0;
  } else {
    *ascender = *descender = 0;
  }
}

// Ascender and descender in em units for horizontal lines; metrics that give
// no height would give boxes without one, which frame nothing.
[[gnu::always_inline]] inline void vertical_metrics(gf_context* ctx, gf_font* font, int c, int glyph, float* ascender,
                                                    float* descender) {
  if (font->line_extent != GF_LINE_FROM_FONT) {
    chosen_metrics(ctx, font, c, glyph, ascender, descender);
  } else if (!font->t3procs && font->units_per_em) {
    *ascender = float(font->ascender) / font->units_per_em;
    *descender = float(font->descender) / font->units_per_em;
  } else {
    *ascender = font->bbox.y1;
    *descender = font->bbox.y0;
  }
  if (!(*ascender > *descender)) {
    *ascender = font->fallback_ascender;
    *descender = font->fallback_descender;
  }
}

void add_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm, int invisible) {
  auto* sdev = reinterpret_cast<gf_stext_device*>(dev);
  sdev->new_obj = 1;
  if (invisible) {
    gf_stext_append_invisible_text(ctx, sdev, text, ctm);
    return;
  }
  for (const gf_text_span* span = text->head; span; span = span->next)
    gf_stext_append_span(ctx, sdev, span, ctm);
}

// The vectors from a character's baseline to the top and to the bottom of
// its box, in page space: its line's ascender and descender for horizontal
// lines, the sides of the font's box for vertical ones.
[[gnu::always_inline]] inline void box_extent(gf_context* ctx, int wmode, const gf_matrix* trm, gf_font* font, int c,
                                              int glyph, gf_point* a, gf_point* d) {
  if (wmode == 0) {
    float ascender, descender;
    vertical_metrics(ctx, font, c, glyph, &ascender, &descender);
    *a = {0, ascender};
    *d = {0, descender};
  } else {
    *a = {font->bbox.x1, 0};
    *d = {font->bbox.x0, 0};
  }
  *a = gf_transform_vector(*a, *trm);
  *d = gf_transform_vector(*d, *trm);
}

inline float lesser(float x, float y) { return x < y ? x : y; }
inline float greater(float x, float y) { return x > y ? x : y; }

// The smallest box holding p + a, q + a, p + d and q + d.
[[gnu::always_inline]] inline gf_rect box_between(gf_point p, gf_point q, gf_point a, gf_point d) {
  const gf_point corners[4] = {
      {p.x + a.x, p.y + a.y}, {q.x + a.x, q.y + a.y}, {p.x + d.x, p.y + d.y}, {q.x + d.x, q.y + d.y}};
  // Without a NaN among them (their sum is a number), min_of and max_of are
  // the processor's min and max, which take no branch.
  const float sum = ((corners[0].x + corners[1].x) + (corners[2].x + corners[3].x)) +
                    ((corners[0].y + corners[1].y) + (corners[2].y + corners[3].y));
  if (sum == sum) {
    return {lesser(lesser(lesser(corners[0].x, corners[1].x), corners[2].x), corners[3].x),
            lesser(lesser(lesser(corners[0].y, corners[1].y), corners[2].y), corners[3].y),
            greater(greater(greater(corners[0].x, corners[1].x), corners[2].x), corners[3].x),
            greater(greater(greater(corners[0].y, corners[1].y), corners[2].y), corners[3].y)};
  }
  gf_rect box = {corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const gf_point& k : corners) {
    box.x0 = min_of(box.x0, k.x);
    box.y0 = min_of(box.y0, k.y);
    box.x1 = max_of(box.x1, k.x);
    box.y1 = max_of(box.y1, k.y);
  }
  return box;
}

// box_between(p, q, a, d) of a run whose a and d are finite, when it can be
// had from the ends of its sides: without a NaN in p and q no corner is
// one, and rounding is monotonic, so the least corner is the lesser end plus
// the lesser extent, and so on. A side that comes out 0 might be -0 in one
// corner and +0 in another, of which the full union takes the last: false
// then (and where the product of the sides underflows), box untouched.
[[gnu::always_inline]] inline bool box_of_sides(gf_point p, gf_point q, const gf_rect& extent, gf_rect* box) {
  const float ends = (p.x + q.x) + (p.y + q.y);  // NaN with a NaN among them (or both infinities)
  if (ends != ends) return false;
  const gf_rect b = {lesser(p.x, q.x) + extent.x0, lesser(p.y, q.y) + extent.y0, greater(p.x, q.x) + extent.x1,
                     greater(p.y, q.y) + extent.y1};
  if (b.x0 * b.y0 * b.x1 * b.y1 == 0) return false;
  *box = b;
  return true;
}

// A character's box from its start to its end, over its line's height.
[[gnu::always_inline]] inline gf_rect char_box(gf_context* ctx, int wmode, const gf_matrix* trm, gf_font* font, int c,
                                               int glyph, gf_point p, gf_point q) {
  gf_point a, d;
  box_extent(ctx, wmode, trm, font, c, glyph, &a, &d);
  return box_between(p, q, a, d);
}

// What the glyphs of a span share, worked out once for all of them: the
// writing direction and the size that their matrix gives and, where the
// font gives every character of a line the same height, the vectors of
// their boxes. Invisible text (an OCR layer's) is boxed character by
// character.
struct glyph_run {
  gf_font* font;
  int wmode;
  gf_point v;         // the writing vector under the matrix
  gf_point u;         // v as a unit vector (v itself when it has no length)
  float size;         // the font size in page space
  float layout_size;  // the size gaps and distances are judged by
  bool same_extent;   // a and d hold for every character of a line of wmode
  gf_point a, d;
  // The lesser and the greater of a and d by coordinate, when all four are
  // finite (else `bounded` is false).
  bool bounded;
  gf_rect extent;
  // The distances of placing, as fractions of the layout size.
  float kern;       // 0.15: closer along the line is the same word
  float half;       // 0.5
  float gap;        // 0.8: a gap this wide, or a step this far across, ends the line
  float next_line;  // 1.3: a step this far across ends the block
};

// From the linear part of the glyph matrix in page space.
glyph_run make_run(gf_context* ctx, gf_font* font, const gf_matrix& m, int wmode) {
  glyph_run run;
  run.font = font;
  run.wmode = wmode;
  const gf_point wv = wmode == 0 ? gf_point{1, 0} : gf_point{0, -1};
  run.v = {m.a * wv.x + m.c * wv.y, m.b * wv.x + m.d * wv.y};
  const float len = std::sqrt(run.v.x * run.v.x + run.v.y * run.v.y);
  run.u = len != 0 ? gf_point{run.v.x / len, run.v.y / len} : run.v;
  run.size = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
  // Gaps and distances are judged by the size the glyphs have on the page.
  run.layout_size = font->t3widths ? run.size * font->t3em : run.size;
  run.kern = 0.15f * run.layout_size;
  run.half = 0.5f * run.layout_size;
  run.gap = 0.8f * run.layout_size;
  run.next_line = 1.3f * run.layout_size;
  run.same_extent = wmode != 0 || font->line_extent == GF_LINE_FROM_FONT || font->line_extent == GF_LINE_SET;
  if (run.same_extent) box_extent(ctx, wmode, &m, font, 0, -1, &run.a, &run.d);
  run.bounded = run.same_extent && std::isfinite(run.a.x) && std::isfinite(run.a.y) && std::isfinite(run.d.x) &&
                std::isfinite(run.d.y);
  run.extent = {lesser(run.a.x, run.d.x), lesser(run.a.y, run.d.y), greater(run.a.x, run.d.x),
                greater(run.a.y, run.d.y)};
  return run;
}

// A character record linked after the line's last one, its box still to
// be set.
[[gnu::always_inline]] inline gf_stext_char* new_char(gf_context* ctx, gf_stext_page* page, gf_stext_line* line,
                                                      gf_font* font, float size, int c, gf_point p, gf_point q) {
  // Every member is written here, the box as none until its caller sets
  // it: a character is the record the page takes most of, and zeroing it
  // first was a second pass over it.
  auto* ch = static_cast<gf_stext_char*>(gf_pool_alloc_unzeroed(ctx, page->pool, sizeof(gf_stext_char)));
  *ch = {c, p, q, {0, 0, 0, 0}, size, font, nullptr};
  if (line->last_char) line->last_char->next = ch;
  else line->first_char = ch;
  line->last_char = ch;
  return ch;
}

// Appends a character of the run, boxed with the run's vectors where they
// hold for its line.
[[gnu::always_inline]] inline void append_char(gf_context* ctx, gf_stext_page* page, gf_stext_line* line,
                                               const glyph_run& run, const gf_matrix* trm, int c, gf_point p,
                                               gf_point q, int glyph) {
  gf_stext_char* ch = new_char(ctx, page, line, run.font, run.size, c, p, q);
  if (!(run.bounded && line->wmode == run.wmode && box_of_sides(p, q, run.extent, &ch->bbox)))
    ch->bbox = run.same_extent && line->wmode == run.wmode ? box_between(p, q, run.a, run.d)
                                                           : char_box(ctx, line->wmode, trm, run.font, c, glyph, p, q);
}

void stext_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm) {
  add_text(ctx, dev, text, ctm, 0);
}

void stext_ignore_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm) {
  add_text(ctx, dev, text, ctm, 1);
}

// How many letters a character stands for: a ligature its letters, a glyph
// without a character none.
int letter_count(int c) {
  if (c == -1) return 0;
  if (c >= 0xFB00 && c <= 0xFB06) return c == 0xFB03 || c == 0xFB04 ? 3 : 2;
  return 1;
}

// The letters one glyph stands for (its character or a ligature's letters,
// and the further characters of its code) share its advance equally. The
// first is placed as the whole glyph would be, so that the line and the pen
// go on as for any glyph (and a repeat of it is known by its whole glyph),
// and then its box is cut to its share; the others follow it within the
// glyph, the last one ending where the glyph ends.
struct glyph_letters {
  gf_stext_device* dev;
  gf_font* font;
  int glyph;
  const gf_matrix* trm;
  float advance;
  int wmode;
  int count;  // letters in all
  int placed = 0;
  gf_stext_char* first = nullptr;  // none when it was dropped as a repeat
  gf_point start = {0, 0}, end = {0, 0};  // the glyph's

  gf_point at(int k) const {
    if (k == count) return end;
    const float f = float(k) / float(count);
    return {start.x + (end.x - start.x) * f, start.y + (end.y - start.y) * f};
  }

  void add(gf_context* ctx, int c) {
    if (placed++ == 0) {
      gf_stext_place_char(ctx, dev, font, c, glyph, trm, advance, wmode);
      gf_stext_line* line = current_line(dev->page);
      if (dev->dropped_repeat || !line || count < 2) return;
      first = line->last_char;
      start = first->origin;
      end = first->end;
      first->bbox = char_box(ctx, line->wmode, trm, font, first->c, glyph, start, at(1));
    } else if (first) {
      gf_stext_line* line = current_line(dev->page);
      gf_stext_line_append_char(ctx, dev->page, line, trm, font, first->size, c, at(placed - 1), at(placed), glyph);
      dev->last_char = c;
    } else if (!dev->dropped_repeat) {
      gf_stext_place_char(ctx, dev, font, c, -1, trm, 0, wmode);
    }
  }
};

// Adds one character to the letters of its glyph: a ligature as its letters,
// whitespace as a space.
void add_character(gf_context* ctx, glyph_letters& letters, int c) {
  if (c == -1) return;
  if (c >= 0xFB00 && c <= 0xFB06) {
    static const char* const spelled[7] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    for (const char* s = spelled[c - 0xFB00]; *s; ++s) letters.add(ctx, *s);
    return;
  }
  letters.add(ctx, is_folded_space(c) ? ' ' : c);
}

// A glyph that turns from its line goes on with it when it starts where the
// glyph before it, of its font and size, ends along its own direction: text
// set along a curve, each glyph turned on its own. A turn backwards follows
// no curve that reads.
[[gnu::noinline]] bool goes_on_along_a_curve(const gf_stext_device* dev, const gf_stext_line* line, gf_font* font, float size,
                           int wmode, gf_point u, gf_point p, float layout_size) {
  const gf_stext_char* last = line->last_char;
  if (!last || last->font != font || line->wmode != wmode || !(std::fabs(last->size - size) <= 0.01f * size))
    return false;
  if (!(u.x * dev->last_dir_vec.x + u.y * dev->last_dir_vec.y > 0)) return false;
  const float dx = p.x - dev->pen.x, dy = p.y - dev->pen.y, near = 0.15f * layout_size;
  return dx * dx + dy * dy < near * near;
}

void stext_fill_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                     gf_colorspace*, const float*, float, const gf_color_params*) {
  stext_text(ctx, dev, text, ctm);
}

void stext_clip_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                     const gf_rect*) {
  stext_text(ctx, dev, text, ctm);
}

void stext_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                       const gf_stroke_state*, const gf_matrix* ctm, gf_colorspace*,
                       const float*, float, const gf_color_params*) {
  stext_text(ctx, dev, text, ctm);
}

void stext_clip_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                            const gf_stroke_state*, const gf_matrix* ctm, const gf_rect*) {
  stext_text(ctx, dev, text, ctm);
}

void stext_drop(gf_context*, gf_device*) {}

void stext_image(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                 float alpha, const gf_color_params*) {
  if (alpha < 0.5f) return;
  gf_stext_append_image_block(ctx, reinterpret_cast<gf_stext_device*>(dev)->page, ctm, image);
}

void stext_image_mask(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                      gf_colorspace*, const float*, float alpha, const gf_color_params* params) {
  stext_image(ctx, dev, image, ctm, alpha, params);
}

void stext_shade(gf_context* ctx, gf_device* dev, gf_shade* shade, const gf_matrix* ctm, float alpha,
                 const gf_color_params* params) {
  auto* sdev = reinterpret_cast<gf_stext_device*>(dev);
  gf_rect area = gf_infinite_rect;
  if ((dev->hints & GF_MAINTAIN_CONTAINER_STACK) && dev->container_len > 0)
    area = dev->container[dev->container_len - 1].scissor;
  // An unbounded shading outside any clip (axial and radial shadings without
  // a box) becomes an image of the page, not an image without end.
  gf_intersect_rect(&area, &sdev->page->mediabox);
  gf_matrix placement = *ctm;
  gf_holder<gf_image, gf_drop_image> image(ctx, gf_shade_to_image(ctx, shade, &placement, params, &area));
  if (image && alpha >= 0.5f) gf_stext_append_image_block(ctx, sdev->page, &placement, image.get());
}

// Whether a character of the run turns from the line: another writing mode,
// or a direction more than about 2.6 degrees away.
inline bool turns_from(const gf_stext_line* line, const glyph_run& run) {
  return line->wmode != run.wmode || run.u.x * line->dir.x + run.u.y * line->dir.y < 0.999f;
}

// Where a character of the run starts and ends, and how far its start lies
// from the pen, across the run's direction and along it.
struct char_step {
  gf_point p, q;
  float across, along;
};

[[gnu::always_inline]] inline char_step step_of(const glyph_run& run, const gf_matrix& m, float advance, gf_point pen) {
  char_step s;
  gf_point av = {advance * run.v.x, advance * run.v.y};
  if (run.wmode == 0) {
    s.p = {m.e, m.f};
    s.q = {s.p.x + av.x, s.p.y + av.y};
  } else {
    s.q = {m.e, m.f};
    s.p = {s.q.x - av.x, s.q.y - av.y};
  }
  const float dx = s.p.x - pen.x;
  const float dy = s.p.y - pen.y;
  s.across = std::fabs(run.u.x * dy - run.u.y * dx);
  s.along = run.u.x * dx + run.u.y * dy;
  return s;
}

// Whether a character that goes on along its line is the one before it
// drawn again at one place (a bold effect), which is kept once.
inline bool drawn_twice(const char_step& s, gf_point pen, int c, int last_char) {
  return std::fabs(s.q.x - pen.x) < kRepeatEpsilon && std::fabs(s.q.y - pen.y) < kRepeatEpsilon && c == last_char;
}

// Places one character of the run (gf_stext_place_char) after the page's
// current line, null for none, which the run turns from or not; gives the
// current line after it.
gf_stext_line* place(gf_context* ctx, gf_stext_device* dev, const glyph_run& run, int c, int glyph,
                     const gf_matrix* trm, float advance, gf_stext_line* line, bool turned) {
  gf_stext_page* page = dev->page;
  gf_font* const font = run.font;
  const int wmode = run.wmode;
  const gf_point u = run.u;
  const float size = run.size, layout_size = run.layout_size;

  int dir = direction_class(c, dev->last_dir);
  dev->last_dir = dir;

  const char_step step = step_of(run, *trm, advance, dev->pen);
  const gf_point p = step.p, q = step.q;

  bool new_block = false;
  bool new_line = false;
  bool add_space = false;
  if (!line) {
    new_block = true;
  } else if (glyph < 0) {
    // A character without a glyph of its own: placed at the pen, or dropped
    // with the glyph before it.
    if (dev->dropped_repeat) return line;
    append_char(ctx, page, line, run, trm, c, dev->pen, dev->pen, -1);
    dev->last_char = c;
    return line;
  } else {
    const float across = step.across, along = step.along;
    // Text drawn again over itself is kept once. Its first drawing lies
    // behind the pen, so only a character that jumps back further than
    // kerning does, or off the line, is looked for among the last lines; one
    // that goes on is compared only with where a run being drawn again goes
    // on.
    const bool jumps = turned || across >= run.gap || along <= -run.kern;
    if ((jumps || dev->repeat_next) && gf_stext_is_repeat(dev, {c, font, size, layout_size, wmode, p, q, u}, jumps)) {
      dev->dropped_repeat = 1;
      return line;
    }
    if (turned) {
      new_block = !goes_on_along_a_curve(dev, line, font, size, wmode, u, p, layout_size);
    } else if (drawn_twice(step, dev->pen, c, dev->last_char)) {
      dev->dropped_repeat = 1;
      return line;
    } else if (across < run.gap) {
      if (dir == -1 || std::fabs(along) < run.kern) {
        // same line
      } else if (along < 0 && u.x * (p.x - dev->last_start.x) + u.y * (p.y - dev->last_start.y) >= 0) {
        // Pulled back over the previous glyph (tight tracking, a backward TJ
        // adjustment) but not behind its start: the glyphs overlap and the
        // reading order holds, so the word goes on without a space.
      } else if (along < 0 || along >= run.gap) {
        new_line = true;
      } else {
        add_space = wmode == 0 && dev->last_char != ' ';
      }
    } else if (across < run.next_line) {
      if (wmode == 0 && dev->new_obj && std::fabs(p.x - dev->line_start.x) > run.half)
        new_block = true;
      else
        new_line = true;
    } else {
      new_block = true;
    }
  }

  if (new_block || new_line) line = start_line(ctx, dev, new_block, wmode, u, p);
  if (add_space) append_char(ctx, page, line, run, trm, ' ', dev->pen, p, -1);
  append_char(ctx, page, line, run, trm, c, p, q, glyph);
  dev->pen = q;
  dev->last_start = p;
  dev->last_dir_vec = u;
  dev->last_char = c;
  dev->new_obj = 0;
  dev->dropped_repeat = 0;
  return line;
}

// The device's pen while the characters of a span go on along the current
// line, held in the span's loop and given back to the device before
// anything else places a character.
struct span_pen {
  gf_stext_line* line;
  bool straight;  // a line the run goes along, and no repeat being matched
  gf_point pen, last_start;
  int last_char, last_dir;
  bool moved;  // a character went on since the pen was taken

  void take(const gf_stext_device* dev, const glyph_run& run) {
    line = current_line(dev->page);
    straight = line && !turns_from(line, run) && !dev->repeat_next;
    pen = dev->pen;
    last_start = dev->last_start;
    last_char = dev->last_char;
    last_dir = dev->last_dir;
    moved = false;
  }

  void give(gf_stext_device* dev, const glyph_run& run) const {
    if (!moved) return;
    dev->pen = pen;
    dev->last_start = last_start;
    dev->last_dir_vec = run.u;
    dev->last_char = last_char;
    dev->last_dir = last_dir;
    dev->new_obj = 0;
    dev->dropped_repeat = 0;
  }

  // What place() does with a glyph that goes on along the line, after the
  // one before it or after a space further: true, or false with nothing
  // done for any other.
  [[gnu::always_inline]] bool go_on(gf_context* ctx, gf_stext_page* page, const glyph_run& run, int c, int glyph,
                                    const gf_matrix* trm, float advance) {
    const char_step step = step_of(run, *trm, advance, pen);
    // Neither a jump (which looks for a repeat) nor off the line.
    if (!(step.across < run.gap) || step.along <= -run.kern || drawn_twice(step, pen, c, last_char)) return false;
    const int dir = direction_class(c, last_dir);
    if (dir == -1 || std::fabs(step.along) < run.kern) {
      // same line
    } else if (!(step.along < 0) && !(step.along >= run.gap)) {
      if (run.wmode == 0 && last_char != ' ') append_char(ctx, page, line, run, trm, ' ', pen, step.p, -1);
    } else {
      return false;
    }
    append_char(ctx, page, line, run, trm, c, step.p, step.q, glyph);
    pen = step.q;
    last_start = step.p;
    last_char = c;
    last_dir = dir;
    moved = true;
    return true;
  }
};

// place() out of line, after the page's current line.
[[gnu::noinline]] void place_char(gf_context* ctx, gf_stext_device* dev, const glyph_run& run, int c, int glyph,
                                  const gf_matrix* trm, float advance) {
  gf_stext_line* line = current_line(dev->page);
  place(ctx, dev, run, c, glyph, trm, advance, line, line && turns_from(line, run));
}
}  // namespace

gf_image* gf_shade_to_image(gf_context* ctx, gf_shade* shade, gf_matrix* ctm, const gf_color_params* params,
                            const gf_rect* area) {
  if (!gf_render.paint_shade) return nullptr;
  gf_rect bounds = gf_bound_shade(ctx, shade, ctm);
  gf_intersect_rect(&bounds, area);
  gf_irect box;
  gf_irect_from_rect(&box, &bounds);
  if (box.x1 <= box.x0 || box.y1 <= box.y0) return nullptr;
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), w, h, nullptr, !shade->use_background));
  pix->x = box.x0;
  pix->y = box.y0;
  if (shade->use_background)
    gf_clear_pixmap_with_color(ctx, pix.get(), shade->colorspace, shade->background, params);
  else
    gf_clear_pixmap(ctx, pix.get());
  gf_render.paint_shade(ctx, shade, nullptr, ctm, pix.get(), params, &box, nullptr);
  gf_image* image = gf_new_image_from_pixmap(ctx, pix.get(), nullptr);
  *ctm = {static_cast<float>(w), 0, 0, static_cast<float>(h), static_cast<float>(box.x0), static_cast<float>(box.y0)};
  return image;
}

gf_stext_page* gf_new_stext_page(gf_context* ctx, const gf_rect* mediabox) {
  gf_holder<gf_pool, gf_drop_pool> pool(ctx, gf_new_pool(ctx));
  gf_stext_page* page = pool_new<gf_stext_page>(ctx, pool.get());
  page->pool = pool.release();
  page->mediabox = *mediabox;
  return page;
}

void gf_drop_stext_page(gf_context* ctx, gf_stext_page* page) {
  if (!page) return;
  // The images of image blocks are released here: freeing the pool alone
  // would leak every one of them.
  for (gf_stext_block* block = page->first_block; block; block = block->next)
    if (block->type == GF_STEXT_BLOCK_IMAGE) gf_drop_image(ctx, block->u.i.image);
  gf_drop_pool(ctx, page->pool);
}

gf_device* gf_new_stext_device(gf_context* ctx, gf_stext_page* page,
                               const gf_stext_settings* options) {
  auto* dev = gf_new_derived_device<gf_stext_device>(ctx);
  dev->super.close_device = gf_stext_finish;
  dev->super.drop_device = stext_drop;
  dev->super.fill_text = stext_fill_text;
  dev->super.clip_text = stext_clip_text;
  dev->super.ignore_text = stext_ignore_text;
  dev->super.stroke_text = stext_stroke_text;
  dev->super.clip_stroke_text = stext_clip_stroke_text;
  dev->page = page;
  dev->last_dir = 1;
  dev->last_char = ' ';
  dev->flags = options ? options->flags : 0;
  // Text boxes only shape the clip areas that image blocks are cut to.
  if (!(dev->flags & GF_STEXT_PRESERVE_IMAGES)) dev->super.hints |= GF_NO_TEXT_BOUNDS;
  if (dev->flags & GF_STEXT_PRESERVE_IMAGES) {
    dev->super.hints |= GF_MAINTAIN_CONTAINER_STACK;
    dev->super.fill_shade = stext_shade;
    dev->super.fill_image = stext_image;
    dev->super.fill_image_mask = stext_image_mask;
  }
  return &dev->super;
}

void gf_stext_append_span(gf_context* ctx, gf_stext_device* dev, const gf_text_span* span,
                          const gf_matrix* ctm) {
  const gf_text_item* items = span->items;
  const int n = span->len;
  // Every glyph of the span has the span's matrix, moved to the glyph's place.
  gf_matrix linear;
  gf_concat(&linear, &span->trm, ctm);
  const glyph_run run = make_run(ctx, span->font, linear, span->wmode);
  // Copies that the loop reads for every glyph: the originals are seen by
  // calls made out of line, and the records each glyph writes could alias
  // them, so each glyph read them from memory again.
  const gf_matrix to_page = *ctm, glyph_linear = linear, span_trm = span->trm;
  const glyph_run fast = run;
  span_pen pen;
  pen.take(dev, run);
  for (int i = 0; i < n;) {
    const gf_text_item& item = items[i];
    // The items after a glyph that carry more of its characters.
    int end = i + 1;
    if (item.gid >= 0)
      while (end < n && items[end].gid < 0) ++end;
    gf_matrix trm = span_trm;
    trm.e = item.x;
    trm.f = item.y;
    // The advance the glyph was shown with: where codes share a glyph, the
    // glyph's own width would pile the characters up or spread them apart.
    const float adv = item.gid >= 0 ? item.adv : 0;
    // trm times the ctm: the span's matrix, moved to the glyph's place.
    gf_matrix m = glyph_linear;
    const gf_point moved = gf_transform_point({trm.e, trm.f}, to_page);
    m.e = moved.x;
    m.f = moved.y;
    const int c = item.ucs;
    if (end == i + 1 && (c < 0xFB00 || c > 0xFB06)) {
      // One glyph of one character, no ligature: most text.
      const int folded = is_folded_space(c) ? ' ' : c;
      if (c != -1 && !(pen.straight && item.gid >= 0 && pen.go_on(ctx, dev->page, fast, folded, item.gid, &m, adv))) {
        pen.give(dev, run);
        gf_stext_line* line = pen.line;
        place(ctx, dev, run, folded, item.gid, &m, adv, line, line && turns_from(line, run));
        pen.take(dev, run);
      }
    } else {
      pen.give(dev, run);
      int count = 0;
      for (int k = i; k < end; ++k) count += letter_count(items[k].ucs);
      glyph_letters letters = {dev, span->font, item.gid, &m, adv, int(span->wmode), count};
      for (int k = i; k < end; ++k) add_character(ctx, letters, items[k].ucs);
      pen.take(dev, run);
    }
    i = end;
  }
  pen.give(dev, run);
}

void gf_stext_line_metrics(gf_context* ctx, gf_font* font, int c, int glyph, float* ascender, float* descender) {
  vertical_metrics(ctx, font, c, glyph, ascender, descender);
}

bool gf_stext_is_space(int c) { return is_folded_space(c); }

void gf_stext_append_char(gf_context* ctx, gf_stext_device* dev, gf_font* font, int c, int glyph,
                          const gf_matrix* trm, float advance, int wmode) {
  glyph_letters letters = {dev, font, glyph, trm, advance, wmode, letter_count(c)};
  add_character(ctx, letters, c);
}


void gf_stext_place_char(gf_context* ctx, gf_stext_device* dev, gf_font* font, int c, int glyph,
                         const gf_matrix* trm, float advance, int wmode) {
  place_char(ctx, dev, make_run(ctx, font, *trm, wmode), c, glyph, trm, advance);
}

gf_stext_char* gf_stext_line_append_char(gf_context* ctx, gf_stext_page* page,
                                         gf_stext_line* line, const gf_matrix* trm,
                                         gf_font* font, float size, int c, gf_point p,
                                         gf_point q, int glyph) {
  gf_stext_char* ch = new_char(ctx, page, line, font, size, c, p, q);
  ch->bbox = char_box(ctx, line->wmode, trm, font, c, glyph, p, q);
  return ch;
}

gf_stext_block* gf_stext_append_image_block(gf_context* ctx, gf_stext_page* page,
                                            const gf_matrix* ctm, gf_image* image) {
  gf_stext_block* block = add_block(ctx, page, GF_STEXT_BLOCK_IMAGE);
  block->u.i.transform = *ctm;
  block->u.i.image = gf_keep_image(ctx, image);
  block->bbox = {0, 0, 1, 1};
  gf_transform_rect(&block->bbox, ctm);
  return block;
}

namespace {

// gf_union_rect of the empty box with each character's box in turn, in a
// local box, which the characters' records cannot alias. Once a box has
// counted, the union is neither empty nor infinite until an infinite box
// makes it one, for good: the characters after the first that counts are
// only told apart from the empty and the infinite.
gf_rect union_of_chars(const gf_stext_char* ch) {
  for (; ch; ch = ch->next)
    if (!gf_is_empty_rect(ch->bbox)) break;
  if (!ch) return {0, 0, 0, 0};
  gf_rect box = ch->bbox;
  if (gf_is_infinite_rect(box)) return box;
  for (ch = ch->next; ch; ch = ch->next) {
    const gf_rect& b = ch->bbox;
    if (gf_is_empty_rect(b)) continue;
    if (gf_is_infinite_rect(b)) return b;
    box.x0 = b.x0 < box.x0 ? b.x0 : box.x0;
    box.y0 = b.y0 < box.y0 ? b.y0 : box.y0;
    box.x1 = box.x1 < b.x1 ? b.x1 : box.x1;
    box.y1 = box.y1 < b.y1 ? b.y1 : box.y1;
  }
  return box;
}

}  // namespace

void gf_stext_finish(gf_context*, gf_device* dev) {
  gf_stext_page* page = reinterpret_cast<gf_stext_device*>(dev)->page;
  for (gf_stext_block* block = page->first_block; block; block = block->next) {
    if (block->type != GF_STEXT_BLOCK_TEXT) continue;
    block->bbox = {0, 0, 0, 0};
    for (gf_stext_line* line = block->u.t.first_line; line; line = line->next) {
      line->bbox = union_of_chars(line->first_char);
      gf_union_rect(&block->bbox, &line->bbox);
    }
  }
}
