#include "engine/image/shade.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pdf_object_support.h"

namespace {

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
  expect_rect(bound({1, 0, 0, 1, 1, 1}), 6, 6, 11, 11);

  shade.type = 4;
  shade.bbox = gf_infinite_rect;
  shade.u.m.x0 = -1;
  shade.u.m.x1 = 3;
  shade.u.m.y0 = 0;
  shade.u.m.y1 = 2;
  expect_rect(bound({0, 1, 1, 0, 0, 0}), 0, -1, 2, 3);
}

TEST_F(ShadeBoundsTest, UnknownTypeThrows) {
  shade.type = 9;
  EXPECT_EQ(error_of([&] { bound(gf_identity); }), "2 SHD:Unexpected mesh type");
}

}  // namespace
