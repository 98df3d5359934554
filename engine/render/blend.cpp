// Blend modes and the compositing of transparency groups.
#include "engine/render/blend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"

namespace {

inline int mul(int a, int b) { return gf_blend_mul(a, b); }
inline int unmul(int v, int a) { return gf_blend_unmultiply(v, a); }
inline int clamp255(int v) { return v < 1 ? 0 : v > 254 ? 255 : v; }
// Rounding can carry a sum one past its bound; a byte must not wrap.
inline unsigned char store(int v, int top = 255) {
  return (unsigned char)(v < 0 ? 0 : v > top ? top : v);
}

// The weights add up to 256, so a gray colour keeps its exact value: 100 in all three components
// gives (25600 + 128) >> 8 = 100.
inline int lum(const int c[3]) { return (77 * c[0] + 151 * c[1] + 28 * c[2] + 128) >> 8; }

// Works on unpremultiplied values, b the backdrop and s the source, both 0..255. Mode is a
// template argument so that each row function gets one formula with no switch per sample.
template <int Mode>
inline int separable(int b, int s) {
  switch (Mode) {
    case GF_BLEND_MULTIPLY:
      return mul(b, s);
    case GF_BLEND_SCREEN:
      return s + b - mul(b, s);
    case GF_BLEND_OVERLAY:
      // Hard light with b and s exchanged: a dark backdrop multiplies by 2b, a light one screens
      // with 2b - 255, so 127 gives the factor 254 and 128 gives 1.
      return b < 128 ? mul(2 * b, s) : s + (2 * b - 255) - mul(s, 2 * b - 255);
    case GF_BLEND_DARKEN:
      return std::min(b, s);
    case GF_BLEND_LIGHTEN:
      return std::max(b, s);
    case GF_BLEND_COLOR_DODGE:
      // Tested first, so black stays black even under s = 255. After it, the division runs only
      // when 255 - s exceeds b, so the divisor cannot be zero. It rounds to nearest: b = 64, s =
      // 127 gives (32640 + 128) / 256 = 128.
      if (b <= 0) return 0;
      if (b < 255 - s) return (510 * b + (255 - s)) / (2 * (255 - s));
      return 255;
    case GF_BLEND_COLOR_BURN:
      // The mirror of the dodge: white stays white, and s = 0 falls through to 0 without dividing.
      // For b = 192, s = 128 the quotient is (32130 + 128) / 256 = 126, and the result 129.
      if (255 - b <= 0) return 255;
      if (255 - b < s) return 255 - (510 * (255 - b) + s) / (2 * s);
      return 0;
    case GF_BLEND_HARD_LIGHT:
      return s < 128 ? mul(2 * s, b) : b + (2 * s - 255) - mul(b, 2 * s - 255);
    case GF_BLEND_SOFT_LIGHT:
      return gf_blend_softlight(b, s);
    case GF_BLEND_DIFFERENCE:
      return b > s ? b - s : s - b;
    case GF_BLEND_EXCLUSION:
      return s + b - 2 * mul(b, s);
    default:
      return s;
  }
}

// The start of every isolated pixel: false when it is done already, because
// the group pixel is empty or lands on an empty backdrop, which takes it
// whole.
inline bool isolated_start(unsigned char* bp, int bal, const unsigned char* sp, int sal, int k,
                           int& ba, int& sa) {
  sa = sal ? sp[k] : 255;
  if (sa == 0) return false;
  ba = bal ? bp[k] : 255;
  // ba can be 0 only when the backdrop has an alpha sample, so writing bp[k] stays inside the
  // pixel. The blend mode has no say here, as there is no backdrop colour to blend with.
  if (ba == 0) {
    std::memcpy(bp, sp, size_t(k));
    bp[k] = (unsigned char)sa;
    return false;
  }
  return true;
}

// The start of every non-isolated pixel: the coverage h scaled by the
// group's alpha, the alphas, and the union alpha ra; false when nothing is
// covered.
inline bool nonisolated_start(const unsigned char* bp, int bal, const unsigned char* sp, int sal,
                              int k, int h, int alpha, int& ha, int& ba, int& sa, int& ra) {
  ha = mul(h, alpha);
  if (ha == 0) return false;
  ba = bal ? bp[k] : 255;
  sa = sal ? sp[k] : 255;
  // Union of backdrop and scaled coverage. The group's own alpha sa takes no part, because in a
  // non-isolated group it also counts the backdrop; the callers look at sa separately.
  ra = ba - mul(ba, ha) + ha;
  return ra != 0;
}

// The worker bodies are templates over the mode, so that the per-sample mode
// switch folds away; the public row functions dispatch once per row.
// Both pixels opaque: the formulas reduce exactly to the mode's value, as
// mul(255, x) is x and unpremultiplying by 255 changes nothing.
template <int Mode>
inline void opaque_pixel(unsigned char* bp, const unsigned char* sp, int k, int sub) {
  for (int c = 0; c < k; ++c)
    bp[c] = (unsigned char)(sub ? 255 - separable<Mode>(255 - bp[c], 255 - sp[c])
                                : separable<Mode>(bp[c], sp[c]));
}

// Composites in three shares: the blended colour where both pixels cover, the group alone where
// the backdrop is absent, and the backdrop alone where the group is absent.
template <int Mode>
void separable_row(unsigned char* bp, int bal, const unsigned char* sp, int sal, int k, int w,
                   int sub) {
  const int bn = k + bal, sn = k + sal;
  for (int i = 0; i < w; ++i, bp += bn, sp += sn) {
    int ba, sa;
    if (!isolated_start(bp, bal, sp, sal, k, ba, sa)) continue;
    // For bytes the AND is 255 only when both alphas are 255.
    if ((ba & sa) == 255) {
      opaque_pixel<Mode>(bp, sp, k, sub);
      continue;
    }
    int ra = mul(ba, sa);
    for (int c = 0; c < k; ++c) {
      int bv = bp[c], sv = sp[c];
      int b = unmul(bv, ba), s = unmul(sv, sa);
      int v;
      if (sub) {
        int B = separable<Mode>(255 - b, 255 - s);
        v = mul(ra, 255 - B);
      } else {
        v = mul(ra, separable<Mode>(b, s));
      }
      // sv and bv are still premultiplied, so each needs only the other pixel's missing share as
      // its weight. Multiplying opaque white onto black of alpha 128 gives 0 + mul(127, 255) + 0 =
      // 127, with a final alpha of 255.
      bp[c] = store(v + mul(255 - ba, sv) + mul(255 - sa, bv));
    }
    if (bal) bp[k] = (unsigned char)(sa + ba - ra);
  }
}

template <int Mode>
void separable_nonisolated_row(unsigned char* bp, int bal, const unsigned char* sp, int sal, int k,
                               int w, int sub, const unsigned char* hp, int alpha) {
  const int bn = k + bal, sn = k + sal;
  // An opaque group at full alpha already holds the finished picture, backdrop included, so in
  // Normal mode the covered pixels can be copied. Any nonzero coverage is enough, since partial
  // coverage was mixed in when the group was drawn.
  if (Mode == GF_BLEND_NORMAL && !sal && alpha == 255) {
    for (int i = 0; i < w; ++i, bp += bn, sp += sn) {
      if (!hp[i]) continue;
      std::memcpy(bp, sp, size_t(k));
      if (bal) bp[k] = 255;
    }
    return;
  }
  for (int i = 0; i < w; ++i, bp += bn, sp += sn) {
    int h = hp[i], ha, ba, sa, ra;
    if (!nonisolated_start(bp, bal, sp, sal, k, h, alpha, ha, ba, sa, ra)) continue;
    if (sa == 0) continue;
    if ((ba & sa & ha) == 255) {
      opaque_pixel<Mode>(bp, sp, k, sub);
      continue;
    }
    // With no backdrop there is nothing to take out or blend with, so the group's colour is only
    // premultiplied again, by the scaled coverage ha in place of sa. A zero ba implies an alpha
    // sample, so bp[k] exists.
    if (ba == 0) {
      for (int c = 0; c < k; ++c) bp[c] = (unsigned char)mul(unmul(sp[c], sa), ha);
      bp[k] = (unsigned char)ha;
      continue;
    }
    // The group holds its backdrop composited in; F (in 1/256) takes it out.
    int f = (512 * ba + h) / (2 * h) - (ba >> 7) - ba;
    // Weights of the three areas: both covered (bah), group only (wg), backdrop only (wb).
    // Together they make exactly ra, which is why ra is the upper bound for the stored colour.
    int bah = mul(ba, ha), wg = mul(255 - ba, ha), wb = ba - bah;
    for (int c = 0; c < k; ++c) {
      int s = unmul(sp[c], sa), b = unmul(bp[c], ba);
      if (sub) s = 255 - s, b = 255 - b;
      // Moves s away from the backdrop by the part that the backdrop had diluted. For b = 100, s =
      // 150, ba = 255 and h = 128, f is 510 - 1 - 255 = 254 and s2 is 150 + 49 = 199; at h = 255,
      // f is 0 and s stays as it is.
      int s2 = clamp255(s + (((s - b) * f) >> 8));
      int v = mul(separable<Mode>(b, s2), bah) + mul(wg, s2) + mul(b, wb);
      // v is premultiplied by ra here, so its inverse is taken from ra and not from 255.
      if (sub) v = ra - v;
      bp[c] = store(v, ra);
    }
    if (bal) bp[k] = (unsigned char)ra;
  }
}

using separable_row_fn = void (*)(unsigned char*, int, const unsigned char*, int, int, int, int);
using separable_nonisolated_row_fn = void (*)(unsigned char*, int, const unsigned char*, int, int,
                                              int, int, const unsigned char*, int);

// The arguments become array positions, so the list must run from 0 in the order of the GF_BLEND_
// numbers; a gap or swap would select the wrong formula without any error.
template <int... M>
struct separable_tables {
  static constexpr separable_row_fn isolated[] = {separable_row<M>...};
  static constexpr separable_nonisolated_row_fn nonisolated[] = {separable_nonisolated_row<M>...};
};
using separable_table = separable_tables<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11>;

// A non-separable worker covers only gray and three- or four-colour
// pixmaps; any other count has no defined hue or saturation and blends as
// Normal.
bool nonseparable_count(int k) { return k == 1 || k == 3 || k == 4; }

// Only the low four bits count, so 16 acts as Normal. Its fallback also guards memory: the colour
// version of the non-separable rows reads three components of each pixel without checking k.
int effective_mode(int mode, int k) {
  mode &= 15;
  if (mode >= GF_BLEND_HUE && !nonseparable_count(k)) return GF_BLEND_NORMAL;
  return mode;
}

// The offsets are widened to 64 bits before multiplying, so large pixmaps do not overflow int. The
// point must lie inside the pixmap; the callers ensure this by clipping first.
unsigned char* pixel_at(const gf_pixmap* pix, int x, int y) {
  return pix->samples + int64_t(y - pix->y) * pix->stride + int64_t(x - pix->x) * pix->n;
}

gf_irect overlap(const gf_pixmap* a, const gf_pixmap* b) {
  gf_irect r = gf_pixmap_bbox(a);
  gf_irect o = gf_pixmap_bbox(b);
  if (gf_is_empty_irect(r) || gf_is_empty_irect(o)) return gf_empty_irect;
  gf_intersect_irect(&r, &o);
  return r;
}

bool is_empty(const gf_irect& r) { return r.x0 >= r.x1 || r.y0 >= r.y1; }

bool subtractive(const gf_pixmap* pix) {
  int t = gf_colorspace_type(pix->colorspace);
  return t == GF_COLORSPACE_CMYK || t == GF_COLORSPACE_SEPARATION;
}

}  // namespace

