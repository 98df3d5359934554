// The PNG reader: a PNG file in memory decoded into a pixmap of 8 bits per
// component (premultiplied when it has alpha), or only its size, resolution
// and colour space. Embedded ICC profiles are not used: no colour-management
// engine is installed.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_colorspace;
struct gf_pixmap;

gf_pixmap* gf_load_png(gf_context* ctx, const unsigned char* data, size_t length);
// Size, resolution (dots per inch, 96 unless pHYs gives metres) and a
// counted reference to the colour space.
void gf_load_png_info(gf_context* ctx, const unsigned char* data, size_t length, int* w, int* h, int* xres, int* yres,
                      gf_colorspace** cs);
