#include "engine/render/glyph_paint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/text/glyph_cache.h"
#include "tests/support/text_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

int spread(int x) { return x + (x >> 7); }
int lerp(int d, int c, int w) { return (d * 256 + w * (c - d)) >> 8; }

// The painting of one pixel of coverage m, written plainly from the rules:
// the coded painter must give the same bytes whatever runs carry m.
void reference_pixel(unsigned char* d, int k, bool da, bool mask, const unsigned char* color,
                     int m) {
  if (m == 0) return;
  if (mask) {
    *d = *d == 0 ? m : (*d * 256 + spread(m) * (255 - *d)) >> 8;
    return;
  }
  const int a = color[k];
  const int w = a == 255 ? spread(m) : (spread(a) * spread(m)) >> 8;
  for (int c = 0; c < k; c++) d[c] = static_cast<unsigned char>(lerp(d[c], color[c], w));
  if (da) d[k] = static_cast<unsigned char>(lerp(d[k], 255, w));
}

// Coverage rows of runs of clear, solid and literal pixels, some longer
// than one code byte holds, and some rows left empty.
Bytes random_coverage(std::mt19937& rng, int w, int h) {
  Bytes b;
  b.reserve(size_t(w) * h);
  for (int j = 0; j < h; j++) {
    if (rng() % 6 == 0) {
      b.insert(b.end(), size_t(w), 0);
      continue;
    }
    for (int x = 0; x < w;) {
      const unsigned kind = rng() % 3;
      const int len = rng() % 8 == 0 ? 30 + int(rng() % 120) : 1 + int(rng() % 6);
      for (int i = 0; i < len && x < w; i++, x++)
        b.push_back(kind == 0 ? 0 : kind == 1 ? 255 : static_cast<unsigned char>(1 + rng() % 254));
    }
  }
  return b;
}

struct GlyphPaintTest : text_support::EngineTest {
  std::mt19937 rng{11};

  gf_colorspace* space_of(int k) {
    switch (k) {
      case 0: return nullptr;
      case 1: return gf_keep_colorspace(ctx, gf_device_gray(ctx));
      case 3: return gf_keep_colorspace(ctx, gf_device_rgb(ctx));
      case 4: return gf_keep_colorspace(ctx, gf_device_cmyk(ctx));
      default:
        return gf_new_colorspace(ctx, "Spots", GF_COLORSPACE_SEPARATION, 0, k, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, 0);
    }
  }

  // A destination of valid premultiplied pixels.
  gf_pixmap* random_pixmap(gf_colorspace* cs, int w, int h, bool alpha) {
    gf_pixmap* pix = gf_new_pixmap(ctx, cs, w, h, nullptr, alpha);
    const int n = pix->n, k = n - pix->alpha;
    for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++) {
        unsigned char* p = pix->samples + j * pix->stride + i * n;
        const int a = pix->alpha ? int(rng() % 256) : 255;
        for (int c = 0; c < k; c++) p[c] = static_cast<unsigned char>(rng() % (a + 1));
        if (pix->alpha) p[k] = static_cast<unsigned char>(a);
      }
    return pix;
  }
};

