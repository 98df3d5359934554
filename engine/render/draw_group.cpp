// Clips, soft masks and transparency groups of the draw device: each is a
// state whose pixmaps are composited into the state below when it ends.
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/blend.h"
#include "engine/render/draw_device.h"
#include "engine/render/pixmap_paint.h"
#include "engine/text/text.h"

namespace {

// Opens and closes the layered states on the draw device's stack. A begin call pushes a state and
// gives it pixmaps of its own; drawing then lands there until the matching end or pop composites
// them into the state below and drops them. A soft mask takes three steps: gf_draw_begin_mask
// collects the mask, gf_draw_end_mask turns the same state into a clip, and gf_draw_pop_clip lays
// the content back through it. A pixmap pointer equal to the one in the state below is shared, not
// owned, and must not be dropped.
gf_draw_device* draw(gf_device* dev) { return reinterpret_cast<gf_draw_device*>(dev); }

// The area (in the device's own space) on the device grid, within the
// scissor of the state below.
gf_irect device_box(const gf_draw_device* dev, const gf_rect* area, const gf_irect& scissor) {
  gf_rect r = area ? *area : gf_infinite_rect;
  gf_transform_rect(&r, &dev->transform);
  gf_irect box;
  gf_irect_from_rect(&box, &r);
  gf_intersect_irect(&box, &scissor);
  return box;
}

gf_pixmap* new_cleared_mask_over(gf_context* ctx, gf_draw_device* dev, const gf_irect& box) {
  return gf_new_draw_layer(ctx, dev, nullptr, box, nullptr, 1, true);
}

// An alpha-only layer over box holding a copy of src there.
gf_pixmap* copy_over(gf_context* ctx, gf_draw_device* dev, gf_pixmap* src, const gf_irect& box) {
  gf_pixmap* pix = new_cleared_mask_over(ctx, dev, box);
  gf_copy_pixmap_rect(ctx, pix, src, box, nullptr);
  return pix;
}

// A value of 0..1 as a byte, truncated; out-of-range values are clamped.
int unit_to_byte(float v) { return v > 0 ? v < 1 ? int(v * 255) : 255 : 0; }

void drop_if_own(gf_context* ctx, gf_pixmap* mine, const gf_pixmap* below) {
  if (mine != below) gf_drop_pixmap(ctx, mine);
}

}  // namespace

// Makes a pixmap placed at the box's corner; an inverted box gives a 0-sized layer instead of a
// negative size. Callers that pass clear as false fill the samples themselves straight afterwards.
gf_pixmap* gf_new_draw_layer(gf_context* ctx, gf_draw_device* dev, gf_colorspace* cs,
                             const gf_irect& box, gf_separations* seps, int alpha, bool clear) {
  const int w = box.x1 > box.x0 ? box.x1 - box.x0 : 0, h = box.y1 > box.y0 ? box.y1 - box.y0 : 0;
  const int n = gf_colorspace_n(cs) + (alpha || !cs ? 1 : 0);
  // Charged before the allocation. A 20 by 10 box without a colorspace counts one component, so
  // 200 is charged.
  gf_draw_charge_layer(ctx, dev, size_t(w) * size_t(h) * size_t(n));
  gf_pixmap* pix = gf_new_pixmap(ctx, cs, w, h, seps, alpha);
  pix->x = box.x0;
  pix->y = box.y0;
  if (clear) gf_clear_pixmap(ctx, pix);
  return pix;
}

// Returns the state below the new one, so callers reach their own as the result plus 1. In a
// knockout state two steps are taken, and a failed push must also undo the first, hence the depth
// noted beforehand.
gf_draw_state* gf_push_draw_state_layered(gf_context* ctx, gf_draw_device* dev) {
  const int depth = dev->top;
  if (dev->stack[depth].blendmode & GF_BLEND_KNOCKOUT) gf_draw_knockout_begin(ctx, dev);
  try {
    gf_try_scope guard(ctx);
    return gf_push_draw_stack(ctx, dev);
  } catch (const gf_error&) {
    gf_pop_draw_states_on_error(ctx, dev, depth);
  }
}

// To be called from a catch block: it unwinds to the given depth, then rethrows, so callers have
// no code path after it.
void gf_pop_draw_states_on_error(gf_context* ctx, gf_draw_device* dev, int depth) {
  while (dev->top > depth) gf_pop_draw_state(ctx, dev);
  gf_rethrow(ctx);
}

