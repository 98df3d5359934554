// Operations of the draw device that other modules define, each doing the
// least that keeps the rest correct until its module lands; each module
// removes its own from here.
#include "engine/foundation/context.h"
#include "engine/image/pixmap.h"
#include "engine/render/draw_device.h"
#include "engine/render/pixmap_paint.h"
#include "engine/render/rasterizer.h"

namespace {

gf_draw_device* draw(gf_device* dev) { return reinterpret_cast<gf_draw_device*>(dev); }

// A clip that clips nothing, so that its pop_clip balances.
void push_unclipped(gf_context* ctx, gf_device* dev) { gf_push_draw_stack(ctx, draw(dev)); }

}  // namespace

// Stub (text): draws nothing.
void gf_draw_fill_text(gf_context*, gf_device*, const gf_text*, const gf_matrix*, gf_colorspace*,
                       const float*, float, const gf_color_params*) {}
// Stub (text): draws nothing.
void gf_draw_stroke_text(gf_context*, gf_device*, const gf_text*, const gf_stroke_state*,
                         const gf_matrix*, gf_colorspace*, const float*, float,
                         const gf_color_params*) {}
// Stub (text): pushes a state that clips nothing.
void gf_draw_clip_text(gf_context* ctx, gf_device* dev, const gf_text*, const gf_matrix*,
                       const gf_rect*) {
  push_unclipped(ctx, dev);
}
// Stub (text): pushes a state that clips nothing.
void gf_draw_clip_stroke_text(gf_context* ctx, gf_device* dev, const gf_text*,
                              const gf_stroke_state*, const gf_matrix*, const gf_rect*) {
  push_unclipped(ctx, dev);
}
// Stub (text): draws nothing.
void gf_draw_fill_text_outlined(gf_context*, gf_device*, const gf_text*, const gf_matrix*,
                                gf_colorspace*, const float*, float, const gf_color_params*) {}
// Stub (text): draws nothing.
void gf_draw_stroke_text_outlined(gf_context*, gf_device*, const gf_text*,
                                  const gf_stroke_state*, const gf_matrix*, gf_colorspace*,
                                  const float*, float, const gf_color_params*) {}
// Stub (text): pushes a state that clips nothing.
void gf_draw_clip_text_outlined(gf_context* ctx, gf_device* dev, const gf_text*,
                                const gf_matrix*, const gf_rect*) {
  push_unclipped(ctx, dev);
}
// Stub (text): pushes a state that clips nothing.
void gf_draw_clip_stroke_text_outlined(gf_context* ctx, gf_device* dev, const gf_text*,
                                       const gf_stroke_state*, const gf_matrix*,
                                       const gf_rect*) {
  push_unclipped(ctx, dev);
}

// Stub (shadings): draws nothing.
void gf_draw_fill_shade(gf_context*, gf_device*, gf_shade*, const gf_matrix*, float,
                        const gf_color_params*) {}
// Stub (images): draws nothing.
void gf_draw_fill_image(gf_context*, gf_device*, gf_image*, const gf_matrix*, float,
                        const gf_color_params*) {}
// Stub (images): draws nothing.
void gf_draw_fill_image_mask(gf_context*, gf_device*, gf_image*, const gf_matrix*,
                             gf_colorspace*, const float*, float, const gf_color_params*) {}
// Stub (images): pushes a state that clips nothing.
void gf_draw_clip_image_mask(gf_context* ctx, gf_device* dev, gf_image*, const gf_matrix*,
                             const gf_rect*) {
  push_unclipped(ctx, dev);
}

// Stub (clips): ends the clip states of path clipping, compositing a masked
// clip's layer through its mask.
void gf_draw_pop_clip(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  if (d->top == 0) {
    gf_warn(ctx, "Unexpected pop clip");
    return;
  }
  gf_draw_state& p = d->stack[d->top];
  gf_draw_state& s = d->stack[d->top - 1];
  if (p.mask && p.dest != s.dest) gf_paint_pixmap_masked(s.dest, p.dest, p.mask);
  gf_pop_draw_state(ctx, d);
}
// Stub (soft masks): the mask's content is discarded.
void gf_draw_begin_mask(gf_context* ctx, gf_device* dev, const gf_rect*, int, gf_colorspace*,
                        const float*, const gf_color_params*) {
  gf_draw_device* d = draw(dev);
  gf_push_draw_stack(ctx, d);
  d->stack[d->top].scissor = gf_empty_irect;
}
// Stub (soft masks): what follows is drawn unmasked until pop_clip.
void gf_draw_end_mask(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  if (d->top == 0) {
    gf_warn(ctx, "Unexpected draw_end_mask");
    return;
  }
  d->stack[d->top].scissor = d->stack[d->top - 1].scissor;
}
// Stub (groups): the group draws straight into its backdrop.
void gf_draw_begin_group(gf_context* ctx, gf_device* dev, const gf_rect*, gf_colorspace*, int,
                         int, int, float) {
  gf_push_draw_stack(ctx, draw(dev));
}
// Stub (groups).
void gf_draw_end_group(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  if (d->top == 0) {
    gf_warn(ctx, "Unexpected end_group");
    return;
  }
  gf_pop_draw_state(ctx, d);
}
// Stub (tiles): the cell is discarded, so patterns paint nothing.
int gf_draw_begin_tile(gf_context* ctx, gf_device* dev, const gf_rect*, const gf_rect*, float,
                       float, const gf_matrix*, int) {
  gf_draw_device* d = draw(dev);
  gf_push_draw_stack(ctx, d);
  d->stack[d->top].scissor = gf_empty_irect;
  return 0;
}
// Stub (tiles).
void gf_draw_end_tile(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  if (d->top == 0) {
    gf_warn(ctx, "Unexpected end_tile");
    return;
  }
  gf_pop_draw_state(ctx, d);
}
