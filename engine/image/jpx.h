// The JPEG 2000 reader: a codestream or JP2 file in memory decoded through
// OpenJPEG into a pixmap, or only its size, resolution and colour space.
//
// OpenJPEG 2.5 as Debian ships it has no hook for another allocator: it uses
// its own, so decodes need no shared state and run concurrently.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_colorspace;
struct gf_pixmap;

// defcs (may be null) is the colour space the caller expects; one of another
// component count only warns.
gf_pixmap* gf_load_jpx(gf_context* ctx, const unsigned char* data, size_t length, gf_colorspace* defcs);
// Size, 72 x 72 dpi, and a counted reference to the colour space.
void gf_load_jpx_info(gf_context* ctx, const unsigned char* data, size_t length, int* w, int* h, int* xres, int* yres,
                      gf_colorspace** cs);
// sYCC samples of a three-component pixmap turned into RGB in place.
void gf_convert_sycc_to_rgb(gf_pixmap* pix);
