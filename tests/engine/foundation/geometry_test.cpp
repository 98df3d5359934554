/*
 * Checks the matrix and rectangle functions against results worked out by hand, largely through
 * tables of cases. A matrix takes a point to (a*x + c*y + e, b*x + d*y + f). Rectangles have two
 * special forms that the functions must tell apart: one with equal edges on either axis is empty,
 * and 1, 1, -1, -1 stands for the infinite one. Several functions change their first argument in
 * place, so the tests work on a copy of each case's input.
 */
#include "engine/foundation/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Exact equality (minus zero equals zero).
bool same(const gf_matrix& m, const gf_matrix& n) {
  return m.a == n.a && m.b == n.b && m.c == n.c && m.d == n.d && m.e == n.e && m.f == n.f;
}

// The translation gets a wider tolerance than the other four, since its values are larger and
// gather the rounding of several products.
void expect_near(const gf_matrix& m, const gf_matrix& n) {
  EXPECT_NEAR(m.a, n.a, 1e-6);
  EXPECT_NEAR(m.b, n.b, 1e-6);
  EXPECT_NEAR(m.c, n.c, 1e-6);
  EXPECT_NEAR(m.d, n.d, 1e-6);
  EXPECT_NEAR(m.e, n.e, 1e-4);
  EXPECT_NEAR(m.f, n.f, 1e-4);
}

// Both rectangle macros expand to four statements and evaluate r four times, so pass a plain
// variable and put braces around a use under an if or a loop.
#define EXPECT_IRECT(r, X0, Y0, X1, Y1) \
  EXPECT_EQ((r).x0, X0);                \
  EXPECT_EQ((r).y0, Y0);                \
  EXPECT_EQ((r).x1, X1);                \
  EXPECT_EQ((r).y1, Y1)

// EXPECT_FLOAT_EQ accepts a difference of up to four units in the last place.
#define EXPECT_RECT(r, X0, Y0, X1, Y1) \
  EXPECT_FLOAT_EQ((r).x0, X0);         \
  EXPECT_FLOAT_EQ((r).y0, Y0);         \
  EXPECT_FLOAT_EQ((r).x1, X1);         \
  EXPECT_FLOAT_EQ((r).y1, Y1)

TEST(GeometryTest, ConcatAppliesFirstThenSecondAndAllowsAliasing) {
  const gf_matrix scale = {2, 0, 0, 3, 0, 0};
  const gf_matrix move = {1, 0, 0, 1, 10, 20};
  gf_matrix r;
  gf_concat(&r, &scale, &move);
  EXPECT_TRUE(same(r, gf_matrix{2, 0, 0, 3, 10, 20}));
  // With the move first, its offsets are scaled as well: 10 * 2 = 20 and 20 * 3 = 60.
  gf_concat(&r, &move, &scale);
  EXPECT_TRUE(same(r, gf_matrix{2, 0, 0, 3, 20, 60}));

  const gf_matrix p = {1, 2, 3, 4, 5, 6}, q = {7, 8, 9, 10, 11, 12};
  gf_matrix expected, alias = p;
  gf_concat(&expected, &p, &q);
  // For example a = 1*7 + 2*9 = 25 and e = 5*7 + 6*9 + 11 = 100.
  EXPECT_TRUE(same(expected, gf_matrix{25, 28, 57, 64, 100, 112}));
  // The result overwrites an operand, so no member may be stored before its old value has been
  // used: b needs the old a = 1, not the new 25.
  gf_concat(&alias, &alias, &q);
  EXPECT_TRUE(same(alias, expected));
  alias = q;
  gf_concat(&alias, &p, &alias);
  EXPECT_TRUE(same(alias, expected));
}

