/*
 * Compares the span painters byte for byte with slow one-pixel formulas. The first two tests draw
 * random rows from a fixed seed, copy them, paint one copy with the picked painter and the other
 * with the matching ref_ function, and demand equal bytes; the last two use fixed numbers. Weights
 * run from 0 to 256 and rounding is part of the contract, so a formula that is merely close fails.
 * In the references k counts colours without alpha, while da and sa say whether an alpha byte
 * follows them.
 */
#include "engine/render/span_paint.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The plain scalar reference: every family's formula, one pixel at a time,
// with no fast paths but the ones that change results (weight 0 leaves a
// pixel, a source alpha of 0 leaves it under a mask).
int spread(int x) { return x + (x >> 7); }
// A w of 256 gives x back unchanged, which is why weights go through spread: 255 becomes 256,
// while 0 to 127 stay as they are.
int mul(int x, int w) { return (x * w) >> 8; }
// Weight 0 gives d and 256 gives c. The difference may be negative, but with w in 0 to 256 the
// whole sum is not, so the shift rounds down in both directions.
int lerp(int d, int c, int w) { return (d * 256 + w * (c - d)) >> 8; }

void ref_solid(unsigned char* dp, int k, int da, int w, const unsigned char* color) {
  for (int x = 0; x < w; ++x) {
    unsigned char* p = dp + x * (k + da);
    if (k == 0) {
      p[0] = 255;
      continue;
    }
    int wc = spread(color[k]);
    if (!da && color[k] == 255) {
      for (int i = 0; i < k; ++i) p[i] = color[i];
      continue;
    }
    for (int i = 0; i < k; ++i) p[i] = (unsigned char)lerp(p[i], color[i], wc);
    if (da) p[k] = (unsigned char)lerp(p[k], 255, wc);
  }
}

// Unlike ref_solid, this reads color[0] as the alpha when k is 0. Colour alpha and coverage
// multiply: 128 and 128 both spread to 129, and 129 x 129 >> 8 = 65.
void ref_solid_mask(unsigned char* dp, const unsigned char* mp, int k, int da, int w,
                    const unsigned char* color) {
  int wc = spread(color[k]);
  for (int x = 0; x < w; ++x) {
    unsigned char* p = dp + x * (k + da);
    int m = spread(mp[x]);
    int weight = wc == 256 ? m : (wc * m) >> 8;
    for (int i = 0; i < k; ++i) p[i] = (unsigned char)lerp(p[i], color[i], weight);
    if (da) p[k] = (unsigned char)lerp(p[k], 255, weight);
  }
}

void ref_span(unsigned char* dp, int da, const unsigned char* sp, int sa, int k, int w,
              int alpha) {
  for (int x = 0; x < w; ++x) {
    unsigned char* d = dp + x * (k + da);
    const unsigned char* s = sp + x * (k + sa);
    if (k == 0) {
      int b = alpha == 255 ? s[0] : (spread(alpha) * s[0]) >> 8;
      d[0] = (unsigned char)(b + mul(d[0], 256 - spread(b)));
      continue;
    }
    if (alpha == 255 && !sa) {
      for (int i = 0; i < k; ++i) d[i] = s[i];
      if (da) d[k] = 255;
    } else if (alpha == 255) {
      // The source is premultiplied, so it is added whole and the destination is scaled by what is
      // left. With no colour above its alpha the sum stays within a byte: alpha 127 over 255 gives
      // at most 127 + (255 x 129 >> 8) = 255.
      int t = spread(s[k]);
      for (int i = 0; i < k; ++i) d[i] = (unsigned char)(s[i] + mul(d[i], 256 - t));
      if (da) d[k] = (unsigned char)(s[k] + mul(d[k], 256 - t));
    } else if (sa) {
      int a = spread(alpha), b = (a * s[k]) >> 8, t = 256 - spread(b);
      for (int i = 0; i < k; ++i) d[i] = (unsigned char)(mul(d[i], t) + ((a * s[i]) >> 8));
      if (da) d[k] = (unsigned char)(b + mul(d[k], t));
    } else {
      // Alpha is spread for the destination but not for the source here. At alpha 200 a source
      // byte of 255 adds 199, where the spread value 201 would add 200.
      int t = 256 - spread(alpha);
      for (int i = 0; i < k; ++i) d[i] = (unsigned char)(mul(d[i], t) + ((alpha * s[i]) >> 8));
      if (da) d[k] = (unsigned char)(alpha + mul(d[k], t));
    }
  }
}