void gf_draw_pop_clip(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  if (d->top == 0) {
    gf_warn(ctx, "Unexpected pop clip");
    return;
  }
  gf_draw_state* p = &d->stack[d->top];
  gf_draw_state* s = p - 1;
  // A clip without a mask of its own (a rectangle, or nothing left) only
  // narrowed the scissor.
  if (!p->mask || p->mask == s->mask) {
    gf_pop_draw_state(ctx, d);
    return;
  }
  // The slot above top stays readable through p, as nothing is pushed before the function ends.
  d->top--;
  gf_paint_pixmap_masked(s->dest, p->dest, p->mask);
  if (p->shape != s->shape) {
    // The layer is dropped even when the state below keeps no shape to receive it.
    if (s->shape) gf_paint_pixmap_masked(s->shape, p->shape, p->mask);
    gf_drop_pixmap(ctx, p->shape);
  }
  if (p->group_alpha != s->group_alpha) {
    if (s->group_alpha) gf_paint_pixmap_masked(s->group_alpha, p->group_alpha, p->mask);
    gf_drop_pixmap(ctx, p->group_alpha);
  }
  drop_if_own(ctx, p->mask, s->mask);
  drop_if_own(ctx, p->dest, s->dest);
  if (p->clip_text != s->clip_text) gf_drop_text(ctx, p->clip_text);
  // The vacated slot must not keep pointers to pixmaps that were just dropped or that belong to
  // the state below.
  p->mask = p->dest = p->shape = p->group_alpha = nullptr;
  p->clip_text = nullptr;
}

// Pushes a state that collects the mask itself: a gray layer without alpha for luminosity,
// otherwise an alpha-only layer. Shape and group_alpha are nulled, so mask drawing leaves those of
// the state below alone.
void gf_draw_begin_mask(gf_context* ctx, gf_device* dev, const gf_rect* area, int luminosity,
                        gf_colorspace* cs, const float* backdrop,
                        const gf_color_params* params) {
  gf_draw_device* d = draw(dev);
  gf_draw_state* s = gf_push_draw_stack(ctx, d);
  gf_draw_state* m = s + 1;
  cs = gf_default_colorspace_for(ctx, d, cs);
  const gf_irect box = device_box(d, area, s->scissor);
  m->blendmode = 0;
  try {
    gf_try_scope guard(ctx);
    m->shape = m->group_alpha = nullptr;
    gf_colorspace* gray = gf_device_gray(ctx);
    m->dest = gf_new_draw_layer(ctx, d, luminosity ? gray : nullptr, box, nullptr,
                                luminosity ? 0 : 1, false);
    if (luminosity) {
      // Outside what the mask draws, the backdrop colour decides.
      float g = 0;
      if (backdrop) {
        gf_color_converter cc;
        gf_pick_color_converter(ctx, &cc, nullptr, gray, cs ? cs : gray,
                                params ? params : &gf_default_color_params);
        cc.convert(ctx, &cc, &g, backdrop);
        gf_drop_color_converter(ctx, &cc);
      }
      // Without a backdrop g stays 0, so untouched areas mask everything out. A gray of 0.5
      // becomes 127, since the product 127.5 is truncated.
      gf_clear_pixmap_with_value(ctx, m->dest, unit_to_byte(g));
    } else {
      gf_clear_pixmap(ctx, m->dest);
    }
  } catch (const gf_error&) {
    gf_pop_draw_state_on_error(ctx, d);
  }
  m->scissor = box;
}

// Does not pop: the state that held the mask becomes a clip state with fresh content layers, and a
// later gf_draw_pop_clip finishes it.
void gf_draw_end_mask(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  if (d->top == 0) {
    gf_warn(ctx, "Unexpected draw_end_mask");
    return;
  }
  gf_draw_state* m = &d->stack[d->top];
  gf_draw_state* s = m - 1;
  try {
    gf_try_scope guard(ctx);
    gf_pixmap* mask = gf_alpha_from_gray(ctx, m->dest);
    drop_if_own(ctx, m->mask, s->mask);
    drop_if_own(ctx, m->dest, s->dest);
    drop_if_own(ctx, m->shape, s->shape);
    drop_if_own(ctx, m->group_alpha, s->group_alpha);
    m->mask = mask;
    // Nulled before the next allocations, so that if one throws, the error pop does not meet
    // pixmaps already dropped above.
    m->dest = m->shape = m->group_alpha = nullptr;
    const gf_irect box = gf_pixmap_bbox(mask);
    m->dest = gf_new_draw_layer(ctx, d, s->dest->colorspace, box, s->dest->seps, s->dest->alpha,
                                false);
    // Content is drawn over a copy of what lies below, so laying it back through the mask leaves
    // undrawn pixels as they were.
    gf_copy_pixmap_rect(ctx, m->dest, s->dest, box, d->default_cs);
    m->blendmode |= GF_BLEND_ISOLATED;
    // What the state below has collected survives the pop, which lays these
    // back through the mask.
    if (s->shape) m->shape = copy_over(ctx, d, s->shape, box);
    if (s->group_alpha) m->group_alpha = copy_over(ctx, d, s->group_alpha, box);
    m->scissor = box;
    m->coverage_clip = 0;
  } catch (const gf_error&) {
    gf_pop_draw_state_on_error(ctx, d);
  }
}

