// The bounding-box device.
#include "engine/text/bbox_device.h"

#include "engine/image/shade.h"
#include "engine/text/device.h"
#include "engine/text/path.h"
#include "engine/text/text.h"

namespace {

constexpr int kStack = GF_BBOX_CLIP_STACK;

// super has to stay the first member, because bbox_dev casts the device pointer straight to this
// type. Each stored clip is already cut by the ones below it, so the top entry alone describes the
// clip in force.
struct gf_bbox_device {
  gf_device super;
  gf_rect* result;
  int clip_depth;  // counts on beyond the stack
  gf_rect clip_stack[kStack];
  int ignore_depth;  // open masks and tiles
};

gf_bbox_device* bbox_dev(gf_device* dev) { return reinterpret_cast<gf_bbox_device*>(dev); }

// With no clip open, or with more open than the stack holds, the rectangle is left as it is.
void cut(gf_bbox_device* dev, gf_rect* r) {
  if (dev->clip_depth >= 1 && dev->clip_depth <= kStack)
    gf_intersect_rect(r, &dev->clip_stack[dev->clip_depth - 1]);
}

// Takes the rectangle by value, so cutting it leaves the caller's copy alone. Nothing is added
// inside a mask or tile, or while more than 96 clips are open, as the innermost clip was not
// stored then.
void count(gf_device* d, gf_rect r) {
  gf_bbox_device* dev = bbox_dev(d);
  cut(dev, &r);
  if (dev->clip_depth <= kStack && dev->ignore_depth == 0) gf_union_rect(dev->result, &r);
}

void push(gf_device* d, gf_rect r) {
  gf_bbox_device* dev = bbox_dev(d);
  // Cut by the parent before the depth goes up, while the top entry is still the parent: (5, 5,
  // 20, 20) inside (0, 0, 10, 10) is stored as (5, 5, 10, 10). Past the stack the depth still
  // counts, so that later pops match their pushes and the stored entries come back into use.
  cut(dev, &r);
  if (++dev->clip_depth <= kStack) dev->clip_stack[dev->clip_depth - 1] = r;
}

void pop(gf_context* ctx, gf_device* d) {
  gf_bbox_device* dev = bbox_dev(d);
  // An extra pop is reported and ignored; a negative depth would make the next push write before
  // the stack.
  if (dev->clip_depth <= 0)
    gf_warn(ctx, "unexpected pop clip");
  else
    dev->clip_depth--;
}

// A null stroke asks for the bounds of the filled path, which fills and clips both use. The result
// is copied out, so the local rectangle may go.
gf_rect path_box(gf_context* ctx, const gf_path* path, const gf_stroke_state* stroke,
                 const gf_matrix* ctm) {
  gf_rect r;
  return *gf_bound_path(ctx, path, stroke, ctm, &r);
}

gf_rect text_box(gf_context* ctx, const gf_text* text, const gf_stroke_state* stroke,
                 const gf_matrix* ctm) {
  gf_rect r;
  return *gf_bound_text(ctx, text, stroke, ctm, &r);
}

// Images and image masks cover the unit square under their matrix: scaling by 200 and 100 and
// moving by (10, 20) gives (10, 20, 210, 120).
gf_rect unit_square(const gf_matrix* ctm) {
  gf_rect r = {0, 0, 1, 1};
  return *gf_transform_rect(&r, ctm);
}

void bbox_fill_path(gf_context* ctx, gf_device* dev, const gf_path* path, int, const gf_matrix* ctm,
                    gf_colorspace*, const float*, float, const gf_color_params*) {
  count(dev, path_box(ctx, path, nullptr, ctm));
}

void bbox_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                      const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace*,
                      const float*, float, const gf_color_params*) {
  count(dev, path_box(ctx, path, stroke, ctm));
}

void bbox_fill_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                    gf_colorspace*, const float*, float, const gf_color_params*) {
  count(dev, text_box(ctx, text, nullptr, ctm));
}

void bbox_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                      const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace*,
                      const float*, float, const gf_color_params*) {
  count(dev, text_box(ctx, text, stroke, ctm));
}

void bbox_fill_shade(gf_context* ctx, gf_device* dev, gf_shade* shade, const gf_matrix* ctm, float,
                     const gf_color_params*) {
  count(dev, gf_bound_shade(ctx, shade, ctm));
}

