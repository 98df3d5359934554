/*
 * Paints one row of w pixels at a time: a solid colour, a solid colour through coverage, a source
 * row over the destination, or a source row through coverage. The gf_pick_ functions look once at
 * the component count, the alpha flags and, where it matters, the opacity, and return a painter
 * fitted to them. Common counts get their own template instance; the rest pass the count at run
 * time through K = -1. Weights run from 0 to 256, so a full weight leaves a value unchanged after
 * >> 8. Source rows with alpha are composited as premultiplied, while solid colours are not
 * premultiplied.
 */
#include "engine/render/span_paint.h"

#include <cstring>

namespace {

// K is the colour count of a specialised member, or -1 for the member that
// takes it at run time.
template <int K>
inline int colors(int k) {
  return K >= 0 ? K : k;
}

// memcpy permits any alignment; as pixels are stored back the same way, the machine's byte order
// does not matter.
inline uint32_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// lerp of all four bytes of a word at once: each 16-bit lane holds
// (256 - w) d + w c, which never exceeds 255 x 256, so no lane borrows from
// its neighbour and the result equals the byte formula.
inline uint32_t lerp32(uint32_t d, uint32_t c, int w) {
  // Bytes 0 and 2 are computed together and shifted down; bytes 1 and 3 already end in their final
  // place and need only the mask. With d 100, c 200 and w 128 a lane holds 38400, so the byte is
  // 150.
  const uint32_t lo = 0x00FF00FFu;
  uint32_t iw = uint32_t(256 - w), uw = uint32_t(w);
  uint32_t rb = (((d & lo) * iw + (c & lo) * uw) >> 8) & lo;
  uint32_t ag = ((((d >> 8) & lo) * iw + ((c >> 8) & lo) * uw)) & ~lo;
  return rb | ag;
}

// ---- solid colour over a run ----

void solid_alpha_only(unsigned char* dp, int, int w, const unsigned char*, int,
                      const gf_overprint*) {
  std::memset(dp, 255, size_t(w));
}

// The colour's alpha follows it at color[k]. Moving the colours toward color and the alpha toward
// 255 by one weight keeps the destination premultiplied: colour 200 at weight 128 over an empty
// pixel gives 100 with alpha 127.
template <int K>
void solid_with_alpha(unsigned char* dp, int n, int w, const unsigned char* color, int,
                      const gf_overprint*) {
  const int k = colors<K>(n - 1);
  const int wc = gf_spread(color[k]);
  if (wc == 0) return;
  if (wc == 256) {
    for (; w > 0; --w, dp += k + 1) {
      for (int i = 0; i < k; ++i) dp[i] = color[i];
      dp[k] = 255;
    }
    return;
  }
  for (; w > 0; --w, dp += k + 1) {
    for (int i = 0; i < k; ++i) dp[i] = (unsigned char)gf_lerp_byte(dp[i], color[i], wc);
    dp[k] = (unsigned char)gf_lerp_byte(dp[k], 255, wc);
  }
}

// Three colours and alpha: one word per pixel.
void solid_3a_word(unsigned char* dp, int, int w, const unsigned char* color, int,
                   const gf_overprint*) {
  const int wc = gf_spread(color[3]);
  if (wc == 0) return;
  // Byte 3 is 255 and not the colour's alpha, so one lerp moves the destination's alpha as the
  // byte version does.
  unsigned char px[4] = {color[0], color[1], color[2], 255};
  const uint32_t c = load32(px);
  if (wc == 256) {
    for (; w > 0; --w, dp += 4) store32(dp, c);
    return;
  }
  for (; w > 0; --w, dp += 4) store32(dp, lerp32(load32(dp), c, wc));
}

template <int K>
void solid_fill(unsigned char* dp, int n, int w, const unsigned char* color, int,
                const gf_overprint*) {
  const int k = colors<K>(n);
  if (k == 1) {
    // memset takes an unsigned size, so w must not be negative here.
    std::memset(dp, color[0], size_t(w));
    return;
  }
  for (; w > 0; --w, dp += k)
    for (int i = 0; i < k; ++i) dp[i] = color[i];
}

template <int K>
void solid_blend(unsigned char* dp, int n, int w, const unsigned char* color, int,
                 const gf_overprint*) {
  const int k = colors<K>(n);
  const int wc = gf_spread(color[k]);
  for (; w > 0; --w, dp += k)
    for (int i = 0; i < k; ++i) dp[i] = (unsigned char)gf_lerp_byte(dp[i], color[i], wc);
}

// ---- solid colour through coverage ----

void solid_mask_alpha_only(unsigned char* dp, const unsigned char* mp, int, int w,
                           const unsigned char* color, int, const gf_overprint*) {
  const int wc = gf_spread(color[0]);
  if (wc == 0) return;
  for (; w > 0; --w, ++dp) {
    int m = gf_spread(*mp++);
    // Colour alpha and coverage multiply into one weight: 128 and 64 give 32. At 256 the product
    // would change nothing and is left out.
    if (wc < 256) m = (wc * m) >> 8;
    *dp = (unsigned char)gf_lerp_byte(*dp, 255, m);
  }
}

template <int K, int DA>
void solid_mask(unsigned char* dp, const unsigned char* mp, int n, int w,
                const unsigned char* color, int, const gf_overprint*) {
  const int k = colors<K>(n - DA);
  const int wc = gf_spread(color[k]);
  if (wc == 0) return;
  const int step = k + DA;
  if (wc == 256) {
    for (; w > 0; --w, dp += step) {
      int m = gf_spread(*mp++);
      // mp has already moved on and the loop header advances dp, so skipping a pixel keeps both in
      // step.
      if (m == 0) continue;
      if (m == 256) {
        for (int i = 0; i < k; ++i) dp[i] = color[i];
        if (DA) dp[k] = 255;
      } else {
        for (int i = 0; i < k; ++i) dp[i] = (unsigned char)gf_lerp_byte(dp[i], color[i], m);
        if (DA) dp[k] = (unsigned char)gf_lerp_byte(dp[k], 255, m);
      }
    }
    return;
  }
  for (; w > 0; --w, dp += step) {
    int m = (wc * gf_spread(*mp++)) >> 8;
    for (int i = 0; i < k; ++i) dp[i] = (unsigned char)gf_lerp_byte(dp[i], color[i], m);
    if (DA) dp[k] = (unsigned char)gf_lerp_byte(dp[k], 255, m);
  }
}

void solid_mask_3a_word(unsigned char* dp, const unsigned char* mp, int, int w,
                        const unsigned char* color, int, const gf_overprint*) {
  const int wc = gf_spread(color[3]);
  if (wc == 0) return;
  unsigned char px[4] = {color[0], color[1], color[2], 255};
  const uint32_t c = load32(px);
  if (wc == 256) {
    for (; w > 0; --w, dp += 4) {
      int m = gf_spread(*mp++);
      if (m == 0) continue;
      store32(dp, m == 256 ? c : lerp32(load32(dp), c, m));
    }
    return;
  }
  for (; w > 0; --w, dp += 4) {
    int m = (wc * gf_spread(*mp++)) >> 8;
    store32(dp, lerp32(load32(dp), c, m));
  }
}

// ---- source over destination ----

// Alpha-only pixmaps: the single byte is colour and alpha at once.
template <bool SCALED>
void span_alpha_only(unsigned char* dp, int, const unsigned char* sp, int, int, int w, int alpha,
                     const gf_overprint*) {
  const int a = gf_spread(alpha);
  for (; w > 0; --w, ++dp, ++sp) {
    int s = *sp;
    // Scaling comes before the inverse weight is taken, so the destination gives way only to the
    // scaled source.
    if (SCALED) s = (a * s) >> 8;
    *dp = (unsigned char)(s + gf_mul256(*dp, gf_inv_spread(s)));
  }
}

// Sixteen bytes at once in 16-bit lanes: d t + s a stays below 2^16 (d and
// s bytes, t at most 256, a at most 255), so each lane gives what the byte
// formula gives.
typedef uint16_t lanes16 __attribute__((vector_size(32)));
typedef uint8_t bytes16 __attribute__((vector_size(16)));

// Bytes of a run without alpha on either side scaled by t and a source
// scaled by alpha added: (d t >> 8) + (s alpha >> 8), each truncated.
void scaled_bytes_over(unsigned char* dp, const unsigned char* sp, size_t n, int alpha, int t) {
  size_t i = 0;
  // A run of 37 bytes takes two blocks of 16 and leaves 5 to the scalar loop, whose formula must
  // stay the same or the last bytes would differ.
  for (; i + 16 <= n; i += 16) {
    bytes16 d8, s8;
    std::memcpy(&d8, dp + i, 16);
    std::memcpy(&s8, sp + i, 16);
    const lanes16 d = __builtin_convertvector(d8, lanes16), s = __builtin_convertvector(s8, lanes16);
    const lanes16 r = ((d * uint16_t(t)) >> 8) + ((s * uint16_t(alpha)) >> 8);
    const bytes16 r8 = __builtin_convertvector(r, bytes16);
    std::memcpy(dp + i, &r8, 16);
  }
  for (; i < n; ++i) dp[i] = (unsigned char)(gf_mul256(dp[i], t) + ((alpha * sp[i]) >> 8));
}

// The unscaled form, picked for alpha 255, so that argument is ignored. Without alpha on either
// side it is a plain copy; a source without alpha counts as opaque.
template <int K, int DA, int SA>
void span_over(unsigned char* dp, int, const unsigned char* sp, int, int kk, int w, int,
               const gf_overprint*) {
  const int k = colors<K>(kk);
  if (!DA && !SA) {
    if (w > 0) std::memmove(dp, sp, size_t(w) * size_t(k));
    return;
  }
  for (; w > 0; --w, dp += k + DA, sp += k + SA) {
    if (!SA) {
      for (int i = 0; i < k; ++i) dp[i] = sp[i];
      if (DA) dp[k] = 255;
      continue;
    }
    const int sa = sp[k];
    const int t = gf_spread(sa);
    if (t == 0) continue;
    if (t == 256) {
      for (int i = 0; i < k; ++i) dp[i] = sp[i];
      if (DA) dp[k] = (unsigned char)sa;
      continue;
    }
    const int inv = 256 - t;
    // The premultiplied source is added as it is; only the destination is scaled. With t 64, inv
    // is 192 and a destination byte of 200 contributes 150.
    for (int i = 0; i < k; ++i) dp[i] = (unsigned char)(sp[i] + gf_mul256(dp[i], inv));
    if (DA) dp[k] = (unsigned char)(sa + gf_mul256(dp[k], inv));
  }
}

template <int K, int DA, int SA>
void span_over_scaled(unsigned char* dp, int, const unsigned char* sp, int, int kk, int w,
                      int alpha, const gf_overprint*) {
  const int k = colors<K>(kk);
  if (SA) {
    const int a = gf_spread(alpha);
    for (; w > 0; --w, dp += k + DA, sp += k + 1) {
      // The source's own alpha is scaled first, and the share left to the destination follows from
      // that product b, not from alpha alone.
      const int b = (a * sp[k]) >> 8;
      const int t = gf_inv_spread(b);
      for (int i = 0; i < k; ++i) dp[i] = (unsigned char)(gf_mul256(dp[i], t) + ((a * sp[i]) >> 8));
      if (DA) dp[k] = (unsigned char)(b + gf_mul256(dp[k], t));
    }
  } else if (!DA) {
    // With no alpha on either side each byte gets the same two weights, so the row can be treated
    // as one run of w * k bytes.
    if (w > 0) scaled_bytes_over(dp, sp, size_t(w) * size_t(k), alpha, gf_inv_spread(alpha));
  } else {
    // Without source alpha, alpha itself stands as the pixel's alpha: it weights the source and is
    // what the destination's alpha receives.
    const int t = gf_inv_spread(alpha);
    for (; w > 0; --w, dp += k + DA, sp += k) {
      for (int i = 0; i < k; ++i)
        dp[i] = (unsigned char)(gf_mul256(dp[i], t) + ((alpha * sp[i]) >> 8));
      if (DA) dp[k] = (unsigned char)(alpha + gf_mul256(dp[k], t));
    }
  }
}

template <int K>
gf_span_painter pick_span_k(int da, int sa, int alpha) {
  if (alpha == 255) {
    if (da) return sa ? span_over<K, 1, 1> : span_over<K, 1, 0>;
    return sa ? span_over<K, 0, 1> : span_over<K, 0, 0>;
  }
  if (da) return sa ? span_over_scaled<K, 1, 1> : span_over_scaled<K, 1, 0>;
  return sa ? span_over_scaled<K, 0, 1> : span_over_scaled<K, 0, 0>;
}

// ---- source through mask ----

void span_mask_alpha_only(unsigned char* dp, const unsigned char* sp, const unsigned char* mp,
                          int w, int) {
  for (; w > 0; --w, ++dp, ++sp) {
    int m = gf_spread(*mp++);
    if (m == 0 || *sp == 0) continue;
    *dp = m == 256 ? *sp : (unsigned char)gf_lerp_byte(*dp, *sp, m);
  }
}

// Coverage interpolates from destination to source instead of compositing: at m 256 the source
// pixel, alpha included, replaces the destination. Both rows share one layout. A source pixel of
// alpha 0 is skipped, so it does not fade what lies beneath.
template <int K, int DA>
void span_mask(unsigned char* dp, const unsigned char* sp, const unsigned char* mp, int w,
               int kk) {
  const int k = colors<K>(kk);
  const int n = k + DA;
  for (; w > 0; --w, dp += n, sp += n) {
    int m = gf_spread(*mp++);
    if (m == 0 || (DA && sp[k] == 0)) continue;
    if (m == 256) {
      for (int i = 0; i < n; ++i) dp[i] = sp[i];
    } else {
      for (int i = 0; i < n; ++i) dp[i] = (unsigned char)gf_lerp_byte(dp[i], sp[i], m);
    }
  }
}

// Three colours and alpha, or four colours: one word per pixel. The source
// alpha test is on byte 3, which is the alpha only in the 3 + alpha form.
template <int DA>
void span_mask_word(unsigned char* dp, const unsigned char* sp, const unsigned char* mp, int w,
                    int) {
  for (; w > 0; --w, dp += 4, sp += 4) {
    int m = gf_spread(*mp++);
    if (m == 0 || (DA && sp[3] == 0)) continue;
    uint32_t s = load32(sp);
    store32(dp, m == 256 ? s : lerp32(load32(dp), s, m));
  }
}

}  // namespace

