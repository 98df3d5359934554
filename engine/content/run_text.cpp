// Text operators of the run processor. Shown glyphs gather in one pending
// text object, which goes to the device as one call when the graphics state
// or the render mode changes, at ET and at the end of the contents.
#include <cmath>
#include <cstring>

#include "engine/content/pdf_font.h"
#include "engine/content/run_processor.h"
#include "engine/foundation/sdk_context.h"
#include "engine/pdf/object.h"
#include "engine/text/device.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/text.h"
#include "engine/text/text_spare.h"
#include "engine/text/type3.h"
#include "engine/text/type3_demand.h"

namespace {

void drop_text(gf_context* ctx, gf_text* text) { gf_drop_text(ctx, text); }
using text_holder = gf_holder<gf_text, drop_text>;

pdf_run_gstate* top(pdf_processor* proc) {
  pdf_run_processor* pr = pdf_run(proc);
  return &pr->stack[pr->gtop];
}

// How codes that map to CID 0 are shown: 0 the missing glyph, 1 CID 1 and
// the word spacing, 2 not at all.
int unencodable_setting(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  int v = tree && tree->settings ? tree->settings->unencodable : 1;
  return v == 0 || v == 2 ? v : 1;
}

// Reads the codes of shown strings: the first code of the bytes that lies
// in a code-space range of its length; 0 of one byte when none does. The
// one range of most fonts (one byte, two for Identity-H) is kept here and
// tried for its own length only, as no other can match.
class code_reader {
 public:
  explicit code_reader(const pdf_cmap* cmap) : cmap_(cmap) {
    if (cmap->space_count == 1 && cmap->spaces[0].n >= 1 && cmap->spaces[0].n <= 4) one_ = cmap->spaces[0];
  }

  int read(const unsigned char* s, size_t len, uint32_t* code) const {
    if (one_.n) {
      if (size_t(one_.n) <= len) {
        uint32_t c = s[0];
        for (int n = 1; n < one_.n; n++) c = c << 8 | s[n];
        if (one_.low <= c && c <= one_.high) {
          *code = c;
          return one_.n;
        }
      }
      *code = 0;
      return 1;
    }
    return read_ranges(s, len, code);
  }

 private:
  int read_ranges(const unsigned char* s, size_t len, uint32_t* code) const {
    uint32_t c = 0;
    int max = len < 4 ? int(len) : 4;
    for (int n = 1; n <= max; n++) {
      c = c << 8 | s[n - 1];
      for (int i = 0; i < cmap_->space_count; i++) {
        const pdf_cmap_space& sp = cmap_->spaces[i];
        if (sp.n == n && sp.low <= c && c <= sp.high) {
          *code = c;
          return n;
        }
      }
    }
    *code = 0;
    return 1;
  }