// Pushes a group whose parameters wait in the state until gf_draw_end_group. An isolated group
// starts from a cleared layer with alpha; others start from a copy of the backdrop and need a
// separate group_alpha to record what the group itself painted.
void gf_draw_begin_group(gf_context* ctx, gf_device* dev, const gf_rect* area, gf_colorspace* cs,
                         int isolated, int knockout, int blendmode, float alpha) {
  gf_draw_device* d = draw(dev);
  gf_colorspace* model =
      cs ? gf_default_colorspace_for(ctx, d, cs) : d->stack[d->top].dest->colorspace;
  // Noted before the push, so that a failure also removes a state added for knockout.
  const int depth = d->top;
  gf_draw_state* s = gf_push_draw_state_layered(ctx, d);
  gf_draw_state* g = s + 1;
  const gf_irect box = device_box(d, area, s->scissor);
  try {
    gf_try_scope guard(ctx);
    g->dest = gf_new_draw_layer(ctx, d, model, box, s->dest->seps, s->dest->alpha || isolated,
                                isolated);
    if (isolated) {
      g->group_alpha = nullptr;
    } else {
      gf_copy_pixmap_rect(ctx, g->dest, s->dest, box, d->default_cs);
      g->group_alpha = new_cleared_mask_over(ctx, d, box);
    }
  } catch (const gf_error&) {
    gf_pop_draw_states_on_error(ctx, d, depth);
  }
  g->alpha = alpha;
  g->scissor = box;
  g->blendmode = (blendmode & GF_BLEND_MODEMASK) | (isolated ? GF_BLEND_ISOLATED : 0) |
                 (knockout ? GF_BLEND_KNOCKOUT : 0);
}

void gf_draw_end_group(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  if (d->top == 0) {
    gf_warn(ctx, "Unexpected end_group");
    return;
  }
  // Copied out of the stack, since the knockout end in finish works on the stack while g's pixmaps
  // are still being settled.
  gf_draw_state g = d->stack[d->top];
  d->top--;
  gf_draw_state* s = &d->stack[d->top];
  const int a = unit_to_byte(g.alpha);
  const int mode = g.blendmode & GF_BLEND_MODEMASK;
  const int isolated = g.blendmode & GF_BLEND_ISOLATED;

  // Runs on success and failure alike. It compares with the state below, so it must come before
  // the knockout end, which closes what gf_push_draw_state_layered opened.
  auto finish = [&] {
    drop_if_own(ctx, g.shape, s->shape);
    drop_if_own(ctx, g.group_alpha, s->group_alpha);
    drop_if_own(ctx, g.dest, s->dest);
    if (s->blendmode & GF_BLEND_KNOCKOUT) gf_draw_knockout_end(ctx, d);
  };
  try {
    gf_try_scope guard(ctx);
    if (g.dest->colorspace != s->dest->colorspace) {
      gf_pixmap* converted = gf_convert_pixmap(ctx, g.dest, s->dest->colorspace, nullptr,
                                               d->default_cs, &gf_default_color_params, 1);
      drop_if_own(ctx, g.dest, s->dest);
      // From here finish drops the converted pixmap; had the conversion thrown, g.dest would still
      // be the old one.
      g.dest = converted;
    }
    // The plain paint needs mode 0 and no separate shape or group_alpha. A non-isolated group owns
    // a group_alpha, so it goes through the blend.
    if (mode != 0 || g.shape != s->shape || g.group_alpha != s->group_alpha)
      gf_blend_pixmap(ctx, s->dest, g.dest, a, mode, isolated, g.group_alpha);
    else
      gf_paint_pixmap(s->dest, g.dest, a);
    if (s->shape && s->shape != g.shape) {
      // Without a shape layer, the alpha of the group's own pixels stands in for it.
      if (g.shape)
        gf_paint_pixmap(s->shape, g.shape, a);
      else
        gf_paint_pixmap_alpha(s->shape, g.dest, a);
    }
    if (s->group_alpha && s->group_alpha != g.group_alpha) {
      // With alpha 0.5 an isolated group adds its coverage at 255, a non-isolated one at 127.
      const int strength = isolated ? 255 : a;
      if (g.group_alpha)
        gf_paint_pixmap(s->group_alpha, g.group_alpha, strength);
      else
        gf_paint_pixmap_alpha(s->group_alpha, g.dest, strength);
    }
  } catch (const gf_error&) {
    finish();
    gf_rethrow(ctx);
  }
  finish();
}
