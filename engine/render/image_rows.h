// Image row painters: one destination row of an image placed by an affine
// matrix. Each steps a 16.16 position (u, v) through the image by (fa, fb)
// per destination pixel, samples the image there, nearest or bilinear, and
// composites the sample into the destination pixel and, when given, into
// the shape and group-alpha rows (one byte per pixel).
//
// The families are specialised by destination colour count, alpha flags,
// global alpha (255 or 1..254) and, for nearest sampling, by a fixed image
// column (fa = 0) or row (fb = 0). Every member of a family computes the
// same bytes; the selectors give none when nothing is to be painted.
//
// Image pixels are sn colour bytes and, with image alpha, one alpha byte
// (premultiplied); colour-mask members read one mask byte per pixel and a
// colour of dn bytes followed by its alpha. Bilinear members expect u and v
// lowered by half an image pixel and limits of (size << 16) + 32768; the
// nearest members take the plain width and height as limits.
#pragma once

#include <cstddef>

struct gf_overprint;

// Bytes of one image pixel the painters sample: 32 colours and alpha.
constexpr int GF_MAX_AFFINE_SAMPLE = 33;

using gf_affine_painter = void (*)(unsigned char* dp, int da, const unsigned char* sp, int sw,
                                   int sh, ptrdiff_t ss, int sa, int u, int v, int fa, int fb,
                                   int w, int dn, int sn, int alpha, const unsigned char* color,
                                   unsigned char* hp, unsigned char* gp, const gf_overprint* eop);

gf_affine_painter gf_pick_affine_painter_lerp(int da, int sa, int dn, int alpha);
gf_affine_painter gf_pick_affine_gray_painter_lerp(int da, int sa, int alpha);
gf_affine_painter gf_pick_affine_painter_near(int da, int sa, int fa, int fb, int dn, int alpha);
gf_affine_painter gf_pick_affine_gray_painter_near(int da, int sa, int fa, int fb, int alpha);
gf_affine_painter gf_pick_affine_color_painter_lerp(int da, int dn);
gf_affine_painter gf_pick_affine_color_painter_near(int da, int dn);
