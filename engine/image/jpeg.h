// The JPEG reader: a JPEG file in memory through libjpeg, either described
// (size, resolution from EXIF, Photoshop or JFIF information, colour space
// by component count) or decoded whole into a pixmap without alpha.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_colorspace;
struct gf_pixmap;

// A counted reference to the colour space goes to *cs.
void gf_read_jpeg_info(gf_context* ctx, const unsigned char* data, size_t length, int* w, int* h, int* xres,
                       int* yres, gf_colorspace** cs);
gf_pixmap* gf_load_jpeg(gf_context* ctx, const unsigned char* data, size_t length);
