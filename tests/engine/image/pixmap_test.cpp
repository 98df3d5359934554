/*
 * Checks how pixmaps are created, cleared, copied, converted and reduced, on images small enough
 * to work out by hand. Most tests write known samples with fill or a clear call, run one operation
 * and read the result with pixel or straight from the sample array. Coordinates belong to the
 * pixmap's own plane, so its x and y origin counts in pixel, in rectangles and in copies, while
 * fill goes by rows from the first sample. Holders drop their pixmaps at scope end; a raw pointer
 * is used where a test drops one earlier.
 */
#include "engine/image/pixmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/image/colorspace.h"
#include "tests/support/pdf_object_support.h"
#include "tests/support/text_support.h"

namespace {

using PixmapTest = text_support::EngineTest;

// Takes coordinates in the pixmap's plane and subtracts its origin, so a point outside the pixmap
// would read outside the samples. Returns the n components, alpha last.
std::vector<int> pixel(const gf_pixmap* pix, int x, int y) {
  const unsigned char* p = pix->samples + (y - pix->y) * pix->stride + (x - pix->x) * pix->n;
  return std::vector<int>(p, p + pix->n);
}

// Needs at least w * n * h values in row order, since the iterator is not checked against the end
// of the list. Row padding is skipped.
void fill(gf_pixmap* pix, std::initializer_list<int> bytes) {
  auto it = bytes.begin();
  for (int y = 0; y < pix->h; ++y)
    for (int i = 0; i < pix->w * pix->n; ++i) pix->samples[y * pix->stride + i] = (unsigned char)*it++;
}

// A pixmap whose samples or conversion cannot be made gives back its record
// and its colour space.
using PixmapAllocationTest = pdf_test::ObjectTest;

TEST_F(PixmapAllocationTest, FailuresReleaseWhatWasMade) {
  EXPECT_EQ(expect_each_failure_releases_all(
                [&] { gf_drop_pixmap(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 4, 4, nullptr, 0)); }),
            2);
  // Made outside the lambda, so that only the conversion and its result fall under the checked
  // call; clearing gives it known samples to convert.
  gf_pixmap_holder cmyk(ctx, gf_new_pixmap(ctx, gf_device_cmyk(ctx), 4, 4, nullptr, 1));
  gf_clear_pixmap(ctx, cmyk.get());
  EXPECT_EQ(expect_each_failure_releases_all([&] {
              gf_drop_pixmap(ctx, gf_convert_pixmap(ctx, cmyk.get(), gf_device_rgb(ctx), nullptr, nullptr, nullptr, 1));
            }),
            2);
}

TEST_F(PixmapTest, NewPixmapDefaults) {
  gf_pixmap_holder mask(ctx, gf_new_pixmap(ctx, nullptr, 3, 2, nullptr, 0));
  EXPECT_EQ(mask->n, 1);  // no colour space: alpha is forced on
  EXPECT_EQ(mask->alpha, 1);
  EXPECT_EQ(mask->stride, 3);
  EXPECT_EQ(mask->x, 0);
  EXPECT_EQ(mask->y, 0);
  EXPECT_EQ(mask->xres, 96);
  EXPECT_EQ(mask->yres, 96);
  EXPECT_EQ(mask->flags, GF_PIXMAP_FLAG_INTERPOLATE | GF_PIXMAP_FLAG_FREE_SAMPLES);

  // Three colorants and alpha make 4 bytes a pixel, 20 for the row of 5.
  gf_pixmap_holder rgba(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 5, 1, nullptr, 1));
  EXPECT_EQ(rgba->n, 4);
  EXPECT_EQ(rgba->stride, 20);

  // With no pixels at all, both clear calls must return without trouble.
  gf_pixmap_holder none(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 0, 0, nullptr, 0));
  gf_clear_pixmap(ctx, none.get());
  gf_clear_pixmap_with_value(ctx, none.get(), 7);
  EXPECT_EQ(none->w, 0);
}

