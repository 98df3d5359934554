/*
 * Turns path and text calls into content-stream operators, writing only what differs from the
 * state last written. Each drawing callback first brings alpha, colour, matrix and the font or
 * stroke settings up to date through the set_ functions, then writes the geometry or glyphs. Those
 * functions share the write_state in the device record, which must agree with what the buffer
 * already says: a state operator written around them would make later calls leave out operators
 * they need. Fonts and alphas get a resource entry on first use and are found again in lists. A
 * text object stays open across text calls until a path or the closing of the device ends it.
 */
#include "engine/content/pdf_write_device.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/content/base14.h"
#include "engine/content/font_write.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/string_util.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/xref.h"
#include "engine/text/device.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/text.h"

namespace {

// kFill and kStroke index the two-element arrays of write_state, so they have to stay 0 and 1.
enum { kFill = 0, kStroke = 1, kNameSize = 32 };

// A font already in the resources. set_font searches by the pointer, and the reference keeps that
// address from being reused for another font while the device lives.
struct written_font {
  gf_font* font;  // one reference
  char name[kNameSize];
};

// A transparency state already in the resources. Alpha and kind together are the key, as a fill
// and a stroke of 0.5 need different dictionaries, one with ca and one with CA.
struct written_alpha {
  float alpha;
  int kind;
  char name[kNameSize];
};

// What the written stream has set, so that unchanged values are not
// written again.
struct write_state {
  // Borrowed from the record's out, which holds the reference.
  gf_buffer* buf;
  gf_matrix ctm;
  gf_colorspace* cs[2];  // the device space written, fill and stroke
  float color[2][4];
  float alpha[2];
  int font;  // index into the font list, -1 none
  gf_stroke_state* stroke_state;  // one reference, or none
};

struct pdf_write_device_record {
  // Has to be the first member, since rec() gets from the device to the record by a plain cast.
  gf_device super;
  // Not kept, so the document has to outlive the drawing calls.
  pdf_document* doc;
  pdf_object resources;  // one reference
  gf_buffer* out;        // one reference
  int in_text;
  write_state gs;
  int font_count, font_capacity;
  written_font* fonts;
  int alpha_count, alpha_capacity;
  written_alpha* alphas;
  int next_font_name, next_alpha_name;
};

pdf_write_device_record* rec(gf_device* dev) { return reinterpret_cast<pdf_write_device_record*>(dev); }

// Makes room for one entry past count; capacity runs 4, 8, 16 and so on. New entries are
// uninitialised, so the caller fills one before counting it. When the reallocation fails, the old
// block and capacity stay in place for write_drop to free.
template <class T>
void grow_list(gf_context* ctx, T*& items, int count, int& capacity) {
  if (count < capacity) return;
  if (capacity > INT_MAX / 2)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M178:配列領域拡張オーバーフロー(%zu x %zu)", size_t(capacity) * 2,
             sizeof(T));
  int wanted = capacity ? capacity * 2 : 4;
  T* grown = static_cast<T*>(gf_realloc_no_throw(ctx, items, size_t(wanted) * sizeof(T)));
  if (!grown)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M183:配列領域拡張失敗(%zu x %zu)", size_t(wanted), sizeof(T));
  items = grown;
  capacity = wanted;
}

// A resource name of the kind's prefix that the resources do not hold yet:
// entries there may be shared by other streams and are never replaced.
void unused_name(gf_context* ctx, pdf_object resources, const char* kind, const char* prefix, int* next,
                 char name[kNameSize]) {
  // With next at 0 and F0 and F1 already present, this gives F2 and leaves next at 3, so the
  // following search starts there.
  pdf_object dict = pdf_dict_get_by_string(ctx, resources, kind);
  for (;; ++*next) {
    gf_snprintf(name, kNameSize, "%s%d", prefix, *next);
    if (!pdf_dict_get_by_string(ctx, dict, name)) break;
  }
  ++*next;
}

void put_resource(gf_context* ctx, pdf_object resources, const char* kind, const char* name, pdf_object value) {
  char path[2 * kNameSize];
  gf_snprintf(path, sizeof path, "%s/%s", kind, name);
  pdf_dict_put_path_drop(ctx, resources, path, value);
}

// PDF allows no path construction between BT and ET, so the path callbacks call this before they
// write anything else.
void end_text(gf_context* ctx, pdf_write_device_record* dev) {
  if (!dev->in_text) return;
  gf_append_string(ctx, dev->gs.buf, "ET\n");
  dev->in_text = 0;
}

