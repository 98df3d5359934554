#include "engine/render/image_paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "tests/support/text_support.h"

namespace {

struct ImagePaintTest : text_support::EngineTest {
  gf_pixmap* make(gf_colorspace* cs, int w, int h, int alpha, int x = 0, int y = 0) {
    gf_pixmap* pix = gf_new_pixmap(ctx, cs, w, h, nullptr, alpha);
    pix->x = x;
    pix->y = y;
    return pix;
  }
  static unsigned char* at(gf_pixmap* pix, int x, int y) {
    return pix->samples + (y - pix->y) * pix->stride + (x - pix->x) * pix->n;
  }
  static void fill_random(gf_pixmap* pix, unsigned seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < pix->h; y++)
      for (int i = 0; i < pix->w * pix->n; i++) pix->samples[y * pix->stride + i] = static_cast<unsigned char>(rng());
  }
  static std::vector<unsigned char> bytes(const gf_pixmap* pix) {
    return std::vector<unsigned char>(pix->samples, pix->samples + pix->stride * pix->h);
  }
  static void paint(gf_pixmap* dst, const gf_pixmap* img, const gf_matrix& m, int lerp = 1,
                    const gf_irect& scissor = gf_infinite_irect, gf_pixmap* shape = nullptr, int alpha = 255) {
    gf_paint_image(dst, &scissor, shape, nullptr, img, &m, nullptr, alpha, lerp, 0, nullptr);
  }
};

