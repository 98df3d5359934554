// The engine's own TIFF reader over its decoding filters (the TIFF library
// serves only the TIFF writer). The whole file is in memory; every read is
// bounded by its end.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_colorspace;
struct gf_pixmap;

// The sub-image (0 the first) with its resolution.
gf_pixmap* gf_load_tiff(gf_context* ctx, const unsigned char* data, size_t length, int subimage);
// The first image's size, resolution (0 becomes 96) and a counted reference
// to its colour space; nothing is decoded.
void gf_load_tiff_info(gf_context* ctx, const unsigned char* data, size_t length, int* w, int* h, int* xres,
                       int* yres, gf_colorspace** cs);
// The number of images in the chain of IFDs; a chain that comes back to an
// IFD it passed counts each IFD once.
int gf_count_tiff_subimages(gf_context* ctx, const unsigned char* data, size_t length);
