/*
 * Checks pixmap scaling on small gray, RGB and spot-colour pixmaps whose results can be worked out
 * by hand. Each test builds a source with the fixture's helpers, scales it to a target rectangle
 * and compares the size, position and bytes of the result. Negative widths and heights mirror the
 * image, fractional edges add an alpha channel, and a request that is too large or entirely
 * clipped gives a null pointer. Sources and results are owned by the test that asked for them,
 * while the weight caches are passed in by the caller and live across calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/image/scale.h"
#include "engine/image/separation.h"
#include "tests/support/stream_support.h"

namespace {

// The helpers that return a pixmap hand over ownership, so the tests wrap each result in a holder.
struct ScaleTest : stream_support::ContextTest {
  gf_pixmap* gray(int w, int h, const std::string& bytes) {
    gf_pixmap* pix = gf_new_pixmap(ctx, gf_device_gray(ctx), w, h, nullptr, 0);
    // Copies all rows in one run, which relies on one byte per pixel and no row padding. The
    // string must not be longer than w * h.
    std::memcpy(pix->samples, bytes.data(), bytes.size());
    return pix;
  }
  gf_pixmap* flat(int w, int h, unsigned char v) { return gray(w, h, std::string(static_cast<size_t>(w) * h, v)); }
  static std::string samples(const gf_pixmap* pix) {
    // Reads the pixmap as one packed block, so it fits only pixmaps whose stride equals w * n.
    // row() goes through the stride instead.
    return std::string(reinterpret_cast<const char*>(pix->samples), static_cast<size_t>(pix->w) * pix->h * pix->n);
  }
  static std::string row(const gf_pixmap* pix, int y) {
    return std::string(reinterpret_cast<const char*>(pix->samples) + y * pix->stride,
                       static_cast<size_t>(pix->w) * pix->n);
  }
  gf_pixmap* scale(gf_pixmap* src, float x, float y, float w, float h, const gf_irect* clip = nullptr,
                   gf_scale_cache* cx = nullptr, gf_scale_cache* cy = nullptr) {
    return gf_scale_pixmap(ctx, src, x, y, w, h, clip, cx, cy);
  }
};

TEST_F(ScaleTest, KnownSmallPixmapUpscaled) {
  // The lengths are given explicitly because the data starts with a zero byte, which would
  // otherwise end the string.
  gf_pixmap_holder across(ctx, gray(2, 2, std::string("\x00\xFF\x00\xFF", 4)));
  gf_pixmap_holder down(ctx, gray(2, 2, std::string("\x00\x00\xFF\xFF", 4)));
  const std::string ramp("\x00\x28\xD7\xFF", 4);  // 0, 40, 215, 255
  gf_pixmap_holder a(ctx, scale(across.get(), 0, 0, 4, 4));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->alpha, 0) << "whole-pixel placement adds no alpha";
  // The source varies only from left to right, so all four rows must hold the same ramp. The
  // transposed source below checks the vertical pass with the same numbers.
  for (int y = 0; y < 4; y++) EXPECT_EQ(row(a.get(), y), ramp) << y;
  gf_pixmap_holder d(ctx, scale(down.get(), 0, 0, 4, 4));
  for (int y = 0; y < 4; y++) EXPECT_EQ(row(d.get(), y), std::string(4, ramp[y])) << y;

  // A negative width runs leftwards from x, so 4 and -4 cover columns 0 to 3 and the result starts
  // at 0 with the ramp reversed.
  gf_pixmap_holder mirrored(ctx, scale(across.get(), 4, 0, -4, 4));
  EXPECT_EQ(mirrored->x, 0);
  EXPECT_EQ(row(mirrored.get(), 0), std::string("\xFF\xD7\x28\x00", 4));
  gf_pixmap_holder flipped(ctx, scale(down.get(), 0, 4, 4, -4));
  EXPECT_EQ(flipped->y, 0);
  EXPECT_EQ(row(flipped.get(), 0), std::string(4, '\xFF'));
  EXPECT_EQ(row(flipped.get(), 3), std::string(4, '\0'));
}

TEST_F(ScaleTest, WholeWeightsKeepFlatColour) {
  // Every entry's weights sum to 256 on whole-pixel placements, so a flat
  // image stays exactly flat whatever the ratio.
  for (auto [sw, sh, dw, dh] : {std::array<int, 4>{7, 5, 23, 11}, {50, 40, 9, 13}, {3, 30, 30, 3}}) {
    SCOPED_TRACE(::testing::Message() << sw << "x" << sh << " to " << dw << "x" << dh);
    gf_pixmap_holder src(ctx, flat(sw, sh, 0x9C));
    gf_pixmap_holder dst(ctx, scale(src.get(), 3, 2, static_cast<float>(dw), static_cast<float>(dh)));
    ASSERT_TRUE(dst);
    EXPECT_EQ(dst->w, dw);
    EXPECT_EQ(dst->h, dh);
    EXPECT_EQ(dst->x, 3);
    EXPECT_EQ(dst->y, 2);
    EXPECT_EQ(samples(dst.get()), std::string(static_cast<size_t>(dw) * dh, '\x9C'));
  }
}

// A pixmap with a spot component scales into one with the same separations:
// the spot is resampled like the colours.
TEST_F(ScaleTest, SpotComponentsAreScaledWithTheirSeparations) {
  gf_separations_holder seps(ctx, gf_new_separations(ctx));
  gf_add_separation(ctx, seps.get(), "Gold", nullptr, 0);
  gf_set_separation_state(ctx, seps.get(), 0, GF_SEPARATION_SPOT);
  gf_pixmap_holder src(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 3, 3, seps.get(), 0));
  // One gray component plus one spot, interleaved, which is why the loop below writes pairs of
  // bytes.
  ASSERT_EQ(src->n, 2);
  for (int i = 0; i < 9; i++) {
    src->samples[2 * i] = 0x40;
    src->samples[2 * i + 1] = 0xC0;
  }
  for (auto [w, h] : {std::array<int, 2>{7, 5}, {1, 9}, {9, 1}, {1, 1}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    gf_pixmap_holder dst(ctx, scale(src.get(), 0, 0, static_cast<float>(w), static_cast<float>(h)));
    ASSERT_TRUE(dst);
    // Compares pointers: the result must refer to the same separations object, not to an equal
    // copy.
    EXPECT_EQ(dst->seps, seps.get());
    ASSERT_EQ(dst->n, 2);
    ASSERT_EQ(dst->s, 1);
    std::string want;
    for (int i = 0; i < w * h; i++) want += "\x40\xC0";
    EXPECT_EQ(samples(dst.get()), want);
  }
}

TEST_F(ScaleTest, FractionalPlacementAddsCoverageAlpha) {
  gf_pixmap_holder src(ctx, flat(8, 8, 0xFF));
  gf_pixmap_holder dst(ctx, scale(src.get(), 10.5f, 0, 8, 8));
  ASSERT_TRUE(dst);
  ASSERT_EQ(dst->alpha, 1);
  EXPECT_EQ(dst->x, 10);
  // The target spans 10.5 to 18.5 and so touches columns 10 to 18, nine in all for a width of 8.
  EXPECT_EQ(dst->w, 9);
  const unsigned char* p = dst->samples + 4 * dst->stride;  // a middle row
  EXPECT_NEAR(p[1], 128, 20) << "first column about half covered";
  // Pixels are gray and alpha pairs, so the alpha of column c is at c * 2 + 1. Column 4 lies well
  // inside and must be fully covered.
  EXPECT_EQ(p[4 * 2 + 1], 255);
  EXPECT_NEAR(p[8 * 2 + 1], 128, 20) << "last column about half covered";
  EXPECT_LE(p[0], p[1]) << "colour premultiplied by its coverage";
}

TEST_F(ScaleTest, DegenerateSizesAndPlacements) {
  gf_pixmap_holder src(ctx, gray(4, 1, std::string("\x10\x20\x30\x40", 4)));
  // A target narrower than a pixel still gets one column instead of vanishing. The negative one
  // below spans -0.5 to 0, which lies in column -1.
  gf_pixmap_holder half(ctx, scale(src.get(), 0, 0, 0.5f, 1));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->w, 1);
  gf_pixmap_holder neg(ctx, scale(src.get(), 0, 0, -0.5f, 1));
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->w, 1);
  EXPECT_EQ(neg->x, -1) << "mirrored to the left of x";

  EXPECT_EQ(scale(src.get(), 16777218.0f, 0, 4, 4), nullptr);  // the first float past 2^24
  EXPECT_EQ(scale(src.get(), 0, 0, 4, -16777300.0f), nullptr);
  const gf_irect away = {100, 100, 200, 200};
  // The target covers 0 to 4 on both axes and never meets the clip, so there is nothing to return.
  EXPECT_EQ(scale(src.get(), 0, 0, 4, 4, &away), nullptr);

  gf_pixmap_holder pixel(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 1, 1, nullptr, 0));
  std::memcpy(pixel->samples, "\x11\x22\x33", 3);
  gf_pixmap_holder filled(ctx, scale(pixel.get(), 0, 0, 3, 2));
  std::string expect;
  for (int i = 0; i < 6; i++) expect += "\x11\x22\x33";
  EXPECT_EQ(samples(filled.get()), expect);
}

TEST_F(ScaleTest, ClipCutsThePatch) {
  std::string ramp;
  for (int i = 0; i < 16; i++) ramp += static_cast<char>(i * 16);
  gf_pixmap_holder src(ctx, gray(16, 1, ramp));
  gf_pixmap_holder whole(ctx, scale(src.get(), 0, 0, 16, 4));
  // The clip's far edges are exclusive: columns 4 to 9 and rows 1 to 2, hence a result of 6 by 2.
  const gf_irect clip = {4, 1, 10, 3};
  gf_pixmap_holder part(ctx, scale(src.get(), 0, 0, 16, 4, &clip));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->x, 4);
  EXPECT_EQ(part->y, 1);
  EXPECT_EQ(part->w, 6);
  EXPECT_EQ(part->h, 2);
  // Clipping must only cut and not shift the sampling, so the part has to equal the same six
  // columns of the unclipped result.
  EXPECT_EQ(row(part.get(), 0), row(whole.get(), 1).substr(4, 6));
}

TEST_F(ScaleTest, ExtremeReductionKeepsAPixel) {
  for (int h : {1, 2}) {
    SCOPED_TRACE(h);
    // Spread evenly over 10,000 source pixels, a weight total of 256 leaves about 0.03 for each,
    // less than one unit. The flat value must survive that.
    gf_pixmap_holder src(ctx, flat(10000, h, 200));
    gf_pixmap_holder dst(ctx, scale(src.get(), 0, 0, 1, 1));
    ASSERT_TRUE(dst);
    EXPECT_EQ(samples(dst.get()), std::string(1, static_cast<char>(200)));
  }
}

TEST_F(ScaleTest, CachesReuseWeightsForTheSameScaling) {
  gf_scale_cache* cx = gf_new_scale_cache(ctx);
  gf_scale_cache* cy = gf_new_scale_cache(ctx);
  gf_pixmap_holder src(ctx, gray(3, 3, std::string("\x00\x80\xFF\x10\x90\xF0\x20\xA0\xE0", 9)));
  gf_pixmap_holder first(ctx, scale(src.get(), 0.25f, 0, 7, 5, nullptr, cx, cy));
  // Kept only to compare addresses. An unchanged pointer after the second call shows that the
  // weights were reused and not built again; it must not be followed once the cache changes.
  gf_scale_taps* kept = cx->taps;
  ASSERT_NE(kept, nullptr);
  gf_pixmap_holder second(ctx, scale(src.get(), 0.25f, 0, 7, 5, nullptr, cx, cy));
  EXPECT_EQ(cx->taps, kept);
  EXPECT_EQ(samples(first.get()), samples(second.get()));
  gf_pixmap_holder other(ctx, scale(src.get(), 0.25f, 0, 9, 5, nullptr, cx, cy));
  // The target spans 0.25 to 9.25 and touches ten columns, while the cache records the requested
  // width of 9.
  EXPECT_EQ(other->w, 10);
  EXPECT_EQ(cx->dst_w, 9.0f) << "the cache follows the new size";
  // No holder owns the caches, so they are dropped by hand. Dropping null must be accepted too.
  gf_drop_scale_cache(ctx, cx);
  gf_drop_scale_cache(ctx, cy);
  gf_drop_scale_cache(ctx, nullptr);
}

TEST_F(ScaleTest, RefusesRatherThanReturnUnwrittenSamples) {
  // Squeezing 40,000 rows into one would keep 40,000 scaled rows of 60,000
  // pixels: more than an int can count, so nothing is scaled.
  gf_pixmap_holder src(ctx, flat(2, 40000, 7));
  // 40,000 * 60,000 is 2,400,000,000, above the int maximum of 2,147,483,647.
  EXPECT_EQ(scale(src.get(), 0, 0, 60000, 1), nullptr);
  // A destination that could not be held at all.
  gf_pixmap_holder small(ctx, flat(2, 2, 7));
  // Each side is below 2^24, the mark probed in DegenerateSizesAndPlacements, but their product is
  // 256 million million pixels.
  EXPECT_EQ(scale(small.get(), 0, 0, 16000000, 16000000), nullptr);
}

}  // namespace