TEST_F(PixmapTest, BadSizesAndStrides) {
  unsigned char buf[64];
  gf_colorspace* rgb = gf_device_rgb(ctx);
  // Four RGB pixels need 12 bytes a row, so a stride of 11 is too short whichever its sign. A
  // negative stride of sufficient length is accepted only when samples are given.
  struct Case {
    int w, h, stride;
    bool samples;
    const char* message;
  } cases[] = {
      {-1, 2, 0, false, "PIX47:サイズ不正 -1 2"},
      {4, 1, 11, true, "PIX52:行サイズ不正"},
      {4, 1, -11, true, "PIX52:行サイズ不正"},
      {4, 1, -12, false, "PIX55:指定不正"},
      {4, 1, -12, true, ""},
      {4, 1, 12, true, ""},
  };
  for (const Case& c : cases) {
    std::string got = thrown([&] {
      // The samples start in the middle of the buffer, leaving room on both sides for either
      // direction of stride.
      gf_drop_pixmap(ctx, gf_new_pixmap_with_data(ctx, rgb, c.w, c.h, nullptr, 0, c.stride,
                                                  c.samples ? buf + 32 : nullptr));
    });
    EXPECT_EQ(got, c.message) << c.w << " " << c.stride;
  }
}

TEST_F(PixmapTest, SizesDoNotWrapIn32Bits) {
  // A row of 2^30 RGBA pixels is 2^32 bytes: refused, not wrapped to 0.
  EXPECT_EQ(thrown([&] { gf_new_pixmap(ctx, gf_device_rgb(ctx), 1 << 30, 1, nullptr, 1); }),
            "PIX89:画像オーバレイ不正");
  // The accounting size of a large pixmap over given samples is exact.
  unsigned char sample[1];
  // The array is a single byte because only the sizes are used: this pixmap must never be cleared,
  // filled or read. Its rows are 100000 * 4 = 400000 bytes.
  gf_pixmap_holder big(ctx, gf_new_pixmap_with_data(ctx, gf_device_rgb(ctx), 100000, 100000,
                                                    nullptr, 1, 400000, sample));
  EXPECT_EQ(gf_pixmap_size(ctx, big.get()), size_t(40000000000ULL) + sizeof(gf_pixmap));
  EXPECT_EQ(gf_pixmap_size(ctx, nullptr), 0u);
}

TEST_F(PixmapTest, Clearing) {
  // A plain clear gives 0 throughout when there is alpha, which is transparent. Without alpha it
  // gives white: 255 in gray and RGB, 0 in CMYK. Clearing with a value makes alpha opaque, and in
  // CMYK it sets only black, to 255 less the value, so 128 becomes 127.
  struct Case {
    gf_colorspace* cs;
    int alpha;
    int clear;           // gf_clear_pixmap
    std::vector<int> v0;    // gf_clear_pixmap_with_value 0
    std::vector<int> v128;  // gf_clear_pixmap_with_value 128
  } cases[] = {
      {gf_device_rgb(ctx), 0, 255, {0, 0, 0}, {128, 128, 128}},
      {gf_device_rgb(ctx), 1, 0, {0, 0, 0, 255}, {128, 128, 128, 255}},
      {gf_device_cmyk(ctx), 0, 0, {0, 0, 0, 255}, {0, 0, 0, 127}},
      {gf_device_cmyk(ctx), 1, 0, {0, 0, 0, 255, 255}, {0, 0, 0, 127, 255}},
      {gf_device_gray(ctx), 0, 255, {0}, {128}},
  };
  for (const Case& c : cases) {
    gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, c.cs, 3, 2, nullptr, c.alpha));
    gf_clear_pixmap(ctx, pix.get());
    // 6 is the 3 x 2 pixels; the flat index relies on rows without padding.
    for (int i = 0; i < pix->n * 6; ++i) ASSERT_EQ(pix->samples[i], c.clear);
    gf_clear_pixmap_with_value(ctx, pix.get(), 0);
    // The last pixel is read, so a clear that stops early is noticed.
    EXPECT_EQ(pixel(pix.get(), 2, 1), c.v0);
    gf_clear_pixmap_with_value(ctx, pix.get(), 128);
    EXPECT_EQ(pixel(pix.get(), 2, 1), c.v128);
  }
}