TEST(GridFit, SnapsUprightAndQuarterTurnedMatrices) {
  struct Case {
    int tiled;
    gf_matrix in, out;
  } cases[] = {
      // Grown outward to whole pixels: 10.3 .. 110.7 covers 10 .. 111.
      {0, {100.4f, 0, 0, 50, 10.3f, 20}, {101, 0, 0, 50, 10, 20}},
      {1, {100.4f, 0, 0, 50, 10.3f, 20}, {101, 0, 0, 50, 10, 20}},
      // Mirrored: 9.9 .. 110.3 covers 9 .. 111 from the right edge.
      {0, {-100.4f, 0, 0, 50, 110.3f, 20}, {-102, 0, 0, 50, 111, 20}},
      // A thousandth of slack is not a pixel.
      {0, {100, 0, 0, 50, 10.0005f, 20}, {100, 0, 0, 50, 10, 20}},
      // Tiled: edges are rounded, so tiles meet: 10.6 .. 110.2 is 11 .. 110.
      {1, {99.6f, 0, 0, 49.4f, 10.6f, 20.4f}, {99, 0, 0, 50, 11, 20}},
      // A quarter turn: c goes with e (device x), b with f (device y).
      {0, {0, 50.2f, 100.4f, 0, 10.3f, 20.6f}, {0, 51, 101, 0, 10, 20}},
      {1, {0, 50.2f, 100.4f, 0, 10.3f, 20.6f}, {0, 50, 101, 0, 10, 21}},
      // Anything else is left alone.
      {0, {10, 1, 1, 10, 0.5f, 0.5f}, {10, 1, 1, 10, 0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    gf_matrix m = c.in;
    gf_gridfit_matrix(c.tiled, &m);
    EXPECT_FLOAT_EQ(m.a, c.out.a);
    EXPECT_FLOAT_EQ(m.b, c.out.b);
    EXPECT_FLOAT_EQ(m.c, c.out.c);
    EXPECT_FLOAT_EQ(m.d, c.out.d);
    EXPECT_FLOAT_EQ(m.e, c.out.e);
    EXPECT_FLOAT_EQ(m.f, c.out.f);
  }
}

TEST_F(ImagePaintTest, AnImageAtItsOwnSizeLandsSampleForSample) {
  gf_pixmap_holder img(ctx, make(gf_device_rgb(ctx), 100, 50, 0));
  fill_random(img.get(), 1);
  gf_pixmap_holder dst(ctx, make(gf_device_rgb(ctx), 200, 100, 0));
  gf_clear_pixmap_with_value(ctx, dst.get(), 7);
  paint(dst.get(), img.get(), {100, 0, 0, 50, 10, 20});
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 200; x++) {
      const bool inside = x >= 10 && x < 110 && y >= 20 && y < 70;
      const unsigned char* want = inside ? at(img.get(), x - 10, y - 20) : nullptr;
      for (int k = 0; k < 3; k++)
        ASSERT_EQ(at(dst.get(), x, y)[k], inside ? want[k] : 7) << x << "," << y;
    }
}

// Flips and quarter turns at one device pixel per sample: each device pixel
// takes exactly the sample the turned grid puts there.
TEST_F(ImagePaintTest, FlippedAndQuarterTurnedImages) {
  gf_pixmap_holder img(ctx, make(gf_device_gray(ctx), 3, 2, 0));
  for (int i = 0; i < 6; i++) img->samples[i] = static_cast<unsigned char>(10 * (i + 1));
  struct Case {
    const char* name;
    gf_matrix m;
    int dw, dh;
    std::function<std::pair<int, int>(int, int)> sample;  // device (x, y) to image (x, y)
  } cases[] = {
      {"upright", {3, 0, 0, 2, 0, 0}, 3, 2, [](int x, int y) { return std::make_pair(x, y); }},
      {"mirrored", {-3, 0, 0, 2, 3, 0}, 3, 2, [](int x, int y) { return std::make_pair(2 - x, y); }},
      {"upside down", {3, 0, 0, -2, 0, 2}, 3, 2, [](int x, int y) { return std::make_pair(x, 1 - y); }},
      {"half turn", {-3, 0, 0, -2, 3, 2}, 3, 2, [](int x, int y) { return std::make_pair(2 - x, 1 - y); }},
      {"quarter turn", {0, 3, 2, 0, 0, 0}, 2, 3, [](int x, int y) { return std::make_pair(y, x); }},
      {"quarter turn back", {0, 3, -2, 0, 2, 0}, 2, 3, [](int x, int y) { return std::make_pair(y, 1 - x); }},
      {"three quarters", {0, -3, 2, 0, 0, 3}, 2, 3, [](int x, int y) { return std::make_pair(2 - y, x); }},
  };
  for (const auto& c : cases) {
    gf_pixmap_holder dst(ctx, make(gf_device_gray(ctx), c.dw, c.dh, 0));
    gf_clear_pixmap(ctx, dst.get());
    paint(dst.get(), img.get(), c.m);
    for (int y = 0; y < c.dh; y++)
      for (int x = 0; x < c.dw; x++) {
        auto [ix, iy] = c.sample(x, y);
        EXPECT_EQ(*at(dst.get(), x, y), *at(img.get(), ix, iy)) << c.name << " at " << x << "," << y;
      }
  }
}

// A turn by 30 degrees samples, nearest, where the inverse matrix says,
// away from sample boundaries (where rounding of the steps may decide).
TEST_F(ImagePaintTest, RotatedImageSamplesThroughTheInverse) {
  const int iw = 40, ih = 30;
  gf_pixmap_holder img(ctx, make(gf_device_gray(ctx), iw, ih, 0));
  fill_random(img.get(), 2);
  const double t = 30 * M_PI / 180, s = 3;
  const gf_matrix m = {static_cast<float>(iw * s * std::cos(t)), static_cast<float>(iw * s * std::sin(t)),
                       static_cast<float>(-ih * s * std::sin(t)), static_cast<float>(ih * s * std::cos(t)), 60, 5};
  gf_pixmap_holder dst(ctx, make(gf_device_gray(ctx), 200, 200, 1));
  gf_clear_pixmap(ctx, dst.get());
  paint(dst.get(), img.get(), m, /*lerp=*/0);
  const double det = double(m.a) * m.d - double(m.b) * m.c;
  int checked = 0;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 200; x++) {
      const double px = x + 0.5 - m.e, py = y + 0.5 - m.f;
      const double ux = (px * m.d - py * m.c) / det * iw, uy = (py * m.a - px * m.b) / det * ih;
      const unsigned char* d = at(dst.get(), x, y);
      auto near_edge = [](double v) { return std::fabs(v - std::round(v)) < 0.01; };
      if (near_edge(ux) || near_edge(uy)) continue;
      if (ux < 0 || uy < 0 || ux >= iw || uy >= ih) {
        ASSERT_EQ(d[1], 0) << x << "," << y;
        continue;
      }
      ASSERT_EQ(d[1], 255) << x << "," << y;
      ASSERT_EQ(d[0], *at(img.get(), int(ux), int(uy))) << x << "," << y;
      checked++;
    }
  EXPECT_GT(checked, 10000);
}

