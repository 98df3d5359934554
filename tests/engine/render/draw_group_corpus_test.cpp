#include <gtest/gtest.h>

#include <string>

#include "tests/engine/render/draw_group_fixture.h"
#include "tests/support/render_support.h"
#include "tests/support/test_support.h"

namespace {

using draw_group_test::bytes;
using draw_group_test::GroupOracleTest;
using draw_group_test::pixel;
using render_support::crop;
using render_support::Image;

// A Multiply group inside a non-isolated group, through an alpha soft mask
// that covers it, and a second group whose soft mask is empty, so that the
// blue box below must stay as the control box beside it.
TEST_F(GroupOracleTest, SoftMaskedBlendGroupsMatchPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  CORPUS_FILE_OR_SKIP(pdf, "real/nonisolated_blend_smask.pdf");
  // The boxes, and the masked group above the text it covers.
  const int regions[][4] = {{0, 40, 320, 85}, {20, 158, 300, 176}};
  for (const auto& r : regions) {
    auto c = compare_region(pdf, 0, 72, "smask", r[0], r[1], r[2], r[3]);
    // Measured: no pixel past the threshold, means 0.39 and 0.01.
    EXPECT_LT(c.differing, 0.002) << r[1];
    EXPECT_LT(c.mean, 0.8) << r[1];
  }
  Image ours = render_support::render_page(ctx, pdf, 0, 72);
  const render_support::Comparison boxes =
      render_support::compare(crop(ours, 20, 45, 140, 80), crop(ours, 180, 45, 300, 80), 0);
  EXPECT_EQ(boxes.differing, 0);
  EXPECT_EQ(pixel(ours, 100, 170), (bytes{140, 89, 242}));  // the purple, multiplied over white
}

// Knockout groups: where poppler does not knock out, the panels with plain
// groups are compared with it, and the knockout panels are checked for what
// knockout means: where the 50% green rectangle overlaps the red one, only
// the green shows over the backdrop, as beside the red.
TEST_F(GroupOracleTest, KnockoutGroupsFromTheCorpus) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  CORPUS_FILE_OR_SKIP(pdf, "real/knockout_groups_test.pdf");
  for (int x0 : {10, 290}) {
    auto c = compare_region(pdf, 0, 72, "knockout", x0, 462, x0 + 265, 537);
    // Measured: no pixel past the threshold, mean 0.9 (the hatching's edges).
    EXPECT_LT(c.differing, 0.002) << x0;
    EXPECT_LT(c.mean, 1.3) << x0;
  }
  Image ours = render_support::render_page(ctx, pdf, 0, 72);
  for (int x0 : {0, 278}) {
    // Same phase of the backdrop's hatching: 48 pixels apart.
    EXPECT_EQ(pixel(ours, x0 + 143, 240), pixel(ours, x0 + 191, 240)) << "knockout panel " << x0;
    EXPECT_NE(pixel(ours, x0 + 143, 520), pixel(ours, x0 + 191, 520)) << "normal panel " << x0;
  }
}

// The reported file: a wooden ruler of shadings, images and wood grain in
// nested non-isolated groups, each grain line a group at 18% through a
// rotated clip.
TEST_F(GroupOracleTest, TheRulerInNestedGroupsIsSolid) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  CORPUS_FILE_OR_SKIP(pdf, "reported/shading-in-nested-groups.pdf");
  // Measured: 0.8% of pixels past the threshold (the grain's lines and the
  // scale's ticks), mean 2.4; the white ruler gave 19% and 17.7.
  auto c = compare_region(pdf, 0, 72, "ruler", 0, 0, 200, 175);
  EXPECT_LT(c.differing, 0.02);
  EXPECT_LT(c.mean, 3.5);
}

}  // namespace
