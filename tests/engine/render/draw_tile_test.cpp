#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/foundation/store.h"
#include "engine/render/draw_device.h"
#include "sdk/core/context_tree.h"
#include "tests/support/draw_state_support.h"
#include "tests/support/render_support.h"

namespace {

using draw_test::bytes;

struct DrawTileTest : draw_test::DrawStateTest {
  DrawTileTest() { make_page(16, 16, 0); }
  ~DrawTileTest() override { gf_empty_store(ctx); }
  const bytes red = {255, 0, 0, 255};
  const gf_rect everywhere = {0, 0, 16, 16};

  // One pattern: a cell of view, its whole device box painted red, repeated
  // over the page (in pattern space, where a matrix that only moves takes
  // it). Gives what begin_tile answered.
  int pattern(const gf_rect& view, float xstep, float ystep, const gf_matrix& ctm, int id = 0) {
    gf_rect area = everywhere;
    if (ctm.a == 1 && ctm.b == 0 && ctm.c == 0 && ctm.d == 1)
      area = {area.x0 - ctm.e, area.y0 - ctm.f, area.x1 - ctm.e, area.y1 - ctm.f};
    int found = gf_draw_begin_tile(ctx, device(), &area, &view, xstep, ystep, &ctm, id);
    if (!found) fill(top().dest, red);
    gf_draw_end_tile(ctx, device());
    EXPECT_EQ(dev->top, 0);
    return found;
  }
  bool red_at(int x, int y) { return get(page, x, y) == red; }
  void clear_page() { std::memset(page->samples, 0, size_t(page->stride) * page->h); }
};

TEST_F(DrawTileTest, CellsRepeatOverTheAreaForAnyStep) {
  const gf_rect cell = {0, 0, 2, 2};
  const struct {
    float xstep, ystep;
    int reds;
  } cases[] = {
      {4, 4, 64},    // 2 x 2 of every 4 x 4
      {-4, -4, 64},  // a negative step spans the same lattice
      {4, -4, 64},
      {0, 4, 0},     // no step: nothing
      {1e-6f, 4, 128},  // steps finer than a pixel fill whole rows of cells
      {1e-6f, 1e-6f, 256},
      {1e30f, 1e30f, 4},  // one copy only
  };
  for (const auto& c : cases) {
    clear_page();
    const auto start = std::chrono::steady_clock::now();
    pattern(cell, c.xstep, c.ystep, gf_identity);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(count(red), c.reds) << c.xstep << " " << c.ystep;
    EXPECT_LT(took, std::chrono::seconds(1)) << c.xstep << " " << c.ystep;
  }
  // The copies of the regular case sit on the lattice.
  clear_page();
  pattern(cell, 4, 4, gf_identity);
  EXPECT_TRUE(red_at(0, 0) && red_at(5, 9) && red_at(13, 13));
  EXPECT_FALSE(red_at(2, 0) || red_at(0, 3) || red_at(7, 7));
}

TEST_F(DrawTileTest, CellsAreTransparentOverAPageWithoutAlpha) {
  make_page(8, 8, 200, 0);
  const gf_rect view = {0, 0, 4, 4};
  gf_draw_begin_tile(ctx, device(), &everywhere, &view, 4, 4, &gf_identity, 0);
  ASSERT_EQ(top().dest->alpha, 1);
  set(top().dest, 1, 1, red);
  gf_draw_end_tile(ctx, device());
  EXPECT_EQ(get(page, 5, 5), (bytes{255, 0, 0}));
  EXPECT_EQ(get(page, 4, 4), (bytes{200, 200, 200}));
  int reds = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) reds += get(page, x, y) == bytes{255, 0, 0};
  EXPECT_EQ(reds, 4);
}

TEST_F(DrawTileTest, OverhangingCellsPaintTheirNeighboursParts) {
  // A cell of 6 x 2 at a step of 4: each copy reaches 2 pixels into the
  // next, and the first copy's left part must still start at 0.
  pattern({-2, 0, 4, 2}, 4, 4, gf_identity);
  for (int x = 0; x < 16; ++x) EXPECT_TRUE(red_at(x, 0)) << x;
  EXPECT_FALSE(red_at(0, 2));
}

