// Matrices, points and rectangles, and the operations on them that the whole
// engine shares. All are pure functions on values: none allocates, locks or
// throws. Functions that take a result record give it back for chaining.
//
// Rectangles: x0 == x1 or y0 == y1 is empty; x0 > x1 or y0 > y1 is infinite.
// The canonical infinite rectangle is 1, 1, -1, -1 and the empty rectangle the
// operations produce is 0, 0, 0, 0. Integer rectangles follow the same rules.
#pragma once

#include <cstdint>

// x' = a x + c y + e, y' = b x + d y + f.
struct gf_matrix {
  float a, b, c, d, e, f;
};

struct gf_point {
  float x, y;
};

struct gf_rect {
  float x0, y0, x1, y1;
};

struct gf_irect {
  int32_t x0, y0, x1, y1;
};

// Four corners of a possibly rotated box.
struct gf_quad {
  gf_point ul, ur, ll, lr;
};

constexpr float GF_FLOAT_EPSILON = 1.1920929e-7f;             // 2^-23
constexpr double GF_DOUBLE_EPSILON = 2.220446049250313e-16;  // 2^-52
// Float rectangles convert to integer ones within plus or minus 2^24.
constexpr float GF_MAX_SAFE_INT = 16777216.0f;

constexpr gf_matrix gf_identity = {1, 0, 0, 1, 0, 0};
constexpr gf_rect gf_empty_rect = {0, 0, 0, 0};
constexpr gf_rect gf_infinite_rect = {1, 1, -1, -1};
constexpr gf_irect gf_empty_irect = {0, 0, 0, 0};
constexpr gf_irect gf_infinite_irect = {1, 1, -1, -1};

inline bool gf_is_empty_rect(const gf_rect& r) { return r.x0 == r.x1 || r.y0 == r.y1; }
inline bool gf_is_infinite_rect(const gf_rect& r) { return r.x0 > r.x1 || r.y0 > r.y1; }
inline bool gf_is_empty_irect(const gf_irect& r) { return r.x0 == r.x1 || r.y0 == r.y1; }
inline bool gf_is_infinite_irect(const gf_irect& r) { return r.x0 > r.x1 || r.y0 > r.y1; }

inline gf_point gf_transform_point(gf_point p, const gf_matrix& m) {
  return {p.x * m.a + p.y * m.c + m.e, p.x * m.b + p.y * m.d + m.f};
}
// A direction or distance: the translation does not apply.
inline gf_point gf_transform_vector(gf_point p, const gf_matrix& m) {
  return {p.x * m.a + p.y * m.c, p.x * m.b + p.y * m.d};
}

// The product that applies first, then second. The result may be either input.
// Inline: every glyph takes one or two.
inline gf_matrix* gf_concat(gf_matrix* result, const gf_matrix* first, const gf_matrix* second) {
  const gf_matrix p = *first, q = *second;
  result->a = p.a * q.a + p.b * q.c;
  result->b = p.a * q.b + p.b * q.d;
  result->c = p.c * q.a + p.d * q.c;
  result->d = p.c * q.b + p.d * q.d;
  result->e = p.e * q.a + p.f * q.c + q.e;
  result->f = p.e * q.b + p.f * q.d + q.f;
  return result;
}
// Rotates by degrees before the matrix's own mapping; multiples of 90 are exact.
gf_matrix* gf_pre_rotate(gf_matrix* m, float degrees);
// Float inverse, or a copy of the matrix when it is singular.
gf_matrix* gf_invert_matrix(gf_matrix* result, const gf_matrix* m);
// Double-precision inverse: 0 when computed, 1 (result untouched) when singular.
int gf_try_invert_matrix(gf_matrix* result, const gf_matrix* m);

// Smallest integer rectangle covering the rectangle.
gf_irect* gf_irect_from_rect(gf_irect* result, const gf_rect* r);
// Pixels the rectangle covers by more than a thousandth.
gf_irect* gf_round_rect(gf_irect* result, const gf_rect* r);

gf_rect* gf_intersect_rect(gf_rect* r, const gf_rect* other);
gf_irect* gf_intersect_irect(gf_irect* r, const gf_irect* other);
// Inline: the structured text unites every character's box with its line's.
inline gf_rect* gf_union_rect(gf_rect* r, const gf_rect* other) {
  if (gf_is_empty_rect(*other)) return r;
  if (gf_is_empty_rect(*r)) {
    *r = *other;
    return r;
  }
  if (gf_is_infinite_rect(*r)) return r;
  if (gf_is_infinite_rect(*other)) {
    *r = *other;
    return r;
  }
  r->x0 = other->x0 < r->x0 ? other->x0 : r->x0;
  r->y0 = other->y0 < r->y0 ? other->y0 : r->y0;
  r->x1 = r->x1 < other->x1 ? other->x1 : r->x1;
  r->y1 = r->y1 < other->y1 ? other->y1 : r->y1;
  return r;
}
// Moves the rectangle, saturating at the 32-bit limits.
gf_irect* gf_translate_irect(gf_irect* r, int dx, int dy);
// Bounding box of the transformed rectangle.
gf_rect* gf_transform_rect(gf_rect* r, const gf_matrix* m);
