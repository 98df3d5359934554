/*
 * Paints single destination rows of an affinely placed image, reading the source at 16.16
 * positions (u, v) that move by (fa, fb) per pixel. The pick functions turn what stays constant
 * over an image (alpha flags, colour counts, steps) into template arguments and return a matching
 * row painter, or null when nothing would be painted. That painter skips positions outside the
 * image, fetches a nearest or bilinear sample, and composites it onto the destination and any
 * shape and group-alpha rows. No state survives a row: the caller advances the pointers and the
 * start position.
 */
#include "engine/render/image_rows.h"

#include <cstring>

namespace {

// The image painters round their products to the nearest 255th.
inline int div255(int x) {
  // Meant for products of two bytes, 0..65025. For 128 * 200 = 25600, the sum 25728 + 100 = 25828
  // shifts down to 100, and 25600 / 255 is 100.39.
  x += 128;
  return (x + (x >> 8)) >> 8;
}
// Stretches 0..255 to 0..256 so that full weight is exactly one in lerp: 127 stays 127, 128
// becomes 129, 255 becomes 256.
inline int spread(int x) { return x + (x >> 7); }
inline int lerp(int d, int c, int w) { return (d * 256 + w * (c - d)) >> 8; }

// Names what stays constant along a destination row: the source column (fa is 0), the source row
// (fb is 0) or neither. The first two let near_row test and offset that axis once instead of at
// each pixel.
enum { STEP_FIXED_COLUMN, STEP_FIXED_ROW, STEP_GENERAL };

// Room for a bilinear sample: at most 32 colours and alpha.
constexpr int MAX_SAMPLE = GF_MAX_AFFINE_SAMPLE;

// One image sample (colour bytes, then alpha with SA) over one destination
// pixel. DN or SN of -1 take the counts from the arguments; GRAY lays the
// single sample into each of the three destination colours.
template <int DN, int SN, bool DA, bool SA, bool A255, bool GRAY, bool HG>
inline void over(unsigned char* d, const unsigned char* s, int dn_arg, int sn_arg, int a,
                 unsigned char* hp, unsigned char* gp) {
  const int dn = DN >= 0 ? DN : dn_arg;
  const int sn = SN >= 0 ? SN : sn_arg;
  const int colors = GRAY ? 3 : sn;
  if (A255) a = 255;
  const int sa = SA ? s[sn] : 255;
  // The sample's alpha scaled by the image-wide alpha. At 0 the function returns with pixel, shape
  // and group alpha all untouched.
  const int g = SA ? (A255 ? sa : div255(a * sa)) : a;
  if (g == 0) return;
  if (A255 && (!SA || sa == 255)) {
    // An opaque sample replaces the pixel: a 4-byte one as one word.
    if (!GRAY && DN >= 0 && SN >= 0 && DN + DA == 4 && SN + SA == 4) {
      // The fourth byte is either a fourth colour or an alpha already known to be 255, so the copy
      // leaves the destination alpha right.
      std::memcpy(d, s, 4);
    } else {
      for (int c = 0; c < colors; c++) d[c] = s[GRAY ? 0 : c];
      if (!GRAY)
        for (int c = sn; c < dn; c++) d[c] = 0;
      if (DA) d[dn] = 255;
    }
    if (HG) {
      if (hp) *hp = 255;
      if (gp) *gp = 255;
    }
    return;
  }
  // Sample colours count as premultiplied: they are scaled by a alone, while the destination keeps
  // the share that g leaves. With a = 128, sa = 255 and a sample of 200 over 100, g is 128, k is
  // 127, and 50 + 100 gives 150.
  const int k = 255 - g;
  for (int c = 0; c < colors; c++) {
    const int sc = s[GRAY ? 0 : c];
    d[c] = static_cast<unsigned char>(div255(k * d[c]) + (A255 ? sc : div255(a * sc)));
  }
  // Destination colours without a counterpart in the sample are cleared, not blended. Only the
  // variants with run-time counts get here with sn below dn.
  if (!GRAY)
    for (int c = sn; c < dn; c++) d[c] = 0;
  if (DA) d[dn] = static_cast<unsigned char>(g + div255(k * d[dn]));
  if (HG) {
    // Shape takes the sample's own alpha, group alpha the scaled one: from 0, sa = 255 with a =
    // 128 raises shape to 255 but group alpha to 128.
    if (hp) *hp = static_cast<unsigned char>(sa + div255((255 - sa) * *hp));
    if (gp) *gp = static_cast<unsigned char>(g + div255(k * *gp));
  }
}

// The bilinear sample of nb bytes per pixel at (u, v), which the caller has
// found inside the image; w and h are the image's size in pixels.
template <int NB>
inline void sample_bilinear(unsigned char* out, const unsigned char* sp, ptrdiff_t ss, int nb_arg,
                            int w, int h, int u, int v) {
  const int nb = NB >= 0 ? NB : nb_arg;
  // Neighbours are clamped to the image, so border pixels repeat instead of being read from
  // outside. With w = 4, u = -0.25 gives x0 = x1 = 0 and u = 3.25 gives x0 = x1 = 3; the fraction
  // then has no effect, both ends being equal.
  int x0 = u < 0 ? 0 : u >> 16;
  if (x0 > w - 1) x0 = w - 1;
  int x1 = u < -65536 ? 0 : (u >> 16) + 1;
  if (x1 > w - 1) x1 = w - 1;
  int y0 = v < 0 ? 0 : v >> 16;
  if (y0 > h - 1) y0 = h - 1;
  int y1 = v < -65536 ? 0 : (v >> 16) + 1;
  if (y1 > h - 1) y1 = h - 1;
  const int fx = u & 0xFFFF;
  const int fy = v & 0xFFFF;
  const unsigned char* a = sp + y0 * ss + x0 * nb;
  const unsigned char* b = sp + y0 * ss + x1 * nb;
  const unsigned char* c = sp + y1 * ss + x0 * nb;
  const unsigned char* d = sp + y1 * ss + x1 * nb;
  for (int k = 0; k < nb; k++) {
    // Blends along x in the upper and lower rows, then along y between the two results. A byte
    // difference times a 16-bit fraction stays below 2^24, so int is wide enough.
    const int top = a[k] + ((fx * (b[k] - a[k])) >> 16);
    const int bottom = c[k] + ((fx * (d[k] - c[k])) >> 16);
    out[k] = static_cast<unsigned char>(top + ((fy * (bottom - top)) >> 16));
  }
}

// Here sw and sh are plain pixel counts. w must be at least 1, because the loop tests it only
// after a pixel is done; gf_paint_image returns early on an empty area.
template <int DN, int SN, bool DA, bool SA, bool A255, bool GRAY, int STEP, bool HG>
void near_row(unsigned char* dp, const unsigned char* sp, int sw, int sh, ptrdiff_t ss, int u,
              int v, int fa, int fb, int w, int dn_arg, int sn_arg, int alpha, unsigned char* hp,
              unsigned char* gp) {
  const int dn = DN >= 0 ? DN : dn_arg;
  const int sn = SN >= 0 ? SN : sn_arg;
  const int dstep = dn + DA;
  const int nb = sn + SA;
  if (STEP == STEP_FIXED_COLUMN) {
    // The constant column decides for the whole row: outside the image nothing is painted, inside
    // it sp moves to that column and the loop adds only row offsets.
    if (u < 0 || (u >> 16) >= sw) return;
    sp += (u >> 16) * nb;
  } else if (STEP == STEP_FIXED_ROW) {
    if (v < 0 || (v >> 16) >= sh) return;
    sp += (v >> 16) * ss;
  }
  do {
    if (STEP == STEP_FIXED_COLUMN) {
      if (v >= 0 && (v >> 16) < sh) over<DN, SN, DA, SA, A255, GRAY, HG>(dp, sp + (v >> 16) * ss, dn, sn, alpha, hp, gp);
    } else if (STEP == STEP_FIXED_ROW) {
      if (u >= 0 && (u >> 16) < sw) over<DN, SN, DA, SA, A255, GRAY, HG>(dp, sp + (u >> 16) * nb, dn, sn, alpha, hp, gp);
    } else if (u >= 0 && (u >> 16) < sw && v >= 0 && (v >> 16) < sh) {
      over<DN, SN, DA, SA, A255, GRAY, HG>(dp, sp + (v >> 16) * ss + (u >> 16) * nb, dn, sn, alpha, hp, gp);
    }
    dp += dstep;
    if (HG) {
      if (hp) hp++;
      if (gp) gp++;
    }
    // This also runs after the last pixel, so the position one step past the row must still fit an
    // int; gf_paint_image checks that beforehand.
    u += fa;
    v += fb;
  } while (--w);
}

// Here sw and sh are 16.16 limits, (size << 16) + 32768, and the caller has taken half a pixel off
// u and v so that whole numbers fall on sample centres. Shifting the limits down by 16 drops the
// added half and gives the size in pixels.
template <int DN, int SN, bool DA, bool SA, bool A255, bool GRAY, bool HG>
void lerp_row(unsigned char* dp, const unsigned char* sp, int sw, int sh, ptrdiff_t ss, int u,
              int v, int fa, int fb, int w, int dn_arg, int sn_arg, int alpha, unsigned char* hp,
              unsigned char* gp) {
  const int dn = DN >= 0 ? DN : dn_arg;
  const int sn = SN >= 0 ? SN : sn_arg;
  const int dstep = dn + DA;
  const int nb = sn + SA;
  const int iw = sw >> 16;
  const int ih = sh >> 16;
  constexpr int NB = SN >= 0 ? SN + SA : -1;
  // Holds one whole sample; gf_paint_image refuses images with more bytes per pixel than this.
  unsigned char sample[MAX_SAMPLE];
  do {
    // Accepts positions from -0.5 up to, but not including, size - 0.5, which is the image's exact
    // extent after the half-pixel shift. For a width of 4, sw is 294912 and u must stay below
    // 229376, that is 3.5.
    if (u + 32768 >= 0 && u + 65536 < sw && v + 32768 >= 0 && v + 65536 < sh) {
      sample_bilinear<NB>(sample, sp, ss, nb, iw, ih, u, v);
      over<DN, SN, DA, SA, A255, GRAY, HG>(dp, sample, dn, sn, alpha, hp, gp);
    }
    dp += dstep;
    if (HG) {
      if (hp) hp++;
      if (gp) gp++;
    }
    u += fa;
    v += fb;
  } while (--w);
}

// The shape and group-alpha rows are rare (knockout and non-isolated
// groups): the test for them is taken once per row.
template <int DN, int SN, bool DA, bool SA, bool A255, bool GRAY, int STEP>
void paint_near(unsigned char* dp, int, const unsigned char* sp, int sw, int sh, ptrdiff_t ss, int,
                int u, int v, int fa, int fb, int w, int dn, int sn, int alpha,
                const unsigned char*, unsigned char* hp, unsigned char* gp, const gf_overprint*) {
  if (hp || gp)
    near_row<DN, SN, DA, SA, A255, GRAY, STEP, true>(dp, sp, sw, sh, ss, u, v, fa, fb, w, dn, sn,
                                                     alpha, hp, gp);
  else
    near_row<DN, SN, DA, SA, A255, GRAY, STEP, false>(dp, sp, sw, sh, ss, u, v, fa, fb, w, dn,
                                                      sn, alpha, nullptr, nullptr);
}

template <int DN, int SN, bool DA, bool SA, bool A255, bool GRAY>
void paint_lerp(unsigned char* dp, int, const unsigned char* sp, int sw, int sh, ptrdiff_t ss, int,
                int u, int v, int fa, int fb, int w, int dn, int sn, int alpha,
                const unsigned char*, unsigned char* hp, unsigned char* gp, const gf_overprint*) {
  if (hp || gp)
    lerp_row<DN, SN, DA, SA, A255, GRAY, true>(dp, sp, sw, sh, ss, u, v, fa, fb, w, dn, sn, alpha,
                                               hp, gp);
  else
    lerp_row<DN, SN, DA, SA, A255, GRAY, false>(dp, sp, sw, sh, ss, u, v, fa, fb, w, dn, sn,
                                                alpha, nullptr, nullptr);
}

// A colour through a one-byte mask sample l.
template <int DN, bool DA>
inline void color_over(unsigned char* d, int dn_arg, const unsigned char* color, int l,
                       unsigned char* hp, unsigned char* gp) {
  const int dn = DN >= 0 ? DN : dn_arg;
  // The colour's alpha follows its dn colour bytes. Scaled by the mask, an alpha of 128 gives m =
  // 128 for l = 255 and m = 32 for l = 64.
  const int m = (color[dn] * spread(l)) >> 8;
  if (m == 0) return;
  // The colour is not premultiplied, so m weights it here, unlike the samples in over.
  for (int c = 0; c < dn; c++) d[c] = static_cast<unsigned char>(lerp(d[c], color[c], m));
  if (DA) d[dn] = static_cast<unsigned char>((d[dn] * 256 + (255 - d[dn]) * m) >> 8);
  // Shape grows by the mask value alone, group alpha by the mask times the colour's alpha.
  if (hp) *hp = static_cast<unsigned char>((*hp * 256 + (255 - *hp) * l) >> 8);
  if (gp) *gp = static_cast<unsigned char>((*gp * 256 + (255 - *gp) * m) >> 8);
}

// The unnamed sn and alpha arguments play no part: the image has one byte per pixel, and the
// strength comes from color. With LERP, sw and sh are the 16.16 limits of lerp_row, otherwise
// pixel counts.
template <int DN, bool DA, bool LERP>
void paint_color(unsigned char* dp, int, const unsigned char* sp, int sw, int sh, ptrdiff_t ss,
                 int, int u, int v, int fa, int fb, int w, int dn_arg, int, int,
                 const unsigned char* color, unsigned char* hp, unsigned char* gp,
                 const gf_overprint*) {
  const int dn = DN >= 0 ? DN : dn_arg;
  const int dstep = dn + DA;
  const int iw = sw >> 16;
  const int ih = sh >> 16;
  do {
    if (LERP) {
      if (u + 32768 >= 0 && u + 65536 < sw && v + 32768 >= 0 && v + 65536 < sh) {
        unsigned char l;
        sample_bilinear<1>(&l, sp, ss, 1, iw, ih, u, v);
        color_over<DN, DA>(dp, dn, color, l, hp, gp);
      }
    } else if (u >= 0 && (u >> 16) < sw && v >= 0 && (v >> 16) < sh) {
      color_over<DN, DA>(dp, dn, color, sp[(v >> 16) * ss + (u >> 16)], hp, gp);
    }
    dp += dstep;
    if (hp) hp++;
    if (gp) gp++;
    u += fa;
    v += fb;
  } while (--w);
}

template <int DN, int SN, bool GRAY, bool DA>
gf_affine_painter pick_lerp(int sa, bool a255) {
  if (sa)
    return a255 ? paint_lerp<DN, SN, DA, true, true, GRAY> : paint_lerp<DN, SN, DA, true, false, GRAY>;
  return a255 ? paint_lerp<DN, SN, DA, false, true, GRAY> : paint_lerp<DN, SN, DA, false, false, GRAY>;
}

template <int DN, int SN, bool GRAY, bool DA, bool SA, bool A255>
gf_affine_painter pick_step(int fa, int fb) {
  // With both steps 0 the fixed-column painter serves as well, since it still tests v at each
  // pixel. A one-pixel row may arrive with a step forced to 0; that is harmless, as only the start
  // position is sampled.
  if (fa == 0) return paint_near<DN, SN, DA, SA, A255, GRAY, STEP_FIXED_COLUMN>;
  if (fb == 0) return paint_near<DN, SN, DA, SA, A255, GRAY, STEP_FIXED_ROW>;
  return paint_near<DN, SN, DA, SA, A255, GRAY, STEP_GENERAL>;
}

template <int DN, int SN, bool GRAY, bool DA>
gf_affine_painter pick_near(int sa, bool a255, int fa, int fb) {
  if (sa)
    return a255 ? pick_step<DN, SN, GRAY, DA, true, true>(fa, fb)
                : pick_step<DN, SN, GRAY, DA, true, false>(fa, fb);
  return a255 ? pick_step<DN, SN, GRAY, DA, false, true>(fa, fb)
              : pick_step<DN, SN, GRAY, DA, false, false>(fa, fb);
}

template <bool LERP>
gf_affine_painter pick_color(int da, int dn) {
  switch (dn) {
    // With neither colours nor alpha there is no byte to write; the null makes gf_paint_image skip
    // the image.
    case 0: return da ? paint_color<0, true, LERP> : nullptr;
    case 1: return da ? paint_color<1, true, LERP> : paint_color<1, false, LERP>;
    case 3: return da ? paint_color<3, true, LERP> : paint_color<3, false, LERP>;
    case 4: return da ? paint_color<4, true, LERP> : paint_color<4, false, LERP>;
    default: return da ? paint_color<-1, true, LERP> : paint_color<-1, false, LERP>;
  }
}

}  // namespace

