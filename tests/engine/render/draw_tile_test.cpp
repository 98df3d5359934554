#include <gtest/gtest.h>

#include <chrono>

#include "engine/foundation/sdk_context.h"
#include "engine/foundation/store.h"
#include "engine/render/draw_device.h"
#include "tests/support/draw_state_support.h"

namespace {

using draw_test::bytes;

struct DrawTileTest : draw_test::DrawStateTest {
  DrawTileTest() { make_page(16, 16, 0); }
  ~DrawTileTest() override { gf_empty_store(ctx); }
  const bytes red = {255, 0, 0, 255};
  const gf_rect everywhere = {0, 0, 16, 16};

  // One pattern: a cell of view, its whole device box painted red, repeated
  // over the page. Gives what begin_tile answered.
  int pattern(const gf_rect& view, float xstep, float ystep, const gf_matrix& ctm, int id = 0) {
    int found = gf_draw_begin_tile(ctx, device(), &everywhere, &view, xstep, ystep, &ctm, id);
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

TEST_F(DrawTileTest, OverhangingCellsPaintTheirNeighboursParts) {
  // A cell of 6 x 2 at a step of 4: each copy reaches 2 pixels into the
  // next, and the first copy's left part must still start at 0.
  pattern({-2, 0, 4, 2}, 4, 4, gf_identity);
  for (int x = 0; x < 16; ++x) EXPECT_TRUE(red_at(x, 0)) << x;
  EXPECT_FALSE(red_at(0, 2));
}

TEST_F(DrawTileTest, SingularMatrixOrHugeViewStaysBounded) {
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
