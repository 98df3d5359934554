#include "engine/render/draw_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/shade.h"
#include "engine/render/draw_device.h"
#include "engine/content/shading.h"
#include "tests/support/forms_support.h"
#include "tests/support/render_support.h"
#include "tests/support/text_support.h"

namespace {

using image_holder = gf_holder<gf_image, gf_drop_image>;

struct DrawImageTest : text_support::EngineTest {
  gf_pixmap_holder dest;
  gf_device* dev = nullptr;

  void make_device(gf_colorspace* cs, int w, int h, int value = 0) {
    dest.reset(ctx, gf_new_pixmap(ctx, cs, w, h, nullptr, 0));
    gf_clear_pixmap_with_value(ctx, dest.get(), value);
    dev = gf_new_draw_device(ctx, nullptr, dest.get());
  }
  ~DrawImageTest() override {
    if (dev) {
      gf_close_device(ctx, dev);
      gf_drop_device(ctx, dev);
    }
  }
  gf_draw_device* draw() { return reinterpret_cast<gf_draw_device*>(dev); }

  // An image over a new pixmap filled by f(x, y, component).
  template <class F>
  gf_image* image(gf_colorspace* cs, int w, int h, F f) {
    gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, cs, w, h, nullptr, cs ? 0 : 1));
    pix->flags &= ~GF_PIXMAP_FLAG_INTERPOLATE;  // as decoded for an image without /Interpolate
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int k = 0; k < pix->n; k++) pix->samples[y * pix->stride + x * pix->n + k] = static_cast<unsigned char>(f(x, y, k));
    return gf_new_image_from_pixmap(ctx, pix.get(), nullptr);
  }
  gf_image* checkerboard(gf_colorspace* cs, int size) {
    return image(cs, size, size, [](int x, int y, int) { return ((x + y) % 2) ? 255 : 0; });
  }
  const unsigned char* at(int x, int y) { return dest->samples + y * dest->stride + x * dest->n; }
  // Whether every pixel of the box is pure black or white (sampled, not
  // averaged).
  bool only_black_and_white(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if (at(x, y)[0] != 0 && at(x, y)[0] != 255) return false;
    return true;
  }
};

// Pre-scaling by default only when the image is larger than its place in
// both directions: a 1-pixel checkerboard averages to gray then, and is
// sampled pixel by pixel otherwise.
TEST_F(DrawImageTest, LargeImagesArePrescaledToTheirBox) {
  make_device(gf_device_gray(ctx), 200, 200);
  image_holder img(ctx, checkerboard(gf_device_gray(ctx), 1000));
  const gf_matrix small = {100, 0, 0, 100, 0, 0};
  gf_draw_fill_image(ctx, dev, img.get(), &small, 1, nullptr);
  const int v = at(50, 50)[0];
  EXPECT_GT(v, 100);
  EXPECT_LT(v, 155);

  // Hinted not to interpolate, the image is not pre-scaled; an image mask
  // still is.
  dev->hints |= GF_DONT_INTERPOLATE_IMAGES;
  gf_draw_fill_image(ctx, dev, img.get(), &small, 1, nullptr);
  EXPECT_TRUE(only_black_and_white(0, 0, 100, 100));
  image_holder mask(ctx, checkerboard(nullptr, 1000));
  const gf_matrix right = {100, 0, 0, 100, 100, 0};
  const float white[1] = {1};
  gf_draw_fill_image_mask(ctx, dev, mask.get(), &right, gf_device_gray(ctx), white, 1, nullptr);
  EXPECT_FALSE(only_black_and_white(100, 0, 200, 100));
}

