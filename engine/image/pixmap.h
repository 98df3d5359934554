// Pixmaps: rectangles of 8-bit samples interleaved by pixel (colour
// components, then spot components, then alpha last when present). A pixmap
// without a colour space is an alpha-only mask.
//
// Sample k of the pixel at device position (px, py) lies at
//   samples + (py - y) * stride + (px - x) * n + k.
//
// Pixmaps are storables: keep with gf_keep_pixmap, release with
// gf_drop_pixmap. Sizes are computed in 64 bits, so a huge width, height or
// component count is refused or reported without wrapping.
//
// Spot components follow the colour components, one per separation in the
// spot state of the pixmap's separations (a kept reference); they hold ink
// amounts whatever the colour space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/store.h"

struct gf_colorspace;
struct gf_separations;
struct gf_default_colorspaces;
struct gf_color_params;

enum { GF_PIXMAP_FLAG_INTERPOLATE = 1, GF_PIXMAP_FLAG_FREE_SAMPLES = 2 };

struct gf_pixmap {
  gf_storable storable;
  int32_t x, y;
  int32_t w, h;
  uint8_t n;      // colour-space components + spots + alpha
  uint8_t s;      // spot components
  uint8_t alpha;  // 1: the last component is alpha
  uint8_t flags;
  int64_t stride;  // negative only over given samples
  gf_separations* seps;
  int32_t xres, yres;
  gf_colorspace* colorspace;
  unsigned char* samples;
  gf_pixmap* underlying;
};

gf_pixmap* gf_new_pixmap_with_data(gf_context* ctx, gf_colorspace* cs, int w, int h,
                                   gf_separations* seps, int alpha, int stride,
                                   unsigned char* samples);
gf_pixmap* gf_new_pixmap(gf_context* ctx, gf_colorspace* cs, int w, int h, gf_separations* seps,
                         int alpha);
// Shares the samples inside the rectangle (the whole pixmap when null).
gf_pixmap* gf_new_pixmap_from_pixmap(gf_context* ctx, gf_pixmap* pix, const gf_irect* rect);
gf_pixmap* gf_new_pixmap_from_8bpp_data(gf_context* ctx, int x, int y, int w, int h,
                                        const unsigned char* data, int span);
gf_pixmap* gf_new_pixmap_from_1bpp_data(gf_context* ctx, int x, int y, int w, int h,
                                        const unsigned char* data, int span);

gf_pixmap* gf_keep_pixmap(gf_context* ctx, gf_pixmap* pix);
void gf_drop_pixmap(gf_context* ctx, gf_pixmap* pix);
void gf_drop_pixmap_imp(gf_context* ctx, gf_storable* pix);

gf_irect gf_pixmap_bbox(const gf_pixmap* pix);
// A record that views the part of the pixmap inside the rectangle (which
// must lie inside it); it holds no references and is never dropped.
gf_pixmap gf_pixmap_view(const gf_pixmap* pix, const gf_irect& rect);

void gf_clear_pixmap(gf_context* ctx, gf_pixmap* pix);
void gf_clear_pixmap_with_value(gf_context* ctx, gf_pixmap* pix, int value);
void gf_clear_pixmap_with_color(gf_context* ctx, gf_pixmap* pix, gf_colorspace* cs,
                                const float* color, const gf_color_params* params);
void gf_clear_pixmap_rect_white(gf_context* ctx, gf_pixmap* pix, gf_irect rect);
void gf_copy_pixmap_rect(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, gf_irect rect,
                         gf_default_colorspaces* default_cs);
gf_pixmap* gf_convert_pixmap(gf_context* ctx, gf_pixmap* pix, gf_colorspace* ds,
                             gf_colorspace* prf, gf_default_colorspaces* default_cs,
                             const gf_color_params* params, int keep_alpha);

void gf_premultiply_pixmap(gf_context* ctx, gf_pixmap* pix);
void gf_invert_pixmap(gf_context* ctx, gf_pixmap* pix);
gf_pixmap* gf_alpha_from_gray(gf_context* ctx, gf_pixmap* gray);
// Shrinks in place by 2^factor in each direction, averaging each block.
void gf_subsample_pixmap(gf_context* ctx, gf_pixmap* pix, int factor);

// Bytes for cache accounting: w x h x n plus the record; 0 for null.
size_t gf_pixmap_size(gf_context* ctx, const gf_pixmap* pix);

using gf_pixmap_holder = gf_holder<gf_pixmap, gf_drop_pixmap>;