  const pdf_cmap* cmap_;
  pdf_cmap_space one_ = {0, 0, 0};
};

// A shown glyph's box in text space, one unit wider on every side.
void bound_char(gf_context* ctx, gf_font* font, int gid, const gf_matrix& trm, gf_rect* box) {
  gf_bound_glyph(ctx, font, gid, &trm, box);
  if (box->x0 <= box->x1 && box->y0 <= box->y1) {
    box->x0 -= 1;
    box->y0 -= 1;
    box->x1 += 1;
    box->y1 += 1;
  }
}

// The box of every glyph of the text, in the order they were shown: the
// first glyph of each shown character (its further Unicode values follow
// it with no glyph).
gf_rect bound_shown_text(gf_context* ctx, const gf_text* text) {
  gf_rect all = {0, 0, 0, 0};
  gf_for_each_glyph(text, [&](gf_font* font, const gf_matrix& trm, int gid) {
    gf_rect box;
    bound_char(ctx, font, gid, trm, &box);
    gf_union_rect(&all, &box);
  });
  return all;
}

// The Unicode values of a CID (at most PDF_CMAP_MAX_MANY, at least one).
[[gnu::always_inline]] inline int unicode_of(const pdf_font_desc* fd, int cid, int ucs[PDF_CMAP_MAX_MANY]) {
  int k = 0;
  if (fd->unicode_cmap) {
    k = pdf_lookup_cmap_full(fd->unicode_cmap, uint32_t(cid), ucs);
    if (k > PDF_CMAP_MAX_MANY) k = PDF_CMAP_MAX_MANY;
    if (k == 1 && ucs[0] == 0) ucs[0] = 0xFFFD;
  }
  if (k <= 0 && fd->name_letters_cmap) {
    k = pdf_lookup_cmap_full(fd->name_letters_cmap, uint32_t(cid), ucs);
    if (k > PDF_CMAP_MAX_MANY) k = PDF_CMAP_MAX_MANY;
  }
  if (k <= 0) {
    ucs[0] = cid >= 0 && size_t(cid) < fd->code_unicode_len ? fd->code_unicode[cid] : 0;
    if (ucs[0] == 0) ucs[0] = 0xFFFD;
    k = 1;
  }
  return k;
}

// What the glyphs one text operator shows share, worked out at its first
// glyph and again after each emission of the pending text, which may run
// content that moves the graphics state and the text matrix: the state, the
// font, the glyph matrix's a, b, c, d and the share of its translation that
// the text space matrix gives (gf_concat's terms, each glyph adding tm's e
// and f), and the span the glyphs go to.
struct glyph_show {
  pdf_run_processor* pr;
  bool ready = false;
  int unencodable = 1;  // unencodable_setting
  pdf_run_gstate* gs = nullptr;
  pdf_font_desc* fd = nullptr;
  gf_font* font = nullptr;
  bool vertical = false;
  bool measure = false;  // the glyphs' boxes are wanted
  // Horizontal FreeType glyphs that need no box: once the first has found
  // its span, the others need only their metrics, Unicode values and items.
  bool plain = false;
  gf_matrix trm = {};  // e, f: the text space matrix's share of the translation (horizontal fonts)
  // The span of the pending text the glyphs go to once the first has gone,
  // or null; never one when a NaN in the matrix makes each glyph a span.
  gf_text_span* span = nullptr;
  bool one_span = false;

  explicit glyph_show(gf_context* ctx, pdf_run_processor* p) : pr(p), unencodable(unencodable_setting(ctx)) {}