// The cm operator multiplies onto the matrix in force, so an absolute matrix has to be written as
// a step: step x old = ctm, hence step = ctm x inverse(old). Going from a scale of 2 to a scale of
// 6 writes a scale of 3.
void set_matrix(gf_context* ctx, pdf_write_device_record* dev, const gf_matrix* ctm) {
  if (std::memcmp(ctm, &dev->gs.ctm, sizeof *ctm) == 0) return;
  gf_matrix inverse, step;
  gf_invert_matrix(&inverse, &dev->gs.ctm);
  gf_concat(&step, ctm, &inverse);
  gf_buffer_printf(ctx, dev->gs.buf, "%M cm\n", &step.a);
  dev->gs.ctm = *ctm;
}

// Gray, RGB and CMYK colours keep their numbers and move to the device space with the same
// component count. Colours of other spaces are converted to device RGB, so the stream needs no
// colour-space resources.
void set_color(gf_context* ctx, pdf_write_device_record* dev, int kind, gf_colorspace* cs, const float* color) {
  float v[4] = {0, 0, 0, 0};
  gf_colorspace* space;
  int n;
  switch (gf_colorspace_type(cs)) {
    case GF_COLORSPACE_GRAY: space = gf_device_gray(ctx); n = 1; break;
    case GF_COLORSPACE_RGB: space = gf_device_rgb(ctx); n = 3; break;
    case GF_COLORSPACE_CMYK: space = gf_device_cmyk(ctx); n = 4; break;
    default: space = gf_device_rgb(ctx); n = 3; break;
  }
  if (space == gf_device_rgb(ctx) && gf_colorspace_type(cs) != GF_COLORSPACE_RGB) {
    gf_color_converter cc;
    gf_pick_color_converter(ctx, &cc, nullptr, space, cs, &gf_default_color_params);
    cc.convert(ctx, &cc, v, color);
    gf_drop_color_converter(ctx, &cc);
  } else {
    std::memcpy(v, color, size_t(n) * sizeof(float));
  }
  write_state& gs = dev->gs;
  // The space is compared as well as the numbers: 0 in gray is black, while 0 0 0 0 in CMYK is
  // white.
  bool same = gs.cs[kind] == space;
  for (int i = 0; i < n && same; i++) same = gs.color[kind][i] == v[i];
  if (same) return;
  gs.cs[kind] = space;
  std::memcpy(gs.color[kind], v, sizeof v);
  gf_buffer* buf = gs.buf;
  if (n == 1) gf_buffer_printf(ctx, buf, kind == kFill ? "%g g\n" : "%g G\n", v[0]);
  if (n == 3) gf_buffer_printf(ctx, buf, kind == kFill ? "%g %g %g rg\n" : "%g %g %g RG\n", v[0], v[1], v[2]);
  if (n == 4)
    gf_buffer_printf(ctx, buf, kind == kFill ? "%g %g %g %g k\n" : "%g %g %g %g K\n", v[0], v[1], v[2], v[3]);
}

void set_alpha(gf_context* ctx, pdf_write_device_record* dev, int kind, float alpha) {
  if (alpha == dev->gs.alpha[kind]) return;
  int i = 0;
  while (i < dev->alpha_count && !(dev->alphas[i].alpha == alpha && dev->alphas[i].kind == kind)) i++;
  if (i == dev->alpha_count) {
    // The entry is filled in past the counted part of the list. The count goes up only after the
    // calls that can throw, so a failure leaves no half-made entry for a later search to find.
    grow_list(ctx, dev->alphas, dev->alpha_count, dev->alpha_capacity);
    written_alpha& entry = dev->alphas[i];
    entry.alpha = alpha;
    entry.kind = kind;
    unused_name(ctx, dev->resources, "ExtGState", "Alp", &dev->next_alpha_name, entry.name);
    pdf_holder state(ctx, pdf_new_dict(ctx, dev->doc, 1));
    pdf_dict_put_drop(ctx, state.get(), kind == kFill ? PDF_NAME(ca) : PDF_NAME(CA), pdf_new_real(ctx, alpha));
    put_resource(ctx, dev->resources, "ExtGState", entry.name, pdf_add_object(ctx, dev->doc, state.get()));
    dev->alpha_count++;
  }
  gf_buffer_printf(ctx, dev->gs.buf, "/%s gs\n", dev->alphas[i].name);
  dev->gs.alpha[kind] = alpha;
}

