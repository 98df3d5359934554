// Blend modes and the compositing of transparency groups.
//
// Pixmaps hold premultiplied samples with alpha last; the blend modes work on
// unpremultiplied values, in 8-bit integer arithmetic with the rounded
// multiply gf_blend_mul. Colours of subtractive pixmaps (CMYK, Separation and
// DeviceN) are inverted before blending and back after.
//
// Modes are numbered in PDF order: 0 Normal, 1 Multiply, 2 Screen, 3 Overlay,
// 4 Darken, 5 Lighten, 6 ColorDodge, 7 ColorBurn, 8 HardLight, 9 SoftLight,
// 10 Difference, 11 Exclusion (separable), 12 Hue, 13 Saturation, 14 Color,
// 15 Luminosity.
#pragma once

#include <array>

#include "engine/foundation/context.h"

struct gf_pixmap;

enum {
  GF_BLEND_NORMAL = 0,
  GF_BLEND_MULTIPLY = 1,
  GF_BLEND_SCREEN = 2,
  GF_BLEND_OVERLAY = 3,
  GF_BLEND_DARKEN = 4,
  GF_BLEND_LIGHTEN = 5,
  GF_BLEND_COLOR_DODGE = 6,
  GF_BLEND_COLOR_BURN = 7,
  GF_BLEND_HARD_LIGHT = 8,
  GF_BLEND_SOFT_LIGHT = 9,
  GF_BLEND_DIFFERENCE = 10,
  GF_BLEND_EXCLUSION = 11,
  GF_BLEND_HUE = 12,
  GF_BLEND_SATURATION = 13,
  GF_BLEND_COLOR = 14,
  GF_BLEND_LUMINOSITY = 15,
};

// The rounded a * b / 255.
inline int gf_blend_mul(int a, int b) {
  int x = a * b + 128;
  return (x + (x >> 8)) >> 8;
}

// 65280 / a (65280 = 255 x 256) for a = 1..255, and 0 for a = 0, so that
// unpremultiplying needs no division.
inline constexpr std::array<int, 256> gf_blend_reciprocal = [] {
  std::array<int, 256> r{};
  for (int a = 1; a < 256; ++a) r[a] = 65280 / a;
  return r;
}();

// v of alpha a without its alpha; a value of alpha 0 has no colour.
inline int gf_blend_unmultiply(int v, int a) { return (v * gf_blend_reciprocal[a]) >> 8; }

// One separable mode on unpremultiplied backdrop b and source s (0..255).
int gf_blend_separable_value(int mode, int b, int s);
int gf_blend_softlight(int b, int s);
// c with the luminosity of l, and t with the saturation of s; in and out are
// three components each (out may be c or t).
void gf_blend_set_lum(int out[3], const int c[3], const int l[3]);
void gf_blend_set_sat(int out[3], const int t[3], const int s[3]);
// One non-separable mode (12 to 15) on unpremultiplied colours.
void gf_blend_nonseparable_value(int mode, int out[3], const int b[3], const int s[3]);

// Row workers over w pixels: bp the backdrop row, sp the group row, k their
// colour components, ba / sa whether each has alpha, subtractive whether the
// colours are inverted for blending. The non-isolated ones read the group's
// coverage row hp and take the group's alpha.
void gf_blend_separable_row(unsigned char* bp, int ba, const unsigned char* sp, int sa, int k,
                            int w, int mode, int subtractive);
void gf_blend_nonseparable_gray_row(unsigned char* bp, int ba, const unsigned char* sp, int sa,
                                    int w, int mode);
void gf_blend_nonseparable_row(unsigned char* bp, int ba, const unsigned char* sp, int sa, int k,
                               int w, int mode, int subtractive);
void gf_blend_separable_nonisolated_row(unsigned char* bp, int ba, const unsigned char* sp, int sa,
                                        int k, int w, int mode, int subtractive,
                                        const unsigned char* hp, int alpha);
void gf_blend_nonseparable_gray_nonisolated_row(unsigned char* bp, int ba,
                                                const unsigned char* sp, int sa, int w, int mode,
                                                const unsigned char* hp, int alpha);
void gf_blend_nonseparable_nonisolated_row(unsigned char* bp, int ba, const unsigned char* sp,
                                           int sa, int k, int w, int mode, int subtractive,
                                           const unsigned char* hp, int alpha);
void gf_blend_knockout_row(unsigned char* bp, int ba, const unsigned char* sp, int sa, int k,
                           int w, const unsigned char* shape);

// Composites the group into the backdrop where they overlap, with the group's
// constant alpha (0..255) and mode. A non-isolated group brings its coverage
// pixmap; pixels it does not cover are left alone. Pixmaps whose colour
// counts differ are left alone.
void gf_blend_pixmap(gf_context* ctx, gf_pixmap* backdrop, gf_pixmap* group, int alpha, int mode,
                     int isolated, const gf_pixmap* group_alpha);
// Combines one element of a knockout group into the backdrop through the
// element's shape: where the shape covers, the element replaces what lies
// below instead of compositing over it.
void gf_blend_pixmap_knockout(gf_pixmap* backdrop, const gf_pixmap* element,
                              const gf_pixmap* shape);
