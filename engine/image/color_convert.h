// Colour converters: single colours as floats through a converter record,
// whole pixmaps as bytes through a pixmap converter picked for the pair of
// spaces. Every pair of standard spaces has a fixed formula; any other space
// goes through DeviceRGB with its to_rgb and the destination's from_rgb.
//
// Inputs hold the source's n floats in 0..1 (an Indexed colour is
// index / 255; Lab is L 0..100, a and b -128..127).
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"

struct gf_colorspace;
struct gf_pixmap;
struct gf_default_colorspaces;

struct gf_color_params {
  uint8_t ri;   // rendering intent: 0 perceptual, 1 relative, 2 saturation, 3 absolute
  uint8_t bp;   // black-point compensation
  uint8_t op;   // overprint
  uint8_t opm;  // overprint mode
};

// 1, 1, 0, 0: what a null colour-params pointer stands for.
extern const gf_color_params gf_default_color_params;

struct gf_color_converter;
using gf_color_convert_fn = void (*)(gf_context* ctx, gf_color_converter* cc, float* out,
                                     const float* in);

// Filled in the caller's memory; holds no references to its spaces.
struct gf_color_converter {
  gf_color_convert_fn convert;
  gf_colorspace* ds;
  gf_colorspace* ss;
  gf_colorspace* is;
  void* opaque;
  void* link;
  int32_t link_n;
};

using gf_pixmap_converter = void (*)(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src,
                                     gf_colorspace* prf, gf_default_colorspaces* default_cs,
                                     const gf_color_params* params, int copy_spots);

// Null spaces stand for DeviceGray. Follow with gf_drop_color_converter.
void gf_pick_color_converter(gf_context* ctx, gf_color_converter* cc, gf_colorspace* is,
                             gf_colorspace* ds, gf_colorspace* ss,
                             const gf_color_params* params);
void gf_drop_color_converter(gf_context* ctx, gf_color_converter* cc);

// A picked converter whose link is released on scope exit.
class gf_color_converter_scope {
 public:
  gf_color_converter_scope(gf_context* ctx, gf_colorspace* is, gf_colorspace* ds,
                           gf_colorspace* ss, const gf_color_params* params)
      : ctx_(ctx) {
    gf_pick_color_converter(ctx, &cc, is, ds, ss, params);
  }
  ~gf_color_converter_scope() { gf_drop_color_converter(ctx_, &cc); }
  gf_color_converter_scope(const gf_color_converter_scope&) = delete;
  gf_color_converter_scope& operator=(const gf_color_converter_scope&) = delete;
  void convert(float* out, const float* in) { cc.convert(ctx_, &cc, out, in); }

  gf_color_converter cc;

 private:
  gf_context* ctx_;
};

// A converter that remembers its results by input colour.
void gf_init_cached_color_converter(gf_context* ctx, gf_color_converter* cc, gf_colorspace* ds,
                                    gf_colorspace* ss, const gf_color_params* params);
void gf_fin_cached_color_converter(gf_context* ctx, gf_color_converter* cc);

// A null destination gives the alpha extraction.
gf_pixmap_converter gf_find_pixmap_converter(gf_context* ctx, gf_colorspace* ds,
                                             gf_colorspace* ss);

// One colour of the space into DeviceRGB. A space without to_rgb (an
// ICC-based or calibrated space, which no engine can read here) converts as
// the device space of its component count, and as black when there is none.
void gf_colorspace_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* rgb);

// The to_rgb and from_rgb callbacks of the standard spaces.
void gf_gray_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);
void gf_rgb_to_gray(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);
void gf_rgb_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);
void gf_bgr_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);
void gf_cmyk_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);
void gf_rgb_to_cmyk(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);
void gf_lab_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);
// Warns "cannot convert into L*a*b colorspace" and copies.
void gf_rgb_to_lab(gf_context* ctx, gf_colorspace* cs, const float* in, float* out);

// The fixed-point CMYK to RGB of the pixmap converters, for one pixel.
void gf_cmyk_to_rgb_fixed(const unsigned char cmyk[4], unsigned char rgb[3]);