TEST_F(DrawTileTest, DegenerateTilesStayBounded) {
  // A matrix without inverse has no lattice: nothing is painted.
  pattern({0, 0, 2, 2}, 4, 4, {1, 1, 1, 1, 0, 0});
  EXPECT_EQ(count(red), 0);
  // A cell far larger than the page is cut to what the page can show.
  const gf_rect huge = {0, 0, 1e7f, 1e7f};
  gf_draw_begin_tile(ctx, device(), &everywhere, &huge, 1e7f, 1e7f, &gf_identity, 0);
  EXPECT_LE(top().dest->w, 32);
  EXPECT_LE(top().dest->h, 32);
  fill(top().dest, red);
  gf_draw_end_tile(ctx, device());
  EXPECT_EQ(count(red), 256);
  // A large cell repeated at every pixel would paint for long: it is
  // refused at once.
  clear_page();
  const auto start = std::chrono::steady_clock::now();
  pattern({0, 0, 500, 500}, 1e-6f, 1e-6f, gf_identity);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(count(red), 0);
  int n = 0;
  EXPECT_STREQ(gf_last_warning(ctx, &n), "ignoring tiling pattern of too many copies");
}

struct DrawTileCacheTest : DrawTileTest {
  DrawTileCacheTest() { qm_new_context(ctx); }
  ~DrawTileCacheTest() override { qm_drop_context(ctx); }
  void band_threading(int on) { qm_tree(ctx)->settings->band_threading = on; }
};

TEST_F(DrawTileCacheTest, CellsAreReusedOnlyWithoutBandThreading) {
  const gf_rect cell = {0, 0, 2, 2};
  // The default: band threading on, never stored.
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 7), 0);
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 7), 0);

  band_threading(0);
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 7), 0);
  clear_page();
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 7), 1);
  EXPECT_EQ(count(red), 64);
  // Another translation still finds the cell, and paints where it puts it.
  clear_page();
  EXPECT_EQ(pattern(cell, 4, 4, {1, 0, 0, 1, 1, 1}, 7), 1);
  EXPECT_TRUE(red_at(1, 1) && red_at(2, 2) && red_at(5, 5));
  EXPECT_FALSE(red_at(0, 0) || red_at(3, 3));
  // A cell drawn far from the page, which is moved to be drawn, is found
  // again near it.
  clear_page();
  EXPECT_EQ(pattern(cell, 4, 4, {1, 0, 0, 1, -3000001, 3000001}, 9), 0);
  EXPECT_TRUE(red_at(3, 1) && red_at(4, 2) && red_at(7, 5));
  EXPECT_FALSE(red_at(2, 1) || red_at(5, 1) || red_at(3, 3));
  clear_page();
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 9), 1);
  EXPECT_TRUE(red_at(0, 0) && red_at(1, 1) && red_at(4, 4));
  EXPECT_FALSE(red_at(2, 2) || red_at(3, 3));
  // Another scale, another id or id 0 misses.
  EXPECT_EQ(pattern(cell, 4, 4, {2, 0, 0, 2, 0, 0}, 7), 0);
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 8), 0);
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 0), 0);
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 0), 0);
  // With band threading back on, a stored cell is not used either.
  band_threading(1);
  EXPECT_EQ(pattern(cell, 4, 4, gf_identity, 7), 0);
}

}  // namespace