TEST(GeometryTest, PreRotateExactQuartersAndGeneralAngles) {
  struct Case {
    float degrees;
    gf_matrix expected;
  };
  const float s30 = std::sin(30 * 3.1415927f / 180), k30 = std::cos(30 * 3.1415927f / 180);
  // Angles outside one turn must reduce to the same matrix: 450 is 90, -90 is 270, and -720 is no
  // turn at all.
  const Case cases[] = {
      {0, {1, 0, 0, 1, 0, 0}},      {90, {0, 1, -1, 0, 0, 0}},     {180, {-1, 0, 0, -1, 0, 0}},
      {270, {0, -1, 1, 0, 0, 0}},   {-90, {0, -1, 1, 0, 0, 0}},    {450, {0, 1, -1, 0, 0, 0}},
      {-720, {1, 0, 0, 1, 0, 0}},   {30, {k30, s30, -s30, k30, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    gf_matrix m = gf_identity;
    gf_pre_rotate(&m, c.degrees);
    // fmod keeps the sign of the angle, so -90 gives minus zero, which still equals 0 and takes
    // the exact branch.
    if (std::fmod(c.degrees, 90.0f) == 0)
      EXPECT_TRUE(same(m, c.expected));  // exact, no rounding residue
    else
      expect_near(m, c.expected);
  }
  // The translation is never touched; rotation comes before the matrix.
  gf_matrix m = {2, 0, 0, 3, 7, 8};
  // The turn {0, 1, -1, 0} is multiplied by the matrix: b = 1*3 = 3 and c = -1*2 = -2. Turning
  // after the matrix would give b = 2, c = -3 and move the translation too.
  gf_pre_rotate(&m, 90);
  EXPECT_TRUE(same(m, gf_matrix{0, 3, -2, 0, 7, 8}));
}

TEST(GeometryTest, InversionAndSingularMatrices) {
  const gf_matrix m = {2, 0, 0, 4, 10, 20};
  gf_matrix inv;
  gf_invert_matrix(&inv, &m);
  // Undoing x * 2 + 10 gives x / 2 - 5, and undoing y * 4 + 20 gives y / 4 - 5.
  expect_near(inv, {0.5f, 0, 0, 0.25f, -5, -5});
  // The nines make it plain whether the function has written its result; 0 reports success.
  gf_matrix dinv = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(gf_try_invert_matrix(&dinv, &m), 0);
  expect_near(dinv, {0.5f, 0, 0, 0.25f, -5, -5});

  const gf_matrix rot = {0, 1, -1, 0, 3, 4};
  gf_matrix back, prod;
  gf_invert_matrix(&back, &rot);
  gf_concat(&prod, &rot, &back);
  expect_near(prod, gf_identity);

  // Determinant 1e-8: singular for the float inverse, which copies it, but
  // not for the double one, whose tolerance is 2^-52.
  const gf_matrix tiny = {1e-4f, 0, 0, 1e-4f, 1, 1};
  gf_invert_matrix(&inv, &tiny);
  EXPECT_TRUE(same(inv, tiny));
  EXPECT_EQ(gf_try_invert_matrix(&dinv, &tiny), 0);
  EXPECT_NEAR(dinv.a, 1e4f, 1);

  // The determinant is 1*4 - 2*2 = 0, so even the double version reports 1 and must leave its
  // output alone.
  const gf_matrix flat = {1, 2, 2, 4, 0, 0};
  gf_matrix untouched = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(gf_try_invert_matrix(&untouched, &flat), 1);
  EXPECT_TRUE(same(untouched, gf_matrix{9, 9, 9, 9, 9, 9}));
}

TEST(GeometryTest, IntegerRectanglesFromFloatOnes) {
  struct Case {
    gf_rect in;
    gf_irect covering, rounded;
  };
  // The two differ for edges a hair past a whole number: 0.9995 to 9.0005 is covered by 0 to 10
  // but rounds to 1 to 9. Results stay within 16777216 (2^24), up to which a float holds every
  // whole number, and a NaN lower edge ends at the negative limit.
  const Case cases[] = {
      {{0.0005f, 0.0005f, 9.9995f, 9.9995f}, {0, 0, 10, 10}, {0, 0, 10, 10}},
      {{0.9995f, 0, 9.0005f, 10}, {0, 0, 10, 10}, {1, 0, 9, 10}},
      {{0.5f, 0.5f, 2.5f, 2.5f}, {0, 0, 3, 3}, {0, 0, 3, 3}},
      {{-1.5f, -2.5f, 1e9f, 3}, {-2, -3, 16777216, 3}, {-2, -3, 16777216, 3}},
      {{-1e30f, 0, 5, 5}, {-16777216, 0, 5, 5}, {-16777216, 0, 5, 5}},
      {{3, 1, 3, 9}, {0, 0, 0, 0}, {3, 1, 3, 9}},   // empty: covering gives 0s
      {{1, 1, -1, -1}, {1, 1, -1, -1}, {1, 1, -1, -1}},  // infinite stays infinite
      {{NAN, 0, 1, 1}, {-16777216, 0, 1, 1}, {-16777216, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.x0 << "," << c.in.y0 << "," << c.in.x1 << "," << c.in.y1);
    gf_irect r;
    gf_irect_from_rect(&r, &c.in);
    EXPECT_IRECT(r, c.covering.x0, c.covering.y0, c.covering.x1, c.covering.y1);
    gf_round_rect(&r, &c.in);
    EXPECT_IRECT(r, c.rounded.x0, c.rounded.y0, c.rounded.x1, c.rounded.y1);
  }
}

TEST(GeometryTest, IntersectionRules) {
  struct Case {
    gf_rect a, b, expected;
  };
  // Order matters for empty input: an empty first rectangle is kept, while an empty second one
  // gives zeros. Otherwise the larger lower edges and smaller upper edges win, as in 5, 0, 10, 5.
  const Case cases[] = {
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 0, 0}},
      {{0, 0, 10, 10}, {1, 1, -1, -1}, {0, 0, 10, 10}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}},  // touching: empty, kept as is
      {{0, 0, 10, 10}, {5, -5, 15, 5}, {5, 0, 10, 5}},
      {{1, 1, -1, -1}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{2, 2, 2, 8}, {0, 0, 10, 10}, {2, 2, 2, 8}},  // first empty: unchanged
      {{0, 0, 10, 10}, {4, 4, 4, 9}, {0, 0, 0, 0}},  // second empty
  };
  for (const Case& c : cases) {
    gf_rect r = c.a;
    gf_intersect_rect(&r, &c.b);
    EXPECT_RECT(r, c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1);
    // The table holds whole numbers only, so the integer version can be checked with the same
    // cases and nothing is lost in the conversion.
    gf_irect ir = {int(c.a.x0), int(c.a.y0), int(c.a.x1), int(c.a.y1)};
    const gf_irect ib = {int(c.b.x0), int(c.b.y0), int(c.b.x1), int(c.b.y1)};
    gf_intersect_irect(&ir, &ib);
    EXPECT_IRECT(ir, int(c.expected.x0), int(c.expected.y0), int(c.expected.x1), int(c.expected.y1));
  }
}