TEST_F(DrawImageTest, ImagesBelowTheirBoxAreNotPrescaled) {
  // Over twice its size, an image that does not ask for interpolation is
  // sampled nearest.
  make_device(gf_device_gray(ctx), 300, 300);
  image_holder img(ctx, checkerboard(gf_device_gray(ctx), 100));
  const gf_matrix big = {250, 0, 0, 250, 0, 0};
  gf_draw_fill_image(ctx, dev, img.get(), &big, 1, nullptr);
  EXPECT_TRUE(only_black_and_white(0, 0, 250, 250));
  EXPECT_EQ(at(0, 0)[0], 0);
  EXPECT_EQ(at(3, 0)[0], 255);
}

// Pre-scaled images are grid-fitted at full opacity, so their edge pixels
// are covered whole; at half opacity they are not.
TEST_F(DrawImageTest, GridFittingAtFullOpacityOnly) {
  make_device(gf_device_gray(ctx), 80, 80);
  image_holder white(ctx, image(gf_device_gray(ctx), 200, 200, [](int, int, int) { return 255; }));
  const gf_matrix m = {50.5f, 0, 0, 50.5f, 10.5f, 10.5f};
  gf_draw_fill_image(ctx, dev, white.get(), &m, 1, nullptr);
  EXPECT_EQ(at(10, 30)[0], 255);
  EXPECT_EQ(at(60, 30)[0], 255);
  gf_clear_pixmap_with_value(ctx, dest.get(), 0);
  gf_draw_fill_image(ctx, dev, white.get(), &m, 0.5f, nullptr);
  EXPECT_LT(at(10, 30)[0], at(30, 30)[0]);
}

TEST_F(DrawImageTest, QuarterTurnedImagesPrescaleWithSwappedAxes) {
  make_device(gf_device_gray(ctx), 100, 100);
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 100, 50, nullptr, 0));
  gf_clear_pixmap_with_value(ctx, pix.get(), 128);
  gf_matrix ctm = {0, 40, 20, 0, 5, 7};
  const gf_irect clip = {0, 0, 100, 100};
  gf_pixmap_holder scaled(ctx, gf_transform_pixmap(ctx, draw(), pix.get(), &ctm, 40, 20, 1, &clip));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->w, 40);  // along the image's width, which runs down the page
  EXPECT_EQ(scaled->h, 20);
  EXPECT_FLOAT_EQ(ctm.b, 40);
  EXPECT_FLOAT_EQ(ctm.c, 20);
  EXPECT_FLOAT_EQ(ctm.e, static_cast<float>(scaled->y));
  EXPECT_FLOAT_EQ(ctm.f, static_cast<float>(scaled->x));
  EXPECT_FLOAT_EQ(ctm.e, 5);
  EXPECT_FLOAT_EQ(ctm.f, 7);
}

