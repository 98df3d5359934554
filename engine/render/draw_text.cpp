// Text operations of the draw device: glyphs from the glyph cache, or their
// outlines through the path operations, filled, stroked and clipped to.
#include <cmath>
#include <optional>

#include "engine/foundation/saturate.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/aa.h"
#include "engine/render/draw_color.h"
#include "engine/render/draw_device.h"
#include "engine/render/glyph_paint.h"
#include "engine/render/image_paint.h"
#include "engine/render/rasterizer.h"
#include "engine/render/span_paint.h"
#include "engine/text/font.h"
#include "engine/text/glyph_cache.h"
#include "engine/text/path.h"
#include "engine/text/text.h"

namespace {

using glyph_holder = gf_holder<gf_glyph, gf_drop_glyph>;

void drop_path(gf_context* ctx, gf_path* path) { gf_drop_path(ctx, path); }
using path_holder = gf_holder<gf_path, drop_path>;

gf_draw_device* draw(gf_device* dev) { return reinterpret_cast<gf_draw_device*>(dev); }

// Switches the rasteriser to the text level while it lives; its common
// record is saved whole and put back. The edge buffer of levels 9 and 10
// inserts in whole pixels whatever its scales say, so a text level there
// would scale its clip alone: it keeps its own settings.
class text_level {
 public:
  text_level(gf_context* ctx, gf_rasterizer* r) : r_(r), saved_(*r) {
    if (r->aa.bits != 9 && r->aa.bits != 10) gf_set_graphics_aa_level(&r->aa, ctx->aa->text_bits);
  }
  ~text_level() { *r_ = saved_; }
  text_level(const text_level&) = delete;
  text_level& operator=(const text_level&) = delete;

 private:
  gf_rasterizer* r_;
  gf_rasterizer saved_;
};

// Calls f(font, text-space glyph matrix, device glyph matrix, gid) for every
// glyph of the text.
template <class F>
void for_each_glyph(const gf_text* text, const gf_matrix& ctm, F f) {
  gf_for_each_glyph(text, [&](gf_font* font, const gf_matrix& trm, int gid) {
    gf_matrix dev_trm;
    gf_concat(&dev_trm, &trm, &ctm);
    f(font, trm, dev_trm, gid);
  });
}

// What a drawing operation paints with: the colour bytes for dest, the
// alpha byte for the group alpha, the overprint record.
struct ink {
  unsigned char color[GF_MAX_COLORS + 1];
  gf_overprint op_storage;
  const gf_overprint* eop;
  unsigned char shape;
  unsigned char alpha;
  float alpha_f;
};

// A coloured glyph keeps its own colours: its pixmap is painted as an image
// at the glyph's pixel.
void paint_colored_glyph(const gf_draw_device* dev, const gf_draw_state* state,
                         const gf_glyph* glyph, int x, int y, const ink& k) {
  const gf_pixmap* pix = glyph->pixmap;
  const gf_matrix place = {float(pix->w), 0, 0, float(pix->h), float(int64_t(x) + pix->x),
                           float(int64_t(y) + pix->y)};
  const bool interpolate = !(dev->super.hints & GF_DONT_INTERPOLATE_IMAGES);
  gf_paint_image(state->dest, &state->scissor, state->shape, state->group_alpha, pix, &place,
                 nullptr, k.alpha, interpolate, dev->flags & GF_DRAW_FLAG_GRIDFIT_TILED, k.eop);
}

// A cached glyph at the integer translation of its quantised matrix.
void paint_glyph(const gf_draw_device* dev, const gf_draw_state* state, const gf_glyph* glyph,
                 const gf_matrix& trm, const ink& k) {
  const int x = gf_saturate_cast<int>(std::floor(trm.e)), y = gf_saturate_cast<int>(std::floor(trm.f));
  if (glyph->pixmap && glyph->pixmap->n > 1) return paint_colored_glyph(dev, state, glyph, x, y, k);
  gf_draw_glyph(k.color, state->dest, glyph, x, y, &state->scissor, k.eop);
  if (state->shape) gf_draw_glyph(&k.shape, state->shape, glyph, x, y, &state->scissor, nullptr);
  if (state->group_alpha)
    gf_draw_glyph(&k.alpha, state->group_alpha, glyph, x, y, &state->scissor, nullptr);
}

// What fill and stroke draw with: the colour resolved into the state drawn
// into (a knockout layer when the state asks for one), kept by index, since
// outline fills may grow the stack.
struct text_draw {
  gf_draw_device* dev;
  int index;
  gf_colorspace* model;
  ink k;