int gf_blend_softlight(int b, int s) {
  if (s < 128) return b - mul(mul(255 - 2 * s, b), 255 - b);
  // The curve for light sources, on the byte scale: a square root from 64 up and a cubic below,
  // where 3060 is 12 x 255 and 1020 is 4 x 255. The two parts meet, as b = 63 and b = 64 both give
  // 127. The inner product can be negative, which the shifts in mul carry through.
  int d = b >= 64 ? int(std::sqrt(double(b * 255))) : mul(b, mul(16 * b - 3060, b) + 1020);
  return b + mul(2 * s - 255, d - b);
}

// Turns a run-time mode into the template instance. Normal and any number outside 1..11 return the
// source.
int gf_blend_separable_value(int mode, int b, int s) {
  switch (mode) {
    case 1: return separable<1>(b, s);
    case 2: return separable<2>(b, s);
    case 3: return separable<3>(b, s);
    case 4: return separable<4>(b, s);
    case 5: return separable<5>(b, s);
    case 6: return separable<6>(b, s);
    case 7: return separable<7>(b, s);
    case 8: return separable<8>(b, s);
    case 9: return separable<9>(b, s);
    case 10: return separable<10>(b, s);
    case 11: return separable<11>(b, s);
    default: return s;
  }
}

// Adds one offset to all three components, which keeps their differences, and then pulls the
// colour toward its gray if a component left the byte range. r is local, so out may be the same
// array as c.
void gf_blend_set_lum(int out[3], const int c[3], const int l[3]) {
  int delta = (77 * (l[0] - c[0]) + 151 * (l[1] - c[1]) + 28 * (l[2] - c[2]) + 128) >> 8;
  int r[3] = {c[0] + delta, c[1] + delta, c[2] + delta};
  // Components lie in -255..510 here, and bit 8 is set both for 256..511 and for -256..-1, so a
  // single test finds either kind of overrun.
  if ((r[0] | r[1] | r[2]) & 0x100) {
    int y = lum(l);
    if (delta > 0) {
      int m = std::max({r[0], r[1], r[2]});
      // A 16.16 factor that brings the largest component down to 255 while the luminosity y stays
      // put. Red (255, 0, 0) with the luminosity of gray 200 first becomes (378, 123, 123), then
      // (255, 176, 176).
      int f = m == y ? 0 : ((255 - y) << 16) / (m - y);
      for (int& v : r) v = y + ((f * (v - y) + 0x8000) >> 16);
    } else {
      int m = std::min({r[0], r[1], r[2]});
      // The same for a negative offset: the lowest component, below zero, is brought up to 0.
      int f = m == y ? 0 : (y << 16) / (y - m);
      for (int& v : r) v = y + ((f * (v - y) + 0x8000) >> 16);
    }
  }
  for (int i = 0; i < 3; ++i) out[i] = std::clamp(r[i], 0, 255);
}

