/*
 * Guards every call made on a device and forwards it to the slot the device has filled. Opening
 * calls go through open_level, closing calls start with close_level_in_error, and the two share
 * error_depth, which counts the levels skipped since a failed opening call. Each opening call
 * therefore needs its closing call, even after a failure. Devices that ask for it also get a stack
 * of containers, pushed and popped along with the levels, whose scissors shrink from the bottom
 * up. The direct operations at the end only look at error_depth and let errors of their slot
 * through.
 */
#include "engine/text/device.h"

#include "engine/text/path.h"
#include "engine/text/text.h"

namespace {

// The hint must not change between an opening call and its closing call, or pushes and pops no
// longer match.
bool tracks_containers(const gf_device* dev) {
  return dev->hints & GF_MAINTAIN_CONTAINER_STACK;
}

// An opening call: skipped (one level deeper) while the device is in error;
// otherwise the container is pushed and the slot called, and a failure
// puts the device in error instead of passing the error on.
template <class Area, class Call>
void open_level(gf_context* ctx, gf_device* dev, int type, Area area, Call call) {
  // Levels opened inside a failed one are only counted, so that each closing call can be matched
  // with its own opening call.
  if (dev->error_depth > 0) {
    dev->error_depth++;
    return;
  }
  bool pushed = false;
  try {
    gf_try_scope guard(ctx);
    // Type 0, used for tiles, opens a level without a container. The area is worked out only here,
    // so devices without the stack do not pay for bounding a path or text.
    if (type && tracks_containers(dev)) {
      gf_rect r = area();
      gf_push_container(ctx, dev, &r, type);
      pushed = true;
    }
    // The container is already on the stack, so the slot sees its own level on top.
    call();
  } catch (const gf_error&) {
    // The matching closing call will not pop: keep the stack balanced.
    if (pushed) dev->container_len--;
    // The 1 stands for this opening call itself; its closing call brings the count back to 0.
    dev->error_depth = 1;
  }
}

// A closing call while in error: one level up; back at 0 the caller learns
// of the failure.
bool close_level_in_error(gf_context* ctx, gf_device* dev, const char* message) {
  // False means the device is not in error and the closing call has to do its normal work.
  if (dev->error_depth <= 0) return false;
  // For example, a clip fails (1), a group inside it is skipped (2), its end_group goes back to 1
  // quietly, and the clip's pop_clip reaches 0 and throws its message.
  if (--dev->error_depth == 0) gf_throw(ctx, GF_ERROR_GENERIC, "%s", message);
  return true;
}

// The length check lets a closing call without a matching container pass without going below an
// empty stack.
void pop_container(gf_device* dev) {
  if (tracks_containers(dev) && dev->container_len > 0) dev->container_len--;
}

// drop_device stays set, because gf_drop_device still needs it to release the device's own fields.
// The slots for render flags, default colour spaces and layers stay as well.
void disable_drawing(gf_device* dev) {
  dev->close_device = nullptr;
  dev->fill_path = nullptr;
  dev->stroke_path = nullptr;
  dev->clip_path = nullptr;
  dev->clip_stroke_path = nullptr;
  dev->fill_text = nullptr;
  dev->stroke_text = nullptr;
  dev->clip_text = nullptr;
  dev->clip_stroke_text = nullptr;
  dev->ignore_text = nullptr;
  dev->fill_shade = nullptr;
  dev->fill_image = nullptr;
  dev->fill_image_mask = nullptr;
  dev->clip_image_mask = nullptr;
  dev->pop_clip = nullptr;
  dev->begin_mask = nullptr;
  dev->end_mask = nullptr;
  dev->begin_group = nullptr;
  dev->end_group = nullptr;
  dev->begin_tile = nullptr;
  dev->end_tile = nullptr;
}

}  // namespace

