// The device interface: the record every device starts with, its 26
// operation slots (an empty slot ignores the operation), and the wrappers
// that isolate a failing clip, mask, group or tile call.
//
// A device allocates its whole record zeroed, header first and its own
// fields after it (gf_new_derived_device), and fills its slots.
//
// When an opening call (clip, mask, group, tile) fails, its error is
// swallowed and the device skips every call up to the matching closing call,
// which then throws "DEV306:Fail" (pop_clip), "DEV458:Fail" (end_group) or
// "DEV513" (end_tile) for its caller to handle.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"

struct gf_path;
struct gf_stroke_state;
struct gf_text;
struct gf_colorspace;
struct gf_color_params;
struct gf_shade;
struct gf_image;
struct gf_default_colorspaces;

// Hints.
enum {
  GF_DONT_INTERPOLATE_IMAGES = 1,
  GF_MAINTAIN_CONTAINER_STACK = 2,
  GF_NO_CACHE = 4,  // the PDF page runner marks and clears cached objects
  GF_NO_TEXT_BOUNDS = 8,  // the boxes passed with text are not used: glyphs need not be measured
};

// Flags set on a recording device while a Type3 glyph procedure runs.
enum {
  GF_DEVFLAG_MASK = 1,
  GF_DEVFLAG_COLOR = 2,
  GF_DEVFLAG_UNCACHEABLE = 4,
  GF_DEVFLAG_FILLCOLOR_UNDEFINED = 8,
  GF_DEVFLAG_STROKECOLOR_UNDEFINED = 16,
  GF_DEVFLAG_STARTCAP_UNDEFINED = 32,
  GF_DEVFLAG_DASHCAP_UNDEFINED = 64,
  GF_DEVFLAG_ENDCAP_UNDEFINED = 128,
  GF_DEVFLAG_LINEJOIN_UNDEFINED = 256,
  GF_DEVFLAG_MITERLIMIT_UNDEFINED = 512,
  GF_DEVFLAG_LINEWIDTH_UNDEFINED = 1024,
  GF_DEVFLAG_BBOX_DEFINED = 2048,
  GF_DEVFLAG_GRIDFIT_AS_TILED = 4096,
};

// Container types.
enum {
  GF_DEVICE_CONTAINER_CLIP_PATH = 1,
  GF_DEVICE_CONTAINER_CLIP_STROKE_PATH = 2,
  GF_DEVICE_CONTAINER_CLIP_TEXT = 4,
  GF_DEVICE_CONTAINER_CLIP_STROKE_TEXT = 8,
  GF_DEVICE_CONTAINER_CLIP_IMAGE_MASK = 16,
  GF_DEVICE_CONTAINER_MASK = 32,     // soft mask being defined
  GF_DEVICE_CONTAINER_CLIP_MASK = 64,  // soft mask in force
  GF_DEVICE_CONTAINER_GROUP = 128,
};

struct gf_device_container {
  gf_rect scissor;  // this container's area intersected with the one below
  int type;
  int user;
};

struct gf_device {
  int refs;
  int hints;
  int flags;

  void (*close_device)(gf_context*, gf_device*);
  void (*drop_device)(gf_context*, gf_device*);

  void (*fill_path)(gf_context*, gf_device*, const gf_path*, int even_odd, const gf_matrix*,
                    gf_colorspace*, const float* color, float alpha, const gf_color_params*);
  void (*stroke_path)(gf_context*, gf_device*, const gf_path*, const gf_stroke_state*,
                      const gf_matrix*, gf_colorspace*, const float* color, float alpha,
                      const gf_color_params*);
  void (*clip_path)(gf_context*, gf_device*, const gf_path*, int even_odd, const gf_matrix*,
                    const gf_rect* scissor);
  void (*clip_stroke_path)(gf_context*, gf_device*, const gf_path*, const gf_stroke_state*,
                           const gf_matrix*, const gf_rect* scissor);

  void (*fill_text)(gf_context*, gf_device*, const gf_text*, const gf_matrix*, gf_colorspace*,
                    const float* color, float alpha, const gf_color_params*);
  void (*stroke_text)(gf_context*, gf_device*, const gf_text*, const gf_stroke_state*,
                      const gf_matrix*, gf_colorspace*, const float* color, float alpha,
                      const gf_color_params*);
  void (*clip_text)(gf_context*, gf_device*, const gf_text*, const gf_matrix*,
                    const gf_rect* scissor);
  void (*clip_stroke_text)(gf_context*, gf_device*, const gf_text*, const gf_stroke_state*,
                           const gf_matrix*, const gf_rect* scissor);
  void (*ignore_text)(gf_context*, gf_device*, const gf_text*, const gf_matrix*);

  void (*fill_shade)(gf_context*, gf_device*, gf_shade*, const gf_matrix*, float alpha,
                     const gf_color_params*);
  void (*fill_image)(gf_context*, gf_device*, gf_image*, const gf_matrix*, float alpha,
                     const gf_color_params*);
  void (*fill_image_mask)(gf_context*, gf_device*, gf_image*, const gf_matrix*, gf_colorspace*,
                          const float* color, float alpha, const gf_color_params*);
  void (*clip_image_mask)(gf_context*, gf_device*, gf_image*, const gf_matrix*,
                          const gf_rect* scissor);