void bbox_fill_image(gf_context*, gf_device* dev, gf_image*, const gf_matrix* ctm, float,
                     const gf_color_params*) {
  count(dev, unit_square(ctm));
}

void bbox_fill_image_mask(gf_context*, gf_device* dev, gf_image*, const gf_matrix* ctm,
                          gf_colorspace*, const float*, float, const gf_color_params*) {
  count(dev, unit_square(ctm));
}

void bbox_clip_path(gf_context* ctx, gf_device* dev, const gf_path* path, int,
                    const gf_matrix* ctm, const gf_rect*) {
  push(dev, path_box(ctx, path, nullptr, ctm));
}

void bbox_clip_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                           const gf_stroke_state* stroke, const gf_matrix* ctm, const gf_rect*) {
  push(dev, path_box(ctx, path, stroke, ctm));
}

void bbox_clip_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                    const gf_rect*) {
  push(dev, text_box(ctx, text, nullptr, ctm));
}

void bbox_clip_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                           const gf_stroke_state* stroke, const gf_matrix* ctm, const gf_rect*) {
  push(dev, text_box(ctx, text, stroke, ctm));
}

void bbox_clip_image_mask(gf_context*, gf_device* dev, gf_image*, const gf_matrix* ctm,
                          const gf_rect*) {
  push(dev, unit_square(ctm));
}

void bbox_begin_mask(gf_context*, gf_device* dev, const gf_rect* area, int, gf_colorspace*,
                     const float*, const gf_color_params*) {
  // The area goes on the clip stack and stays there after end_mask, which lowers ignore_depth
  // alone; a later pop_clip takes it off. What draws the mask itself is not counted, but what is
  // drawn through it is cut to the area.
  push(dev, *area);
  bbox_dev(dev)->ignore_depth++;
}

// An unbalanced end must not stop all later counting.
void bbox_end_ignored(gf_context*, gf_device* dev) {
  if (bbox_dev(dev)->ignore_depth > 0) bbox_dev(dev)->ignore_depth--;
}

void bbox_begin_group(gf_context*, gf_device* dev, const gf_rect* area, gf_colorspace*, int, int,
                      int, float) {
  push(dev, *area);
}

int bbox_begin_tile(gf_context*, gf_device* dev, const gf_rect* area, const gf_rect*, float, float,
                    const gf_matrix* ctm, int) {
  gf_rect r = *area;
  // The area must be counted before ignore_depth goes up, or the tile would leave no trace. A tile
  // inside a mask or another tile adds nothing, since the depth is already above 0.
  count(dev, *gf_transform_rect(&r, ctm));
  bbox_dev(dev)->ignore_depth++;
  return 0;
}

void bbox_drop(gf_context* ctx, gf_device* dev) {
  // Clips still open at the end mean unbalanced calls; they are only reported, and the result
  // stands.
  const int depth = bbox_dev(dev)->clip_depth;
  if (depth > 0) gf_warn(ctx, "items left on stack in bbox device: %d", depth);
}

}  // namespace

gf_device* gf_new_bbox_device(gf_context* ctx, gf_rect* result) {
  gf_bbox_device* dev = gf_new_derived_device<gf_bbox_device>(ctx);
  gf_device& d = dev->super;
  d.fill_path = bbox_fill_path;
  d.stroke_path = bbox_stroke_path;
  d.fill_text = bbox_fill_text;
  d.stroke_text = bbox_stroke_text;
  d.fill_shade = bbox_fill_shade;
  d.fill_image = bbox_fill_image;
  d.fill_image_mask = bbox_fill_image_mask;
  d.clip_path = bbox_clip_path;
  d.clip_stroke_path = bbox_clip_stroke_path;
  d.clip_text = bbox_clip_text;
  d.clip_stroke_text = bbox_clip_stroke_text;
  d.clip_image_mask = bbox_clip_image_mask;
  // Clips, masks and groups push onto the same stack, so pop_clip and end_group share one
  // function.
  d.pop_clip = pop;
  d.end_group = pop;
  d.begin_mask = bbox_begin_mask;
  d.end_mask = bbox_end_ignored;
  d.end_tile = bbox_end_ignored;
  d.begin_group = bbox_begin_group;
  d.begin_tile = bbox_begin_tile;
  d.drop_device = bbox_drop;
  // The device keeps the pointer and updates the rectangle with each counted call, so the bounds
  // can be read without a closing step.
  dev->result = result;
  *result = gf_empty_rect;
  return &dev->super;
}