  gf_draw_state* state() const { return &dev->stack[index]; }

  text_draw(gf_context* ctx, gf_draw_device* d, gf_colorspace* cs, const float* color,
            float alpha, const gf_color_params* params)
      : dev(d), index(d->top), model(d->stack[d->top].dest->colorspace) {
    k.op_storage = {};
    k.eop = gf_resolve_draw_color(ctx, &k.op_storage, color, cs, alpha, params, k.color,
                                  state()->dest);
    k.shape = 255;
    k.alpha = gf_saturate_cast<unsigned char>(alpha * 255);
    k.alpha_f = alpha;
  }
};

bool fill_outline(gf_context* ctx, gf_device* dev, gf_font* font, int gid, const gf_matrix& trm,
                  const gf_matrix* ctm, gf_colorspace* cs, const float* color, float alpha,
                  const gf_color_params* params) {
  if (!gf_is_ft_font(font)) return false;
  path_holder path(ctx, gf_outline_glyph(ctx, font, gid, &trm));
  if (!path) return false;
  gf_draw_fill_path(ctx, dev, path.get(), 0, ctm, cs, color, alpha, params);
  return true;
}

bool stroke_outline(gf_context* ctx, gf_device* dev, gf_font* font, int gid, const gf_matrix& trm,
                    const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                    const float* color, float alpha, const gf_color_params* params) {
  if (!gf_is_ft_font(font)) return false;
  path_holder path(ctx, gf_outline_glyph(ctx, font, gid, &trm));
  if (!path) return false;
  gf_draw_stroke_path(ctx, dev, path.get(), stroke, ctm, cs, color, alpha, params);
  return true;
}

// The stroked glyph as a bitmap: FreeType's stroker for undashed strokes of
// FreeType fonts, the cache for Type3 glyphs; dev_trm is quantised.
gf_glyph* stroked_glyph(gf_context* ctx, gf_font* font, int gid, gf_matrix* dev_trm,
                        const gf_stroke_state* stroke, const gf_matrix& ctm,
                        const gf_irect* scissor, int bits) {
  if (gf_is_ft_font(font)) {
    if (stroke->dash_len) return nullptr;
    gf_matrix subpix;
    unsigned char qe, qf;
    gf_subpixel_adjust(ctx, dev_trm, &subpix, &qe, &qf);
    return gf_render_ft_stroked_glyph(ctx, font, gid, &subpix, &ctm, stroke, bits);
  }
  return gf_render_glyph(ctx, font, gid, dev_trm, nullptr, scissor, bits);
}


// Fill and stroke: each glyph from the cache (a stroked bitmap for strokes)
// or as an outline through the path operations, the outline first in the
// outline-first set, which draws at the text level throughout.
void draw_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_stroke_state* stroke,
               const gf_matrix* ctm, gf_colorspace* cs, const float* color, float alpha,
               const gf_color_params* params, bool outline_first, const char* no_colorspace) {
  gf_draw_device* d = draw(dev);
  const gf_matrix m = gf_draw_device_ctm(d, ctm);
  cs = gf_default_colorspace_for(ctx, d, cs);
  if (no_colorspace && !cs && d->stack[d->top].dest->colorspace)
    gf_throw(ctx, GF_ERROR_GENERIC, "%s", no_colorspace);
  gf_draw_with_knockout(ctx, d, [&](gf_draw_state*) {
    text_draw t(ctx, d, cs, color, alpha, params);
    gf_rasterizer* rast = d->rast;
    std::optional<text_level> whole;
    if (outline_first) whole.emplace(ctx, rast);
    // The outlined fill asks the cache with the context's text bits.
    const int bits = outline_first && !stroke ? ctx->aa->text_bits : rast->aa.text_bits;
    auto outline = [&](gf_font* font, const gf_matrix& trm, int gid) {
      return stroke ? stroke_outline(ctx, dev, font, gid, trm, stroke, ctm, cs, color, alpha, params)
                    : fill_outline(ctx, dev, font, gid, trm, ctm, cs, color, alpha, params);
    };
    for_each_glyph(text, m, [&](gf_font* font, const gf_matrix& trm, gf_matrix dev_trm, int gid) {
      if (outline_first && outline(font, trm, gid)) return;
      glyph_holder glyph(
          ctx, stroke ? stroked_glyph(ctx, font, gid, &dev_trm, stroke, m, &t.state()->scissor, bits)
                      : gf_render_glyph(ctx, font, gid, &dev_trm, t.model, &t.state()->scissor, bits));
      if (glyph) return paint_glyph(d, t.state(), glyph.get(), dev_trm, t.k);
      if (!outline_first) {
        text_level level(ctx, rast);
        if (outline(font, trm, gid)) return;
      }
      gf_warn(ctx, "cannot render glyph");
    });
  });
}