  void (*pop_clip)(gf_context*, gf_device*);

  void (*begin_mask)(gf_context*, gf_device*, const gf_rect* area, int luminosity,
                     gf_colorspace*, const float* backdrop, const gf_color_params*);
  void (*end_mask)(gf_context*, gf_device*);
  void (*begin_group)(gf_context*, gf_device*, const gf_rect* area, gf_colorspace*, int isolated,
                      int knockout, int blendmode, float alpha);
  void (*end_group)(gf_context*, gf_device*);

  int (*begin_tile)(gf_context*, gf_device*, const gf_rect* area, const gf_rect* view,
                    float xstep, float ystep, const gf_matrix*, int id);
  void (*end_tile)(gf_context*, gf_device*);

  void (*render_flags)(gf_context*, gf_device*, int set, int clear);
  void (*set_default_colorspaces)(gf_context*, gf_device*, gf_default_colorspaces*);

  void (*begin_layer)(gf_context*, gf_device*, const char* layer_name);
  void (*end_layer)(gf_context*, gf_device*);

  gf_rect d1_rect;  // the box a Type3 glyph's d1 operator declares

  int error_depth;  // above 0 while calls are skipped after a failed call

  int container_len;
  int container_cap;
  gf_device_container* container;
};

// A zeroed device record of the given size (at least the header) with count 1.
gf_device* gf_new_device_of_size(gf_context* ctx, size_t size);
template <class T>
T* gf_new_derived_device(gf_context* ctx) {
  return reinterpret_cast<T*>(gf_new_device_of_size(ctx, sizeof(T)));
}

inline gf_device* gf_keep_device(gf_context* ctx, gf_device* dev) { return gf_keep(ctx, dev); }
// Runs the close slot, then empties close and every drawing slot; an error
// of the close slot is passed on after that.
void gf_close_device(gf_context* ctx, gf_device* dev);
void gf_drop_device(gf_context* ctx, gf_device* dev);

// Opening and closing calls, with error isolation and the container stack.
void gf_clip_path(gf_context* ctx, gf_device* dev, const gf_path* path, int even_odd,
                  const gf_matrix* ctm, const gf_rect* scissor);
void gf_clip_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                         const gf_stroke_state* stroke, const gf_matrix* ctm,
                         const gf_rect* scissor);
void gf_clip_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                  const gf_rect* scissor);
void gf_clip_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                         const gf_stroke_state* stroke, const gf_matrix* ctm,
                         const gf_rect* scissor);
void gf_clip_image_mask(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                        const gf_rect* scissor);
void gf_pop_clip(gf_context* ctx, gf_device* dev);
void gf_begin_mask(gf_context* ctx, gf_device* dev, const gf_rect* area, int luminosity,
                   gf_colorspace* cs, const float* backdrop, const gf_color_params* params);
void gf_end_mask(gf_context* ctx, gf_device* dev);
void gf_begin_group(gf_context* ctx, gf_device* dev, const gf_rect* area, gf_colorspace* cs,
                    int isolated, int knockout, int blendmode, float alpha);
void gf_end_group(gf_context* ctx, gf_device* dev);
// Gives 1 when the device already holds the tile (the cell need not be drawn).
int gf_begin_tile(gf_context* ctx, gf_device* dev, const gf_rect* area, const gf_rect* view,
                  float xstep, float ystep, const gf_matrix* ctm, int id);
void gf_end_tile(gf_context* ctx, gf_device* dev);

void gf_push_container(gf_context* ctx, gf_device* dev, const gf_rect* area, int type);

// The other operations: skipped while the device is in error, else the slot
// is called when it is set.
void gf_fill_path(gf_context* ctx, gf_device* dev, const gf_path* path, int even_odd,
                  const gf_matrix* ctm, gf_colorspace* cs, const float* color, float alpha,
                  const gf_color_params* params);
void gf_stroke_path(gf_context* ctx, gf_device* dev, const gf_path* path,
                    const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                    const float* color, float alpha, const gf_color_params* params);
void gf_fill_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm,
                  gf_colorspace* cs, const float* color, float alpha,
                  const gf_color_params* params);
void gf_stroke_text(gf_context* ctx, gf_device* dev, const gf_text* text,
                    const gf_stroke_state* stroke, const gf_matrix* ctm, gf_colorspace* cs,
                    const float* color, float alpha, const gf_color_params* params);
void gf_ignore_text(gf_context* ctx, gf_device* dev, const gf_text* text, const gf_matrix* ctm);
void gf_fill_shade(gf_context* ctx, gf_device* dev, gf_shade* shade, const gf_matrix* ctm,
                   float alpha, const gf_color_params* params);
void gf_fill_image(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                   float alpha, const gf_color_params* params);
void gf_fill_image_mask(gf_context* ctx, gf_device* dev, gf_image* image, const gf_matrix* ctm,
                        gf_colorspace* cs, const float* color, float alpha,
                        const gf_color_params* params);
void gf_render_flags(gf_context* ctx, gf_device* dev, int set, int clear);
void gf_set_default_colorspaces(gf_context* ctx, gf_device* dev,
                                gf_default_colorspaces* default_cs);
void gf_begin_layer(gf_context* ctx, gf_device* dev, const char* layer_name);
void gf_end_layer(gf_context* ctx, gf_device* dev);
