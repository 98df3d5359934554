#include "engine/render/draw_device.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/image/scale.h"
#include "engine/render/aa.h"
#include "engine/render/edge_list.h"
#include "engine/render/rasterizer.h"

namespace {

gf_draw_device* draw(gf_device* dev) { return reinterpret_cast<gf_draw_device*>(dev); }

// Drops what the state at index i owns: its pixmaps that differ from the
// entry below.
void release_state(gf_context* ctx, gf_draw_device* dev, int i) {
  gf_draw_state& s = dev->stack[i];
  const gf_draw_state& below = dev->stack[i - 1];
  if (s.mask != below.mask) gf_drop_pixmap(ctx, s.mask);
  if (s.dest != below.dest) gf_drop_pixmap(ctx, s.dest);
  if (s.shape != below.shape) gf_drop_pixmap(ctx, s.shape);
  if (s.group_alpha != below.group_alpha) gf_drop_pixmap(ctx, s.group_alpha);
  s.mask = s.dest = s.shape = s.group_alpha = nullptr;
}

void pop_all(gf_context* ctx, gf_draw_device* dev) {
  if (dev->top > 0) gf_warn(ctx, "items left on stack in draw device: %d", dev->top);
  while (dev->top > 0) {
    release_state(ctx, dev, dev->top);
    dev->top--;
  }
}

}  // namespace

gf_matrix gf_draw_device_ctm(const gf_draw_device* dev, const gf_matrix* ctm) {
  gf_matrix m;
  gf_concat(&m, ctm, &dev->transform);
  return m;
}

gf_irect gf_draw_state_clip_box(const gf_draw_state* state) {
  gf_irect box = gf_pixmap_bbox(state->dest);
  gf_intersect_irect(&box, &state->scissor);
  return box;
}

gf_draw_state* gf_push_draw_stack(gf_context* ctx, gf_draw_device* dev) {
  if (dev->stack_cap == dev->top + 1) {
    int cap = dev->stack_cap * 2;
    if (dev->stack == dev->init_stack) {
      auto* grown = gf_malloc_array_of<gf_draw_state>(ctx, size_t(cap));
      std::memcpy(static_cast<void*>(grown), dev->init_stack, sizeof(dev->init_stack));
      dev->stack = grown;
    } else {
      dev->stack = gf_realloc_array_of(ctx, dev->stack, size_t(cap));
    }
    dev->stack_cap = cap;
  }
  dev->stack[dev->top + 1] = dev->stack[dev->top];
  dev->top++;
  return &dev->stack[dev->top - 1];
}

void gf_pop_draw_state(gf_context* ctx, gf_draw_device* dev) {
  if (dev->top <= 0) return;
  release_state(ctx, dev, dev->top);
  dev->top--;
}

void gf_pop_draw_state_on_error(gf_context* ctx, gf_draw_device* dev) {
  gf_pop_draw_state(ctx, dev);
  gf_rethrow(ctx);
}

gf_colorspace* gf_default_colorspace_for(gf_context*, gf_draw_device* dev, gf_colorspace* cs) {
  gf_default_colorspaces* d = dev->default_cs;
  if (!d || !cs || !(cs->flags & GF_COLORSPACE_IS_DEVICE)) return cs;
  switch (cs->type) {
    case GF_COLORSPACE_GRAY: return d->gray;
    case GF_COLORSPACE_RGB: return d->rgb;
    case GF_COLORSPACE_CMYK: return d->cmyk;
    default: return cs;
  }
}

void gf_draw_render_flags(gf_context*, gf_device* dev, int set, int clear) {
  gf_draw_device* d = draw(dev);
  d->flags = (d->flags | set) & ~clear;
}

void gf_draw_set_default_colorspaces(gf_context* ctx, gf_device* dev,
                                     gf_default_colorspaces* default_cs) {
  gf_draw_device* d = draw(dev);
  gf_drop_default_colorspaces(ctx, d->default_cs);
  d->default_cs = gf_keep_default_colorspaces(ctx, default_cs);
}

void gf_draw_close(gf_context* ctx, gf_device* dev) { pop_all(ctx, draw(dev)); }

void gf_draw_drop(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  gf_drop_default_colorspaces(ctx, d->default_cs);
  d->default_cs = nullptr;
  pop_all(ctx, d);
  if (d->stack != d->init_stack) gf_free(ctx, d->stack);
  d->stack = d->init_stack;
  gf_drop_scale_cache(ctx, d->cache_x);
  gf_drop_scale_cache(ctx, d->cache_y);
  d->cache_x = d->cache_y = nullptr;
  gf_drop_rasterizer(ctx, d->rast);
  d->rast = nullptr;
}

void gf_draw_fill_path(gf_context*, gf_device*, const gf_path*, int, const gf_matrix*,
                       gf_colorspace*, const float*, float, const gf_color_params*) {}

