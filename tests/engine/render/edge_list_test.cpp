#include "engine/render/edge_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "tests/support/text_support.h"

namespace {

struct EdgeListTest : text_support::EngineTest {
  gf_rasterizer_holder rast{ctx, gf_new_edge_list_rasterizer(ctx)};
  gf_pixmap_holder mask;

  void begin(int level, gf_irect scissor = gf_infinite_irect) {
    gf_set_graphics_aa_level(&rast->aa, level);
    gf_reset_rasterizer_bounds(ctx, rast.get(), &scissor);
    rast->fns.reset(ctx, rast.get());
  }
  void line(float x0, float y0, float x1, float y1) {
    rast->fns.insert_line(ctx, rast.get(), x0, y0, x1, y1, 0);
  }
  void rect(float x0, float y0, float x1, float y1) {
    rast->fns.insert_rect(ctx, rast.get(), x0, y0, x1, y1);
  }
  void polygon(std::initializer_list<gf_point> pts) {
    const gf_point* p = pts.begin();
    for (size_t i = 0; i < pts.size(); ++i) {
      const gf_point& q = p[(i + 1) % pts.size()];
      line(p[i].x, p[i].y, q.x, q.y);
    }
  }
  // Converts into a fresh alpha-only pixmap of w x h at the origin.
  gf_pixmap* convert(int w, int h, int even_odd = 0) {
    mask.reset(ctx, gf_new_pixmap(ctx, nullptr, w, h, nullptr, 1));
    gf_clear_pixmap(ctx, mask.get());
    gf_convert_rasterizer(ctx, rast.get(), even_odd, mask.get(), nullptr, nullptr);
    return mask.get();
  }
  int at(int x, int y) const { return mask->samples[y * mask->stride + x]; }
  long total() const {
    long sum = 0;
    for (int i = 0; i < mask->w * mask->h; ++i) sum += mask->samples[i];
    return sum;
  }
  // Rows as strings of '#' (255), '.' (0) and '+' (anything between).
  std::vector<std::string> picture() const {
    std::vector<std::string> rows;
    for (int y = 0; y < mask->h; ++y) {
      std::string row;
      for (int x = 0; x < mask->w; ++x) row += at(x, y) == 255 ? '#' : at(x, y) == 0 ? '.' : '+';
      rows.push_back(row);
    }
    return rows;
  }
};

const int kLevels[] = {0, 2, 4, 6, 8};

TEST_F(EdgeListTest, PixelAlignedShapesFillWholePixelsAtEveryLevel) {
  const std::vector<std::string> want = {"......", ".###..", ".###..", "......"};
  for (int level : kLevels) {
    begin(level);
    rect(1, 1, 4, 3);
    EXPECT_EQ(rast->fns.is_rectangle(ctx, rast.get()), 1);
    convert(6, 4);
    EXPECT_EQ(picture(), want) << "rectangle, level " << level;

    begin(level);
    polygon({{1, 1}, {4, 1}, {4, 3}, {1, 3}});
    EXPECT_EQ(rast->fns.is_rectangle(ctx, rast.get()), 1);
    convert(6, 4);
    EXPECT_EQ(picture(), want) << "lines, level " << level;
  }
}

TEST_F(EdgeListTest, PartialCoverageFollowsTheSubSampleGrid) {
  struct Case {
    int level, hscale, vscale, scale;
  };
  for (Case c : {Case{2, 2, 2, 16320}, Case{4, 5, 3, 4352}, Case{6, 8, 8, 1020},
                 Case{8, 17, 15, 256}}) {
    begin(c.level);
    rect(0.3f, 0, 2, 1);
    convert(3, 1);
    // A rectangle grows outwards to whole sub-samples: columns from
    // floor(0.3 x hscale) on are inside.
    int inside = c.hscale - int(std::floor(0.3f * c.hscale));
    EXPECT_EQ(at(0, 0), (inside * c.vscale * c.scale) >> 8) << c.level;
    EXPECT_EQ(at(1, 0), 255);
    EXPECT_EQ(at(2, 0), 0);
  }
  // Without anti-aliasing a pixel is in or out.
  begin(0);
  polygon({{0, 0}, {8, 0}, {0, 8}});
  convert(8, 8);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(mask->samples[i] == 0 || mask->samples[i] == 255);
}

TEST_F(EdgeListTest, CoverageSumsToTheAreaAtEveryLevel) {
  for (int level : kLevels) {
    begin(level);
    polygon({{1.2f, 0.7f}, {19.6f, 3.1f}, {6.3f, 15.4f}});
    convert(20, 16);
    // Twice the triangle's area: |(b - a) x (c - a)|.
    double area = std::fabs((19.6 - 1.2) * (15.4 - 0.7) - (3.1 - 0.7) * (6.3 - 1.2)) / 2;
    EXPECT_NEAR(double(total()) / 255, area, area * (level ? 0.02 : 0.1)) << level;
  }
}

TEST_F(EdgeListTest, WindingRules) {
  for (int level : {0, 8}) {
    // Outer clockwise, inner counter-clockwise: a hole under both rules.
    begin(level);
    rect(0, 0, 6, 6);
    rect(4, 2, 2, 4);
    convert(6, 6);
    EXPECT_EQ(at(3, 3), 0) << level;
    EXPECT_EQ(at(1, 1), 255) << level;
    // Same orientation: filled under non-zero, a hole under even-odd.
    begin(level);
    rect(0, 0, 6, 6);
    rect(2, 2, 4, 4);
    convert(6, 6, 0);
    EXPECT_EQ(at(3, 3), 255) << level;
    begin(level);
    rect(0, 0, 6, 6);
    rect(2, 2, 4, 4);
    convert(6, 6, 1);
    EXPECT_EQ(at(3, 3), 0) << level;
  }
}

TEST_F(EdgeListTest, ClipLines) {
  // A shape that crosses the left clip line keeps its winding there; one
  // wholly left of it becomes a vertical edge on the line.
  begin(8, {2, 0, 10, 4});
  polygon({{-5, 0}, {8, 0}, {8, 4}, {-5, 4}});
  convert(10, 4);
  EXPECT_EQ(picture()[1], "..######..");

  begin(8, {0, 1, 4, 3});
  line(0, -5, 0, 0.5f);  // wholly above: dropped
  line(1, 3.5f, 1, 9);   // wholly below: dropped
  EXPECT_EQ(reinterpret_cast<gf_edge_list*>(rast.get())->edge_len, 0);
  // Only horizontal segments give no edges and paint nothing.
  line(0, 2, 4, 2);
  line(4, 2, 0, 2);
  EXPECT_EQ(reinterpret_cast<gf_edge_list*>(rast.get())->edge_len, 0);
  convert(4, 4);
  EXPECT_EQ(total(), 0);
}

TEST_F(EdgeListTest, BandsOfAShapeJoinExactly) {
  // Edges cut at a band's top take the sub-samples the whole edge takes.
  auto shape = [&](gf_irect scissor) {
    begin(8, scissor);
    polygon({{1.3f, 0.2f}, {37.9f, 11.7f}, {20.1f, 39.6f}, {3.7f, 28.2f}});
    return convert(40, 40);
  };
  shape(gf_infinite_irect);
  std::vector<unsigned char> whole(mask->samples, mask->samples + 40 * 40);
  for (int top : {0, 7, 13, 29}) {
    gf_pixmap* band = shape({0, top, 40, top + 9});
    for (int y = top; y < std::min(top + 9, 40); ++y)
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(band->samples[y * 40 + x], whole[y * 40 + x]) << x << "," << y;
  }
}

TEST_F(EdgeListTest, NothingInsertedOrOutsideTheDestinationPaintsNothing) {
  begin(8);
  gf_irect b = gf_bound_rasterizer(ctx, rast.get());
  EXPECT_TRUE(gf_is_empty_irect(b));
  convert(4, 4);
  EXPECT_EQ(total(), 0);
  begin(8);
  rect(10, 10, 12, 12);
  convert(4, 4);
  EXPECT_EQ(total(), 0);
}

TEST_F(EdgeListTest, RowsAreNeverPaintedTwice) {
  // A colour at half alpha over white shows a second pass as a darker pixel.
  for (int level : kLevels) {
    gf_pixmap_holder rgb(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 4, 8, nullptr, 0));
    gf_clear_pixmap(ctx, rgb.get());
    begin(level);
    // Ends exactly on a row boundary, with a tall vertical run before it.
    rect(0, 0.5f, 4, 6);
    const unsigned char color[4] = {0, 0, 0, 128};
    gf_convert_rasterizer(ctx, rast.get(), 0, rgb.get(), color, nullptr);
    // lerp(255, 0, 129) once; a second pass would give 62.
    for (int y = 1; y < 6; ++y) EXPECT_EQ(rgb->samples[y * rgb->stride], 126) << level << " " << y;
    EXPECT_EQ(rgb->samples[6 * rgb->stride], 255) << level;

    // Ends part way into a row after the tall run.
    gf_clear_pixmap(ctx, rgb.get());
    begin(level);
    rect(0, 0.5f, 4, 5.5f);
    gf_convert_rasterizer(ctx, rast.get(), 0, rgb.get(), color, nullptr);
    for (int y = 1; y < 5; ++y) EXPECT_EQ(rgb->samples[y * rgb->stride], 126) << level << " " << y;
    if (level) {
      EXPECT_GT(rgb->samples[5 * rgb->stride], 126) << level;
    }
    EXPECT_EQ(rgb->samples[6 * rgb->stride], 255) << level;
  }
}