TEST(GeometryTest, UnionRules) {
  struct Case {
    gf_rect a, b, expected;
  };
  // An empty rectangle adds nothing, even when it lies outside the other, and an infinite one on
  // either side makes the result infinite.
  const Case cases[] = {
      {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, {5, 5, 5, 9}, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, {1, 1, -1, -1}, {1, 1, -1, -1}},
      {{1, 1, -1, -1}, {1, 2, 3, 4}, {1, 1, -1, -1}},
      {{0, 0, 1, 1}, {-2, 0.5f, 0.5f, 3}, {-2, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    gf_rect r = c.a;
    gf_union_rect(&r, &c.b);
    EXPECT_RECT(r, c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1);
  }
}

TEST(GeometryTest, TranslateSaturates) {
  // 2147483000 + 1000 is 353 more than an int can hold, so that edge stops at the limit while the
  // other moves the full distance.
  gf_irect r = {0, 0, 2147483000, 10};
  gf_translate_irect(&r, 1000, -5);
  EXPECT_IRECT(r, 1000, -5, 2147483647, 5);
  r = {-2147483000, 0, 0, 1};
  gf_translate_irect(&r, -1000, 0);
  // The lowest int is written as a subtraction because 2147483648 by itself does not fit an int.
  EXPECT_IRECT(r, -2147483647 - 1, 0, -1000, 1);
  r = {1, 1, -1, -1};
  gf_translate_irect(&r, 5, 5);
  EXPECT_IRECT(r, 1, 1, -1, -1);
  // An empty rectangle stays where it is, unlike in gf_transform_rect below, which moves it.
  r = {3, 3, 3, 9};
  gf_translate_irect(&r, 5, 5);
  EXPECT_IRECT(r, 3, 3, 3, 9);
}

TEST(GeometryTest, TransformRect) {
  struct Case {
    gf_rect in;
    gf_matrix m;
    gf_rect expected;
  };
  // A negative scale swaps edges, so they must be put in order again: y from 0 to 2 under -3y + 5
  // runs from 5 to -1 and is stored as -1 to 5. In the fourth case the corners land on (0, 0), (2,
  // 2), (-2, 2) and (0, 4), whose bounds are -2, 0, 2, 4.
  const Case cases[] = {
      {{0, 0, 1, 1}, {-1, 0, 0, 1, 0, 0}, {-1, 0, 0, 1}},
      {{0, 0, 1, 2}, {2, 0, 0, -3, 5, 5}, {5, -1, 7, 5}},
      {{0, 0, 1, 2}, {0, 1, -1, 0, 0, 0}, {-2, 0, 0, 1}},  // rotation: four corners
      {{0, 0, 2, 2}, {1, 1, -1, 1, 0, 0}, {-2, 0, 2, 4}},
      {{3, 3, 3, 5}, {2, 0, 0, 2, 1, 1}, {7, 7, 7, 11}},    // empty transformed like any other
      {{1, 1, -1, -1}, {2, 0, 0, 2, 9, 9}, {1, 1, -1, -1}},  // infinite unchanged
  };
  for (const Case& c : cases) {
    gf_rect r = c.in;
    gf_transform_rect(&r, &c.m);
    EXPECT_RECT(r, c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1);
  }
}

}  // namespace