TEST_F(PixmapTest, ClearWithColorConvertsOnce) {
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 2, 2, nullptr, 1));
  float gray = 0.5f;
  gf_clear_pixmap_with_color(ctx, pix.get(), gf_device_gray(ctx), &gray, nullptr);
  // 0.5 * 255 = 127.5 is cut to 127, and alpha is set opaque.
  EXPECT_EQ(pixel(pix.get(), 1, 1), (std::vector<int>{127, 127, 127, 255}));
  float cyan[4] = {1, 0, 0, 0};
  gf_pixmap_holder cmyk(ctx, gf_new_pixmap(ctx, gf_device_cmyk(ctx), 1, 1, nullptr, 0));
  gf_clear_pixmap_with_color(ctx, cmyk.get(), gf_device_cmyk(ctx), cyan, nullptr);
  EXPECT_EQ(pixel(cmyk.get(), 0, 0), (std::vector<int>{255, 0, 0, 0}));
}

TEST_F(PixmapTest, SubPixmapSharesSamples) {
  // Held by a raw pointer because the test gives up its reference below, before the sub-pixmap is
  // read.
  gf_pixmap* parent = gf_new_pixmap(ctx, gf_device_gray(ctx), 4, 3, nullptr, 0);
  parent->x = 10;
  parent->y = 20;
  fill(parent, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // The parent covers x from 10 up to but not including 14, so 15 reaches too far; the rectangle
  // is refused rather than clipped.
  gf_irect beyond = {10, 20, 15, 23};
  EXPECT_EQ(thrown([&] { gf_new_pixmap_from_pixmap(ctx, parent, &beyond); }),
            "PIX157:指定領域不正");
  gf_irect r = {11, 21, 13, 23};
  gf_pixmap_holder sub(ctx, gf_new_pixmap_from_pixmap(ctx, parent, &r));
  gf_drop_pixmap(ctx, parent);  // the sub-pixmap keeps it alive
  EXPECT_EQ(sub->w, 2);
  EXPECT_EQ(sub->h, 2);
  // The stride stays the parent's, although the sub-pixmap is only 2 wide.
  EXPECT_EQ(sub->stride, 4);
  // The samples belong to the parent, so the sub-pixmap must not carry the flag for freeing them.
  EXPECT_EQ(sub->flags & GF_PIXMAP_FLAG_FREE_SAMPLES, 0);
  // (11,21) is column 1 of row 1 in the parent, value 5; (12,22) is column 2 of row 2, value 10.
  EXPECT_EQ(pixel(sub.get(), 11, 21), std::vector<int>{5});
  EXPECT_EQ(pixel(sub.get(), 12, 22), std::vector<int>{10});
  EXPECT_EQ(gf_new_pixmap_from_pixmap(ctx, nullptr, nullptr), nullptr);
}

TEST_F(PixmapTest, RectWhiteAndCopy) {
  gf_pixmap_holder mask(ctx, gf_new_pixmap(ctx, nullptr, 4, 2, nullptr, 1));
  gf_clear_pixmap(ctx, mask.get());
  // Clipped to the 4 x 2 mask, the rectangle leaves columns 2 and 3 of row 0.
  gf_clear_pixmap_rect_white(ctx, mask.get(), {2, -5, 9, 1});
  EXPECT_EQ(std::vector<int>(mask->samples, mask->samples + 8),
            (std::vector<int>{0, 0, 255, 255, 0, 0, 0, 0}));
  gf_clear_pixmap_rect_white(ctx, mask.get(), {1, 1, 0, 0});  // infinite: the whole pixmap
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mask->samples[i], 255);

  // Copy between pixmaps of the same n, clipped to both.
  gf_pixmap_holder src(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 2, 2, nullptr, 0));
  src->x = 1;
  fill(src.get(), {10, 20, 30, 40});
  gf_pixmap_holder dst(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 3, 1, nullptr, 0));
  gf_clear_pixmap(ctx, dst.get());
  // The source covers x 1 and 2, the target x 0 to 2 of one row. Only 10 and 20 land, and the
  // first sample keeps its cleared 255.
  gf_copy_pixmap_rect(ctx, dst.get(), src.get(), {0, 0, 100, 100}, nullptr);
  EXPECT_EQ(std::vector<int>(dst->samples, dst->samples + 3), (std::vector<int>{255, 10, 20}));

  // With different n the colour is converted in place.
  gf_pixmap_holder rgb(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 3, 2, nullptr, 0));
  gf_clear_pixmap(ctx, rgb.get());
  gf_copy_pixmap_rect(ctx, rgb.get(), src.get(), {2, 1, 3, 2}, nullptr);
  // The source starts at x = 1, so (2,1) is its last sample, 40, repeated for red, green and blue.
  // The pixel at (1,1) lies in the source too but outside the rectangle, and stays white.
  EXPECT_EQ(pixel(rgb.get(), 2, 1), (std::vector<int>{40, 40, 40}));
  EXPECT_EQ(pixel(rgb.get(), 1, 1), (std::vector<int>{255, 255, 255}));
}