TEST_F(EdgeListTest, ManyEdgesSortTheSameWay) {
  // 5,001 one-pixel rectangles (10,002 edges, above the quick-sort bound),
  // inserted bottom to top, against the same in batches below it.
  auto fill = [&](int first, int last) {
    for (int i = last - 1; i >= first; --i) rect(float(i % 71), float(i / 71), float(i % 71) + 0.5f,
                                                float(i / 71) + 0.75f);
  };
  begin(8);
  fill(0, 5001);
  convert(71, 71);
  std::vector<unsigned char> once(mask->samples, mask->samples + 71 * 71);
  std::vector<unsigned char> batched(71 * 71, 0);
  for (int first = 0; first < 5001; first += 1000) {
    begin(8);
    fill(first, std::min(first + 1000, 5001));
    convert(71, 71);
    for (int i = 0; i < 71 * 71; ++i) batched[i] |= mask->samples[i];
  }
  EXPECT_EQ(once, batched);
  EXPECT_EQ(once[0], (9 * 12 * 256) >> 8);  // 9 of 17 columns, 12 of 15 rows
}

TEST_F(EdgeListTest, ConversionFollowsTheRasterisersOwnSettings) {
  // The context's level is 0 while the rasteriser's copy is at 8: coverage is
  // anti-aliased.
  gf_set_aa_level(ctx, 0);
  begin(8);
  rect(0.5f, 0, 1, 1);
  convert(1, 1);
  EXPECT_GT(at(0, 0), 0);
  EXPECT_LT(at(0, 0), 255);
}

TEST_F(EdgeListTest, HostileCoordinatesAreClampedOrDropped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  begin(8);
  polygon({{-inf, -1e30f}, {1e30f, -inf}, {inf, inf}, {-1e38f, 1e38f}});
  line(nan, 0, 1, 1);
  rect(nan, 0, 1, 1);
  convert(3, 3);
  EXPECT_EQ(total(), 9 * 255);
}

}  // namespace
