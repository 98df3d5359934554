/*
 * Checks colour conversion along two routes: single float colours through a picked converter, and
 * byte pixmaps through the pixmap converter of a pair. Two tables give the expected numbers for
 * the device spaces; the later tests cover the CMYK memo, the refusal to drop alpha, the generic
 * pixmap route and the cached converter. Those last two share the counter g_calls, which a
 * callback raises, so it is set to zero just before the conversions being measured. Float and byte
 * results for the same colour can differ, which is why each route has its own table.
 */
#include "engine/image/color_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "tests/support/text_support.h"

namespace {

struct ColorConvertTest : text_support::EngineTest {
  std::vector<float> convert(gf_colorspace* ds, gf_colorspace* ss, std::vector<float> in) {
    gf_color_converter cc;
    gf_pick_color_converter(ctx, &cc, nullptr, ds, ss, nullptr);
    // The output is sized from cc.ds rather than ds, because ds may be null: the null pair in
    // FloatFormulas still gets one component back.
    std::vector<float> out(size_t(gf_colorspace_n(cc.ds)));
    cc.convert(ctx, &cc, out.data(), in.data());
    gf_drop_color_converter(ctx, &cc);
    return out;
  }

  // Converts one pixel of bytes through the pixmap converter of the pair.
  std::vector<int> convert_bytes(gf_colorspace* ds, gf_colorspace* ss, std::vector<int> in) {
    // The pixmap is 1 by 1 without alpha, so in must hold no more values than the space has
    // components; a longer list would write past the pixel.
    gf_pixmap_holder src(ctx, gf_new_pixmap(ctx, ss, 1, 1, nullptr, 0));
    for (size_t i = 0; i < in.size(); ++i) src->samples[i] = (unsigned char)in[i];
    gf_pixmap_holder dst(ctx, gf_convert_pixmap(ctx, src.get(), ds, nullptr, nullptr, nullptr, 0));
    return std::vector<int>(dst->samples, dst->samples + dst->n);
  }
};

// ASSERT_EQ leaves this helper at once when the sizes differ, which keeps want[i] in range; the
// calling test itself runs on.
void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << i;
}

