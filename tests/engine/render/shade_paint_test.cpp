#include "engine/render/shade_paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/image/separation.h"
#include "engine/image/shade.h"
#include "engine/render/mesh.h"
#include "tests/support/pdf_object_support.h"
#include "tests/support/render_support.h"

namespace {

struct GouraudTest : pdf_test::ObjectTest {
  gf_pixmap_holder pix;
  GouraudTest() : pix(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 20, 20, nullptr, 1)) { gf_clear_pixmap(ctx, pix.get()); }
  void fill(gf_vertex a, gf_vertex b, gf_vertex c, gf_irect box = {0, 0, 20, 20}) {
    gf_fill_gouraud_triangle(pix.get(), &a, &b, &c, 1, &box);
  }
  // Columns painted (alpha set) in row y.
  std::vector<int> row(int y) {
    std::vector<int> xs;
    for (int x = 0; x < 20; x++)
      if (pix->samples[y * pix->stride + x * 2 + 1]) xs.push_back(x);
    return xs;
  }
  static gf_vertex v(float x, float y, float value = 0) {
    gf_vertex r{};
    r.p = {x, y};
    r.c[0] = value;
    return r;
  }
};

TEST_F(GouraudTest, SpansRunFromTheTruncatedLeftEdgeUpToTheTruncatedRightOne) {
  // Row 0 runs from x = 3.9 to x = 7.2.
  fill(v(3.9f, 0), v(7.2f, 0), v(3.9f, 10));
  EXPECT_EQ(row(0), (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(GouraudTest, RowsFromTheCeilingOfTheTopToBeforeTheCeilingOfTheBottom) {
  fill(v(0, 10), v(15, 10), v(0, 12.5f));
  EXPECT_TRUE(row(9).empty());
  EXPECT_FALSE(row(10).empty());
  EXPECT_FALSE(row(12).empty());
  EXPECT_TRUE(row(13).empty());
  // Vertices on one row draw nothing.
  gf_clear_pixmap(ctx, pix.get());
  fill(v(0, 5), v(15, 5), v(8, 5));
  for (int y = 0; y < 20; y++) EXPECT_TRUE(row(y).empty());
}

TEST_F(GouraudTest, ValuesInterpolateAlongTheSpanAndStayInTheBox) {
  fill(v(0, 0, 0), v(16, 0, 255), v(0, 16, 0), {0, 0, 20, 8});
  const unsigned char* r = pix->samples;
  for (int x = 1; x < 15; x++) EXPECT_LE(r[(x - 1) * 2], r[x * 2]);
  EXPECT_EQ(r[0], 0);
  EXPECT_GT(r[14 * 2], 200);
  EXPECT_TRUE(row(8).empty());
}

// Positions far beyond the integers, and NaN, convert with saturation (the
// sanitizer build catches an undefined conversion) and write only inside the
// box.
TEST_F(GouraudTest, HugeAndNaNPositionsSaturate) {
  const float nan = std::nanf("");
  fill(v(-1e30f, -1e30f, 10), v(1e30f, 1e20f, 200), v(-1e30f, 1e30f, 90), {2, 2, 18, 18});
  fill(v(nan, 0), v(10, 10), v(0, 10));
  fill(v(0, 0, 1e30f), v(10, 3, -1e30f), v(0, 10, nan));
  EXPECT_TRUE(row(0).empty());
  EXPECT_TRUE(row(19).empty());
  EXPECT_EQ(row(10).front(), 2);
}

struct ShadePaintTest : pdf_test::ObjectTest {
  gf_shade shade = render_support::gray_axial_shade(ctx, 5, 15);
  void axial(int extend_start, int extend_end) {
    shade.u.a.extend_start = extend_start;
    shade.u.a.extend_end = extend_end;
  }
};

TEST_F(ShadePaintTest, AxialShadingRampsAlongItsAxisAndStopsAtItsEnds) {
  axial(0, 0);
  gf_pixmap_holder dest(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 20, 4, nullptr, 0));
  gf_clear_pixmap_with_value(ctx, dest.get(), 77);
  const gf_irect box = {0, 0, 20, 4};
  gf_paint_shade(ctx, &shade, nullptr, &gf_identity, dest.get(), nullptr, &box, nullptr);
  const unsigned char* r = dest->samples;
  for (int x : {0, 4, 15, 19}) EXPECT_EQ(r[x * 3], 77) << x;  // beyond the ends: untouched
  EXPECT_LT(r[5 * 3], 20);                                   // t near 0: black
  EXPECT_GT(r[14 * 3], 220);                                 // t near 1: white
  for (int x = 6; x < 15; x++) EXPECT_LE(r[(x - 1) * 3], r[x * 3]) << x;
  EXPECT_EQ(r[8 * 3], r[8 * 3 + 1]);                          // gray onto RGB

  axial(1, 1);
  gf_paint_shade(ctx, &shade, nullptr, &gf_identity, dest.get(), nullptr, &box, nullptr);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[19 * 3], 255);
}

TEST_F(ShadePaintTest, UnknownTypeThrows) {
  shade.type = 9;
  gf_pixmap_holder dest(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 4, 4, nullptr, 0));
  const gf_irect box = {0, 0, 4, 4};
  EXPECT_EQ(error_of([&] { gf_paint_shade(ctx, &shade, nullptr, &gf_identity, dest.get(), nullptr, &box, nullptr); }),
            "2 SHD955:Unexpected mesh type");
}

}  // namespace