void ref_span_mask(unsigned char* dp, const unsigned char* sp, const unsigned char* mp, int k,
                   int da, int w) {
  int n = k == 0 ? 1 : k + da;
  for (int x = 0; x < w; ++x) {
    unsigned char* d = dp + x * n;
    const unsigned char* s = sp + x * n;
    int m = spread(mp[x]);
    // The last byte is an alpha just when da is set or k is 0; without that condition a pixel
    // whose last colour is 0 would be skipped. The skip changes results, because lerp would pull
    // the destination towards 0.
    if (s[n - 1] == 0 && (da || k == 0)) continue;
    for (int i = 0; i < n; ++i) d[i] = (unsigned char)lerp(d[i], s[i], m);
  }
}

struct Random {
  std::mt19937 gen{12345};
  int byte() {
    // Weights 0, 127, 128 and 255 are where the fast paths switch.
    static const int edges[] = {0, 1, 127, 128, 254, 255};
    if (gen() % 4 == 0) return edges[gen() % 6];
    return int(gen() % 256);
  }
  // w pixels of k colours, premultiplied when alpha follows them.
  bytes pixels(int k, int alpha, int w) {
    bytes out;
    for (int x = 0; x < w; ++x) {
      int a = alpha ? byte() : 255;
      for (int i = 0; i < k; ++i) out.push_back((unsigned char)(a ? gen() % (a + 1) : 0));
      if (alpha) out.push_back((unsigned char)a);
    }
    return out;
  }
  bytes coverage(int w) {
    bytes out;
    for (int x = 0; x < w; ++x) out.push_back((unsigned char)byte());
    return out;
  }
};

const int kColorCounts[] = {0, 1, 2, 3, 4, 5, 9};

TEST(SpanPainters, SolidMembersMatchTheReference) {
  Random rnd;
  for (int k : kColorCounts)
    for (int da = 0; da <= 1; ++da) {
      if (k == 0 && !da) continue;
      for (int trial = 0; trial < 200; ++trial) {
        int w = 1 + int(rnd.gen() % 37);
        bytes color = rnd.pixels(k, 1, 1);
        if (trial % 3 == 0) color[k] = 255;
        bytes dst = rnd.pixels(k, da, w), want = dst;
        bytes mask = rnd.coverage(w);
        // Copied before paint changes dst, so the masked run starts from the same row.
        bytes dst2 = dst, want2 = dst;

        // The solid pickers take the whole channel count k + da, while the span pickers take k
        // alone.
        gf_solid_painter paint = gf_pick_solid_painter(k + da, color.data(), da);
        ASSERT_NE(paint, nullptr);
        paint(dst.data(), k + da, w, color.data(), da, nullptr);
        ref_solid(want.data(), k, da, w, color.data());
        ASSERT_EQ(dst, want) << "solid k " << k << " da " << da;

        gf_solid_mask_painter mpaint = gf_pick_solid_mask_painter(k + da, da);
        ASSERT_NE(mpaint, nullptr);
        mpaint(dst2.data(), mask.data(), k + da, w, color.data(), da, nullptr);
        ref_solid_mask(want2.data(), mask.data(), k, da, w, color.data());
        ASSERT_EQ(dst2, want2) << "solid mask k " << k << " da " << da;
      }
    }
  EXPECT_EQ(gf_pick_solid_mask_painter(0, 0), nullptr);
}

