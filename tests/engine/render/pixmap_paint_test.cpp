/*
 * Checks that painting one pixmap onto another changes just the pixels where their boxes overlap,
 * and that each takes its value from the right source pixel. Pixmaps are placed by x and y in a
 * shared coordinate space, filled with one byte value, painted, and then mostly scanned for the
 * box of changed pixels. The fixture owns them, so the tests work with plain pointers.
 */
#include "engine/render/pixmap_paint.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "tests/support/text_support.h"

namespace {

struct PixmapPaintTest : text_support::EngineTest {
  // Fills whole rows, alpha and any padding included, with one byte. The result belongs to held
  // and lives as long as the fixture, so callers must not drop it.
  gf_pixmap* make(gf_colorspace* cs, int x, int y, int w, int h, int alpha, int fill) {
    gf_pixmap* pix = gf_new_pixmap(ctx, cs, w, h, nullptr, alpha);
    pix->x = x;
    pix->y = y;
    for (int i = 0; i < h * pix->stride; ++i) pix->samples[i] = (unsigned char)fill;
    held.emplace_back(ctx, pix);
    return pix;
  }
  // Pixels of the pixmap whose first byte is not `background`, as a box.
  static gf_irect changed(const gf_pixmap* pix, int background) {
    // Starts inside out, so an untouched pixmap returns x0 = 1 << 30, which a test relies on. x1
    // and y1 lie one past the last changed pixel. A change that leaves a pixel's first byte alone
    // goes unseen.
    gf_irect box = {1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (int y = 0; y < pix->h; ++y)
      for (int x = 0; x < pix->w; ++x)
        if (pix->samples[y * pix->stride + x * pix->n] != background) {
          box.x0 = std::min(box.x0, pix->x + x);
          box.y0 = std::min(box.y0, pix->y + y);
          box.x1 = std::max(box.x1, pix->x + x + 1);
          box.y1 = std::max(box.y1, pix->y + y + 1);
        }
    return box;
  }
  static const unsigned char* at(const gf_pixmap* pix, int x, int y) {
    return pix->samples + (y - pix->y) * pix->stride + (x - pix->x) * pix->n;
  }
  std::vector<gf_pixmap_holder> held;
};

void expect_box(const gf_irect& r, int x0, int y0, int x1, int y1) {
  EXPECT_EQ(r.x0, x0);
  EXPECT_EQ(r.y0, y0);
  EXPECT_EQ(r.x1, x1);
  EXPECT_EQ(r.y1, y1);
}

TEST_F(PixmapPaintTest, PaintsOnlyTheOverlapFromTheMatchingSourcePixel) {
  gf_pixmap* dst = make(gf_device_gray(ctx), 10, 10, 100, 100, 0, 0);
  gf_pixmap* src = make(gf_device_gray(ctx), 0, 0, 50, 50, 0, 0);
  // Values run from 1 to 99, so none overflows a byte or equals the untouched 0.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) src->samples[y * src->stride + x] = (unsigned char)(1 + x + y);
  gf_paint_pixmap(dst, src, 255);
  expect_box(changed(dst, 0), 10, 10, 50, 50);
  EXPECT_EQ(*at(dst, 10, 10), 21);  // source column 10, row 10
  EXPECT_EQ(*at(dst, 49, 12), 1 + 49 + 12);
}

TEST_F(PixmapPaintTest, NothingIsPaintedWithoutOverlapMatchingCountsOrStrength) {
  gf_pixmap* dst = make(gf_device_rgb(ctx), 0, 0, 4, 4, 0, 0);
  gf_pixmap* gray = make(gf_device_gray(ctx), 0, 0, 4, 4, 0, 200);
  gf_pixmap* beside = make(gf_device_rgb(ctx), 4, 0, 4, 4, 0, 200);  // touches an edge
  gf_pixmap* over = make(gf_device_rgb(ctx), 0, 0, 4, 4, 0, 200);
  gf_paint_pixmap(dst, gray, 255);
  gf_paint_pixmap(dst, beside, 255);
  gf_paint_pixmap(dst, over, 0);
  gf_paint_pixmap(dst, over, -1);
  gf_paint_pixmap_in_rect(dst, over, gf_empty_irect);
  // One check covers the five calls above, each of which must paint nothing.
  EXPECT_EQ(changed(dst, 0).x0, 1 << 30);
  gf_paint_pixmap_in_rect(dst, over, {1, 1, 3, 2});
  expect_box(changed(dst, 0), 1, 1, 3, 2);
  gf_paint_pixmap_in_rect(dst, over, gf_infinite_irect);
  expect_box(changed(dst, 0), 0, 0, 4, 4);
}

TEST_F(PixmapPaintTest, AlphaOfTheSourceGoesIntoAnAlphaOnlyDestination) {
  gf_pixmap* dst = make(nullptr, 0, 0, 3, 1, 1, 40);
  gf_pixmap* src = make(gf_device_rgb(ctx), 0, 0, 3, 1, 1, 0);
  src->samples[3] = 255;   // opaque
  src->samples[7] = 0;     // clear
  src->samples[11] = 100;  // partly
  // For the source alpha of 100 the result is 100 + (6240 >> 8) = 124.
  gf_paint_pixmap_alpha(dst, src, 255);
  EXPECT_EQ(dst->samples[0], 255);
  EXPECT_EQ(dst->samples[1], 40);
  // 100 + mul(40, 256 - 100)
  EXPECT_EQ(dst->samples[2], 100 + (40 * 156 >> 8));
  gf_paint_pixmap_alpha(dst, src, 128);
  EXPECT_EQ(dst->samples[1], 40);  // a clear source leaves it at any strength
}

TEST_F(PixmapPaintTest, MaskedPaintCoversTheOverlapOfAllThree) {
  gf_pixmap* dst = make(gf_device_rgb(ctx), 0, 0, 10, 10, 1, 0);
  gf_pixmap* src = make(gf_device_rgb(ctx), 2, 0, 8, 10, 1, 255);
  gf_pixmap* mask = make(nullptr, 0, 3, 10, 4, 1, 255);
  gf_paint_pixmap_masked(dst, src, mask);
  // The source limits the columns (2 to 10) and the mask limits the rows (3 to 3 + 4 = 7).
  expect_box(changed(dst, 0), 2, 3, 10, 7);
  EXPECT_EQ(at(dst, 5, 5)[3], 255);
}

}  // namespace