namespace {

// A radial shading extended past its larger circle: the far side of the
// extension ring closes on the axis, with no seam along an axis that lies
// on a pixel row.
TEST_F(ShadePaintTest, RadialExtensionHasNoSeamOnItsAxis) {
  shade.type = 3;
  shade.u.a = {1, 1, 125, 237, 50, 185, 237, 95};
  const gf_matrix flip = {1, 0, 0, -1, 0, 842};  // the axis lands on row 605
  gf_pixmap_holder dest(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 300, 20, nullptr, 0));
  dest->y = 595;
  const gf_irect box = {0, 595, 300, 615};
  gf_paint_shade(ctx, &shade, nullptr, &flip, dest.get(), nullptr, &box, nullptr);
  auto at = [&](int x, int y) { return dest->samples[(y - 595) * dest->stride + x]; };
  for (int x = 100; x < 170; x++) EXPECT_EQ(at(x, 605), at(x, 604)) << x;
}

}  // namespace

namespace {

// Gold ink: the tint takes away some green and all blue.
void gold_to_rgb(gf_context*, gf_colorspace*, const float* in, float* out) {
  out[0] = 1;
  out[1] = 1 - 0.2f * in[0];
  out[2] = 1 - in[0];
}

// A Separation shading reaches the destination by its colorant: through
// its alternate onto light, into its own spot where the destination has
// one; beyond the axis the destination stays as it was.
TEST_F(ShadePaintTest, SeparationShadingsConvertThroughTheDestinationsSeparations) {
  gf_colorspace_holder gold(ctx, gf_new_colorspace(ctx, "Separation", GF_COLORSPACE_SEPARATION, 0, 1,
                                                   gold_to_rgb, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, 0));
  gf_set_colorant_name(ctx, gold.get(), 0, "Gold");
  shade.colorspace = gold.get();
  axial(0, 0);
  const gf_irect box = {0, 0, 20, 1};

  gf_pixmap_holder rgb(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 20, 1, nullptr, 0));
  gf_clear_pixmap_with_value(ctx, rgb.get(), 77);
  gf_paint_shade(ctx, &shade, nullptr, &gf_identity, rgb.get(), nullptr, &box, nullptr);
  const unsigned char* p = rgb->samples;
  EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{77, 77, 77}));
  EXPECT_GT(p[5 * 3 + 2], 230);  // no ink yet: white
  EXPECT_LT(p[14 * 3 + 2], 40);  // nearly full ink: gold
  for (int x = 5; x < 15; x++) {
    const int tint = 255 - p[x * 3 + 2];
    EXPECT_EQ(p[x * 3], 255) << x;
    EXPECT_NEAR(p[x * 3 + 1], 255 - 0.2f * tint, 1) << x;
  }

  gf_separations_holder seps(ctx, gf_new_separations(ctx));
  gf_add_separation(ctx, seps.get(), "Gold", nullptr, 0);
  gf_set_separation_state(ctx, seps.get(), 0, GF_SEPARATION_SPOT);
  gf_pixmap_holder ink(ctx, gf_new_pixmap(ctx, gf_device_cmyk(ctx), 20, 1, seps.get(), 0));
  gf_clear_pixmap(ctx, ink.get());
  gf_paint_shade(ctx, &shade, nullptr, &gf_identity, ink.get(), nullptr, &box, nullptr);
  for (int x = 0; x < 20; x++) {
    const unsigned char* q = ink->samples + x * ink->n;
    EXPECT_EQ(std::vector<int>(q, q + 4), (std::vector<int>{0, 0, 0, 0})) << x;  // no process ink
    // All on the gold plate, as much as took the blue away above.
    if (x >= 5 && x < 15) EXPECT_NEAR(q[4], 255 - p[x * 3 + 2], 1) << x;
    else EXPECT_EQ(q[4], 0) << x;
  }
}

}  // namespace
