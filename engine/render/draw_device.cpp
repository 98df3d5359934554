/*
 * Draws paths into a pixmap through a stack of states, and holds the stack, budget and knockout
 * code that other drawing operations share. A fill or stroke is flattened into the rasteriser, its
 * colour is resolved for the current dest, and the coverage is converted into dest, then into
 * shape and group alpha where present. A clip pushes a state first and either narrows its scissor
 * or builds a mask with layers of its own. A pixmap pointer equal to the one in the entry below is
 * borrowed, a different one is owned, and each release relies on that comparison.
 */
#include "engine/render/draw_device.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/image/scale.h"
#include "engine/foundation/sdk_context.h"
#include "engine/render/aa.h"
#include "engine/render/draw_color.h"
#include "engine/render/edge_list.h"
#include "engine/render/flatten.h"
#include "engine/render/pixmap_paint.h"
#include "engine/render/rasterizer.h"
#include "engine/render/span_paint.h"
#include "engine/render/stroke.h"
#include "engine/text/path.h"
#include "engine/text/text.h"

namespace {

constexpr const char* kTooDeep = "DDEV4001:clip nesting too deep";

// The cast holds because super is the first member of gf_draw_device; dev must have been made by
// gf_new_draw_device_ex.
gf_draw_device* draw(gf_device* dev) { return reinterpret_cast<gf_draw_device*>(dev); }

// Drops what the state at index i owns: its pixmaps that differ from the
// entry below.
void release_state(gf_context* ctx, gf_draw_device* dev, int i) {
  // Index i must be at least 1: ownership is read off by comparing with entry i - 1, and the base
  // entry has none below it.
  gf_draw_state& s = dev->stack[i];
  const gf_draw_state& below = dev->stack[i - 1];
  if (s.mask != below.mask) gf_drop_pixmap(ctx, s.mask);
  if (s.dest != below.dest) gf_drop_pixmap(ctx, s.dest);
  if (s.shape != below.shape) gf_drop_pixmap(ctx, s.shape);
  if (s.group_alpha != below.group_alpha) gf_drop_pixmap(ctx, s.group_alpha);
  if (s.clip_text != below.clip_text) gf_drop_text(ctx, s.clip_text);
  s.mask = s.dest = s.shape = s.group_alpha = nullptr;
  s.clip_text = nullptr;
}

void pop_all(gf_context* ctx, gf_draw_device* dev) {
  if (dev->top > 0) gf_warn(ctx, "items left on stack in draw device: %d", dev->top);
  // Goes from the top down, since each entry needs the one below it intact to tell owned pixmaps
  // from borrowed ones.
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
  if (dev->top + 1 >= GF_DRAW_MAX_DEPTH)
    gf_throw(ctx, GF_ERROR_GENERIC, kTooDeep);
  // Growing doubles the capacity, 96 to 192 the first time, and may move the entries. State
  // pointers and references taken before a push must therefore be fetched again after it. The
  // first growth copies out of the array inside the device, which must not be passed to realloc.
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
  // The plain copy takes no references: every pixmap of the new top equals the one below and so
  // counts as borrowed until the caller replaces it.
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
  // A bit present in both set and clear ends up cleared.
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
  // Only a grown stack is a separate allocation; init_stack goes with the device itself. This must
  // follow pop_all, which still reads the entries.
  if (d->stack != d->init_stack) gf_free(ctx, d->stack);
  d->stack = d->init_stack;
  gf_drop_scale_cache(ctx, d->cache_x);
  gf_drop_scale_cache(ctx, d->cache_y);
  d->cache_x = d->cache_y = nullptr;
  gf_drop_rasterizer(ctx, d->rast);
  d->rast = nullptr;
}

namespace {

// The square root of the area scale, a mean length scale: scaling by 2 and 8 gives 4. A singular
// matrix gives 0, which the callers' divisions turn into infinity.
float expansion_of(const gf_matrix& m) { return std::sqrt(std::fabs(m.a * m.d - m.b * m.c)); }
// A tolerance of 0.3 device pixels expressed in path units: 0.15 at expansion 2. Beyond expansion
// 300 the floor of 0.001 takes over.
float flatness_for(float expansion) { return std::fmax(0.001f, 0.3f / expansion); }

// The thinnest line the rasteriser shows, in device pixels: 0.2 at level 8,
// a whole pixel without anti-aliasing.
float min_line_width(const gf_rasterizer* r) {
  return std::fmax(r->aa.min_line_width, 2.0f / float(r->aa.bits + 2));
}

const qm_settinga* settings_of(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  return tree ? tree->settings : nullptr;
}

gf_pixmap* new_layer(gf_context* ctx, gf_colorspace* cs, const gf_irect& box, int alpha) {
  gf_pixmap* pix = gf_new_pixmap(ctx, cs, box.x1 - box.x0, box.y1 - box.y0, nullptr, alpha);
  pix->x = box.x0;
  pix->y = box.y0;
  return pix;
}

gf_pixmap* new_cleared_layer(gf_context* ctx, gf_colorspace* cs, const gf_irect& box,
                             int alpha) {
  gf_pixmap* pix = new_layer(ctx, cs, box, alpha);
  gf_clear_pixmap(ctx, pix);
  return pix;
}

size_t layer_size(const gf_irect& box, int n) {
  // Widened to 64 bits before multiplying, as width times height of a large box can exceed an int.
  // A 100 by 50 box with n of 4 gives 20000.
  return size_t(int64_t(box.x1 - box.x0) * (box.y1 - box.y0)) * size_t(n);
}

// The conversions after the first, into the shape and the group alpha; the
// edges are made again when the rasteriser used them up.
template <class Reflatten>
void convert_extras(gf_context* ctx, gf_draw_device* dev, gf_draw_state* state, int even_odd,
                    float alpha, Reflatten reflatten) {
  unsigned char c[1];
  if (state->shape) {
    if (!dev->rast->fns.keeps_edges) reflatten();
    // Shape records coverage alone, so it is written with 255 whatever the alpha; group alpha
    // below gets the coverage scaled by alpha, with 0.5 becoming 127.
    c[0] = 255;
    gf_convert_rasterizer(ctx, dev->rast, even_odd, state->shape, c, nullptr);
  }
  if (state->group_alpha) {
    if (!dev->rast->fns.keeps_edges) reflatten();
    c[0] = static_cast<unsigned char>(alpha > 0 ? (alpha < 1 ? alpha * 255 : 255) : 0);
    gf_convert_rasterizer(ctx, dev->rast, even_odd, state->group_alpha, c, nullptr);
  }
}

// Resolves the colour and paints the collected shape into the current state
// (in a knockout layer when the state asks for one).
template <class Reflatten>
void paint_shape(gf_context* ctx, gf_draw_device* dev, int even_odd, gf_colorspace* cs,
                 const float* color, float alpha, const gf_color_params* params,
                 Reflatten reflatten) {
  // The colour is resolved inside the body because the bytes and the overprint mask depend on the
  // dest of the state really drawn into, which may be a knockout layer. The conversion into dest
  // comes first and uses the edges the caller has just collected; only later ones may need
  // reflatten.
  gf_draw_with_knockout(ctx, dev, [&](gf_draw_state* state) {
    unsigned char bytes[GF_MAX_COLORS + 1];
    gf_overprint op{};
    gf_overprint* eop = gf_resolve_draw_color(ctx, &op, color, cs, alpha, params, bytes,
                                              state->dest);
    gf_convert_rasterizer(ctx, dev->rast, even_odd, state->dest, bytes, eop);
    convert_extras(ctx, dev, state, even_odd, alpha, reflatten);
  });
}

// The clip state after a clip path or stroke was flattened into bbox: the
// mask of its coverage, and the layers to draw into unless it nests in a
// clip it does not narrow.
void push_mask_layers(gf_context* ctx, gf_draw_device* dev, const gf_irect& bbox, int even_odd,
                      bool isolate) {
  // On false the top state already clips everything away and stays on the stack for its pop, so
  // there is no mask to fill.
  if (!gf_begin_clip_layers(ctx, dev, bbox, isolate)) return;
  gf_convert_rasterizer(ctx, dev->rast, even_odd, dev->stack[dev->top].mask, nullptr, nullptr);
  gf_end_clip_layers(ctx, dev);
}

// An alpha-only layer over box holding what src holds there, 0 where src
// does not reach.
gf_pixmap* copy_of_coverage(gf_context* ctx, gf_pixmap* src, const gf_irect& box) {
  gf_irect reach = gf_pixmap_bbox(src);
  gf_intersect_irect(&reach, &box);
  const bool whole = reach.x0 == box.x0 && reach.y0 == box.y0 && reach.x1 == box.x1 &&
                     reach.y1 == box.y1;
  // When src covers the whole box the copy writes every pixel, so clearing is needed only for a
  // partial overlap.
  gf_pixmap* pix = whole ? new_layer(ctx, nullptr, box, 1) : new_cleared_layer(ctx, nullptr, box, 1);
  gf_copy_pixmap_rect(ctx, pix, src, box, nullptr);
  return pix;
}

// The scissor is left out on purpose: a state that differs only there still draws into the same
// pixmaps.
bool same_layers(const gf_draw_state& a, const gf_draw_state& b) {
  return a.dest == b.dest && a.mask == b.mask && a.shape == b.shape &&
         a.group_alpha == b.group_alpha;
}

// True when the coverage lets through at least what the mask does wherever
// they meet: the clip of that coverage, nested in the mask's, narrows
// nothing.
bool covers(const gf_pixmap* coverage, const gf_pixmap* mask) {
  gf_irect r = gf_pixmap_bbox(coverage);
  const gf_irect m = gf_pixmap_bbox(mask);
  // Only the overlap is compared. An empty one has no rows to fail on and gives true.
  gf_intersect_irect(&r, &m);
  const size_t w = r.x1 > r.x0 ? size_t(r.x1 - r.x0) : 0;
  for (int y = r.y0; y < r.y1; ++y) {
    const unsigned char* c = coverage->samples + int64_t(y - coverage->y) * coverage->stride +
                             (r.x0 - coverage->x);
    const unsigned char* k = mask->samples + int64_t(y - mask->y) * mask->stride + (r.x0 - mask->x);
    // The same path again gives the same row: the quick test first.
    if (std::memcmp(c, k, w) == 0) continue;
    bool narrower = false;
    // One pixel is enough to fail: a mask value of 200 over a coverage of 128 would be cut
    // further, while 128 over 200 would not. Both pixmaps hold one byte per pixel.
    for (size_t x = 0; x < w; ++x) narrower |= k[x] > c[x];
    if (narrower) return false;
  }
  return true;
}

// The clip box of a new clip state: the scissor below, narrowed by the
// optional scissor rectangle in the device's own space and the destination.
gf_irect clip_bbox(gf_draw_device* dev, const gf_draw_state* below, const gf_rect* scissor) {
  gf_irect bbox = below->scissor;
  if (scissor) {
    gf_rect r = *scissor;
    gf_transform_rect(&r, &dev->transform);
    gf_irect_from_rect(&bbox, &r);
    gf_intersect_irect(&bbox, &below->scissor);
  }
  gf_irect dest = gf_pixmap_bbox(below->dest);
  gf_intersect_irect(&bbox, &dest);
  return bbox;
}

}  // namespace

bool gf_draw_layer_fits(const gf_draw_device* dev, size_t bytes) {
  const gf_pixmap* base = dev->stack[0].dest;
  // A 1000 by 1000 destination with n of 4 allows 64 times 4,000,000 bytes, or 256,000,000. A 300
  // by 300 one would allow only 23,040,000 and is raised to the minimum of 67,108,864.
  size_t budget = layer_size(gf_pixmap_bbox(base), base->n) * GF_DRAW_LAYER_FACTOR;
  if (budget < GF_DRAW_MIN_LAYER_BUDGET) budget = GF_DRAW_MIN_LAYER_BUDGET;
  const size_t held = dev->stack[dev->top].layer_bytes;
  // The first test keeps the subtraction from wrapping below zero, and subtracting avoids an
  // overflow in held + bytes.
  return bytes <= budget && held <= budget - bytes;
}

void gf_draw_charge_layer(gf_context* ctx, gf_draw_device* dev, size_t bytes) {
  if (!gf_draw_layer_fits(dev, bytes)) gf_throw(ctx, GF_ERROR_GENERIC, kTooDeep);
  // The total is copied upwards by each push, so popping a state gives its charge back with no
  // further bookkeeping.
  dev->stack[dev->top].layer_bytes += bytes;
}

namespace {

// A clip the budget cannot hold clips everything away, so that nothing it
// should have cut is drawn whole, and the pops stay paired.
bool clip_fits(gf_context* ctx, gf_draw_device* dev, size_t bytes) {
  if (gf_draw_layer_fits(dev, bytes)) return true;
  gf_warn(ctx, "too many clip layers; ignoring what is drawn inside");
  gf_draw_state& top = dev->stack[dev->top];
  const gf_draw_state& below = dev->stack[dev->top - 1];
  // Only mask, shape and group alpha can be owned here: both callers ask before they give the top
  // a dest of its own. Copying the state below then also restores its byte count, and the empty
  // scissor is set last so that the copy does not undo it.
  if (top.mask != below.mask) gf_drop_pixmap(ctx, top.mask);
  if (top.shape != below.shape) gf_drop_pixmap(ctx, top.shape);
  if (top.group_alpha != below.group_alpha) gf_drop_pixmap(ctx, top.group_alpha);
  top = below;
  top.scissor = gf_empty_irect;
  return false;
}

}  // namespace

bool gf_begin_clip_layers(gf_context* ctx, gf_draw_device* dev, const gf_irect& bbox,
                          bool isolate) {
  gf_draw_state& below = dev->stack[dev->top - 1];
  // One byte per pixel for the mask and for each coverage copy. The sum is tested before anything
  // is allocated; the dest layer is charged separately in gf_end_clip_layers, once it is known to
  // be needed.
  size_t bytes = layer_size(bbox, 1);
  if (below.shape) bytes += layer_size(bbox, 1);
  if (below.group_alpha) bytes += layer_size(bbox, 1);
  if (!clip_fits(ctx, dev, bytes)) return false;
  gf_draw_state& top = dev->stack[dev->top];
  top.layer_bytes += bytes;
  // Each new pixmap goes straight into the top state. If a later allocation throws, the caller's
  // pop finds it different from the entry below and drops it.
  top.mask = new_cleared_layer(ctx, nullptr, bbox, 1);
  if (below.shape) top.shape = copy_of_coverage(ctx, below.shape, bbox);
  if (below.group_alpha) top.group_alpha = copy_of_coverage(ctx, below.group_alpha, bbox);
  top.scissor = bbox;
  // The state's own index marks it as a masked clip. States pushed above inherit the number, which
  // is how gf_draw_enclosing_clip finds the way back here.
  top.coverage_clip = dev->top;
  top.clip_text = nullptr;
  if (isolate) top.blendmode |= GF_BLEND_ISOLATED;
  return true;
}

const gf_draw_state* gf_draw_enclosing_clip(const gf_draw_device* dev) {
  const gf_draw_state& below = dev->stack[dev->top - 1];
  const int i = below.coverage_clip;
  if (i <= 0 || i >= dev->top) return nullptr;
  const gf_draw_state& p = dev->stack[i];
  // The entry must still be the clip that set the index, own its mask, and share all its layers
  // with the state below. A nested clip that gave up its own layers passes; a rectangular clip
  // does not, because it sets its mask to null.
  if (p.coverage_clip != i || !same_layers(below, p) || !p.mask ||
      p.mask == dev->stack[i - 1].mask)
    return nullptr;
  return &p;
}

void gf_end_clip_layers(gf_context* ctx, gf_draw_device* dev) {
  gf_draw_state& top = dev->stack[dev->top];
  const gf_draw_state& below = dev->stack[dev->top - 1];
  const gf_draw_state* outer = gf_draw_enclosing_clip(dev);
  // The new clip removes nothing the outer mask would keep, so its layers are dropped and the
  // state below is taken over, including its byte count and clip index. The box is saved first
  // because the assignment overwrites it, and it still narrows the scissor.
  if (outer && covers(top.mask, outer->mask)) {
    const gf_irect bbox = top.scissor;
    gf_drop_pixmap(ctx, top.mask);
    if (top.shape != below.shape) gf_drop_pixmap(ctx, top.shape);
    if (top.group_alpha != below.group_alpha) gf_drop_pixmap(ctx, top.group_alpha);
    top = below;
    top.scissor = bbox;
    return;
  }
  gf_pixmap* base = below.dest;
  // The mask is complete by now, but the dest layer may still exceed the budget; clip_fits then
  // releases the mask and copies as well.
  if (!clip_fits(ctx, dev, layer_size(top.scissor, base->n))) return;
  top.layer_bytes += layer_size(top.scissor, base->n);
  top.dest = new_layer(ctx, base->colorspace, top.scissor, base->alpha);
  gf_copy_pixmap_rect(ctx, top.dest, base, top.scissor, dev->default_cs);
}

void gf_draw_fill_path(gf_context* ctx, gf_device* d, const gf_path* path, int even_odd,
                       const gf_matrix* ctm, gf_colorspace* cs, const float* color, float alpha,
                       const gf_color_params* params) {
  gf_draw_device* dev = draw(d);
  const gf_matrix m = gf_draw_device_ctm(dev, ctm);
  const float flatness = flatness_for(expansion_of(m));
  cs = gf_default_colorspace_for(ctx, dev, cs);
  // The first flattening is limited to the clip box and reports the box of the result, where a
  // true return ends the fill. A repeat for shape or group alpha is limited to that reported box,
  // with the same matrix and flatness so that the edges agree.
  const gf_irect scissor = gf_draw_state_clip_box(&dev->stack[dev->top]);
  gf_irect bbox;
  if (gf_flatten_fill_path(ctx, dev->rast, path, &m, flatness, &scissor, &bbox)) return;
  paint_shape(ctx, dev, even_odd, cs, color, alpha, params, [&] {
    gf_flatten_fill_path(ctx, dev->rast, path, &m, flatness, &bbox, nullptr);
  });
}

void gf_draw_stroke_path(gf_context* ctx, gf_device* d, const gf_path* path,
                         const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                         const float* color, float alpha, const gf_color_params* params) {
  gf_draw_device* dev = draw(d);
  const gf_matrix m = gf_draw_device_ctm(dev, ctm);
  const float e = expansion_of(m);
  const float flatness = flatness_for(e);
  const float mlw = min_line_width(dev->rast);
  const qm_settinga* settings = settings_of(ctx);
  float w = stroke->linewidth;
  // With expansion 2 and a least width of 0.2 pixels, a line width of 0.05 covers 0.1 pixels and
  // is raised to 0.1 when stroke_rule is positive. Otherwise only a zero width changes, to one
  // device pixel, here 0.5.
  if (settings && settings->stroke_rule > 0) {
    if (w * e < mlw) w = mlw / e;
  } else if (w == 0) {
    w = 1 / e;
  }
  // This lower bound is in the units of the path, like w, so its size on the page grows with the
  // matrix.
  if (settings && settings->stroke_value > w) w = settings->stroke_value;
  // A singular transform makes the width 1/0: such a stroke has no extent.
  if (!std::isfinite(w)) return;

  cs = gf_default_colorspace_for(ctx, dev, cs);
  const gf_irect scissor = gf_draw_state_clip_box(&dev->stack[dev->top]);
  gf_irect bbox;
  if (gf_flatten_stroke_path(ctx, dev->rast, path, stroke, &m, flatness, w, &scissor, &bbox))
    return;
  // The even-odd rule stays off so that overlapping pieces of the stroke outline join instead of
  // cancelling each other.
  paint_shape(ctx, dev, 0, cs, color, alpha, params, [&] {
    gf_flatten_stroke_path(ctx, dev->rast, path, stroke, &m, flatness, w, &bbox, nullptr);
  });
}

void gf_draw_clip_path(gf_context* ctx, gf_device* d, const gf_path* path, int even_odd,
                       const gf_matrix* ctm, const gf_rect* scissor) {
  gf_draw_device* dev = draw(d);
  const gf_matrix m = gf_draw_device_ctm(dev, ctm);
  const float flatness = flatness_for(expansion_of(m));
  // The push stands outside the try: if it throws, no state was added, and the error pop would
  // remove one belonging to an earlier call. Nothing below pushes again, so the returned pointer
  // stays valid.
  gf_draw_state* below = gf_push_draw_stack(ctx, dev);
  try {
    gf_try_scope guard(ctx);
    const gf_irect area = clip_bbox(dev, below, scissor);
    gf_irect bbox;
    gf_draw_state* top = &dev->stack[dev->top];
    if (gf_flatten_fill_path(ctx, dev->rast, path, &m, flatness, &area, &bbox) ||
        (dev->rast->fns.is_rectangle && dev->rast->fns.is_rectangle(ctx, dev->rast))) {
      // Everything outside the box is clipped without a mask.
      top->scissor = bbox;
      top->mask = nullptr;
      return;
    }
    push_mask_layers(ctx, dev, bbox, even_odd, false);
  } catch (const gf_error&) {
    gf_pop_draw_state_on_error(ctx, dev);
  }
}

void gf_draw_clip_stroke_path(gf_context* ctx, gf_device* d, const gf_path* path,
                              const gf_stroke_state* stroke, const gf_matrix* ctm,
                              const gf_rect* scissor) {
  gf_draw_device* dev = draw(d);
  const gf_matrix m = gf_draw_device_ctm(dev, ctm);
  const float e = expansion_of(m);
  const float flatness = flatness_for(e);
  const float mlw = min_line_width(dev->rast);
  float w = stroke->linewidth;
  // Unlike in gf_draw_stroke_path, the least width applies here without any setting. At expansion
  // 2 and 0.2 pixels, a width of 0 becomes 0.1; at expansion 0 it becomes infinite and is caught
  // below.
  if (w * e < mlw) w = std::fmax(w, mlw / e);
  gf_draw_state* below = gf_push_draw_stack(ctx, dev);
  try {
    gf_try_scope guard(ctx);
    gf_draw_state* top = &dev->stack[dev->top];
    if (!std::isfinite(w)) {
      // A stroke without extent clips everything away.
      top->scissor = gf_empty_irect;
      top->mask = nullptr;
      return;
    }
    const gf_irect area = clip_bbox(dev, below, scissor);
    gf_irect bbox;
    if (gf_flatten_stroke_path(ctx, dev->rast, path, stroke, &m, flatness, w, &area, &bbox)) {
      top->scissor = bbox;
      top->mask = nullptr;
      return;
    }
    // The isolated bit set here makes a knockout layer opened inside this clip start cleared
    // instead of from a backdrop.
    push_mask_layers(ctx, dev, bbox, 0, true);
  } catch (const gf_error&) {
    gf_pop_draw_state_on_error(ctx, dev);
  }
}

gf_draw_state* gf_draw_knockout_begin(gf_context* ctx, gf_draw_device* dev) {
  gf_push_draw_stack(ctx, dev);
  // The group is remembered by index and the references are taken only after the push, which may
  // have moved the stack.
  const int g = dev->top - 1;
  try {
    gf_try_scope guard(ctx);
    gf_draw_state& group = dev->stack[g];
    gf_draw_state& top = dev->stack[dev->top];
    const gf_irect bbox = gf_draw_state_clip_box(&group);
    gf_irect ga_box = gf_empty_irect;
    // The extra byte per pixel pays for the shape layer allocated further down, so that one charge
    // covers all the layers.
    size_t bytes = layer_size(bbox, group.dest->n + 1);
    if (group.group_alpha) {
      ga_box = gf_pixmap_bbox(group.group_alpha);
      gf_intersect_irect(&ga_box, &group.scissor);
      bytes += layer_size(ga_box, group.group_alpha->n);
    }
    gf_draw_charge_layer(ctx, dev, bytes);
    top.dest = new_layer(ctx, group.dest->colorspace, bbox, group.dest->alpha);
    if (group.group_alpha)
      top.group_alpha = new_layer(ctx, group.group_alpha->colorspace, ga_box,
                                  group.group_alpha->alpha);
    // Walks down past the states that draw into the same pixmap as the group, to the first with
    // another dest: that holds what lay beneath the group. With the group at index 3 and its dest
    // shared by index 2, the search ends at index 1. A group at index 0 has no backdrop.
    int b = g - 1;
    while (b > 0 && dev->stack[b].dest == group.dest) b--;
    const gf_draw_state* backdrop = b >= 0 ? &dev->stack[b] : nullptr;
    if ((group.blendmode & GF_BLEND_ISOLATED) || !backdrop || !backdrop->dest) {
      gf_clear_pixmap(ctx, top.dest);
      if (top.group_alpha) gf_clear_pixmap(ctx, top.group_alpha);
    } else {
      gf_copy_pixmap_rect(ctx, top.dest, backdrop->dest, bbox, dev->default_cs);
      if (top.group_alpha) {
        if (backdrop->group_alpha)
          gf_copy_pixmap_rect(ctx, top.group_alpha, backdrop->group_alpha, ga_box,
                              dev->default_cs);
        else
          gf_clear_pixmap(ctx, top.group_alpha);
      }
    }
    // The shape starts empty for each operation, so at the end it tells exactly where this one
    // drew and which pixels of the group it replaces.
    top.shape = new_cleared_layer(ctx, nullptr, bbox, 1);
    // Blend mode and isolation belong to the group as a whole and must not act again on a single
    // object in it. The knockout bit stays set.
    top.blendmode &= ~(GF_BLEND_MODEMASK | GF_BLEND_ISOLATED);
    top.scissor = bbox;
    return &top;
  } catch (const gf_error&) {
    gf_pop_draw_state_on_error(ctx, dev);
  }
}

void gf_draw_knockout_end(gf_context* ctx, gf_draw_device* dev) {
  if (dev->top == 0) {
    gf_warn(ctx, "unexpected knockout end");
    return;
  }
  // Taken by value, as the entry leaves the stack before its pixmaps are used. The dest and group
  // alpha are blended first because both need layer.shape, which is dropped after them.
  const gf_draw_state layer = dev->stack[dev->top];
  dev->top--;
  gf_draw_state& group = dev->stack[dev->top];
  const bool knockout = group.blendmode & GF_BLEND_KNOCKOUT;
  if (layer.dest != group.dest) {
    if (knockout) gf_blend_pixmap_knockout(group.dest, layer.dest, layer.shape);
    gf_drop_pixmap(ctx, layer.dest);
  }
  if (layer.group_alpha != group.group_alpha) {
    if (knockout && group.group_alpha)
      gf_blend_pixmap_knockout(group.group_alpha, layer.group_alpha, layer.shape);
    gf_drop_pixmap(ctx, layer.group_alpha);
  }
  if (layer.shape != group.shape) {
    // The group's own shape gathers the coverage of its objects, so it is painted over rather than
    // replaced.
    if (knockout && group.shape) gf_paint_pixmap(group.shape, layer.shape, 255);
    gf_drop_pixmap(ctx, layer.shape);
  }
  if (layer.mask != group.mask) gf_drop_pixmap(ctx, layer.mask);
}

gf_device* gf_new_draw_device_ex(gf_context* ctx, const gf_matrix* transform, gf_pixmap* dest,
                                 const gf_aa_context* aa, const gf_irect* clip) {
  // Refused before anything is allocated, so there is nothing to release.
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
    // The clip can only narrow the scissor: a destination spanning 0 to 100 with a clip from 20 to
    // 150 leaves 20 to 100.
    if (clip->x0 > base.scissor.x0) base.scissor.x0 = clip->x0;
    if (clip->y0 > base.scissor.y0) base.scissor.y0 = clip->y0;
    if (clip->x1 < base.scissor.x1) base.scissor.x1 = clip->x1;
    if (clip->y1 < base.scissor.y1) base.scissor.y1 = clip->y1;
  }

  // Slots, stack and base state are set before the allocations, so that a failure in any of them
  // can drop the half-built device through its ordinary drop path.
  try {
    gf_try_scope guard(ctx);
    const gf_aa_context* settings = aa ? aa : ctx->aa;
    if (settings->bits == 10)
      dev->rast = gf_new_edge_buffer_rasterizer(ctx, 0);
    else if (settings->bits == 9)
      dev->rast = gf_new_edge_buffer_rasterizer(ctx, 1);
    else
      dev->rast = gf_new_edge_list_rasterizer(ctx);
    // Strokes read their least width from this copy, so the settings passed in need not outlive
    // the call.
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