bool same_dashes(const gf_stroke_state* a, const gf_stroke_state* b) {
  if (a->dash_phase != b->dash_phase || a->dash_len != b->dash_len) return false;
  for (int i = 0; i < a->dash_len; i++)
    if (gf_stroke_dashes(a)[i] != gf_stroke_dashes(b)[i]) return false;
  return true;
}

bool same_stroke(const gf_stroke_state* a, const gf_stroke_state* b) {
  return a->start_cap == b->start_cap && a->dash_cap == b->dash_cap && a->end_cap == b->end_cap &&
         a->linejoin == b->linejoin && a->linewidth == b->linewidth && a->miterlimit == b->miterlimit &&
         same_dashes(a, b);
}

// Writes an operator for each setting that differs from the last stroke. On the first stroke a
// solid line needs no dash operator, as a content stream starts out solid.
void set_stroke_state(gf_context* ctx, pdf_write_device_record* dev, const gf_stroke_state* stroke) {
  const gf_stroke_state* old = dev->gs.stroke_state;
  if (old == stroke || (old && same_stroke(old, stroke))) return;
  gf_buffer* buf = dev->gs.buf;
  if (!old || old->linewidth != stroke->linewidth) gf_buffer_printf(ctx, buf, "%g w\n", stroke->linewidth);
  // PDF has one cap style for the whole line, so the start cap is the one written. It has no
  // triangle cap either, which becomes 0, the butt cap.
  if (!old || old->start_cap != stroke->start_cap)
    gf_buffer_printf(ctx, buf, "%d J\n", stroke->start_cap == GF_LINECAP_TRIANGLE ? 0 : stroke->start_cap);
  if (!old || old->linejoin != stroke->linejoin)
    gf_buffer_printf(ctx, buf, "%d j\n", stroke->linejoin == GF_LINEJOIN_MITER_XPS ? 0 : stroke->linejoin);
  if (!old || old->miterlimit != stroke->miterlimit) gf_buffer_printf(ctx, buf, "%g M\n", stroke->miterlimit);
  // A change from dashed back to solid must be written too: with a phase of 0 it comes out as "[]0
  // d", which ends the dashing.
  if ((old || stroke->dash_len > 0) && !(old && same_dashes(old, stroke))) {
    gf_append_byte(ctx, buf, '[');
    for (int i = 0; i < stroke->dash_len; i++) gf_buffer_printf(ctx, buf, i ? " %g" : "%g", gf_stroke_dashes(stroke)[i]);
    gf_buffer_printf(ctx, buf, "]%g d\n", stroke->dash_phase);
  }
  gf_stroke_state* kept = gf_keep_stroke_state(ctx, stroke);
  // old points at the state dropped here, so this has to follow the last comparison with it.
  gf_drop_stroke_state(ctx, dev->gs.stroke_state);
  dev->gs.stroke_state = kept;
}

void path_moveto(gf_context* ctx, void* arg, float x, float y) {
  gf_buffer_printf(ctx, static_cast<gf_buffer*>(arg), "%g %g m\n", x, y);
}
void path_lineto(gf_context* ctx, void* arg, float x, float y) {
  gf_buffer_printf(ctx, static_cast<gf_buffer*>(arg), "%g %g l\n", x, y);
}
void path_curveto(gf_context* ctx, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
  gf_buffer_printf(ctx, static_cast<gf_buffer*>(arg), "%g %g %g %g %g %g c\n", x1, y1, x2, y2, x3, y3);
}
void path_close(gf_context* ctx, void* arg) { gf_append_string(ctx, static_cast<gf_buffer*>(arg), "h\n"); }

const gf_path_walker k_path_writer = {path_moveto, path_lineto, path_curveto, path_close,
                                      nullptr,     nullptr,     nullptr,      nullptr};

// State operators come first because PDF allows none between building a path and painting it. The
// points are written untransformed, as set_matrix has put ctm in force by then.
void write_fill_path(gf_context* ctx, gf_device* d, const gf_path* path, int even_odd, const gf_matrix* ctm,
                     gf_colorspace* cs, const float* color, float alpha, const gf_color_params*) {
  pdf_write_device_record* dev = rec(d);
  end_text(ctx, dev);
  set_alpha(ctx, dev, kFill, alpha);
  set_color(ctx, dev, kFill, cs, color);
  set_matrix(ctx, dev, ctm);
  gf_walk_path(ctx, path, &k_path_writer, dev->gs.buf);
  gf_append_string(ctx, dev->gs.buf, even_odd ? "f*\n" : "f\n");
}