// Bilinear sampling only where it helps: not at or below the image's own
// size upright, not above twice its size unless the image asks for it.
TEST_F(ImagePaintTest, SamplingChoice) {
  struct Case {
    const char* name;
    float scale, degrees;
    bool interpolate_flag;
    int lerp_allowed;
    bool blends;
  } cases[] = {
      {"own size", 1, 0, true, 1, false},    {"smaller", 0.75f, 0, true, 1, false},
      {"1.5 times", 1.5f, 0, true, 1, true}, {"1.5 times, not allowed", 1.5f, 0, true, 0, false},
      {"3 times", 3, 0, false, 1, false},    {"3 times, interpolated", 3, 0, true, 1, true},
      {"tilted", 1, 5, false, 1, true},      {"tilted, 3 times", 3, 5, false, 1, false},
  };
  gf_pixmap_holder img(ctx, make(gf_device_gray(ctx), 4, 4, 0));
  for (int i = 0; i < 16; i++) img->samples[i] = ((i + i / 4) % 2) ? 255 : 0;
  for (const auto& c : cases) {
    img->flags = c.interpolate_flag ? (img->flags | GF_PIXMAP_FLAG_INTERPOLATE)
                                    : (img->flags & ~GF_PIXMAP_FLAG_INTERPOLATE);
    const float r = c.degrees * static_cast<float>(M_PI) / 180, k = 4 * c.scale;
    gf_matrix m = {k * std::cos(r), k * std::sin(r), -k * std::sin(r), k * std::cos(r), 2, 2};
    gf_pixmap_holder dst(ctx, make(gf_device_gray(ctx), 24, 24, 0));
    gf_clear_pixmap_with_value(ctx, dst.get(), 0);
    gf_pixmap_holder mask(ctx, make(nullptr, 24, 24, 1));
    gf_clear_pixmap(ctx, mask.get());
    // The shape shows which pixels were painted at all.
    gf_paint_image(dst.get(), &gf_infinite_irect, mask.get(), nullptr, img.get(), &m, nullptr, 255,
                   c.lerp_allowed, 0, nullptr);
    bool blended = false;
    for (int i = 0; i < 24 * 24; i++)
      if (mask->samples[i] && dst->samples[i] != 0 && dst->samples[i] != 255) blended = true;
    EXPECT_EQ(blended, c.blends) << c.name;
  }
}

