// Sample unpacking: rows of packed samples of 1 to 32 bits per component
// into the one-byte samples of a pixmap, and decode arrays applied to the
// unpacked samples.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_pixmap;

// Unpacks dst->h rows, stride bytes apart in src, of dst->w pixels with n
// components of depth bits. A dst with one component more gets alpha 255;
// one with fewer skips the surplus source components. scale is what the
// largest 1-, 2- or 4-bit sample becomes (0: so that it becomes 255; 1 keeps
// raw index values). Other depths than 1, 2, 4, 8, 16, 24 and 32 throw
// "UNP195:couldn't unpack tile with %d bpc".
void gf_unpack_tile(gf_context* ctx, gf_pixmap* dst, const unsigned char* src, int n, int depth, size_t stride,
                    int scale);

// Applies a decode array (a low, high pair per colour component) to the
// colour components of the pixmap (its one component for alpha alone).
void gf_decode_tile(gf_pixmap* pix, const float* decode);
// The same for the index values of an indexed pixmap whose largest index is
// maxval.
void gf_decode_indexed_tile(gf_pixmap* pix, const float* decode, int maxval);
