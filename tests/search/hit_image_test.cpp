/*
 * Checks how frame_of turns a hit's float corners into a whole-number origin and size.
 */
#include "search/hit_image.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// Truncation goes toward zero: -3.7 + 0.5 = -3.2 becomes -3. The width comes from the unrounded
// edges, 1.0 + 3.7 + 0.5 = 5.2, so 5; subtracting the rounded edges would give 4.
TEST(HitFrameTest, HalfAPixelInAndTruncated) {
  const struct {
    gf_rect hit;
    hit_frame frame;
  } cases[] = {
      {{100.3f, 50.7f, 110.5f, 63.3f}, {100, 51, 10, 13}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{-3.7f, -0.2f, 1.0f, 2.0f}, {-3, 0, 5, 2}},
      // Boxes far off the page saturate instead of overflowing.
      {{-1e30f, 5, 1e30f, 6}, {INT_MIN, 5, INT_MAX, 1}},
      {{1e30f, 3e9f, FLT_MAX, INFINITY}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
      {{NAN, 0, 10, NAN}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    hit_frame f = frame_of(c.hit);
    EXPECT_EQ(f.x, c.frame.x) << c.hit.x0;
    EXPECT_EQ(f.y, c.frame.y) << c.hit.y0;
    EXPECT_EQ(f.w, c.frame.w) << c.hit.x0 << " " << c.hit.x1;
    EXPECT_EQ(f.h, c.frame.h) << c.hit.y0 << " " << c.hit.y1;
  }
}

}  // namespace
