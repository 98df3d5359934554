// The pixmap scaler: resamples a pixmap onto a device rectangle with
// fractional position and size, optionally mirrored and clipped, with a
// smooth cubic kernel in two separable passes of integer weights (1/256).
// Partly covered border pixels of a destination on fractional coordinates
// get an alpha channel holding their coverage.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_pixmap;

struct gf_scaling_kernel {
  int support;
  float (*filter)(const gf_scaling_kernel* kernel, float t);
};

// f(t) = (2t - 3) t^2 + 1 below 1, else 0.
extern const gf_scaling_kernel gf_smooth_filter;

// The weights of one direction; opaque.
struct gf_scale_taps;

// The weights of the last scaling of one direction, with the parameters they
// were made for.
struct gf_scale_cache {
  int src_w;
  float x;
  float dst_w;
  const gf_scaling_kernel* kernel;
  int vertical;
  int dst_w_int;
  int patch_l, patch_r;
  int n;
  int flip;
  gf_scale_taps* taps;
};

gf_scale_cache* gf_new_scale_cache(gf_context* ctx);
void gf_drop_scale_cache(gf_context* ctx, gf_scale_cache* cache);

// src scaled to cover (x, y, w, h) in device pixels (a negative w or h
// mirrors), cut to clip (may be null); the result's x and y are its device
// position. Null for positions or sizes beyond 2^24, an empty clipped
// destination, or one too large to scale. The caches (may be null) keep
// each direction's weights between calls.
gf_pixmap* gf_scale_pixmap(gf_context* ctx, gf_pixmap* src, float x, float y, float w, float h, const gf_irect* clip,
                           gf_scale_cache* cache_x, gf_scale_cache* cache_y);