  void prepare() {
    gs = &pr->stack[pr->gtop];
    fd = gs->font;
    font = fd->font;
    vertical = fd->writing_mode == 1;
    // A device that uses no text box is spared the measuring of FreeType
    // glyphs, unless a pattern is to fill the text's area. Type3 glyphs are
    // measured still: that can widen their font's box.
    measure = !(pr->dev->hints & GF_NO_TEXT_BOUNDS) || !gf_is_ft_font(font) || gs->fill.kind == PDF_MAT_PATTERN ||
              gs->stroke.kind == PDF_MAT_PATTERN;
    plain = !vertical && gf_is_ft_font(font) && !font->t3procs && !measure;
    const gf_matrix tsm = {gs->size * gs->scale, 0, 0, gs->size, 0, gs->rise};
    const gf_matrix& tm = pr->tos.tm;
    trm.a = tsm.a * tm.a + tsm.b * tm.c;
    trm.b = tsm.a * tm.b + tsm.b * tm.d;
    trm.c = tsm.c * tm.a + tsm.d * tm.c;
    trm.d = tsm.c * tm.b + tsm.d * tm.d;
    trm.e = tsm.e * tm.a + tsm.f * tm.c;
    trm.f = tsm.e * tm.b + tsm.f * tm.d;
    span = nullptr;
    one_span = trm.a == trm.a && trm.b == trm.b && trm.c == trm.c && trm.d == trm.d;
    ready = true;
  }
};

void start_text(gf_context* ctx, pdf_run_processor* pr) {
  pdf_run_gstate* gs = pdf_flush_text(ctx, pr);
  pdf_text_object_state& tos = pr->tos;
  if (!tos.spare) tos.spare = gf_take_spare_text(ctx);
  tos.text = tos.spare ? tos.spare : gf_new_text(ctx);
  tos.spare = nullptr;
  tos.text_mode = gs->render;
  tos.text_bbox = {0, 0, 0, 0};
  tos.bbox_partial = false;
}

// Moves the pen by an amount of text space (word spacing, TJ numbers).
void advance_by(glyph_show& show, float a) {
  pdf_run_processor* pr = show.pr;
  pdf_run_gstate* gs = show.ready ? show.gs : &pr->stack[pr->gtop];
  gf_matrix& tm = pr->tos.tm;
  float tx = 0, ty = 0;
  if (gs->font && gs->font->writing_mode == 1)
    ty = a;
  else
    tx = a * gs->scale;
  tm.e += tx * tm.a + ty * tm.c;
  tm.f += tx * tm.b + ty * tm.d;
}

// Shows the glyph of a CID. Plain: a plain glyph (glyph_show) after the
// first, which skips what the others need.
template <bool Plain>
[[gnu::always_inline]] inline void show_glyph(gf_context* ctx, glyph_show& show, int cid) {
  if (!Plain && !show.ready) show.prepare();
  pdf_run_processor* pr = show.pr;
  pdf_run_gstate* gs = show.gs;
  pdf_font_desc* fd = show.fd;
  gf_font* font = show.font;
  pdf_text_object_state& tos = pr->tos;

  // The glyph's advance in em units along the writing direction, which the
  // text carries: the width the font gives this code, not the glyph's own.
  // The glyph matrix is the text space matrix times tm.
  gf_matrix trm = show.trm;
  float advance, char_tx, char_ty;
  if (!Plain && show.vertical) {
    pdf_vmtx v = pdf_lookup_vertical_metric(fd, cid);
    char_tx = 0;
    char_ty = v.w * 0.001f * gs->size + gs->char_space;
    const float x = -std::fabs(gs->size) * v.x * 0.001f;
    const float y = gs->rise - v.y * gs->size * 0.001f;
    trm.e = x * tos.tm.a + y * tos.tm.c;
    trm.f = x * tos.tm.b + y * tos.tm.d;
    advance = -v.w / 1000.0f;
  } else {
    int w = pdf_lookup_horizontal_metric(fd, cid);
    char_tx = (w * 0.001f * gs->size + gs->char_space) * gs->scale;
    char_ty = 0;
    // A Type3 code is its own glyph, whose width is kept whole; the metric
    // holds it cut to thousandths.
    advance = Plain || gf_is_ft_font(font) ? w / 1000.0f : gf_glyph_advance(ctx, font, cid, 0);
  }
  trm.e += tos.tm.e;
  trm.f += tos.tm.f;

  // The state's record of the glyph shown last (its CID, glyph, box and
  // advance) is kept by the first glyph of an operator; nothing reads it
  // while the plain glyphs after it follow, which spare those stores.
  if (!Plain) {
    tos.cid = cid;
    tos.fontdesc = fd;
  }
  int gid = Plain || gf_is_ft_font(font) ? pdf_font_glyph_for_cid(fd, cid) : cid;
  if (!Plain) tos.gid = gid;
  // A Type3 glyph is prepared before it is measured or recorded, while the
  // page runs: its flags tell how it is shown, and whatever replays the
  // recording (band workers among them) finds it ready.
  if (!Plain && !gf_is_ft_font(font)) gf_need_type3_glyph(ctx, font, gid);

  if (!Plain && show.measure)
    bound_char(ctx, font, gid, trm, &tos.char_bbox);
  else if (!Plain)
    tos.char_bbox = gf_empty_rect;

  // Type3 glyphs inside a glyph procedure, and those whose procedures use
  // the caller's colour or stroke, run with the caller's state; for text
  // they count as invisible.
  bool direct = !Plain && ((!gf_is_ft_font(font) && pr->type3_depth > 0) ||
                           (font->t3procs && font->t3flags && gid >= 0 && gid < font->glyph_count &&
                            gid < GF_TYPE3_GLYPHS && (font->t3flags[gid] & GF_DEVFLAG_UNCACHEABLE)));
  if (!Plain && (!tos.text || tos.text_mode != gs->render || direct)) {
    start_text(ctx, pr);
    // What the emission ran may have moved the state: the next glyph works
    // it out again.
    show.ready = false;
    show.span = nullptr;
    gs = &pr->stack[pr->gtop];
    if (direct) {
      gf_matrix m;
      gf_concat(&m, &trm, &gs->ctm);
      gf_run_type3_glyph_content(ctx, pr->dev, font, gid, &m, gs, pr->type3_depth,
                                 pr->default_cs);
      tos.text_mode = 3;
    }
  }

  int ucs[PDF_CMAP_MAX_MANY];
  const int k = unicode_of(fd, cid, ucs);
  gf_text_span* span = show.span;
  if (!Plain && !span) {
    if (tos.text->refs != 1) gf_throw(ctx, GF_ERROR_GENERIC, "TXT116:共有データ変更不可");
    span = gf_add_text_span(ctx, tos.text, font, fd->writing_mode, 2, 0, &trm);
    if (show.ready && show.one_span) show.span = span;
  }
  gf_add_span_glyph(ctx, span, trm.e, trm.f, gid, ucs[0], advance);
  for (int i = 1; i < k; i++) {
    if (!Plain && !show.span) span = gf_add_text_span(ctx, tos.text, font, fd->writing_mode, 2, 0, &trm);
    gf_add_span_glyph(ctx, span, trm.e, trm.f, -1, ucs[i], 0);
  }

  if (!Plain && show.measure)
    gf_union_rect(&tos.text_bbox, &tos.char_bbox);
  else
    tos.bbox_partial = true;

  gf_matrix& tm = tos.tm;
  if (!Plain) {
    tos.char_tx = char_tx;
    tos.char_ty = char_ty;
  }
  tm.e += char_tx * tm.a + char_ty * tm.c;
  tm.f += char_tx * tm.b + char_ty * tm.d;
}

[[gnu::noinline]] void add_glyph(gf_context* ctx, glyph_show& show, int cid) { show_glyph<false>(ctx, show, cid); }

void show_string(gf_context* ctx, glyph_show& show, const unsigned char* s, size_t len) {
  pdf_run_processor* pr = show.pr;
  pdf_font_desc* fd = pr->stack[pr->gtop].font;
  const pdf_cmap* cmap = fd->encoding_cmap;
  if (!cmap) return;
  const int setting = show.unencodable;
  const code_reader reader(cmap);
  size_t i = 0;
  while (i < len) {
    uint32_t code;
    int n = reader.read(s + i, len - i, &code);
    i += size_t(n);
    int cid = pdf_lookup_cmap(cmap, code);
    bool spaced = false;
    if (cid > 0) {
      if (show.span && show.plain)
        show_glyph<true>(ctx, show, cid);
      else
        add_glyph(ctx, show, cid);
    } else if (cid < 0) {
      gf_warn(ctx, "cannot encode character");
    } else if (setting == 0 || fd->code_zero_is_char) {
      add_glyph(ctx, show, 0);
    } else if (setting == 1) {
      add_glyph(ctx, show, 1);
      advance_by(show, pr->stack[pr->gtop].word_space);
      spaced = true;
    }
    if (n == 1 && code == 32 && !spaced) advance_by(show, pr->stack[pr->gtop].word_space);
  }
}

bool has_font(gf_context* ctx, pdf_processor* proc) {
  if (top(proc)->font) return true;
  gf_warn(ctx, "cannot draw text since font and size not set");
  return false;
}

// Fills or strokes text with a material: a colour directly, a pattern or a
// shading through a clip of the glyphs.
void paint_text(gf_context* ctx, pdf_run_processor* pr, pdf_run_gstate* gs, const gf_text* text,
                pdf_run_material* m, bool stroke, const gf_rect* bbox) {
  gf_device* dev = pr->dev;
  if (m->kind == PDF_MAT_COLOR) {
    if (stroke)
      gf_stroke_text(ctx, dev, text, gs->stroke_state, &gs->ctm, m->colorspace, m->v, m->alpha,
                     &m->color_params);
    else
      gf_fill_text(ctx, dev, text, &gs->ctm, m->colorspace, m->v, m->alpha, &m->color_params);
    return;
  }
  if (!(m->kind == PDF_MAT_PATTERN && m->pattern) && !(m->kind == PDF_MAT_SHADE && m->shade))
    return;
  if (stroke)
    gf_clip_stroke_text(ctx, dev, text, gs->stroke_state, &gs->ctm, bbox);
  else
    gf_clip_text(ctx, dev, text, &gs->ctm, bbox);
  if (m->kind == PDF_MAT_PATTERN)
    pdf_show_pattern(ctx, pr, m, bbox, stroke);
  else
    gf_fill_shade(ctx, dev, m->shade, &pr->stack[m->gstate_index].ctm, m->alpha,
                  &m->color_params);
  gf_pop_clip(ctx, dev);
}

// ---------------------------------------------------------------------------
// Operators.

void text_BT(gf_context*, pdf_processor* proc) {
  pdf_run(proc)->tos.tm = gf_identity;
  pdf_run(proc)->tos.tlm = gf_identity;
}

void text_ET(gf_context* ctx, pdf_processor* proc) { pdf_flush_text(ctx, pdf_run(proc)); }

void text_Tc(gf_context*, pdf_processor* proc, float v) { top(proc)->char_space = v; }
void text_Tw(gf_context*, pdf_processor* proc, float v) { top(proc)->word_space = v; }
void text_Tz(gf_context*, pdf_processor* proc, float v) { top(proc)->scale = v / 100; }
void text_TL(gf_context*, pdf_processor* proc, float v) { top(proc)->leading = v; }
void text_Tr(gf_context*, pdf_processor* proc, int v) { top(proc)->render = v; }
void text_Ts(gf_context*, pdf_processor* proc, float v) { top(proc)->rise = v; }

void text_Tf(gf_context* ctx, pdf_processor* proc, const char*, pdf_font_desc* font, float size) {
  pdf_run_gstate* gs = top(proc);
  // The font set again (streams set it line after line) keeps the
  // reference the state holds: the caller holds one too, so dropping and
  // taking it anew changed nothing but cost two locked counts.
  if (gs->font != font) {
    pdf_drop_gstate_font(ctx, gs);
    gs->font = font;
    pdf_keep_gstate_font(ctx, gs);
  }
  gs->size = size;
}

void text_Td(gf_context*, pdf_processor* proc, float tx, float ty) {
  pdf_text_object_state& t = pdf_run(proc)->tos;
  t.tlm.e += tx * t.tlm.a + ty * t.tlm.c;
  t.tlm.f += tx * t.tlm.b + ty * t.tlm.d;
  t.tm = t.tlm;
}

void text_TD(gf_context* ctx, pdf_processor* proc, float tx, float ty) {
  top(proc)->leading = -ty;
  text_Td(ctx, proc, tx, ty);
}

void text_Tm(gf_context*, pdf_processor* proc, float a, float b, float c, float d, float e,
             float f) {
  pdf_text_object_state& t = pdf_run(proc)->tos;
  t.tm = {a, b, c, d, e, f};
  t.tlm = t.tm;
}

void text_Tstar(gf_context* ctx, pdf_processor* proc) {
  text_Td(ctx, proc, 0, -top(proc)->leading);
}

void text_Tj(gf_context* ctx, pdf_processor* proc, const char* s, size_t n) {
  if (!has_font(ctx, proc)) return;
  glyph_show show(ctx, pdf_run(proc));
  show_string(ctx, show, reinterpret_cast<const unsigned char*>(s), n);
}

void text_TJ(gf_context* ctx, pdf_processor* proc, pdf_object array, const pdf_text_item* items,
             int n_items) {
  if (!has_font(ctx, proc)) return;
  pdf_run_processor* pr = pdf_run(proc);
  glyph_show show(ctx, pr);
  if (items) {
    for (int i = 0; i < n_items; i++) {
      const pdf_text_item& item = items[i];
      if (item.kind == PDF_TOK_STRING)
        show_string(ctx, show, reinterpret_cast<const unsigned char*>(item.bytes), item.len);
      else
        advance_by(show, item.number * pr->stack[pr->gtop].size * -0.001f);
    }
    return;
  }
  auto show_item = [&](pdf_object item) {
    show_string(ctx, show, reinterpret_cast<const unsigned char*>(pdf_string_bytes(ctx, item)),
                pdf_string_length(ctx, item));
  };
  if (pdf_is_string(ctx, array)) {
    show_item(array);
    return;
  }
  int n = pdf_array_length(ctx, array);
  for (int i = 0; i < n; i++) {
    pdf_object item = pdf_array_get(ctx, array, i);
    if (pdf_is_string(ctx, item))
      show_item(item);
    else if (pdf_is_int(ctx, item) || pdf_is_real(ctx, item))
      advance_by(show, pdf_to_real(ctx, item) * pr->stack[pr->gtop].size * -0.001f);
  }
}

void text_squote(gf_context* ctx, pdf_processor* proc, const char* s, size_t n) {
  text_Tstar(ctx, proc);
  text_Tj(ctx, proc, s, n);
}

void text_dquote(gf_context* ctx, pdf_processor* proc, float aw, float ac, const char* s,
                 size_t n) {
  pdf_run_gstate* gs = top(proc);
  gs->word_space = aw;
  gs->char_space = ac;
  text_squote(ctx, proc, s, n);
}

void text_d0(gf_context*, pdf_processor* proc, float, float) {
  pdf_run_processor* pr = pdf_run(proc);
  if (pr->type3_depth <= 1) pr->dev->flags |= GF_DEVFLAG_COLOR;
}

void text_d1(gf_context*, pdf_processor* proc, float, float, float llx, float lly, float urx,
             float ury) {
  pdf_run_processor* pr = pdf_run(proc);
  if (pr->type3_depth > 1) return;
  gf_device* dev = pr->dev;
  dev->flags |= GF_DEVFLAG_MASK | GF_DEVFLAG_BBOX_DEFINED;
  dev->flags &= ~(GF_DEVFLAG_FILLCOLOR_UNDEFINED | GF_DEVFLAG_STROKECOLOR_UNDEFINED |
                  GF_DEVFLAG_STARTCAP_UNDEFINED | GF_DEVFLAG_DASHCAP_UNDEFINED |
                  GF_DEVFLAG_ENDCAP_UNDEFINED | GF_DEVFLAG_LINEJOIN_UNDEFINED |
                  GF_DEVFLAG_MITERLIMIT_UNDEFINED | GF_DEVFLAG_LINEWIDTH_UNDEFINED);
  dev->d1_rect = {llx < urx ? llx : urx, lly < ury ? lly : ury, llx > urx ? llx : urx,
                  lly > ury ? lly : ury};
}

}  // namespace