// Every painter against the plain reference, over random glyphs and random
// sub-rectangles (so skipping starts inside clear, solid and literal runs).
TEST_F(GlyphPaintTest, PaintersMatchThePlainRuleForEveryLayout) {
  const int gw = 300, gh = 24;
  const Bytes cov = random_coverage(rng, gw, gh);
  gf_glyph* glyph = gf_new_glyph_from_8bpp_data(ctx, 0, 0, gw, gh, cov.data(), gw);
  ASSERT_EQ(glyph->pixmap, nullptr);

  struct Layout {
    int k;
    bool alpha;
  } layouts[] = {{0, true}, {1, false}, {1, true}, {3, false}, {3, true},
                 {4, false}, {4, true}, {6, false}, {6, true}};
  for (const Layout& l : layouts) {
    gf_colorspace* cs = space_of(l.k);
    for (int alpha : {255, 254, 128, 1, 0}) {
      SCOPED_TRACE(testing::Message() << "k " << l.k << " alpha flag " << l.alpha
                                      << " colour alpha " << alpha);
      for (int trial = 0; trial < 40; trial++) {
        const int sx = int(rng() % gw), sy = int(rng() % gh);
        const int w = 1 + int(rng() % (gw - sx)), h = 1 + int(rng() % (gh - sy));
        gf_pixmap* dst = random_pixmap(cs, w + 4, h + 2, l.alpha);
        const int n = dst->n;
        Bytes want(dst->samples, dst->samples + dst->stride * dst->h);
        unsigned char color[8];
        for (int c = 0; c < l.k; c++) color[c] = static_cast<unsigned char>(rng());
        color[l.k] = static_cast<unsigned char>(alpha);
        for (int j = 0; j < h; j++)
          for (int i = 0; i < w; i++)
            reference_pixel(&want[(j + 1) * dst->stride + (i + 2) * n], l.k, l.alpha, !cs, color,
                            cov[size_t(sy + j) * gw + size_t(sx + i)]);
        gf_paint_glyph(color, dst, dst->samples + dst->stride + 2 * n, glyph, w, h, sx, sy);
        ASSERT_EQ(Bytes(dst->samples, dst->samples + dst->stride * dst->h), want)
            << "skip " << sx << "," << sy << " size " << w << "x" << h;
        gf_drop_pixmap(ctx, dst);
      }
    }
    gf_drop_colorspace(ctx, cs);
  }
  gf_drop_glyph(ctx, glyph);
}

TEST_F(GlyphPaintTest, KnownPixels) {
  // One row: 10 clear, 3 solid, literal 128, 255, 1; the next row empty.
  const int w = 20;
  Bytes cov(size_t(w) * 13, 0);
  std::memset(&cov[10], 255, 3);
  cov[13] = 128, cov[14] = 255, cov[15] = 1;
  gf_glyph* glyph = gf_new_glyph_from_8bpp_data(ctx, 0, 0, w, 13, cov.data(), w);
  ASSERT_EQ(glyph->pixmap, nullptr);

  // Into a mask already holding 128 coverage grows: 128 over 128 is 191,
  // and over an empty byte a literal writes its coverage as it is.
  gf_pixmap* mask = gf_new_pixmap(ctx, nullptr, w, 2, nullptr, 1);
  std::memset(mask->samples, 128, size_t(w));
  std::memset(mask->samples + mask->stride, 0, size_t(w));
  gf_paint_glyph(nullptr, mask, mask->samples, glyph, w, 1, 0, 0);
  gf_paint_glyph(nullptr, mask, mask->samples + mask->stride, glyph, 6, 1, 10, 0);
  EXPECT_EQ(mask->samples[9], 128);
  EXPECT_EQ(mask->samples[10], 255);
  EXPECT_EQ(mask->samples[13], 191);
  EXPECT_EQ(mask->samples[mask->stride + 3], 128);
  EXPECT_EQ(mask->samples[mask->stride + 5], 1);
  gf_drop_pixmap(ctx, mask);

  // RGB without alpha: literal 255 paints the colour exactly, clear pixels
  // and the empty row stay; a colour of alpha 0 changes nothing.
  gf_pixmap* rgb = gf_new_pixmap(ctx, gf_device_rgb(ctx), w, 2, nullptr, 0);
  std::memset(rgb->samples, 40, size_t(rgb->stride) * 2);
  const unsigned char clear[4] = {200, 100, 0, 0};
  gf_paint_glyph(clear, rgb, rgb->samples, glyph, w, 2, 0, 0);
  EXPECT_EQ(Bytes(rgb->samples, rgb->samples + rgb->stride * 2), Bytes(size_t(rgb->stride) * 2, 40));
  const unsigned char red[4] = {200, 100, 0, 255};
  gf_paint_glyph(red, rgb, rgb->samples, glyph, w, 2, 0, 0);
  EXPECT_EQ(Bytes(rgb->samples + 9 * 3, rgb->samples + 11 * 3), Bytes({40, 40, 40, 200, 100, 0}));
  EXPECT_EQ(Bytes(rgb->samples + 14 * 3, rgb->samples + 15 * 3), Bytes({200, 100, 0}));
  EXPECT_EQ(Bytes(rgb->samples + rgb->stride, rgb->samples + 2 * rgb->stride),
            Bytes(size_t(rgb->stride), 40));
  gf_drop_pixmap(ctx, rgb);
  gf_drop_glyph(ctx, glyph);
}

}  // namespace
