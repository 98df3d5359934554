// Span painters: the innermost loops of the renderer, each writing one run
// of pixels of one row. The callers ask a selector once per operation and
// call the painter once per row; the painters hold no state, allocate
// nothing and check nothing (the caller has clipped the run to both rows).
//
// A pixel is k colour bytes followed, when the pixmap has alpha, by one alpha
// byte; colour bytes of a pixmap with alpha are premultiplied. Weights are
// on a 0..256 scale: a byte x weighs x + (x >> 7), and results are scaled
// back with an arithmetic shift by 8 (see gf_spread and gf_lerp_byte).
#pragma once

#include <cstdint>

#include "engine/image/colorspace.h"

// One bit per destination component (component i is bit i % 32 of word
// i / 32); a set bit asks that the component be left unchanged. No painter
// reads it today; the colour resolution fills it for subtractive
// destinations.
struct gf_overprint {
  uint32_t mask[(GF_MAX_COLORS + 31) / 32];
};

inline void gf_set_overprint(gf_overprint* op, int i) { op->mask[i >> 5] |= 1u << (i & 31); }
inline int gf_overprint_component(const gf_overprint* op, int i) {
  return (op->mask[i >> 5] >> (i & 31)) & 1;
}

// The 256-scale arithmetic the painters share.
inline int gf_spread(int x) { return x + (x >> 7); }
inline int gf_inv_spread(int x) { return 256 - gf_spread(x); }
inline int gf_mul256(int x, int w) { return (x * w) >> 8; }
inline int gf_lerp_byte(int d, int c, int w) { return (d * 256 + w * (c - d)) >> 8; }

// A solid colour (k colour bytes and an alpha byte; absent for an alpha-only
// destination) over width pixels of n bytes each.
using gf_solid_painter = void (*)(unsigned char* dp, int n, int w, const unsigned char* color,
                                  int da, const gf_overprint* eop);
// A solid colour through one coverage byte per pixel.
using gf_solid_mask_painter = void (*)(unsigned char* dp, const unsigned char* mp, int n, int w,
                                       const unsigned char* color, int da,
                                       const gf_overprint* eop);
// Source pixels over destination pixels at a global alpha (255 opaque); k is
// the colour count of both.
using gf_span_painter = void (*)(unsigned char* dp, int da, const unsigned char* sp, int sa,
                                 int k, int w, int alpha, const gf_overprint* eop);
// Source pixels blended into the destination through one mask byte per
// pixel; both have the same layout (k colours, alpha when the painter is the
// form for alpha).
using gf_span_mask_painter = void (*)(unsigned char* dp, const unsigned char* sp,
                                      const unsigned char* mp, int w, int k);

// Null when nothing is to be painted.
gf_solid_painter gf_pick_solid_painter(int n, const unsigned char* color, int da);
gf_solid_mask_painter gf_pick_solid_mask_painter(int n, int da);
gf_span_painter gf_pick_span_painter(int da, int sa, int k, int alpha);
// k 0 is the alpha-only painter; otherwise the form with or without alpha.
gf_span_mask_painter gf_pick_span_mask_painter(int k, int da);

// Coverage bytes over an alpha-only destination: the k = 0 member at full
// strength, called directly by the rasterisers and glyph drawing.
void gf_paint_alpha_span(unsigned char* dp, int da, const unsigned char* sp, int sa, int k, int w,
                         int alpha, const gf_overprint* eop);