gf_affine_painter gf_pick_affine_painter_lerp(int da, int sa, int dn, int alpha) {
  if (alpha <= 0) return nullptr;
  const bool a255 = alpha == 255;
  switch (dn) {
    case 0: return da ? pick_lerp<0, 0, false, true>(sa, a255) : nullptr;
    case 1: return da ? pick_lerp<1, 1, false, true>(sa, a255) : pick_lerp<1, 1, false, false>(sa, a255);
    case 3: return da ? pick_lerp<3, 3, false, true>(sa, a255) : pick_lerp<3, 3, false, false>(sa, a255);
    case 4: return da ? pick_lerp<4, 4, false, true>(sa, a255) : pick_lerp<4, 4, false, false>(sa, a255);
    // Two colours, or more than four, take their counts from the arguments at run time.
    default:
      return da ? pick_lerp<-1, -1, false, true>(sa, a255) : pick_lerp<-1, -1, false, false>(sa, a255);
  }
}

gf_affine_painter gf_pick_affine_gray_painter_lerp(int da, int sa, int alpha) {
  if (alpha <= 0) return nullptr;
  const bool a255 = alpha == 255;
  // One sample byte feeds three destination colours, hence DN 3 with SN 1.
  return da ? pick_lerp<3, 1, true, true>(sa, a255) : pick_lerp<3, 1, true, false>(sa, a255);
}