gf_device* gf_new_device_of_size(gf_context* ctx, size_t size) {
  // A smaller size is raised to the header, as the wrappers reach every field of gf_device.
  if (size < sizeof(gf_device)) size = sizeof(gf_device);
  // Zeroed memory is what makes a new device valid: empty slots, no error level, and an empty
  // container stack with capacity 0.
  gf_device* dev = static_cast<gf_device*>(gf_calloc(ctx, 1, size));
  dev->refs = 1;
  return dev;
}

// The slots are emptied whether or not the close slot throws, so a second close finds no close
// slot and does nothing more.
void gf_close_device(gf_context* ctx, gf_device* dev) {
  if (!dev) return;
  try {
    gf_try_scope guard(ctx);
    if (dev->close_device) dev->close_device(ctx, dev);
  } catch (const gf_error&) {
    disable_drawing(dev);
    gf_rethrow(ctx);
  }
  disable_drawing(dev);
}

void gf_drop_device(gf_context* ctx, gf_device* dev) {
  // Only the caller that gives up the last reference goes on to free the record.
  if (!dev || !gf_drop_reference(ctx, dev)) return;
  // gf_close_device empties this slot, so a slot still set here means the close was left out.
  // Devices that have no close slot give no warning.
  if (dev->close_device) gf_warn(ctx, "dropping unclosed device");
  // The flag carries a failure of the drop slot past the two frees, so the record is released
  // before the error goes on.
  bool failed = false;
  try {
    gf_try_scope guard(ctx);
    if (dev->drop_device) dev->drop_device(ctx, dev);
  } catch (const gf_error&) {
    failed = true;
  }
  gf_free(ctx, dev->container);
  gf_free(ctx, dev);
  if (failed) gf_rethrow(ctx);
}

// Adds a level whose scissor is the given area cut by the scissor below it; each scissor thus lies
// within all those under it. An area of 0,0 to 100,100 above a scissor of 50,50 to 200,200 gives
// 50,50 to 100,100.
void gf_push_container(gf_context* ctx, gf_device* dev, const gf_rect* area, int type) {
  if (dev->container_len == dev->container_cap) {
    // Capacity goes 4, 8, 16 and so on. It is stored only after the array has grown, so a failed
    // allocation leaves the old stack as it was.
    int cap = dev->container_cap ? dev->container_cap * 2 : 4;
    dev->container = gf_realloc_array_of(ctx, dev->container, size_t(cap));
    dev->container_cap = cap;
  }
  gf_device_container& c = dev->container[dev->container_len];
  c.scissor = *area;
  if (dev->container_len > 0) {
    c.scissor = dev->container[dev->container_len - 1].scissor;
    gf_intersect_rect(&c.scissor, area);
  }
  c.type = type;
  c.user = 0;
  dev->container_len++;
}

void gf_clip_path(gf_context* ctx, gf_device* dev, const gf_path* path, int even_odd,
                  const gf_matrix* ctm, const gf_rect* scissor) {
  open_level(
      ctx, dev, GF_DEVICE_CONTAINER_CLIP_PATH,
      [&] {
        gf_rect r;
        // A given scissor is taken as it is; without one the container gets the bounds of the path
        // under ctm.
        return scissor ? *scissor : *gf_bound_path(ctx, path, nullptr, ctm, &r);
      },
      [&] {
        if (dev->clip_path) dev->clip_path(ctx, dev, path, even_odd, ctm, scissor);
      });
}

void gf_clip_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                         const gf_stroke_state* stroke, const gf_matrix* ctm,
                         const gf_rect* scissor) {
  open_level(
      ctx, dev, GF_DEVICE_CONTAINER_CLIP_STROKE_PATH,
      [&] {
        gf_rect r;
        // The stroke goes into the bounds, unlike for a filled clip, because the line's width
        // reaches beyond the path itself.
        return scissor ? *scissor : *gf_bound_path(ctx, path, stroke, ctm, &r);
      },
      [&] {
        if (dev->clip_stroke_path) dev->clip_stroke_path(ctx, dev, path, stroke, ctm, scissor);
      });
}