bool same_matrix(const gf_matrix& a, const gf_matrix& b) {
  return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.e == b.e && a.f == b.f;
}

bool same_irect(const gf_irect& a, const gf_irect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// The same glyphs of the same fonts at the same places.
bool same_text(const gf_text* a, const gf_text* b) {
  if (a == b) return true;
  const gf_text_span* x = a->head;
  const gf_text_span* y = b->head;
  for (; x && y; x = x->next, y = y->next) {
    if (x->font != y->font || x->wmode != y->wmode || x->len != y->len ||
        !same_matrix(x->trm, y->trm))
      return false;
    for (int i = 0; i < x->len; ++i) {
      const gf_text_item& p = x->items[i];
      const gf_text_item& q = y->items[i];
      if (p.x != q.x || p.y != q.y || p.gid != q.gid) return false;
    }
  }
  return !x && !y;
}

// True when the state below the new top draws through a masked clip into
// which the same text, under the same matrix, scissor and box, was clipped
// before: its coverage would be drawn again only to be found to narrow
// nothing.
bool repeats_text_clip(const gf_draw_device* dev, const gf_text* text, const gf_matrix& ctm,
                       const gf_irect& box) {
  const gf_draw_state& below = dev->stack[dev->top - 1];
  return below.clip_text && gf_draw_enclosing_clip(dev) &&
         same_irect(below.clip_area, below.scissor) && same_irect(below.clip_box, box) &&
         same_matrix(below.clip_ctm, ctm) && same_text(below.clip_text, text);
}

// Pushes the state of a text clip over the text's box and opens its mask;
// false when nothing is to be drawn into it: the text misses the clip or the
// layer budget is spent (it then clips everything away until its pop), or
// the same clip is repeated (it then draws through the one it repeats).
bool push_text_clip(gf_context* ctx, gf_draw_device* dev, const gf_text* text,
                    const gf_stroke_state* stroke, const gf_matrix& ctm, const gf_rect* scissor) {
  gf_draw_state* below = gf_push_draw_stack(ctx, dev);
  gf_draw_state* top = below + 1;
  gf_rect bounds;
  gf_bound_text(ctx, text, stroke, &ctm, &bounds);
  gf_irect box;
  gf_irect_from_rect(&box, &bounds);
  gf_intersect_irect(&box, &below->scissor);
  if (scissor) {
    gf_rect r = *scissor;
    gf_transform_rect(&r, &dev->transform);
    gf_irect s;
    gf_irect_from_rect(&s, &r);
    gf_intersect_irect(&box, &s);
  }
  if (box.x1 <= box.x0 || box.y1 <= box.y0) {
    top->blendmode |= GF_BLEND_ISOLATED;
    top->scissor = gf_empty_irect;
    return false;
  }
  if (!stroke && repeats_text_clip(dev, text, ctm, box)) {
    top->scissor = box;
    return false;
  }
  try {
    gf_try_scope guard(ctx);
    return gf_begin_clip_layers(ctx, dev, box, true);
  } catch (const gf_error&) {
    gf_pop_draw_state_on_error(ctx, dev);
  }
}

// Records what a text clip was made of on its state.
void keep_text_clip(gf_context* ctx, gf_draw_device* dev, const gf_text* text,
                    const gf_matrix& ctm, const gf_irect& area) {
  gf_draw_state& top = dev->stack[dev->top];
  const gf_draw_state& below = dev->stack[dev->top - 1];
  if (gf_is_empty_irect(top.scissor)) return;
  top.clip_text = text == below.clip_text ? below.clip_text
                                          : gf_keep_text(ctx, const_cast<gf_text*>(text));
  top.clip_ctm = ctm;
  top.clip_area = area;
  top.clip_box = top.scissor;
}

// A glyph's coverage into the clip's mask, shape and group alpha.
void add_clip_glyph(const gf_draw_state* top, const gf_glyph* glyph, const gf_matrix& trm) {
  const int x = gf_saturate_cast<int>(std::floor(trm.e)), y = gf_saturate_cast<int>(std::floor(trm.f));
  gf_draw_glyph(nullptr, top->mask, glyph, x, y, &top->scissor, nullptr);
  if (top->shape) gf_draw_glyph(nullptr, top->shape, glyph, x, y, &top->scissor, nullptr);
  if (top->group_alpha)
    gf_draw_glyph(nullptr, top->group_alpha, glyph, x, y, &top->scissor, nullptr);
}

// An outline into the clip's mask: the mask stands in as the top's dest
// while the path is drawn in full gray, and is put back even on an error.
template <class Draw>
bool outline_into_mask(gf_context* ctx, gf_draw_device* dev, gf_font* font, int gid,
                       const gf_matrix& trm, Draw draw_path) {
  if (!gf_is_ft_font(font)) return false;
  path_holder path(ctx, gf_outline_glyph(ctx, font, gid, &trm));
  if (!path) return false;
  // By index: a knockout layer of the fill may grow the stack.
  const int index = dev->top;
  struct restore {
    gf_draw_device* dev;
    int index;
    gf_pixmap *dest, *mask;
    ~restore() {
      dev->stack[index].dest = dest;
      dev->stack[index].mask = mask;
    }
  } put_back{dev, index, dev->stack[index].dest, dev->stack[index].mask};
  dev->stack[index].dest = put_back.mask;
  dev->stack[index].mask = nullptr;
  draw_path(path.get(), gf_device_gray(ctx));
  return true;
}


// Clips: each glyph's coverage into the mask, from the cache or as an
// outline, in the order of draw_text.
void clip_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_stroke_state* stroke,
               const gf_matrix* ctm, const gf_rect* scissor, bool outline_first) {
  gf_draw_device* d = draw(dev);
  const gf_matrix m = gf_draw_device_ctm(d, ctm);
  const int depth = d->top;
  if (!push_text_clip(ctx, d, text, stroke, m, scissor)) return;
  gf_colorspace* model = d->stack[depth].dest->colorspace;
  const gf_irect below_scissor = d->stack[depth].scissor;
  const int bits = d->rast->aa.text_bits;
  std::optional<text_level> whole;
  if (outline_first) whole.emplace(ctx, d->rast);
  const float one = 1.0f;
  auto outline = [&](gf_font* font, const gf_matrix& trm, int gid) {
    return outline_into_mask(ctx, d, font, gid, trm, [&](gf_path* path, gf_colorspace* gray) {
      if (stroke)
        gf_draw_stroke_path(ctx, dev, path, stroke, ctm, gray, &one, 1.0f, nullptr);
      else
        gf_draw_fill_path(ctx, dev, path, 0, ctm, gray, &one, 1.0f, nullptr);
    });
  };
  try {
    gf_try_scope guard(ctx);
    for_each_glyph(text, m, [&](gf_font* font, const gf_matrix& trm, gf_matrix dev_trm, int gid) {
      if (outline_first && outline(font, trm, gid)) return;
      glyph_holder glyph(
          ctx, stroke ? stroked_glyph(ctx, font, gid, &dev_trm, stroke, m, &below_scissor, bits)
                      : gf_render_glyph(ctx, font, gid, &dev_trm, model, &below_scissor, bits));
      if (glyph) return add_clip_glyph(&d->stack[d->top], glyph.get(), dev_trm);
      if (!outline_first) {
        text_level level(ctx, d->rast);
        if (outline(font, trm, gid)) return;
      }
      gf_warn(ctx, stroke ? "cannot render glyph for stroked clipping"
                          : "cannot render glyph for clipping");
    });
    gf_end_clip_layers(ctx, d);
    if (!stroke) keep_text_clip(ctx, d, text, m, below_scissor);
  } catch (const gf_error&) {
    gf_pop_draw_states_on_error(ctx, d, depth);
  }
}

}  // namespace