void pdf_run_init_text_ops(pdf_run_processor* pr) {
  pdf_processor* p = &pr->super;
  p->op_BT = text_BT;
  p->op_ET = text_ET;
  p->op_Tc = text_Tc;
  p->op_Tw = text_Tw;
  p->op_Tz = text_Tz;
  p->op_TL = text_TL;
  p->op_Tf = text_Tf;
  p->op_Tr = text_Tr;
  p->op_Ts = text_Ts;
  p->op_Td = text_Td;
  p->op_TD = text_TD;
  p->op_Tm = text_Tm;
  p->op_Tstar = text_Tstar;
  p->op_TJ = text_TJ;
  p->op_Tj = text_Tj;
  p->op_squote = text_squote;
  p->op_dquote = text_dquote;
  p->op_d0 = text_d0;
  p->op_d1 = text_d1;
  p->op_end_of_contents = text_ET;
}

namespace {

// Sends the text, taken out of the state, to the device; gives the current
// entry.
pdf_run_gstate* emit_text(gf_context* ctx, pdf_run_processor* pr, const text_holder& text) {
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  bool fill = false, stroke = false, clip = false, invisible = false;
  switch (pr->tos.text_mode) {
    case 0: fill = true; break;
    case 1: stroke = true; break;
    case 2: fill = stroke = true; break;
    case 3: invisible = true; break;
    case 4: fill = clip = true; break;
    case 5: stroke = clip = true; break;
    case 6: fill = stroke = clip = true; break;
    case 7: clip = true; break;
    default: break;
  }
  if (pr->super.hidden > 0) fill = stroke = false;

  gf_rect tb = pr->tos.text_bbox;
  // The box is read by a group, a soft mask, a clip and the materials that
  // are no plain colour, and found only for them.
  const bool boxed = clip || (fill && stroke) || gs->softmask || gs->blendmode ||
                     (fill && gs->fill.kind != PDF_MAT_COLOR) || (stroke && gs->stroke.kind != PDF_MAT_COLOR);
  if (boxed) {
    // Glyphs went unmeasured, but a pattern's cells are laid over the box.
    if (pr->tos.bbox_partial && ((fill && gs->fill.kind == PDF_MAT_PATTERN) ||
                                 (stroke && gs->stroke.kind == PDF_MAT_PATTERN)))
      tb = bound_shown_text(ctx, text.get());
    gf_transform_rect(&tb, &gs->ctm);
    if (stroke) gf_adjust_rect_for_stroke(ctx, &tb, gs->stroke_state, &gs->ctm);
  }
  if (!text->head) return gs;

  gf_device* dev = pr->dev;
  if (fill || stroke) pdf_begin_transparency(ctx, pr, &tb);
  gs = &pr->stack[pr->gtop];
  bool knockout = fill && stroke && gs->stroke.alpha != 0 &&
                  !(gs->stroke.alpha == 1 && gs->blendmode == 0);
  if (knockout) gf_begin_group(ctx, dev, &tb, nullptr, 0, 1, 0, 1);
  if (invisible) gf_ignore_text(ctx, dev, text.get(), &gs->ctm);
  if (fill) paint_text(ctx, pr, gs, text.get(), &gs->fill, false, &tb);
  if (stroke) paint_text(ctx, pr, gs, text.get(), &gs->stroke, true, &tb);
  if (knockout) gf_end_group(ctx, dev);
  if (fill || stroke) pdf_end_transparency(ctx, pr);
  if (clip) {
    gs->clip_depth++;
    gf_clip_text(ctx, dev, text.get(), &gs->ctm, &tb);
  }
  return gs;
}

}  // namespace