// Stretches or shrinks t around its own luminosity until its spread, largest minus smallest,
// equals that of s. The luminosity therefore survives, which gf_blend_nonseparable_value relies
// on.
void gf_blend_set_sat(int out[3], const int t[3], const int s[3]) {
  int tmin = std::min({t[0], t[1], t[2]}), tmax = std::max({t[0], t[1], t[2]});
  // A gray has no spread to scale, and would divide by zero below; it stays gray.
  if (tmin == tmax) {
    int v = std::clamp(t[1], 0, 255);
    out[0] = out[1] = out[2] = v;
    return;
  }
  int smin = std::min({s[0], s[1], s[2]}), smax = std::max({s[0], s[1], s[2]});
  int f = ((smax - smin) << 16) / (tmax - tmin);
  int y = lum(t);
  int d[3], r[3];
  for (int i = 0; i < 3; ++i) {
    // For t = (100, 150, 200) and a spread of 50 in s, f is one half and y is 140, so the
    // distances become -20, 5 and 30 and the result (120, 145, 170).
    d[i] = (f * (t[i] - y) + 0x8000) >> 16;
    r[i] = y + d[i];
  }
  if ((r[0] | r[1] | r[2]) & 0x100) {
    int dmin = std::min({d[0], d[1], d[2]}), dmax = std::max({d[0], d[1], d[2]});
    int u = y + dmin < 0 ? (y << 16) / -dmin : 0x10000;
    int v = y + dmax >= 256 ? ((255 - y) << 16) / dmax : 0x10000;
    // u is the factor that lifts the lowest component to 0 and v the one that lowers the highest
    // to 255. The smaller one satisfies both ends, at the price of less saturation than asked for.
    int g = std::min(u, v);
    for (int i = 0; i < 3; ++i) r[i] = y + ((d[i] * g + 0x8000) >> 16);
  }
  for (int i = 0; i < 3; ++i) out[i] = std::clamp(r[i], 0, 255);
}