TEST_F(PixmapTest, Conversion) {
  gf_pixmap_holder rgba(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 1, 1, nullptr, 1));
  fill(rgba.get(), {10, 20, 30, 200});
  // The results below are read at x = 3, so they must take over this origin as well as the
  // resolution.
  rgba->x = 3;
  rgba->xres = 300;
  // No colour space and no alpha would leave a pixel without components.
  EXPECT_EQ(thrown([&] { gf_convert_pixmap(ctx, rgba.get(), nullptr, nullptr, nullptr, nullptr, 0); }),
            "PIX897:アルファ指定不正");
  // Into gray without alpha the fixed converter refuses to lose the alpha.
  EXPECT_EQ(thrown([&] {
              gf_convert_pixmap(ctx, rgba.get(), gf_device_gray(ctx), nullptr, nullptr, nullptr, 0);
            }),
            "CS1264:不正な色空間変換");
  gf_pixmap_holder gray(
      ctx, gf_convert_pixmap(ctx, rgba.get(), gf_device_gray(ctx), nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(pixel(gray.get(), 3, 0), (std::vector<int>{19, 200}));
  EXPECT_EQ(gray->xres, 300);
  // Into the same space without alpha: the generic converter drops the alpha.
  gf_pixmap_holder rgb(
      ctx, gf_convert_pixmap(ctx, rgba.get(), gf_device_rgb(ctx), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(pixel(rgb.get(), 3, 0), (std::vector<int>{10, 20, 30}));
  // To no colour space: the alpha alone.
  gf_pixmap_holder alpha(ctx, gf_convert_pixmap(ctx, rgba.get(), nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(pixel(alpha.get(), 3, 0), std::vector<int>{200});
}

TEST_F(PixmapTest, PremultiplyAndInvert) {
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 4, 1, nullptr, 1));
  fill(pix.get(), {255, 128, 200, 255, 77, 0, 100, 51});
  gf_premultiply_pixmap(ctx, pix.get());
  // Pairs of gray and alpha: 255 * 128 / 255 = 128, 100 * 51 / 255 = 20, and alpha 0 wipes the 77.
  EXPECT_EQ(std::vector<int>(pix->samples, pix->samples + 8),
            (std::vector<int>{128, 128, 200, 255, 0, 0, 20, 51}));
  gf_invert_pixmap(ctx, pix.get());
  // Gray becomes 255 less itself, not alpha less itself, so the transparent pixel turns to 255.
  // Alpha is left alone.
  EXPECT_EQ(std::vector<int>(pix->samples, pix->samples + 8),
            (std::vector<int>{127, 128, 55, 255, 255, 0, 235, 51}));
}

TEST_F(PixmapTest, SubsampleAveragesBlocks) {
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 3, 3, nullptr, 0));
  fill(pix.get(), {1, 2, 10, 3, 5, 20, 7, 9, 100});
  // The factor is a power of two: 1 averages blocks of 2 x 2, 2 blocks of 4 x 4. The pixmap is
  // changed in place, and partial blocks at the right and bottom edges count, so 3 pixels become
  // 2.
  gf_subsample_pixmap(ctx, pix.get(), 1);
  EXPECT_EQ(pix->w, 2);
  EXPECT_EQ(pix->h, 2);
  EXPECT_EQ(pix->stride, 2);
  // (1+2+3+5)/4, (10+20)/2, (7+9)/2, 100
  EXPECT_EQ(std::vector<int>(pix->samples, pix->samples + 4), (std::vector<int>{2, 15, 8, 100}));

  // Two components averaged separately, with a factor of 4.
  gf_pixmap_holder two(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 5, 4, nullptr, 1));
  for (int i = 0; i < 40; ++i) two->samples[i] = (unsigned char)(i % 2 ? 200 : i);
  gf_subsample_pixmap(ctx, two.get(), 2);
  EXPECT_EQ(two->w, 2);
  EXPECT_EQ(two->h, 1);
  // First block: x 0..3 of 4 rows; gray bytes 0,2,4,6 + row offsets 10 apart.
  EXPECT_EQ(pixel(two.get(), 0, 0), (std::vector<int>{18, 200}));
  // The second block is the single column x = 4: gray 8, 18, 28 and 38, averaging 23. The divisor
  // is the 4 samples present, not 16.
  EXPECT_EQ(pixel(two.get(), 1, 0), (std::vector<int>{23, 200}));
}