void write_stroke_path(gf_context* ctx, gf_device* d, const gf_path* path, const gf_stroke_state* stroke,
                       const gf_matrix* ctm, gf_colorspace* cs, const float* color, float alpha,
                       const gf_color_params*) {
  pdf_write_device_record* dev = rec(d);
  end_text(ctx, dev);
  set_alpha(ctx, dev, kStroke, alpha);
  set_color(ctx, dev, kStroke, cs, color);
  set_matrix(ctx, dev, ctm);
  // Width and dash lengths go out unscaled: a reader applies the matrix in force at "S" to them,
  // which is ctm.
  set_stroke_state(ctx, dev, stroke);
  gf_walk_path(ctx, path, &k_path_writer, dev->gs.buf);
  gf_append_string(ctx, dev->gs.buf, "S\n");
}

// The font of a span in the resources, written into the document on first use.
void set_font(gf_context* ctx, pdf_write_device_record* dev, gf_font* font) {
  int i = 0;
  while (i < dev->font_count && dev->fonts[i].font != font) i++;
  if (dev->gs.font == i && i < dev->font_count) return;
  if (i == dev->font_count) {
    if (font->t3procs) gf_throw(ctx, GF_ERROR_GENERIC, "PDFDEV379:フォントエラー");
    // A substitute is written without its program, with its ToUnicode, so
    // that its text is still found.
    FT_Face face = gf_font_face(ctx, font);
    if (!face || pdf_font_program_kind(face) == 0)
      gf_throw(ctx, GF_ERROR_GENERIC, "PDFDEV385:フォントエラー");
    grow_list(ctx, dev->fonts, dev->font_count, dev->font_capacity);
    written_font& entry = dev->fonts[i];
    unused_name(ctx, dev->resources, "Font", "F", &dev->next_font_name, entry.name);
    // This can throw, so the reference is taken and the entry counted only afterwards; write_drop
    // then drops no font that was not kept.
    put_resource(ctx, dev->resources, "Font", entry.name, pdf_add_cid_font(ctx, dev->doc, font));
    entry.font = gf_keep_font(ctx, font);
    dev->font_count++;
  }
  // The size is 1 because the Tm matrix that write_span writes carries the whole scale.
  gf_buffer_printf(ctx, dev->gs.buf, "/%s 1 Tf\n", dev->fonts[i].name);
  dev->gs.font = i;
}

int rounded_thousandths(float v) { return gf_saturate_cast<int>(std::round(double(v) * 1000)); }

// Writes the glyphs as one TJ array for as long as they follow the writing direction. pen is the
// position after the last glyph's advance; the distance from it to the next item is taken back to
// text space and counted in thousandths. With a trm scale of 12 and a gap of 0.6, that is 0.05, so
// dx is 50, and -50 is written because TJ subtracts its numbers.
void write_span(gf_context* ctx, pdf_write_device_record* dev, const gf_text_span* span) {
  if (span->len <= 0) return;
  gf_buffer* buf = dev->gs.buf;
  gf_matrix t = span->trm;
  t.e = span->items[0].x;
  t.f = span->items[0].y;
  gf_matrix inverse;
  // Only the linear part of the inverse is used below, so it stays right when e and f change for a
  // new Tm.
  gf_invert_matrix(&inverse, &t);
  gf_buffer_printf(ctx, buf, "%M Tm\n[<", &t.a);
  float pen_x = t.e, pen_y = t.f;
  for (int i = 0; i < span->len; i++) {
    const gf_text_item& item = span->items[i];
    // The pen stays put, so the next glyph's offset is measured from the last one written.
    if (item.gid < 0) continue;
    const float ox = item.x - pen_x, oy = item.y - pen_y;
    const int dx = rounded_thousandths(ox * inverse.a + oy * inverse.c);
    const int dy = rounded_thousandths(ox * inverse.b + oy * inverse.d);
    if (dx == 0 && dy == 0) {
    } else if (!span->wmode && dy == 0) {
      // INT_MIN has no positive counterpart in an int, so INT_MAX takes its place.
      gf_buffer_printf(ctx, buf, ">%d<", dx == INT_MIN ? INT_MAX : -dx);
    } else if (span->wmode && dx == 0) {
      gf_buffer_printf(ctx, buf, ">%d<", dy == INT_MIN ? INT_MAX : -dy);
    } else {
      // A TJ number moves along the writing direction only. For an offset across it the array is
      // closed and a new one started with a matrix at this glyph.
      t.e = item.x;
      t.f = item.y;
      gf_buffer_printf(ctx, buf, ">]TJ\n%M Tm\n[<", &t.a);
    }
    pen_x = item.x;
    pen_y = item.y;
    // Each glyph is a four-digit hex code: glyph 65 is written as 0041.
    gf_buffer_printf(ctx, buf, "%04x", item.gid);
    const float adv = gf_glyph_advance(ctx, span->font, item.gid, span->wmode);
    if (span->wmode) {
      pen_x += adv * span->trm.c;
      pen_y += adv * span->trm.d;
    } else {
      pen_x += adv * span->trm.a;
      pen_y += adv * span->trm.b;
    }
  }
  gf_append_string(ctx, buf, ">]TJ\n");
}