TEST(SpanPainters, SpanMembersMatchTheReference) {
  Random rnd;
  for (int k : kColorCounts)
    for (int flags = 0; flags < 4; ++flags) {
      int da = flags & 1, sa = flags >> 1;
      // An alpha-only row has nothing but its alpha byte, so both flags are forced on and the four
      // passes differ just in their random data.
      if (k == 0) da = sa = 1;
      for (int trial = 0; trial < 200; ++trial) {
        int w = 1 + int(rnd.gen() % 37);
        // Alpha 0 is left out because the picker returns null for it.
        int alpha = trial % 2 ? 255 : 1 + int(rnd.gen() % 254);
        bytes src = rnd.pixels(k, sa, w);
        bytes dst = rnd.pixels(k, da, w), want = dst;
        gf_span_painter paint = gf_pick_span_painter(da, sa, k, alpha);
        ASSERT_NE(paint, nullptr);
        paint(dst.data(), da, src.data(), sa, k, w, alpha, nullptr);
        ref_span(want.data(), da, src.data(), sa, k, w, alpha);
        ASSERT_EQ(dst, want) << "k " << k << " da " << da << " sa " << sa << " alpha " << alpha;

        // The masked painters take one layout for both rows.
        bytes msrc = rnd.pixels(k, da || k == 0, w), mdst = rnd.pixels(k, da || k == 0, w);
        bytes mwant = mdst, mask = rnd.coverage(w);
        gf_pick_span_mask_painter(k, da)(mdst.data(), msrc.data(), mask.data(), w, k);
        ref_span_mask(mwant.data(), msrc.data(), mask.data(), k, da, w);
        ASSERT_EQ(mdst, mwant) << "masked k " << k << " da " << da;
      }
    }
}

TEST(SpanPainters, GlobalAlphaChoosesThePainter) {
  EXPECT_EQ(gf_pick_span_painter(1, 1, 3, 0), nullptr);
  EXPECT_EQ(gf_pick_span_painter(1, 1, 3, -5), nullptr);
  EXPECT_NE(gf_pick_span_painter(1, 1, 3, 255), gf_pick_span_painter(1, 1, 3, 254));

  // Scaled source over without source alpha: mul(100, inv(200)) + (200 x 50) >> 8.
  unsigned char d = 100, s = 50;
  gf_pick_span_painter(0, 0, 1, 200)(&d, 0, &s, 0, 1, 1, 200, nullptr);
  EXPECT_EQ(d, 60);

  // At full strength an opaque source replaces and a clear one leaves.
  unsigned char dst[8] = {10, 20, 30, 40, 10, 20, 30, 40};
  const unsigned char src[8] = {1, 2, 3, 255, 0, 0, 0, 0};
  gf_pick_span_painter(1, 1, 3, 255)(dst, 1, src, 1, 3, 2, 255, nullptr);
  EXPECT_EQ(bytes(dst, dst + 8), (bytes{1, 2, 3, 255, 10, 20, 30, 40}));
}

TEST(SpanPainters, CoverageWeights) {
  // A coverage of 128 weighs 129: a byte moves from 0 by (129 x 255) >> 8.
  unsigned char d = 0, m = 128;
  const unsigned char white[2] = {255, 255};
  gf_pick_solid_mask_painter(1, 0)(&d, &m, 1, 1, white, 0, nullptr);
  EXPECT_EQ(d, 128);
  // An alpha-only destination gets 255 even from a colour of alpha 0.
  unsigned char a[3] = {0, 7, 200};
  // The colour is null, so this painter must write 255 without reading it.
  gf_pick_solid_painter(1, nullptr, 1)(a, 1, 3, nullptr, 1, nullptr);
  EXPECT_EQ(bytes(a, a + 3), (bytes{255, 255, 255}));
  // Under full coverage a masked source of alpha 0 still leaves the pixel.
  unsigned char dst[2] = {9, 9};
  const unsigned char src[2] = {0, 0}, full = 255;
  // Plain interpolation at weight 256 would turn both bytes to 0.
  gf_pick_span_mask_painter(1, 1)(dst, src, &full, 1, 1);
  EXPECT_EQ(bytes(dst, dst + 2), (bytes{9, 9}));
}

}  // namespace