TEST_F(PixmapTest, MasksFromCoverageRows) {
  // Bits run from the highest down: 0xA0 sets pixels 0 and 2, and the ninth pixel is the top bit
  // of 0xFF, whose other bits lie past the width.
  const unsigned char bits[] = {0xA0, 0xFF, 0x01, 0x00};
  gf_pixmap_holder one(ctx, gf_new_pixmap_from_1bpp_data(ctx, 5, 6, 9, 2, bits, 2));
  EXPECT_EQ(one->x, 5);
  EXPECT_EQ(one->y, 6);
  EXPECT_EQ(std::vector<int>(one->samples, one->samples + 9),
            (std::vector<int>{255, 0, 255, 0, 0, 0, 0, 0, 255}));
  EXPECT_EQ(std::vector<int>(one->samples + 9, one->samples + 18),
            (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 255, 0}));

  // Each row is 3 bytes apart but 2 wide, so the 9s are padding and must not appear.
  const unsigned char rows[] = {1, 2, 9, 3, 4, 9};
  gf_pixmap_holder eight(ctx, gf_new_pixmap_from_8bpp_data(ctx, 0, 0, 2, 2, rows, 3));
  EXPECT_EQ(std::vector<int>(eight->samples, eight->samples + 4), (std::vector<int>{1, 2, 3, 4}));

  gf_pixmap_holder alpha(ctx, gf_alpha_from_gray(ctx, eight.get()));
  EXPECT_EQ(alpha->colorspace, nullptr);
  EXPECT_EQ(alpha->samples[3], 4);

  // A soft mask of a group drawn into no width: rows without samples.
  gf_pixmap_holder empty(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 0, 3, nullptr, 0));
  gf_pixmap_holder empty_alpha(ctx, gf_alpha_from_gray(ctx, empty.get()));
  EXPECT_EQ(empty_alpha->w, 0);
  EXPECT_EQ(empty_alpha->h, 3);
}

}  // namespace
