/*
 * Checks the conversion from floating point to integers that truncates towards zero, clamps to the
 * target's ends and turns NaN into 0. A plain cast is undefined once the truncated value does not
 * fit, so the cases crowd around those ends.
 */
#include "engine/foundation/saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SaturateTest, TruncatesInsideTheRangeAndGivesItsEndsOutside) {
  // Each row holds one input and its result for three targets. For example, 256.0 fits both signed
  // types but clamps to 255 in the unsigned byte.
  const struct {
    double v;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
  } cases[] = {
      {kNan, 0, 0, 0},
      {kInf, INT32_MAX, INT64_MAX, 255},
      {-kInf, INT32_MIN, INT64_MIN, 0},
      {0.0, 0, 0, 0},
      {-0.0, 0, 0, 0},
      {2.9, 2, 2, 2},
      {-1.7, -1, -1, 0},
      {-0.9, 0, 0, 0},
      {255.9, 255, 255, 255},
      {256.0, 256, 256, 255},
      {2147483647.9, INT32_MAX, 2147483647, 255},
      {2147483648.0, INT32_MAX, 2147483648, 255},
      {-2147483648.9, INT32_MIN, -2147483648, 0},
      {-2147483649.0, INT32_MIN, -2147483649, 0},
      // The doubles next to 2^63 on either side.
      {9223372036854774784.0, INT32_MAX, 9223372036854774784, 255},
      {9223372036854775808.0, INT32_MAX, INT64_MAX, 255},
      {-9223372036854775808.0, INT32_MIN, INT64_MIN, 0},
      {-9223372036854777856.0, INT32_MIN, INT64_MIN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gf_saturate_cast<int32_t>(c.v), c.i32) << c.v;
    EXPECT_EQ(gf_saturate_cast<int64_t>(c.v), c.i64) << c.v;
    EXPECT_EQ(gf_saturate_cast<uint8_t>(c.v), c.u8) << c.v;
  }
}

TEST(SaturateTest, FloatsNextToTheIntEnds) {
  // Floats cannot hold 2^31 - 1: the neighbours of 2^31 decide.
  const float below = std::nextafter(2147483648.0f, 0.0f);
  // Floats just under 2^31 are 128 apart, so the nearest one is 2147483648 - 128.
  EXPECT_EQ(below, 2147483520.0f);
  EXPECT_EQ(gf_saturate_cast<int>(below), 2147483520);
  // INT32_MAX converted to float rounds up to 2^31, so a check for values greater than that would
  // let this one through.
  EXPECT_EQ(gf_saturate_cast<int>(2147483648.0f), INT32_MAX);
  EXPECT_EQ(gf_saturate_cast<int>(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(gf_saturate_cast<int>(std::nextafter(-2147483648.0f, 0.0f)), -2147483520);
  EXPECT_EQ(gf_saturate_cast<int>(std::numeric_limits<float>::max()), INT32_MAX);
  EXPECT_EQ(gf_saturate_cast<int>(std::numeric_limits<float>::lowest()), INT32_MIN);
  // Evaluated at compile time, where an undefined conversion would be an error, so the clamping
  // must come before the cast.
  static_assert(gf_saturate_cast<int16_t>(40000.0) == INT16_MAX);
  static_assert(gf_saturate_cast<uint32_t>(-3.0) == 0);
  static_assert(gf_saturate_cast<uint32_t>(5e9) == UINT32_MAX);
}

}  // namespace