void gf_draw_fill_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                       gf_colorspace* cs, const float* color, float alpha,
                       const gf_color_params* params) {
  draw_text(ctx, dev, text, nullptr, ctm, cs, color, alpha, params, false,
            "DDEV1079:色空間指定無し");
}

void gf_draw_fill_text_outlined(gf_context* ctx, gf_device* dev, const gf_text* text,
                                const gf_matrix* ctm, gf_colorspace* cs, const float* color,
                                float alpha, const gf_color_params* params) {
  draw_text(ctx, dev, text, nullptr, ctm, cs, color, alpha, params, true,
            "DDEV1183:色空間指定無し");
}

// Strokes leave a missing colour space to the colour resolution.
void gf_draw_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                         const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                         const float* color, float alpha, const gf_color_params* params) {
  draw_text(ctx, dev, text, stroke, ctm, cs, color, alpha, params, false, nullptr);
}

void gf_draw_stroke_text_outlined(gf_context* ctx, gf_device* dev, const gf_text* text,
                                  const gf_stroke_state* stroke, const gf_matrix* ctm,
                                  gf_colorspace* cs, const float* color, float alpha,
                                  const gf_color_params* params) {
  draw_text(ctx, dev, text, stroke, ctm, cs, color, alpha, params, true, nullptr);
}

void gf_draw_clip_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                       const gf_rect* scissor) {
  clip_text(ctx, dev, text, nullptr, ctm, scissor, false);
}

void gf_draw_clip_text_outlined(gf_context* ctx, gf_device* dev, const gf_text* text,
                                const gf_matrix* ctm, const gf_rect* scissor) {
  clip_text(ctx, dev, text, nullptr, ctm, scissor, true);
}

void gf_draw_clip_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                              const gf_stroke_state* stroke, const gf_matrix* ctm,
                              const gf_rect* scissor) {
  clip_text(ctx, dev, text, stroke, ctm, scissor, false);
}

void gf_draw_clip_stroke_text_outlined(gf_context* ctx, gf_device* dev, const gf_text* text,
                                       const gf_stroke_state* stroke, const gf_matrix* ctm,
                                       const gf_rect* scissor) {
  clip_text(ctx, dev, text, stroke, ctm, scissor, true);
}