void gf_blend_nonseparable_value(int mode, int out[3], const int b[3], const int s[3]) {
  switch (mode) {
    case GF_BLEND_HUE: {
      // Luminosity goes first: the group's colour gets the backdrop's luminosity, and
      // gf_blend_set_sat then scales around that value, so it needs no second correction.
      int t[3];
      gf_blend_set_lum(t, s, b);
      gf_blend_set_sat(out, t, b);
      break;
    }
    // One call is enough, since scaling the backdrop around its own luminosity leaves its
    // luminosity and hue in place.
    case GF_BLEND_SATURATION:
      gf_blend_set_sat(out, b, s);
      break;
    case GF_BLEND_COLOR:
      gf_blend_set_lum(out, s, b);
      break;
    default:
      gf_blend_set_lum(out, b, s);
      break;
  }
}

void gf_blend_separable_row(unsigned char* bp, int ba, const unsigned char* sp, int sa, int k,
                            int w, int mode, int sub) {
  // The clamp keeps the table index in range. Modes from 12 up belong to the non-separable
  // functions, and gf_blend_pixmap separates the two before calling.
  separable_table::isolated[std::clamp(mode, 0, 11)](bp, ba, sp, sa, k, w, sub);
}

void gf_blend_separable_nonisolated_row(unsigned char* bp, int ba, const unsigned char* sp, int sa,
                                        int k, int w, int mode, int sub, const unsigned char* hp,
                                        int alpha) {
  separable_table::nonisolated[std::clamp(mode, 0, 11)](bp, ba, sp, sa, k, w, sub, hp, alpha);
}