// n includes the alpha, and da is 0 or 1. Without a destination alpha the opacity is settled here
// from color[k], so a painter picked for an opaque colour must not be given a translucent one; the
// colour painters with alpha test it themselves.
gf_solid_painter gf_pick_solid_painter(int n, const unsigned char* color, int da) {
  const int k = n - da;
  if (k == 0) return solid_alpha_only;
  if (da) {
    switch (k) {
      case 1: return solid_with_alpha<1>;
      case 3: return solid_3a_word;
      case 4: return solid_with_alpha<4>;
      default: return solid_with_alpha<-1>;
    }
  }
  const bool opaque = color[k] == 255;
  switch (k) {
    case 1: return opaque ? solid_fill<1> : solid_blend<1>;
    case 3: return opaque ? solid_fill<3> : solid_blend<3>;
    case 4: return opaque ? solid_fill<4> : solid_blend<4>;
    default: return opaque ? solid_fill<-1> : solid_blend<-1>;
  }
}

gf_solid_mask_painter gf_pick_solid_mask_painter(int n, int da) {
  const int k = n - da;
  // With no components at all there is nothing to paint and the result is null, which callers must
  // test for.
  if (k == 0) return da ? solid_mask_alpha_only : nullptr;
  switch (k) {
    case 1: return da ? solid_mask<1, 1> : solid_mask<1, 0>;
    case 3: return da ? solid_mask_3a_word : solid_mask<3, 0>;
    case 4: return da ? solid_mask<4, 1> : solid_mask<4, 0>;
    default: return da ? solid_mask<-1, 1> : solid_mask<-1, 0>;
  }
}