TEST_F(ImagePaintTest, NothingOutsideTheScissorTheShapeOrAtAlphaZero) {
  gf_pixmap_holder img(ctx, make(gf_device_gray(ctx), 4, 4, 0));
  fill_random(img.get(), 3);
  gf_pixmap_holder dst(ctx, make(gf_device_gray(ctx), 20, 20, 0));
  gf_clear_pixmap_with_value(ctx, dst.get(), 9);
  const auto before = bytes(dst.get());
  const gf_matrix m = {8, 0, 0, 8, 2, 2};
  paint(dst.get(), img.get(), m, 1, {10, 10, 20, 20});
  EXPECT_EQ(bytes(dst.get()), before) << "scissor";
  gf_pixmap_holder shape(ctx, make(nullptr, 5, 5, 1, 12, 12));
  paint(dst.get(), img.get(), m, 1, gf_infinite_irect, shape.get());
  EXPECT_EQ(bytes(dst.get()), before) << "shape";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  paint(dst.get(), img.get(), {nan, nan, nan, nan, nan, nan}, 1, gf_infinite_irect, nullptr, 0);
  paint(dst.get(), img.get(), {nan, nan, nan, nan, nan, nan});
  EXPECT_EQ(bytes(dst.get()), before) << "NaN matrix";
  // A scissor beyond the destination still writes only inside it.
  gf_pixmap_holder small(ctx, make(gf_device_gray(ctx), 4, 4, 0, 4, 4));
  paint(small.get(), img.get(), {20, 0, 0, 20, 0, 0}, 1, {-100, -100, 100, 100});
}

// Positions beyond 16.16 (images of 32768 samples and more, thin
// near-singular matrices) skip the image instead of wrapping; what fits is
// still painted exactly.
TEST_F(ImagePaintTest, PositionsBeyondFixedPointSkipTheImage) {
  gf_pixmap_holder wide(ctx, make(gf_device_gray(ctx), 40000, 1, 0));
  for (int x = 0; x < 40000; x++) wide->samples[x] = static_cast<unsigned char>(x * 7);
  gf_pixmap_holder dst(ctx, make(gf_device_gray(ctx), 100, 1, 0));

  gf_clear_pixmap_with_value(ctx, dst.get(), 3);
  paint(dst.get(), wide.get(), {40000, 0, 0, 1, -30000, 0}, 0);
  for (int x = 0; x < 100; x++) ASSERT_EQ(dst->samples[x], static_cast<unsigned char>((30000 + x) * 7)) << x;

  // Too wide for bilinear limits, the image is sampled nearest even when
  // bilinear is allowed and it is magnified.
  gf_clear_pixmap_with_value(ctx, dst.get(), 3);
  paint(dst.get(), wide.get(), {40000, 0, 0, 4, -30000, 0}, 1);
  for (int x = 0; x < 100; x++) ASSERT_EQ(dst->samples[x], static_cast<unsigned char>((30000 + x) * 7)) << x;

  gf_clear_pixmap_with_value(ctx, dst.get(), 3);
  const auto before = bytes(dst.get());
  paint(dst.get(), wide.get(), {40000, 0, 0, 1, -35000, 0}, 0);
  EXPECT_EQ(bytes(dst.get()), before) << "columns beyond 32767";
  paint(dst.get(), wide.get(), {40000, 0, 0, 4, -35000, 0}, 1);
  EXPECT_EQ(bytes(dst.get()), before) << "columns beyond 32767, bilinear allowed";

  gf_pixmap_holder img(ctx, make(gf_device_gray(ctx), 4, 4, 0));
  fill_random(img.get(), 4);
  gf_pixmap_holder big(ctx, make(gf_device_gray(ctx), 200, 200, 0));
  gf_clear_pixmap_with_value(ctx, big.get(), 3);
  const auto big_before = bytes(big.get());
  // The last is a turned image far smaller than a pixel, whose centre it
  // misses: it has an inverse, though a float one takes it for singular.
  for (const gf_matrix& m : {gf_matrix{150, 150, 150, 150.0001f, 10, 10}, gf_matrix{150, 150, -1e-4f, 1e-4f, 10, 10},
                             gf_matrix{1e-4f, -1e-4f, 150, 150, 10, 10},
                             gf_matrix{1e-4f, 1e-4f, -1e-4f, 1e-4f, 0.3f, 0.3f}}) {
    paint(big.get(), img.get(), m, 1);
    paint(big.get(), img.get(), m, 0);
  }
  EXPECT_EQ(bytes(big.get()), big_before);
}

}  // namespace