void gf_blend_nonseparable_gray_row(unsigned char* bp, int bal, const unsigned char* sp, int sal,
                                    int w, int mode) {
  const int bn = 1 + bal, sn = 1 + sal;
  for (int i = 0; i < w; ++i, bp += bn, sp += sn) {
    int ba, sa;
    if (!isolated_start(bp, bal, sp, sal, 1, ba, sa)) continue;
    int ra = mul(ba, sa);
    // Gray has no hue or saturation: only Luminosity takes the group's value.
    int v = mode == GF_BLEND_LUMINOSITY ? unmul(sp[0], sa) : unmul(bp[0], ba);
    bp[0] = store(mul(ba, v));
    if (bal) bp[1] = (unsigned char)(sa + ba - ra);
  }
}

// Needs k of 3 or 4. The first three components are blended together as one colour, since hue and
// saturation have no meaning for a single component; a fourth is handled on its own afterwards.
void gf_blend_nonseparable_row(unsigned char* bp, int bal, const unsigned char* sp, int sal, int k,
                               int w, int mode, int sub) {
  const int bn = k + bal, sn = k + sal;
  for (int i = 0; i < w; ++i, bp += bn, sp += sn) {
    int ba, sa;
    if (!isolated_start(bp, bal, sp, sal, k, ba, sa)) continue;
    int ra = mul(ba, sa);
    int b[3], s[3], r[3];
    for (int c = 0; c < 3; ++c) {
      b[c] = unmul(bp[c], ba);
      s[c] = unmul(sp[c], sa);
      if (sub) b[c] = 255 - b[c], s[c] = 255 - s[c];
    }
    gf_blend_nonseparable_value(mode, r, b, s);
    for (int c = 0; c < 3; ++c) {
      int B = sub ? 255 - r[c] : r[c];
      // The backdrop's share is its stored value, subtractive or not, as in
      // the separable modes.
      bp[c] = store(mul(B, ra) + mul(sp[c], 255 - ba) + mul(bp[c], 255 - sa));
    }
    if (k == 4) {
      // The fourth component follows the gray rule: it comes from the backdrop, except that
      // Luminosity takes the group's.
      int kv = mode == GF_BLEND_LUMINOSITY ? unmul(sp[3], sa) : unmul(bp[3], ba);
      bp[3] = store(mul(ba, kv));
    }
    if (bal) bp[k] = (unsigned char)(sa + ba - ra);
  }
}