// Colour is converted before or after pre-scaling, or not at all for gray
// onto RGB; the painted colours are the same either way.
TEST_F(DrawImageTest, ImagesArriveInTheDestinationsColours) {
  make_device(gf_device_rgb(ctx), 40, 20);
  image_holder gray(ctx, image(gf_device_gray(ctx), 10, 10, [](int, int, int) { return 100; }));
  image_holder cmyk(ctx, image(gf_device_cmyk(ctx), 100, 100, [](int, int, int k) { return k == 1 ? 255 : 0; }));
  const gf_matrix left = {20, 0, 0, 20, 0, 0}, right = {20, 0, 0, 20, 20, 0};
  const gf_color_params overprint = {1, 1, 1, 1};
  gf_draw_fill_image(ctx, dev, gray.get(), &left, 1, &overprint);
  gf_draw_fill_image(ctx, dev, cmyk.get(), &right, 1, nullptr);
  EXPECT_EQ(std::vector<int>(at(5, 5), at(5, 5) + 3), (std::vector<int>{100, 100, 100}));
  gf_pixmap_holder one(ctx, gf_new_pixmap(ctx, gf_device_cmyk(ctx), 1, 1, nullptr, 0));
  const unsigned char ink[4] = {0, 255, 0, 0};
  std::copy(ink, ink + 4, one->samples);
  gf_pixmap_holder want(ctx, gf_convert_pixmap(ctx, one.get(), gf_device_rgb(ctx), nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(std::vector<int>(at(30, 10), at(30, 10) + 3), std::vector<int>(want->samples, want->samples + 3));
}

// An image wider than 16.16 positions can address is pre-scaled even when
// the decision says not to (its box is taller than the image), so it is
// drawn rather than skipped by the painter.
TEST_F(DrawImageTest, ImagesBeyondFixedPointArePrescaled) {
  make_device(gf_device_gray(ctx), 400, 20);
  image_holder wide(ctx, image(gf_device_gray(ctx), 40000, 2, [](int x, int, int) { return x < 20000 ? 255 : 100; }));
  const gf_matrix m = {400, 0, 0, 20, 0, 0};
  gf_draw_fill_image(ctx, dev, wide.get(), &m, 1, nullptr);
  EXPECT_EQ(at(50, 10)[0], 255);
  EXPECT_EQ(at(350, 10)[0], 100);
  dev->hints |= GF_DONT_INTERPOLATE_IMAGES;
  gf_clear_pixmap_with_value(ctx, dest.get(), 0);
  gf_draw_fill_image(ctx, dev, wide.get(), &m, 1, nullptr);
  EXPECT_EQ(at(50, 10)[0], 255);
}

TEST_F(DrawImageTest, AnEmptyImageClipDiscardsEverythingUntilItsPop) {
  make_device(gf_device_gray(ctx), 10, 10);
  image_holder empty(ctx, image(nullptr, 0, 4, [](int, int, int) { return 0; }));
  image_holder white(ctx, image(gf_device_gray(ctx), 2, 2, [](int, int, int) { return 255; }));
  const gf_matrix all = {10, 0, 0, 10, 0, 0};
  gf_draw_clip_image_mask(ctx, dev, empty.get(), &all, nullptr);
  gf_draw_fill_image(ctx, dev, white.get(), &all, 1, nullptr);
  EXPECT_EQ(at(5, 5)[0], 0);
  gf_draw_pop_clip(ctx, dev);
  EXPECT_EQ(draw()->top, 0);
  gf_draw_fill_image(ctx, dev, white.get(), &all, 1, nullptr);
  EXPECT_EQ(at(5, 5)[0], 255);
}

TEST_F(DrawImageTest, AnImageMaskClipBuildsItsMaskFromTheImage) {
  make_device(gf_device_gray(ctx), 10, 10);
  // Left half opaque.
  image_holder mask(ctx, image(nullptr, 2, 1, [](int x, int, int) { return x == 0 ? 255 : 0; }));
  const gf_matrix m = {10, 0, 0, 10, 0, 0};
  gf_draw_clip_image_mask(ctx, dev, mask.get(), &m, nullptr);
  ASSERT_EQ(draw()->top, 1);
  const gf_draw_state& top = draw()->stack[1];
  ASSERT_NE(top.mask, nullptr);
  EXPECT_EQ(top.mask->samples[2], 255);
  EXPECT_EQ(top.mask->samples[7], 0);
  EXPECT_TRUE(top.blendmode & GF_BLEND_ISOLATED);
  gf_draw_pop_clip(ctx, dev);
}

struct DrawShadeTest : DrawImageTest {
  gf_shade shade = render_support::gray_axial_shade(ctx, 0, 10, /*ramp=*/false);
};

TEST_F(DrawShadeTest, HalfAlphaLaysAFullStrengthLayerAt127) {
  make_device(gf_device_rgb(ctx), 8, 8, 0);
  gf_draw_fill_shade(ctx, dev, &shade, &gf_identity, 0.5f, nullptr);
  // The layer's white over black at 127: (127 x 255) >> 8.
  EXPECT_EQ(at(3, 3)[0], 126);
  gf_draw_fill_shade(ctx, dev, &shade, &gf_identity, 1, nullptr);
  EXPECT_EQ(at(3, 3)[0], 255);
}

TEST_F(DrawShadeTest, TheBackgroundFillsTheShadingsBox) {
  make_device(gf_device_rgb(ctx), 20, 4, 0);
  shade.u.a = {0, 0, 10, 0, 0, 20, 0, 0};  // covers x 10..20 only
  shade.bbox = {2, 0, 18, 4};
  shade.use_background = 1;
  shade.background[0] = 0.5f;
  gf_draw_fill_shade(ctx, dev, &shade, &gf_identity, 1, nullptr);
  EXPECT_EQ(at(0, 1)[0], 0);    // outside the shading's box
  EXPECT_EQ(at(5, 1)[0], 127);  // background
  EXPECT_EQ(at(12, 1)[0], 255);  // the shading itself
  EXPECT_EQ(at(19, 1)[0], 0);
}

}  // namespace

namespace {

struct DrawShadeLoadedTest : forms_test::FormsTest {};

// A Separation background over a CMYK page with overprint: only the named
// colorant is written where the background shows.
TEST_F(DrawShadeLoadedTest, ABackgroundOverprintsTheComponentsItDoesNotName) {
  obj(10, "<< /ShadingType 2 /ColorSpace [/Separation /Cyan /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
          "/C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] /Coords [10 0 20 0] /Background [0.5] /BBox [0 0 20 4] "
          "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>");
  build();
  gf_shade_holder shade(ctx, pdf_load_shading(ctx, doc, ref(10)));
  gf_pixmap_holder dest(ctx, gf_new_pixmap(ctx, gf_device_cmyk(ctx), 20, 4, nullptr, 0));
  for (int i = 0; i < 20 * 4; i++) {
    const unsigned char ink[4] = {10, 20, 30, 40};
    std::copy(ink, ink + 4, dest->samples + i * 4);
  }
  gf_device* dev = gf_new_draw_device(ctx, nullptr, dest.get());
  const gf_color_params overprint = {1, 1, 1, 0};
  gf_draw_fill_shade(ctx, dev, shade.get(), &gf_identity, 1, &overprint);
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);
  const unsigned char* p = dest->samples + 1 * dest->stride + 5 * 4;
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{127, 20, 30, 40}));
}

