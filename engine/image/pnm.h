// The PNM and PAM reader: P1 to P6 in their plain and binary forms and the
// arbitrary map P7. One buffer may hold several images one after another;
// each is a sub-image.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_colorspace;
struct gf_pixmap;

enum gf_pnm_tuple_type {
  GF_PAM_UNKNOWN = 0,
  GF_PAM_BW = 1,
  GF_PAM_BWA = 2,
  GF_PAM_GRAY = 3,
  GF_PAM_GRAYA = 4,
  GF_PAM_RGB = 5,
  GF_PAM_RGBA = 6,
  GF_PAM_CMYK = 7,
  GF_PAM_CMYKA = 8,
};

struct gf_pnm_info {
  int subimages;
  gf_colorspace* cs;  // a standard space, not counted
  int width, height;
  int maxval;
  int bitdepth;
  int depth;  // PAM: samples per pixel
  int alpha;  // PAM: a type with alpha
  int tupletype;
};

// Without counting, decodes the sub-image (0 the first) and leaves its
// header in *info. With counting (pass sub-image -1), parses every image,
// sets the count, gives null and leaves the last image's header.
gf_pixmap* gf_load_pnm(gf_context* ctx, gf_pnm_info* info, const unsigned char* data, size_t length, int counting,
                       int subimage);
gf_pixmap* gf_load_pnm_subimage(gf_context* ctx, const unsigned char* data, size_t length, int subimage);