void gf_blend_nonseparable_gray_nonisolated_row(unsigned char* bp, int bal,
                                                const unsigned char* sp, int sal, int w, int mode,
                                                const unsigned char* hp, int alpha) {
  const int bn = 1 + bal, sn = 1 + sal;
  for (int i = 0; i < w; ++i, bp += bn, sp += sn) {
    int h = hp[i], ha, ba, sa, ra;
    if (!nonisolated_start(bp, bal, sp, sal, 1, h, alpha, ha, ba, sa, ra)) continue;
    // An empty backdrop left no trace in the group, so at full alpha the group's pixel is the
    // answer as it stands.
    if (ba == 0 && alpha == 255) {
      bp[0] = sp[0];
      bp[1] = (unsigned char)sa;
      continue;
    }
    int b = unmul(bp[0], ba), s = unmul(sp[0], sa);
    int v = b;
    // Takes the backdrop out of the group's value by dividing the difference by the coverage. With
    // b = 100, s = 150 and h = 128 the reciprocal is 510 and v is 100 + 99 = 199. h cannot be 0
    // here, as nonisolated_start has turned that away.
    if (mode == GF_BLEND_LUMINOSITY) v = clamp255(b + (((s - b) * gf_blend_reciprocal[h]) >> 8));
    bp[0] = store(mul(v, ra));
    if (bal) bp[1] = (unsigned char)ra;
  }
}

void gf_blend_nonseparable_nonisolated_row(unsigned char* bp, int bal, const unsigned char* sp,
                                           int sal, int k, int w, int mode, int sub,
                                           const unsigned char* hp, int alpha) {
  const int bn = k + bal, sn = k + sal;
  for (int i = 0; i < w; ++i, bp += bn, sp += sn) {
    int h = hp[i], ha, ba, sa, ra;
    if (!nonisolated_start(bp, bal, sp, sal, k, h, alpha, ha, ba, sa, ra)) continue;
    if (ba == 0 && alpha == 255) {
      std::memcpy(bp, sp, size_t(k));
      if (bal) bp[k] = (unsigned char)sa;
      continue;
    }
    int scale = gf_blend_reciprocal[h];
    int b[3], s[3], r[3];
    for (int c = 0; c < 3; ++c) {
      int bv = unmul(bp[c], ba), sv = unmul(sp[c], sa);
      if (sub) bv = 255 - bv, sv = 255 - sv;
      b[c] = bv;
      // Done after the inversion, so that b and s are on the same scale when the difference is
      // stretched. The clamp is needed because low coverage magnifies rounding errors well past
      // the byte range.
      s[c] = clamp255(bv + (((sv - bv) * scale) >> 8));
    }
    gf_blend_nonseparable_value(mode, r, b, s);
    // The same three shares as in separable_nonisolated_row, adding up to ra, hence the inversion
    // from ra below.
    int bah = mul(ba, ha), wg = mul(255 - ba, ha), wb = ba - bah;
    for (int c = 0; c < 3; ++c) {
      int v = mul(r[c], bah) + mul(wg, s[c]) + mul(b[c], wb);
      bp[c] = store(sub ? ra - v : v);
    }
    if (k == 4) {
      // The fourth component is mixed with these weights too, but as stored, without inversion
      // even when sub is set.
      int kb = clamp255(unmul(bp[3], ba)), kg = clamp255(unmul(sp[3], sa));
      int kr = mode == GF_BLEND_LUMINOSITY ? kg : kb;
      bp[3] = store(mul(kr, bah) + mul(wg, kg) + mul(kb, wb));
    }
    if (bal) bp[k] = (unsigned char)ra;
  }
}

void gf_blend_knockout_row(unsigned char* bp, int bal, const unsigned char* sp, int sal, int k,
                           int w, const unsigned char* shape) {
  const int bn = k + bal, sn = k + sal;
  for (int i = 0; i < w; ++i, bp += bn, sp += sn) {
    int e = shape[i];
    if (e == 0) continue;
    int sa = sal ? sp[k] : 255;
    int ba = bal ? bp[k] : 255;
    // A full shape over nothing, or of an opaque element, takes the element.
    if (e == 255 && (ba == 0 || sa == 255)) {
      std::memcpy(bp, sp, size_t(k));
      if (bal) bp[k] = (unsigned char)sa;
      continue;
    }
    // The shape decides between the two alphas instead of uniting them. A fully transparent
    // element with shape 51 over an opaque backdrop gives 0 + 204 = 204, so an element can cut a
    // hole in what lies below.
    int ra = mul(sa, e) + mul(255 - e, ba);
    for (int c = 0; c < k; ++c) {
      int s = unmul(sp[c], sa), b = unmul(bp[c], ba);
      bp[c] = store(mul(ra, mul(e, s) + mul(255 - e, b)));
    }
    if (bal) bp[k] = (unsigned char)ra;
  }
}