pdf_run_gstate* pdf_flush_pending_text(gf_context* ctx, pdf_run_processor* pr) {
  text_holder text(ctx, pr->tos.text);
  pr->tos.text = nullptr;
  pdf_run_gstate* gs = emit_text(ctx, pr, text);
  // The next text shows into this one's memory, unless a device kept it.
  // (A pattern emitted inside may have left a spare already.)
  gf_text* spare = gf_clear_text(ctx, text.release());
  if (spare) {
    gf_drop_text(ctx, pr->tos.spare);
    pr->tos.spare = spare;
  }
  return gs;
}

void pdf_drop_pending_text(gf_context* ctx, pdf_run_processor* pr) {
  gf_drop_text(ctx, pr->tos.text);
  pr->tos.text = nullptr;
  // The memory of its spans goes on to the next run's text.
  gf_keep_spare_text(ctx, pr->tos.spare);
  pr->tos.spare = nullptr;
}

void pdf_init_gstate_text(pdf_run_gstate* gs) {
  gs->char_space = 0;
  gs->word_space = 0;
  gs->scale = 1;
  gs->leading = 0;
  gs->font = nullptr;
  gs->size = -1;
  gs->render = 0;
  gs->rise = 0;
}

void pdf_keep_gstate_font(gf_context* ctx, pdf_run_gstate* gs) {
  pdf_keep_font_desc(ctx, gs->font);
  gs->borrows &= ~PDF_GSTATE_BORROWS_FONT;
}

void pdf_drop_gstate_font(gf_context* ctx, pdf_run_gstate* gs) {
  if (!(gs->borrows & PDF_GSTATE_BORROWS_FONT)) pdf_drop_font_desc(ctx, gs->font);
  gs->font = nullptr;
  gs->borrows &= ~PDF_GSTATE_BORROWS_FONT;
}