void gf_clip_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                  const gf_rect* scissor) {
  open_level(
      ctx, dev, GF_DEVICE_CONTAINER_CLIP_TEXT,
      [&] {
        gf_rect r;
        return scissor ? *scissor : *gf_bound_text(ctx, text, nullptr, ctm, &r);
      },
      [&] {
        if (dev->clip_text) dev->clip_text(ctx, dev, text, ctm, scissor);
      });
}

void gf_clip_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                         const gf_stroke_state* stroke, const gf_matrix* ctm,
                         const gf_rect* scissor) {
  open_level(
      ctx, dev, GF_DEVICE_CONTAINER_CLIP_STROKE_TEXT,
      [&] {
        gf_rect r;
        return scissor ? *scissor : *gf_bound_text(ctx, text, stroke, ctm, &r);
      },
      [&] {
        if (dev->clip_stroke_text) dev->clip_stroke_text(ctx, dev, text, stroke, ctm, scissor);
      });
}

void gf_clip_image_mask(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                        const gf_rect* scissor) {
  open_level(
      ctx, dev, GF_DEVICE_CONTAINER_CLIP_IMAGE_MASK,
      [&] {
        // An image covers the unit square of its own space, so the transformed square is its area
        // on the page.
        gf_rect r = {0, 0, 1, 1};
        return scissor ? *scissor : *gf_transform_rect(&r, ctm);
      },
      [&] {
        if (dev->clip_image_mask) dev->clip_image_mask(ctx, dev, image, ctm, scissor);
      });
}

void gf_pop_clip(gf_context* ctx, gf_device* dev) {
  if (close_level_in_error(ctx, dev, "DEV306:Fail")) return;
  // The container goes before the slot runs, so the slot sees the enclosing level on top.
  pop_container(dev);
  if (dev->pop_clip) dev->pop_clip(ctx, dev);
}

void gf_begin_mask(gf_context* ctx, gf_device* dev, const gf_rect* area, int luminosity,
                   gf_colorspace* cs, const float* backdrop, const gf_color_params* params) {
  open_level(
      ctx, dev, GF_DEVICE_CONTAINER_MASK, [&] { return *area; },
      [&] {
        if (dev->begin_mask) dev->begin_mask(ctx, dev, area, luminosity, cs, backdrop, params);
      });
}

// Ends the definition of a mask but not its level: the mask now acts as a clip until gf_pop_clip.
// For that reason error_depth is not lowered here.
void gf_end_mask(gf_context* ctx, gf_device* dev) {
  if (dev->error_depth > 0) return;
  if (tracks_containers(dev) && dev->container_len > 0) {
    gf_device_container& top = dev->container[dev->container_len - 1];
    // The same stack entry changes its type instead of being popped, since the mask's area stays
    // in force as a clip.
    if (top.type == GF_DEVICE_CONTAINER_MASK) top.type = GF_DEVICE_CONTAINER_CLIP_MASK;
  }
  try {
    gf_try_scope guard(ctx);
    if (dev->end_mask) dev->end_mask(ctx, dev);
  } catch (const gf_error&) {
    // The error is held back like that of an opening call, and the gf_pop_clip that ends the mask
    // reports it.
    dev->error_depth = 1;
  }
}

void gf_begin_group(gf_context* ctx, gf_device* dev, const gf_rect* area, gf_colorspace* cs,
                    int isolated, int knockout, int blendmode, float alpha) {
  open_level(
      ctx, dev, GF_DEVICE_CONTAINER_GROUP, [&] { return *area; },
      [&] {
        if (dev->begin_group)
          dev->begin_group(ctx, dev, area, cs, isolated, knockout, blendmode, alpha);
      });
}