// The painter is specialised on which step is 0, so it must be called with the same fa and fb it
// was picked for.
gf_affine_painter gf_pick_affine_painter_near(int da, int sa, int fa, int fb, int dn, int alpha) {
  if (alpha <= 0) return nullptr;
  const bool a = alpha == 255;
  switch (dn) {
    case 0: return da ? pick_near<0, 0, false, true>(sa, a, fa, fb) : nullptr;
    case 1:
      return da ? pick_near<1, 1, false, true>(sa, a, fa, fb) : pick_near<1, 1, false, false>(sa, a, fa, fb);
    case 3:
      return da ? pick_near<3, 3, false, true>(sa, a, fa, fb) : pick_near<3, 3, false, false>(sa, a, fa, fb);
    case 4:
      return da ? pick_near<4, 4, false, true>(sa, a, fa, fb) : pick_near<4, 4, false, false>(sa, a, fa, fb);
    default:
      return da ? pick_near<-1, -1, false, true>(sa, a, fa, fb)
                : pick_near<-1, -1, false, false>(sa, a, fa, fb);
  }
}

gf_affine_painter gf_pick_affine_gray_painter_near(int da, int sa, int fa, int fb, int alpha) {
  if (alpha <= 0) return nullptr;
  const bool a = alpha == 255;
  return da ? pick_near<3, 1, true, true>(sa, a, fa, fb) : pick_near<3, 1, true, false>(sa, a, fa, fb);
}

// No alpha is asked for, because color_over reads the strength from the colour's own alpha byte.
gf_affine_painter gf_pick_affine_color_painter_lerp(int da, int dn) { return pick_color<true>(da, dn); }

gf_affine_painter gf_pick_affine_color_painter_near(int da, int dn) { return pick_color<false>(da, dn); }
