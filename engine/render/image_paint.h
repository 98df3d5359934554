// Painting an image pixmap, placed by an affine matrix, into a destination
// pixmap: the matrix is fitted to the pixel grid, nearest or bilinear
// sampling chosen, the rows and columns the image can reach found, and the
// inverse matrix turned into 16.16 steps for one image row painter per
// destination row.
#pragma once

#include "engine/foundation/geometry.h"

struct gf_pixmap;
struct gf_overprint;

// Snaps an upright, mirrored or quarter-turned matrix in place so that the
// image covers whole device pixels; any other matrix is left alone. With
// as_tiled, offsets and extents are rounded (tiles then meet without gaps or
// overlaps) instead of grown outward.
void gf_gridfit_matrix(int as_tiled, gf_matrix* m);

// Paints img through ctm (the image's unit square to device pixels) into
// dst within scissor, and into the alpha-only shape and group-alpha pixmaps
// when given. With a colour (dst's colour bytes, then the colour's alpha)
// the image is a one-byte mask of that colour. alpha is 0..255; lerp_allowed
// permits bilinear sampling (never for an image of 32768 samples or more a
// side). An image whose 16.16 positions over the area would not fit in 32
// bits is not painted.
void gf_paint_image(gf_pixmap* dst, const gf_irect* scissor, gf_pixmap* shape, gf_pixmap* group_alpha,
                    const gf_pixmap* img, const gf_matrix* ctm, const unsigned char* color, int alpha,
                    int lerp_allowed, int as_tiled, const gf_overprint* eop);