// BT is written once and left open, so text calls in a row share one text object. Each span that
// has items starts with a Tm of its own and depends on no position left by the span before.
void write_fill_text(gf_context* ctx, gf_device* d, const gf_text* text, const gf_matrix* ctm, gf_colorspace* cs,
                     const float* color, float alpha, const gf_color_params*) {
  pdf_write_device_record* dev = rec(d);
  for (const gf_text_span* span = text->head; span; span = span->next) {
    if (!dev->in_text) {
      gf_append_string(ctx, dev->gs.buf, "BT\n");
      dev->in_text = 1;
    }
    set_font(ctx, dev, span->font);
    set_matrix(ctx, dev, ctm);
    set_alpha(ctx, dev, kFill, alpha);
    set_color(ctx, dev, kFill, cs, color);
    write_span(ctx, dev, span);
  }
}

void write_close(gf_context* ctx, gf_device* d) { end_text(ctx, rec(d)); }

// Also reached when pdf_write_device fails half-way, so members may still be unset here.
void write_drop(gf_context* ctx, gf_device* d) {
  pdf_write_device_record* dev = rec(d);
  gf_drop_stroke_state(ctx, dev->gs.stroke_state);
  for (int i = 0; i < dev->font_count; i++) gf_drop_font(ctx, dev->fonts[i].font);
  gf_free(ctx, dev->fonts);
  gf_free(ctx, dev->alphas);
  gf_drop_buffer(ctx, dev->out);
  pdf_drop_object(ctx, dev->resources);
}

}  // namespace

gf_device* pdf_write_device(gf_context* ctx, pdf_document* doc, const gf_matrix* matrix, pdf_object resources,
                            gf_buffer* buf) {
  auto* dev = gf_new_derived_device<pdf_write_device_record>(ctx);
  dev->super.close_device = write_close;
  dev->super.drop_device = write_drop;
  dev->super.fill_path = write_fill_path;
  dev->super.stroke_path = write_stroke_path;
  dev->super.fill_text = write_fill_text;
  dev->doc = doc;
  // These are the values a PDF content stream starts with: identity matrix, black in DeviceGray,
  // alpha 1, no font. A first fill in gray 0 therefore writes no colour operator.
  dev->gs.ctm = gf_identity;
  dev->gs.cs[kFill] = dev->gs.cs[kStroke] = gf_device_gray(ctx);
  dev->gs.alpha[kFill] = dev->gs.alpha[kStroke] = 1;
  dev->gs.font = -1;
  try {
    gf_try_scope guard(ctx);
    dev->out = buf ? gf_keep_buffer(ctx, buf) : gf_new_buffer(ctx, 256);
    dev->gs.buf = dev->out;
    dev->resources = pdf_keep_object(ctx, resources);
    // The matrix is not recorded in gs.ctm: later steps are worked out between the callers'
    // matrices, and this one stays in force beneath them.
    if (matrix && std::memcmp(matrix, &gf_identity, sizeof *matrix) != 0)
      gf_buffer_printf(ctx, dev->gs.buf, "%M cm\n", &matrix->a);
  } catch (const gf_error&) {
    gf_drop_device(ctx, &dev->super);
    gf_rethrow(ctx);
  }
  return &dev->super;
}