gf_span_painter gf_pick_span_painter(int da, int sa, int k, int alpha) {
  // Here too null stands for nothing to paint, as the source would be invisible.
  if (alpha <= 0) return nullptr;
  switch (k) {
    case 0: return alpha == 255 ? span_alpha_only<false> : span_alpha_only<true>;
    case 1: return pick_span_k<1>(da, sa, alpha);
    case 3: return pick_span_k<3>(da, sa, alpha);
    case 4: return pick_span_k<4>(da, sa, alpha);
    default: return pick_span_k<-1>(da, sa, alpha);
  }
}

gf_span_mask_painter gf_pick_span_mask_painter(int k, int da) {
  switch (k) {
    case 0: return span_mask_alpha_only;
    case 1: return da ? span_mask<1, 1> : span_mask<1, 0>;
    // 3 colours with alpha and 4 without are both four bytes wide, hence the word form for each; 4
    // with alpha takes five bytes and stays with the byte loop.
    case 3: return da ? span_mask_word<1> : span_mask<3, 0>;
    case 4: return da ? span_mask<4, 1> : span_mask_word<0>;
    default: return da ? span_mask<-1, 1> : span_mask<-1, 0>;
  }
}

void gf_paint_alpha_span(unsigned char* dp, int da, const unsigned char* sp, int sa, int k, int w,
                         int alpha, const gf_overprint* eop) {
  span_alpha_only<false>(dp, da, sp, sa, k, w, alpha, eop);
}