namespace {

// A 300-point page filled with 20-point cells whose lower-left quarter is
// blue, under pattern matrices that scale the cell far down or move its
// origin far away: every copy must be drawn however far pattern space runs,
// so a quarter of the page is blue at any scale and offset (0.248, since the
// copies land on whole pixels). A matrix without an inverse, or one that
// overflows to infinities and NaNs in nested forms, paints nothing.
using PatternSpaceTest = render_support::RenderTest;

TEST_F(PatternSpaceTest, CellsCoverTheFillAtAnyScaleAndOffset) {
  const std::string tiny = "0." + std::string(44, '0') + "1";  // below the float range
  const std::string undo = "0." + std::string(35, '0') + "1";  // 1e-36, undoing four forms
  const struct {
    const char* name;
    std::string matrix;  // scale 1 draws the cell at 20 x 20 points
    double scale;
    int forms;  // the fill nested in forms that each scale by 999999999
    double share;
  } cases[] = {
      {"scale 1", "1 0 0 1 0 0", 1, 0, 0.248},
      {"scale 1e-4", "0.0001 0 0 0.0001 0 0", 1e-4, 0, 0.248},
      {"scale 1e-5", "0.00001 0 0 0.00001 0 0", 1e-5, 0, 0.248},
      {"scale 3e-6", "0.000003 0 0 0.000003 0 0", 3e-6, 0, 0.248},
      {"scale 1e-6", "0.000001 0 0 0.000001 0 0", 1e-6, 0, 0.248},
      {"scale 1e-7", "0.0000001 0 0 0.0000001 0 0", 1e-7, 0, 0.248},
      {"scale 1e-4 at -2000", "0.0001 0 0 0.0001 -2000 -2000", 1e-4, 0, 0.248},
      {"scale 1e-3 at +1e4", "0.001 0 0 0.001 10 10", 1e-3, 0, 0.248},
      {"scale 1e-3 at -1e4", "0.001 0 0 0.001 -10 -10", 1e-3, 0, 0.248},
      {"scale 1e-3 at +1e6", "0.001 0 0 0.001 1000 1000", 1e-3, 0, 0.248},
      {"scale 1e-3 at -1e6", "0.001 0 0 0.001 -1000 -1000", 1e-3, 0, 0.248},
      {"scale 1e-3 at -1e8", "0.001 0 0 0.001 -100000 -100000", 1e-3, 0, 0.248},
      {"rotated 1e-6", "0 0.000001 -0.000001 0 -3 7", 1e-6, 0, 0.248},
      {"singular", "0.0001 0.0002 0.0002 0.0004 0 0", 1e-4, 0, 0},
      {"vanishing", tiny + " 0 0 " + tiny + " 0 0", 1, 0, 0},
      {"nested", undo + " 0 0 " + undo + " 0 0", 1, 4, 0.248},
      {"overflowing", "999999999 0 0 999999999 0 0", 1, 4, 0},
  };
  for (const auto& c : cases) {
    const auto units = [&](double points) { return std::to_string(points / c.scale); };
    std::vector<render_support::StreamObject> objects = {
        {"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + units(20) + " " +
             units(20) + "] /XStep " + units(20) + " /YStep " + units(20) + " /Matrix [" +
             c.matrix + "] /Resources << >>",
         "0 0 1 rg 0 0 " + units(10) + " " + units(10) + " re f"}};
    std::string xobjects;
    char side[64];
    std::snprintf(side, sizeof side, "%.45f", 300 / std::pow(999999999.0, c.forms));
    for (int i = 1; i <= c.forms; ++i) {
      xobjects += "/F" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
      objects.push_back({"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [999999999 0 0 999999999 0 0]",
                         i < c.forms ? "/F" + std::to_string(i + 1) + " Do" : ""});
    }
    const std::string fill = "/Pattern cs /P0 scn 0 0 " + std::string(side) + " " + side + " re f";
    if (c.forms) objects.back().data = fill;
    const std::string pdf = write_pdf(
        "share.pdf", render_support::page_pdf(c.forms ? "/F1 Do" : fill, 300, 300,
                                              "/Pattern << /P0 5 0 R >> /XObject << " + xobjects + ">>",
                                              objects));
    const auto start = std::chrono::steady_clock::now();
    const render_support::Image page = render_support::render_page(ctx, pdf, 0, 72);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
    ASSERT_EQ(page.w * page.h, 300 * 300) << c.name;
    int blue = 0;
    for (int y = 0; y < page.h; ++y)
      for (int x = 0; x < page.w; ++x) blue += page.at(x, y)[0] < 128 && page.at(x, y)[2] >= 128;
    EXPECT_NEAR(blue / double(page.w * page.h), c.share, 0.01) << c.name;
  }
}

}  // namespace