void gf_end_group(gf_context* ctx, gf_device* dev) {
  if (close_level_in_error(ctx, dev, "DEV458:Fail")) return;
  // Here the slot runs first, so the group's own container is still on top while the device
  // finishes the group.
  if (dev->end_group) dev->end_group(ctx, dev);
  pop_container(dev);
}

// A tile counts as a level for errors but has type 0 and thus no container.
int gf_begin_tile(gf_context* ctx, gf_device* dev, const gf_rect* area, const gf_rect* view,
                  float xstep, float ystep, const gf_matrix* ctm, int id) {
  int cached = 0;
  open_level(
      ctx, dev, 0, [] { return gf_empty_rect; },
      [&] {
        if (dev->begin_tile) cached = dev->begin_tile(ctx, dev, area, view, xstep, ystep, ctm, id);
      });
  // In error the answer is 0, so the caller goes on to draw the cell; those calls are skipped
  // until gf_end_tile reports the failure.
  return dev->error_depth > 0 ? 0 : cached;
}

void gf_end_tile(gf_context* ctx, gf_device* dev) {
  if (close_level_in_error(ctx, dev, "DEV513")) return;
  if (dev->end_tile) dev->end_tile(ctx, dev);
}

// Direct operations.

#define GF_DEVICE_CALL(slot, ...) \
  if (dev->error_depth == 0 && dev->slot) dev->slot(ctx, dev, __VA_ARGS__)

// The direct operations open no level, so an error of the slot reaches the caller at once and
// leaves error_depth at 0.
void gf_fill_path(gf_context* ctx, gf_device* dev, const gf_path* path, int even_odd,
                  const gf_matrix* ctm, gf_colorspace* cs, const float* color, float alpha,
                  const gf_color_params* params) {
  GF_DEVICE_CALL(fill_path, path, even_odd, ctm, cs, color, alpha, params);
}

void gf_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                    const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                    const float* color, float alpha, const gf_color_params* params) {
  GF_DEVICE_CALL(stroke_path, path, stroke, ctm, cs, color, alpha, params);
}

void gf_fill_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                  gf_colorspace* cs, const float* color, float alpha,
                  const gf_color_params* params) {
  GF_DEVICE_CALL(fill_text, text, ctm, cs, color, alpha, params);
}

void gf_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                    const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                    const float* color, float alpha, const gf_color_params* params) {
  GF_DEVICE_CALL(stroke_text, text, stroke, ctm, cs, color, alpha, params);
}

void gf_ignore_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm) {
  GF_DEVICE_CALL(ignore_text, text, ctm);
}

void gf_fill_shade(gf_context* ctx, gf_device* dev, gf_shade* shade, const gf_matrix* ctm,
                   float alpha, const gf_color_params* params) {
  GF_DEVICE_CALL(fill_shade, shade, ctm, alpha, params);
}

void gf_fill_image(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                   float alpha, const gf_color_params* params) {
  GF_DEVICE_CALL(fill_image, image, ctm, alpha, params);
}

void gf_fill_image_mask(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                        gf_colorspace* cs, const float* color, float alpha,
                        const gf_color_params* params) {
  GF_DEVICE_CALL(fill_image_mask, image, ctm, cs, color, alpha, params);
}

void gf_render_flags(gf_context* ctx, gf_device* dev, int set, int clear) {
  GF_DEVICE_CALL(render_flags, set, clear);
}

void gf_set_default_colorspaces(gf_context* ctx, gf_device* dev,
                                gf_default_colorspaces* default_cs) {
  GF_DEVICE_CALL(set_default_colorspaces, default_cs);
}

void gf_begin_layer(gf_context* ctx, gf_device* dev, const char* layer_name) {
  GF_DEVICE_CALL(begin_layer, layer_name);
}

// Written out because GF_DEVICE_CALL needs at least one argument after the slot. Layers do not
// count as levels in error_depth.
void gf_end_layer(gf_context* ctx, gf_device* dev) {
  if (dev->error_depth == 0 && dev->end_layer) dev->end_layer(ctx, dev);
}