// A failure while an image-mask clip is built pops its state again and
// releases what it made.
TEST_F(DrawShadeLoadedTest, AFailingImageMaskClipLeavesTheStackAsItWas) {
  build();
  gf_pixmap_holder dest(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 20, 20, nullptr, 0));
  gf_pixmap_holder mask(ctx, gf_new_pixmap(ctx, nullptr, 8, 8, nullptr, 1));
  gf_clear_pixmap_with_value(ctx, mask.get(), 255);
  gf_holder<gf_image, gf_drop_image> image(ctx, gf_new_image_from_pixmap(ctx, mask.get(), nullptr));
  gf_device* dev = gf_new_draw_device(ctx, nullptr, dest.get());
  auto* draw = reinterpret_cast<gf_draw_device*>(dev);
  const gf_matrix m = {16, 0, 0, 16, 2, 2};
  const long before = live_blocks();
  int failures = 0;
  for (long n = 0; n < 12; n++) {
    fail_after(n);
    const std::string error = error_of([&] { gf_draw_clip_image_mask(ctx, dev, image.get(), &m, nullptr); });
    if (error == "(no error)") {
      gf_draw_pop_clip(ctx, dev);
      continue;
    }
    failures++;
    EXPECT_EQ(draw->top, 0) << n;
    EXPECT_EQ(live_blocks(), before) << n;
  }
  EXPECT_GT(failures, 2);
  // Without a colour space, a mask has no colour on an RGB page.
  const float red[3] = {1, 0, 0};
  EXPECT_EQ(error_of([&] { gf_draw_fill_image_mask(ctx, dev, image.get(), &m, nullptr, red, 1, nullptr); }),
            "2 DDEV536:色空間指定無し");
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);
}

}  // namespace
