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