TEST_F(ColorConvertTest, FloatFormulas) {
  gf_colorspace* gray = gf_device_gray(ctx);
  gf_colorspace* rgb = gf_device_rgb(ctx);
  gf_colorspace* bgr = gf_device_bgr(ctx);
  gf_colorspace* cmyk = gf_device_cmyk(ctx);
  // Rows put the destination first. Gray weighs red, green and blue by 0.3, 0.59 and 0.11: RGB {1,
  // 0.5, 0} gives 0.3 + 0.295 = 0.595, and the same numbers read as BGR give 0.11 + 0.295 = 0.405.
  // From CMYK the weighted inks plus black are taken from 1 and held at 0: {0, 0, 0.5, 0.25} gives
  // 1 - 0.055 - 0.25 = 0.695. Half cyan lies midway between white and full cyan, so its green is
  // (1 + 0.6784) / 2 = 0.8392.
  struct Case {
    gf_colorspace* ds;
    gf_colorspace* ss;
    std::vector<float> in, out;
  } cases[] = {
      {nullptr, nullptr, {0.25f}, {0.25f}},  // null spaces: gray to gray, copied
      {rgb, rgb, {0.2f, 2, 0.4f}, {0.2f, 2, 0.4f}},  // same space: copied, not clamped
      {cmyk, rgb, {1, 1, 1}, {0, 0, 0, 0}},
      {cmyk, rgb, {0, 0, 0}, {0, 0, 0, 1}},
      {cmyk, rgb, {1, 0, 0}, {0, 1, 1, 0}},
      {cmyk, bgr, {0, 0, 1}, {0, 1, 1, 0}},
      {rgb, cmyk, {0, 0, 0, 1}, {0.1373f, 0.1216f, 0.1255f}},
      {rgb, cmyk, {0, 0, 0, 0}, {1, 1, 1}},
      {rgb, cmyk, {1, 0, 0, 0}, {0, 0.6784f, 0.9373f}},
      {rgb, cmyk, {0.5f, 0, 0, 0}, {0.5f, 0.8392f, 0.96865f}},
      {bgr, cmyk, {1, 0, 0, 0}, {0.9373f, 0.6784f, 0}},
      {gray, rgb, {1, 0.5f, 0}, {0.595f}},
      {gray, bgr, {1, 0.5f, 0}, {0.405f}},
      {gray, cmyk, {0.5f, 0.5f, 0.5f, 0.5f}, {0}},
      {gray, cmyk, {0, 0, 0.5f, 0.25f}, {0.695f}},
      {cmyk, gray, {0.25f}, {0, 0, 0, 0.75f}},
      {bgr, gray, {0.25f}, {0.25f, 0.25f, 0.25f}},
      {rgb, bgr, {0.1f, 0.2f, 0.3f}, {0.3f, 0.2f, 0.1f}},
      {rgb, gf_device_lab(ctx), {100, 0, 0}, {1, 1, 1}},
      {rgb, gf_device_lab(ctx), {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Either space can be null in this table, so a name is read only after a check.
    SCOPED_TRACE(testing::Message() << (c.ss ? c.ss->name : "null") << " to "
                                    << (c.ds ? c.ds->name : "null"));
    expect_near(convert(c.ds, c.ss, c.in), c.out);
  }
}

// The three components come back as they went in, and the warning is what tells a caller that no
// conversion took place.
TEST_F(ColorConvertTest, IntoLabWarnsAndPassesThrough) {
  expect_near(convert(gf_device_lab(ctx), gf_device_rgb(ctx), {0.25f, 0.5f, 0.75f}),
              {0.25f, 0.5f, 0.75f});
  EXPECT_EQ(last_warning(), "cannot convert into L*a*b colorspace");
}

TEST_F(ColorConvertTest, FixedPointPixelFormulas) {
  gf_colorspace* gray = gf_device_gray(ctx);
  gf_colorspace* rgb = gf_device_rgb(ctx);
  gf_colorspace* bgr = gf_device_bgr(ctx);
  gf_colorspace* cmyk = gf_device_cmyk(ctx);
  // Bytes follow their own rounding. RGB {10, 20, 30} weighs 3 + 11.8 + 3.3 = 18.1 yet gives 19,
  // so a change to the arithmetic shows here even when it moves a result by one step. For RGB
  // {200, 100, 150} the complements are 55, 155 and 105; the smallest becomes black and is taken
  // from the others, leaving {0, 100, 50, 55}. CMYK {100, 50, 25, 10} into gray is 255 - 72.25,
  // which gives 183.
  struct Case {
    gf_colorspace* ds;
    gf_colorspace* ss;
    std::vector<int> in, out;
  } cases[] = {
      {rgb, cmyk, {255, 0, 0, 0}, {0, 173, 239}},
      {rgb, cmyk, {255, 255, 255, 0}, {53, 53, 56}},
      {rgb, cmyk, {10, 20, 30, 40}, {210, 199, 187}},
      {rgb, cmyk, {0, 0, 0, 255}, {0, 0, 0}},  // float corner 0.1373 is not used
      {rgb, cmyk, {100, 50, 25, 255}, {0, 0, 0}},
      {rgb, cmyk, {0, 0, 0, 0}, {255, 255, 255}},
      {bgr, cmyk, {255, 0, 0, 0}, {239, 173, 0}},
      {gray, rgb, {10, 20, 30}, {19}},
      {gray, bgr, {30, 20, 10}, {19}},
      {gray, cmyk, {100, 50, 25, 10}, {183}},
      {gray, cmyk, {255, 255, 255, 255}, {0}},
      {cmyk, rgb, {255, 255, 255}, {0, 0, 0, 0}},
      {cmyk, rgb, {0, 0, 0}, {0, 0, 0, 255}},
      {cmyk, rgb, {255, 0, 0}, {0, 255, 255, 0}},
      {cmyk, bgr, {0, 0, 255}, {0, 255, 255, 0}},
      {cmyk, rgb, {200, 100, 150}, {0, 100, 50, 55}},
      {cmyk, gray, {77}, {0, 0, 0, 178}},
      {rgb, gray, {77}, {77, 77, 77}},
      {bgr, rgb, {1, 2, 3}, {3, 2, 1}},
      {rgb, bgr, {1, 2, 3}, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ss->name << " to " << c.ds->name << " " << c.in[0]);
    EXPECT_EQ(convert_bytes(c.ds, c.ss, c.in), c.out);
  }
}

TEST_F(ColorConvertTest, CmykMemoFollowsEachPixel) {
  // Alternating colours on rows with padding: the one-pixel memo must be
  // refreshed, and padded rows must not be merged.
  unsigned char src[2][12] = {{255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0},
                              {0, 0, 0, 255, 10, 20, 30, 40, 9, 9, 9, 9}};
  // A row is 12 bytes: two CMYK pixels take 8 and 4 are padding. Were the rows run together, the
  // third pixel would be read from the zero padding and come out white instead of black. The first
  // two pixels are equal, so the memo can serve the second; the next two each differ from the
  // pixel before.
  gf_pixmap_holder s(ctx, gf_new_pixmap_with_data(ctx, gf_device_cmyk(ctx), 2, 2, nullptr, 0, 12,
                                                  &src[0][0]));
  gf_pixmap_holder d(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 2, 2, nullptr, 1));
  gf_find_pixmap_converter(ctx, gf_device_rgb(ctx), gf_device_cmyk(ctx))(
      ctx, d.get(), s.get(), nullptr, nullptr, nullptr, 1);
  // Sixteen bytes are two rows of two pixels with four bytes each; alpha is 255 throughout, as the
  // source has none.
  EXPECT_EQ(std::vector<int>(d->samples, d->samples + 16),
            (std::vector<int>{0, 173, 239, 255, 0, 173, 239, 255, 0, 0, 0, 255, 210, 199, 187, 255}));
}

TEST_F(ColorConvertTest, FixedConvertersRefuseLosingAlphaOrSpots) {
  struct Case {
    gf_colorspace* ds;
    gf_colorspace* ss;
    const char* message;
  } cases[] = {
      {gf_device_rgb(ctx), gf_device_gray(ctx), "CS987:不正な色空間変換"},
      {gf_device_cmyk(ctx), gf_device_gray(ctx), "CS1123:不正な色空間変換"},
      {gf_device_gray(ctx), gf_device_rgb(ctx), "CS1264:不正な色空間変換"},
      {gf_device_gray(ctx), gf_device_bgr(ctx), "CS1390:不正な色空間変換"},
      {gf_device_cmyk(ctx), gf_device_rgb(ctx), "CS1523:不正な色空間変換"},
      {gf_device_cmyk(ctx), gf_device_bgr(ctx), "CS1717:不正な色空間変換"},
      {gf_device_gray(ctx), gf_device_cmyk(ctx), "CS1878:不正な色空間変換"},
      {gf_device_rgb(ctx), gf_device_cmyk(ctx), "CS2348:不正な色空間変換"},
      {gf_device_bgr(ctx), gf_device_cmyk(ctx), "CS2507:不正な色空間変換"},
      {gf_device_bgr(ctx), gf_device_rgb(ctx), "CS2660:不正な色空間変換"},
  };
  // The source has alpha and the destination has none, so the converter must throw instead of
  // silently dropping it. The codes in the messages differ from row to row, so picking the wrong
  // converter for a pair also fails the test.
  for (const Case& c : cases) {
    gf_pixmap_holder s(ctx, gf_new_pixmap(ctx, c.ss, 1, 1, nullptr, 1));
    gf_pixmap_holder d(ctx, gf_new_pixmap(ctx, c.ds, 1, 1, nullptr, 0));
    EXPECT_EQ(thrown([&] {
                gf_find_pixmap_converter(ctx, c.ds, c.ss)(ctx, d.get(), s.get(), nullptr, nullptr,
                                                         nullptr, 0);
              }),
              c.message);
  }
}

// A one-component space whose to_rgb counts its calls.
int g_calls = 0;
// Copies the first component into all three outputs, so an expected result can be read straight
// from the input. The count carries over between tests until one resets it.
void counting_to_rgb(gf_context*, gf_colorspace*, const float* in, float* out) {
  ++g_calls;
  out[0] = out[1] = out[2] = in[0];
}

TEST_F(ColorConvertTest, GenericPixmapConverterPaths) {
  // Indexed images of more than 255 pixels go through a 256-entry table;
  // smaller ones pixel by pixel. Both give the lookup's bytes.
  auto* lookup = static_cast<unsigned char*>(gf_malloc(ctx, 256 * 3));
  // Entry i holds (i, 255 - i, 7), so an output pixel shows which index was looked up: index 10
  // must give (10, 245, 7).
  for (int i = 0; i < 256; ++i) {
    lookup[i * 3] = (unsigned char)i;
    lookup[i * 3 + 1] = (unsigned char)(255 - i);
    lookup[i * 3 + 2] = 7;
  }
  // The space takes over lookup; the test does not free it after this call.
  gf_colorspace_holder indexed(ctx, gf_new_indexed_colorspace(ctx, gf_device_rgb(ctx), 255, lookup));
  // The sizes sit on either side of the limit: 16 * 16 = 256 pixels use the table, 15 * 17 = 255
  // do not.
  for (auto [w, h] : {std::pair{16, 16}, std::pair{15, 17}}) {
    gf_pixmap_holder idx(ctx, gf_new_pixmap(ctx, indexed.get(), w, h, nullptr, 0));
    for (int i = 0; i < w * h; ++i) idx->samples[i] = (unsigned char)i;
    gf_pixmap_holder rgb(
        ctx, gf_convert_pixmap(ctx, idx.get(), gf_device_rgb(ctx), nullptr, nullptr, nullptr, 0));
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(rgb->samples[i * 3], i) << w;
      ASSERT_EQ(rgb->samples[i * 3 + 1], 255 - i) << w;
      ASSERT_EQ(rgb->samples[i * 3 + 2], 7) << w;
    }
  }

  // Other sources of more than 255 pixels convert each colour once.
  gf_colorspace_holder two(ctx, gf_new_colorspace(ctx, "Two", GF_COLORSPACE_SEPARATION, 0, 2,
                                                  counting_to_rgb, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, 0));
  // Two components and alpha make three bytes per source pixel, while the RGB result with alpha
  // has four.
  gf_pixmap_holder src(ctx, gf_new_pixmap(ctx, two.get(), 20, 20, nullptr, 1));
  for (int i = 0; i < 400; ++i) {
    // Pixel 300 falls in run 100, and 100 % 3 = 1, so its first byte is 100 and its alpha is 300 &
    // 255 = 44. Alpha changes from pixel to pixel while only three colours occur, so a cache that
    // took alpha into its key would make more than three calls.
    int colour = (i / 3) % 3;  // runs of three over three colours
    src->samples[i * 3] = (unsigned char)(colour * 100);
    src->samples[i * 3 + 1] = 0;
    src->samples[i * 3 + 2] = (unsigned char)i;  // alpha
  }
  g_calls = 0;
  gf_pixmap_holder out(
      ctx, gf_convert_pixmap(ctx, src.get(), gf_device_rgb(ctx), nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(g_calls, 3);
  for (int i = 0; i < 400; ++i) {
    int colour = (i / 3) % 3;
    // Colour bytes come back unscaled by alpha: pixel 3 keeps 100 although its alpha is 3.
    ASSERT_EQ(out->samples[i * 4], colour * 100) << i;
    ASSERT_EQ(out->samples[i * 4 + 3], i & 255) << i;
  }

  // A Lab image converts every pixel; its bytes read as L 0..100, a and b
  // centred on 128.
  gf_pixmap_holder lab(ctx, gf_new_pixmap(ctx, gf_device_lab(ctx), 1, 1, nullptr, 0));
  lab->samples[0] = 255;
  lab->samples[1] = lab->samples[2] = 128;
  gf_pixmap_holder white(
      ctx, gf_convert_pixmap(ctx, lab.get(), gf_device_rgb(ctx), nullptr, nullptr, nullptr, 0));
  // 254 leaves room for one step of rounding on the way from Lab to RGB.
  EXPECT_GE(white->samples[0], 254);
  EXPECT_GE(white->samples[1], 254);
}

TEST_F(ColorConvertTest, CachedConverterConvertsEachColourOnce) {
  gf_colorspace_holder one(ctx, gf_new_colorspace(ctx, "One", GF_COLORSPACE_SEPARATION, 0, 1,
                                                  counting_to_rgb, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, 0));
  gf_color_converter cc;
  gf_init_cached_color_converter(ctx, &cc, gf_device_rgb(ctx), one.get(), nullptr);
  g_calls = 0;
  float out[3];
  // Five values hold two distinct colours, hence two calls. Remembering just the last colour would
  // take four, because 0.5 and 0.25 both return after the other. The exact comparison works
  // because the callback copies its input.
  for (float v : {0.5f, 0.25f, 0.5f, 0.5f, 0.25f}) {
    cc.convert(ctx, &cc, out, &v);
    EXPECT_EQ(out[2], v);
  }
  EXPECT_EQ(g_calls, 2);
  // The cached converter is ended by its own function, which leaves opaque null.
  gf_fin_cached_color_converter(ctx, &cc);
  EXPECT_EQ(cc.opaque, nullptr);
}

TEST_F(ColorConvertTest, SpacesWithoutToRgbConvertAsDeviceSpaces) {
  // An ICC-based space that no engine read: converted by its component count.
  gf_colorspace_holder icc3(ctx, gf_new_colorspace(ctx, "ICC", GF_COLORSPACE_RGB,
                                                   GF_COLORSPACE_IS_ICC, 3, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, 0));
  // Three components are treated as RGB, giving 0.3 + 0.295 as in FloatFormulas.
  expect_near(convert(gf_device_gray(ctx), icc3.get(), {1, 0.5f, 0}), {0.595f});
  gf_colorspace_holder icc0(ctx, gf_new_colorspace(ctx, "ICC", GF_COLORSPACE_SEPARATION,
                                                   GF_COLORSPACE_IS_ICC, 0, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, 0));
  // With no components there is no input to read, and the result is black.
  expect_near(convert(gf_device_rgb(ctx), icc0.get(), {}), {0, 0, 0});
}

}  // namespace