void gf_draw_stroke_path(gf_context*, gf_device*, const gf_path*, const gf_stroke_state*,
                         const gf_matrix*, gf_colorspace*, const float*, float,
                         const gf_color_params*) {}

void gf_draw_clip_path(gf_context* ctx, gf_device* dev, const gf_path*, int, const gf_matrix*,
                       const gf_rect*) {
  gf_push_draw_stack(ctx, draw(dev));
}

void gf_draw_clip_stroke_path(gf_context* ctx, gf_device* dev, const gf_path*,
                              const gf_stroke_state*, const gf_matrix*, const gf_rect*) {
  gf_push_draw_stack(ctx, draw(dev));
}

gf_draw_state* gf_draw_knockout_begin(gf_context*, gf_draw_device* dev) {
  return &dev->stack[dev->top];
}

void gf_draw_knockout_end(gf_context*, gf_draw_device*) {}

gf_device* gf_new_draw_device_ex(gf_context* ctx, const gf_matrix* transform, gf_pixmap* dest,
                                 const gf_aa_context* aa, const gf_irect* clip) {
  if (dest->seps) gf_throw(ctx, GF_ERROR_GENERIC, "DDEV3782:スポットは使えない");
  gf_draw_device* dev = gf_new_derived_device<gf_draw_device>(ctx);
  gf_device* d = &dev->super;
  d->close_device = gf_draw_close;
  d->drop_device = gf_draw_drop;
  d->fill_path = gf_draw_fill_path;
  d->stroke_path = gf_draw_stroke_path;
  d->clip_path = gf_draw_clip_path;
  d->clip_stroke_path = gf_draw_clip_stroke_path;
  // The context's record picks the text set, even when another is passed.
  int text_bits = ctx->aa->text_bits;
  if (text_bits == 0 || text_bits == 8) {
    d->fill_text = gf_draw_fill_text;
    d->stroke_text = gf_draw_stroke_text;
    d->clip_text = gf_draw_clip_text;
    d->clip_stroke_text = gf_draw_clip_stroke_text;
  } else {
    d->fill_text = gf_draw_fill_text_outlined;
    d->stroke_text = gf_draw_stroke_text_outlined;
    d->clip_text = gf_draw_clip_text_outlined;
    d->clip_stroke_text = gf_draw_clip_stroke_text_outlined;
  }
  d->fill_shade = gf_draw_fill_shade;
  d->fill_image = gf_draw_fill_image;
  d->fill_image_mask = gf_draw_fill_image_mask;
  d->clip_image_mask = gf_draw_clip_image_mask;
  d->pop_clip = gf_draw_pop_clip;
  d->begin_mask = gf_draw_begin_mask;
  d->end_mask = gf_draw_end_mask;
  d->begin_group = gf_draw_begin_group;
  d->end_group = gf_draw_end_group;
  d->begin_tile = gf_draw_begin_tile;
  d->end_tile = gf_draw_end_tile;
  d->render_flags = gf_draw_render_flags;
  d->set_default_colorspaces = gf_draw_set_default_colorspaces;

  dev->transform = transform ? *transform : gf_identity;
  dev->flags = 0;
  dev->top = 0;
  dev->stack = dev->init_stack;
  dev->stack_cap = GF_DRAW_STACK_BUILTIN;

  gf_draw_state& base = dev->stack[0];
  base.dest = dest;
  base.scissor = gf_pixmap_bbox(dest);
  if (clip) {
    if (clip->x0 > base.scissor.x0) base.scissor.x0 = clip->x0;
    if (clip->y0 > base.scissor.y0) base.scissor.y0 = clip->y0;
    if (clip->x1 < base.scissor.x1) base.scissor.x1 = clip->x1;
    if (clip->y1 < base.scissor.y1) base.scissor.y1 = clip->y1;
  }

  try {
    gf_try_scope guard(ctx);
    const gf_aa_context* settings = aa ? aa : ctx->aa;
    if (settings->bits == 10)
      dev->rast = gf_new_edge_buffer_rasterizer(ctx, 0);
    else if (settings->bits == 9)
      dev->rast = gf_new_edge_buffer_rasterizer(ctx, 1);
    else
      dev->rast = gf_new_edge_list_rasterizer(ctx);
    dev->rast->aa = *settings;
    dev->cache_x = gf_new_scale_cache(ctx);
    dev->cache_y = gf_new_scale_cache(ctx);
  } catch (const gf_error&) {
    gf_drop_device(ctx, d);
    gf_rethrow(ctx);
  }
  return d;
}

gf_device* gf_new_draw_device(gf_context* ctx, const gf_matrix* transform, gf_pixmap* dest) {
  return gf_new_draw_device_ex(ctx, transform, dest, nullptr, nullptr);
}
