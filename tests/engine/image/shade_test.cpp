/*
 * Tests how shades are bounded on the page and how their sampled colour table is shared between
 * threads. The bounds tests change a few fields of one plain shade and compare the rectangle that
 * comes back after the transform. The table test gives a shade a maker that counts its calls, lets
 * eight threads ask for the table at once, and then checks that they all read the same rows and
 * that dropping the shade drops the maker.
 */
#include "engine/image/shade.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pdf_object_support.h"

namespace {

// The shade starts with an infinite box and an identity matrix, neither of which narrows or moves
// the result, so a test sets just the fields it is about.
struct ShadeBoundsTest : pdf_test::ObjectTest {
  gf_shade shade{};
  ShadeBoundsTest() {
    shade.bbox = gf_infinite_rect;
    shade.matrix = gf_identity;
  }
  gf_rect bound(const gf_matrix& ctm) { return gf_bound_shade(ctx, &shade, &ctm); }
};

void expect_rect(const gf_rect& r, float x0, float y0, float x1, float y1) {
  EXPECT_FLOAT_EQ(r.x0, x0);
  EXPECT_FLOAT_EQ(r.y0, y0);
  EXPECT_FLOAT_EQ(r.x1, x1);
  EXPECT_FLOAT_EQ(r.y1, y1);
}

TEST_F(ShadeBoundsTest, AxialAndRadialShadesAreBoundedByTheirBoxAlone) {
  shade.type = 2;
  EXPECT_TRUE(gf_is_infinite_rect(bound(gf_identity)));
  shade.type = 3;
  shade.bbox = {0, 0, 10, 20};
  // Doubling the box gives 0, 0, 20, 40, and the move by 5, 7 gives the result. In the opposite
  // order the offset would be doubled too.
  shade.matrix = {2, 0, 0, 2, 0, 0};
  // The shade's matrix applies first, then the transform.
  expect_rect(bound({1, 0, 0, 1, 5, 7}), 5, 7, 25, 47);
}

TEST_F(ShadeBoundsTest, FunctionAndMeshShadesMeetTheirOwnExtent) {
  shade.type = 1;
  shade.u.f.x0 = 0;
  shade.u.f.y0 = 0;
  shade.u.f.x1 = 1;
  shade.u.f.y1 = 1;
  shade.u.f.matrix = {10, 0, 0, 10, 0, 0};
  expect_rect(bound(gf_identity), 0, 0, 10, 10);
  shade.bbox = {5, 5, 100, 100};
  // The function's unit square becomes 0 to 10 through its own matrix. Its overlap with the box is
  // 5 to 10, and the move by 1 makes 6 to 11.
  expect_rect(bound({1, 0, 0, 1, 1, 1}), 6, 6, 11, 11);

  shade.type = 4;
  shade.bbox = gf_infinite_rect;
  shade.u.m.x0 = -1;
  shade.u.m.x1 = 3;
  shade.u.m.y0 = 0;
  shade.u.m.y1 = 2;
  // This transform swaps x and y, so the mesh's range of -1 to 3 across becomes its range down.
  expect_rect(bound({0, 1, 1, 0, 0, 0}), 0, -1, 2, 3);
}

TEST_F(ShadeBoundsTest, UnknownTypeThrows) {
  shade.type = 9;
  EXPECT_EQ(error_of([&] { bound(gf_identity); }), "2 SHD:Unexpected mesh type");
}

// A table maker that counts its fills and its drop.
struct counting_maker {
  // Must stay the first member: both callbacks receive a pointer to it and cast that back to the
  // whole counting_maker.
  gf_shade_table_maker base;
  // Atomic because several painters may be filling at the same time.
  std::atomic<int> fills{0};
  int* drops;
};

void fill_counting(gf_context*, const gf_shade_table_maker* maker, const gf_shade* shade, float* table) {
  auto* m = const_cast<counting_maker*>(reinterpret_cast<const counting_maker*>(maker));
  m->fills++;
  // Entry k of row i holds i + k, so a value tells which row it came from: row 200, entry 3 is
  // 203.
  for (int i = 0; i < GF_SHADE_TABLE; i++)
    for (int k = 0; k < shade->function_stride; k++) table[i * shade->function_stride + k] = float(i + k);
}

void drop_counting(gf_context*, gf_shade_table_maker* maker) { ++*reinterpret_cast<counting_maker*>(maker)->drops; }

// Painters on several threads at once find one table, the same for all,
// and the shade frees it and its maker when it goes.
TEST(ShadeTableTest, IsSampledOnFirstUseAndKeptOnceAcrossThreads) {
  gf_context* ctx = gf_new_context(nullptr, nullptr);
  int drops = 0;
  // The maker and the drop counter live on the stack, so the shade has to be dropped before this
  // test returns.
  counting_maker maker{{fill_counting, drop_counting}, {}, &drops};
  auto* shade = gf_malloc_struct<gf_shade>(ctx);
  shade->storable = {1, gf_drop_shade_imp};
  shade->type = 2;
  shade->use_function = 1;
  shade->function_stride = 4;
  shade->table_maker = &maker.base;
  EXPECT_EQ(shade->function, nullptr);
  // The contexts, without locks, are made and dropped here; only the
  // painting runs at once.
  std::vector<gf_context*> clones;
  for (int t = 0; t < 8; t++) clones.push_back(gf_clone_context(ctx));
  std::vector<std::thread> painters;
  std::vector<const float*> seen(8);
  for (int t = 0; t < 8; t++)
    painters.emplace_back([&, t] {
      gf_prepare_shade_table(clones[size_t(t)], shade);
      seen[size_t(t)] = gf_shade_function_row(shade, 200);
    });
  for (std::thread& p : painters) p.join();
  for (gf_context* clone : clones) gf_drop_context(clone);
  ASSERT_NE(shade->function, nullptr);
  for (const float* row : seen) EXPECT_EQ(row, gf_shade_function_row(shade, 200));
  EXPECT_FLOAT_EQ(gf_shade_function_row(shade, 200)[3], 203);
  // More than one thread may have made a table before one was kept, so the count has no exact
  // value here.
  EXPECT_GE(maker.fills.load(), 1);
  gf_prepare_shade_table(ctx, shade);
  const int fills = maker.fills.load();
  gf_prepare_shade_table(ctx, shade);
  EXPECT_EQ(maker.fills.load(), fills) << "a table made is not made again";
  gf_drop_shade(ctx, shade);
  EXPECT_EQ(drops, 1);
  gf_drop_context(ctx);
}

}  // namespace