void gf_blend_pixmap(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, int alpha, int mode,
                     int isolated, const gf_pixmap* group_alpha) {
  const int k = src->n - src->alpha;
  if (dst->n - dst->alpha != k || alpha <= 0) return;
  alpha = std::min(alpha, 255);
  // Without its coverage record a group can only be taken as isolated.
  if (!group_alpha) isolated = 1;
  gf_irect r = overlap(dst, src);
  if (!isolated) {
    // The coverage row is read alongside the other two, so the area must also lie inside its
    // pixmap.
    gf_irect h = gf_pixmap_bbox(group_alpha);
    gf_intersect_irect(&r, &h);
  }
  if (is_empty(r)) return;
  // Settled once before the loop. Afterwards a mode from Hue up implies 1, 3 or 4 colours, so the
  // last branch of each dispatch below always has the three components it reads.
  mode = effective_mode(mode, k);
  const int sub = subtractive(src);
  const int w = r.x1 - r.x0;

  // An isolated group is faded by its alpha first; one row at a time, so the
  // group pixmap itself stays as it was drawn.
  unsigned char* faded = nullptr;
  if (isolated && alpha < 255) faded = static_cast<unsigned char*>(gf_malloc_array(ctx, w, src->n));

  for (int y = r.y0; y < r.y1; ++y) {
    unsigned char* bp = pixel_at(dst, r.x0, y);
    const unsigned char* sp = pixel_at(src, r.x0, y);
    if (faded) {
      // The factor covers all n samples, alpha included, so premultiplied colour and alpha stay in
      // proportion: at alpha 128 a pixel of 200 with alpha 255 becomes 100 with alpha 128.
      for (int i = 0; i < w * src->n; ++i) faded[i] = (unsigned char)mul(sp[i], alpha);
      sp = faded;
    }
    if (isolated) {
      if (mode < GF_BLEND_HUE)
        gf_blend_separable_row(bp, dst->alpha, sp, src->alpha, k, w, mode, sub);
      else if (k == 1)
        gf_blend_nonseparable_gray_row(bp, dst->alpha, sp, src->alpha, w, mode);
      else
        gf_blend_nonseparable_row(bp, dst->alpha, sp, src->alpha, k, w, mode, sub);
    } else {
      // The rows step through hp one byte per pixel, so the coverage pixmap must have a single
      // sample per pixel. The constant alpha goes along as an argument, because fading the samples
      // here would also fade the backdrop they contain.
      const unsigned char* hp = pixel_at(group_alpha, r.x0, y);
      if (mode < GF_BLEND_HUE)
        gf_blend_separable_nonisolated_row(bp, dst->alpha, sp, src->alpha, k, w, mode, sub, hp,
                                           alpha);
      else if (k == 1)
        gf_blend_nonseparable_gray_nonisolated_row(bp, dst->alpha, sp, src->alpha, w, mode, hp,
                                                   alpha);
      else
        gf_blend_nonseparable_nonisolated_row(bp, dst->alpha, sp, src->alpha, k, w, mode, sub, hp,
                                              alpha);
    }
  }
  gf_free(ctx, faded);
}

// Works in place without a mode or constant alpha, limited to the area that all three pixmaps
// share. The shape must have one byte per pixel, and without a shape nothing is drawn.
void gf_blend_pixmap_knockout(gf_pixmap* dst, const gf_pixmap* src,
                              const gf_pixmap* shape) {
  const int k = src->n - src->alpha;
  if (dst->n - dst->alpha != k || !shape) return;
  gf_irect r = overlap(dst, src);
  gf_irect s = gf_pixmap_bbox(shape);
  gf_intersect_irect(&r, &s);
  if (is_empty(r)) return;
  const int w = r.x1 - r.x0;
  for (int y = r.y0; y < r.y1; ++y)
    gf_blend_knockout_row(pixel_at(dst, r.x0, y), dst->alpha, pixel_at(src, r.x0, y), src->alpha,
                          k, w, pixel_at(shape, r.x0, y));
}
