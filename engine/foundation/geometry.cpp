/*
 * Builds and inverts 2D affine matrices, and rounds, intersects, moves and transforms rectangles
 * held as two corners. Equal coordinates on an axis mark a rectangle as empty and reversed ones
 * mark it as infinite, so the intersection and the mirrored transform take care not to reverse an
 * ordinary rectangle by accident. Float to integer conversion goes through a clamp, and integer
 * moves saturate. Results are written through the first pointer, often over the input, so values
 * still needed are copied or computed beforehand.
 */
#include "engine/foundation/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// NaN clamps to the lower bound: converting it to an int is undefined.
int32_t clamp_to_int(float v) {
  // The negated test is what catches NaN, since every ordered comparison with NaN is false.
  if (!(v >= -GF_MAX_SAFE_INT)) return static_cast<int32_t>(-GF_MAX_SAFE_INT);
  if (v > GF_MAX_SAFE_INT) return static_cast<int32_t>(GF_MAX_SAFE_INT);
  return static_cast<int32_t>(v);
}

int32_t saturating_add(int32_t v, int d) {
  // The sum is formed in 64 bits, where it cannot overflow. The sign of d tells which limit was
  // passed: 2147483000 + 1000 becomes 2147483647.
  int64_t s = static_cast<int64_t>(v) + d;
  if (s > std::numeric_limits<int32_t>::max() || s < std::numeric_limits<int32_t>::min())
    return d >= 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(s);
}

template <class R>
R* intersect(R* r, const R* o) {
  // The order of the tests below matters: empty wins over infinite, so an empty r is returned as
  // it stands even when o is infinite.
  const bool r_empty = r->x0 == r->x1 || r->y0 == r->y1;
  const bool o_empty = o->x0 == o->x1 || o->y0 == o->y1;
  const bool r_inf = r->x0 > r->x1 || r->y0 > r->y1;
  const bool o_inf = o->x0 > o->x1 || o->y0 > o->y1;
  if (r_empty) return r;
  if (o_empty) {
    *r = R{0, 0, 0, 0};
    return r;
  }
  if (o_inf) return r;
  if (r_inf) {
    *r = *o;
    return r;
  }
  r->x0 = std::max(r->x0, o->x0);
  r->y0 = std::max(r->y0, o->y0);
  r->x1 = std::min(r->x1, o->x1);
  r->y1 = std::min(r->y1, o->y1);
  // Disjoint inputs leave reversed edges, which would read as infinite. x ranges 0..10 and 20..30
  // give x0 = 20 and x1 = 10, so the result is zeroed.
  if (r->x0 > r->x1 || r->y0 > r->y1) *r = R{0, 0, 0, 0};
  return r;
}

}  // namespace

// Applies a rotation in degrees ahead of the existing matrix, leaving e and f alone. Quarter turns
// only swap and negate entries, which avoids the rounding of sin and cos: the identity turned by
// 90 becomes a = 0, b = 1, c = -1, d = 0.
gf_matrix* gf_pre_rotate(gf_matrix* m, float t) {
  while (t < 0) t += 360;
  while (t >= 360) t -= 360;
  const float a = m->a, b = m->b, c = m->c, d = m->d;
  if (std::fabs(0 - t) < GF_FLOAT_EPSILON) {
    // unchanged
  } else if (std::fabs(90 - t) < GF_FLOAT_EPSILON) {
    m->a = c, m->b = d, m->c = -a, m->d = -b;
  } else if (std::fabs(180 - t) < GF_FLOAT_EPSILON) {
    m->a = -a, m->b = -b, m->c = -c, m->d = -d;
  } else if (std::fabs(270 - t) < GF_FLOAT_EPSILON) {
    m->a = -c, m->b = -d, m->c = a, m->d = b;
  } else {
    const float r = t * 3.1415927f / 180;
    const float s = std::sin(r), k = std::cos(r);
    m->a = c * s + a * k;
    m->b = d * s + b * k;
    m->c = c * k - a * s;
    m->d = d * k - b * s;
  }
  return m;
}

gf_matrix* gf_invert_matrix(gf_matrix* result, const gf_matrix* src) {
  const gf_matrix m = *src;
  const float det = m.a * m.d - m.b * m.c;
  // A matrix too close to singular is handed back uninverted, with no sign to the caller;
  // gf_try_invert_matrix reports that case.
  if (det > -GF_FLOAT_EPSILON && det < GF_FLOAT_EPSILON) {
    *result = m;
    return result;
  }
  const float r = 1 / det;
  gf_matrix o;
  o.a = m.d * r;
  o.b = -(m.b * r);
  o.c = -(m.c * r);
  o.d = m.a * r;
  // The translation is carried through the inverted part: a scale of 2 with e = 10 gives a = 0.5
  // and e = -5.
  o.e = -m.e * o.a - m.f * o.c;
  o.f = -m.e * o.b - m.f * o.d;
  *result = o;
  return result;
}

// Works in double and returns 0 on success. On a near-zero determinant it returns 1 and leaves
// result untouched.
int gf_try_invert_matrix(gf_matrix* result, const gf_matrix* src) {
  const double a = src->a, b = src->b, c = src->c, d = src->d;
  const double e = src->e, f = src->f;
  const double det = a * d - b * c;
  if (det >= -GF_DOUBLE_EPSILON && det <= GF_DOUBLE_EPSILON) return 1;
  const double r = 1 / det;
  const double ia = d * r, ib = -(b * r), ic = -(c * r), id = a * r;
  result->a = static_cast<float>(ia);
  result->b = static_cast<float>(ib);
  result->c = static_cast<float>(ic);
  result->d = static_cast<float>(id);
  result->e = static_cast<float>(-e * ia - f * ic);
  result->f = static_cast<float>(-e * ib - f * id);
  return 0;
}

gf_irect* gf_irect_from_rect(gf_irect* result, const gf_rect* r) {
  if (gf_is_empty_rect(*r)) {
    *result = gf_empty_irect;
    return result;
  }
  const gf_rect s = *r;
  // Low edges round down and high edges up, so the result covers the whole source: 0.2..1.1
  // becomes 0..2.
  result->x0 = clamp_to_int(std::floor(s.x0));
  result->y0 = clamp_to_int(std::floor(s.y0));
  result->x1 = clamp_to_int(std::ceil(s.x1));
  result->y1 = clamp_to_int(std::ceil(s.y1));
  return result;
}

// Like gf_irect_from_rect but forgiving of 0.001 of noise: 2.9995..5.0004 becomes 3..5 rather than
// 2..6.
gf_irect* gf_round_rect(gf_irect* result, const gf_rect* r) {
  const gf_rect s = *r;
  result->x0 = clamp_to_int(std::floor(s.x0 + 0.001f));
  result->y0 = clamp_to_int(std::floor(s.y0 + 0.001f));
  result->x1 = clamp_to_int(std::ceil(s.x1 - 0.001f));
  result->y1 = clamp_to_int(std::ceil(s.y1 - 0.001f));
  return result;
}

gf_rect* gf_intersect_rect(gf_rect* r, const gf_rect* other) { return intersect(r, other); }

gf_irect* gf_intersect_irect(gf_irect* r, const gf_irect* other) { return intersect(r, other); }

gf_irect* gf_translate_irect(gf_irect* r, int dx, int dy) {
  if (gf_is_empty_irect(*r) || gf_is_infinite_irect(*r)) return r;
  // Each edge saturates separately, so a rectangle pushed against the limit loses size instead of
  // wrapping round.
  r->x0 = saturating_add(r->x0, dx);
  r->x1 = saturating_add(r->x1, dx);
  r->y0 = saturating_add(r->y0, dy);
  r->y1 = saturating_add(r->y1, dy);
  return r;
}

gf_rect* gf_transform_rect(gf_rect* r, const gf_matrix* mp) {
  if (gf_is_infinite_rect(*r)) return r;
  const gf_matrix m = *mp;
  if (std::fabs(m.b) < GF_FLOAT_EPSILON && std::fabs(m.c) < GF_FLOAT_EPSILON) {
    // A negative scale mirrors the axis, so the edges are swapped first to come out in order: 2..5
    // scaled by -1 becomes -5..-2.
    if (m.a < 0) std::swap(r->x0, r->x1);
    if (m.d < 0) std::swap(r->y0, r->y1);
    const gf_point p0 = gf_transform_point({r->x0, r->y0}, m);
    const gf_point p1 = gf_transform_point({r->x1, r->y1}, m);
    *r = {p0.x, p0.y, p1.x, p1.y};
    return r;
  }
  // With rotation or skew any corner can be the extreme one, so the result is the bounding box of
  // all four.
  const gf_point q[4] = {
      gf_transform_point({r->x0, r->y0}, m), gf_transform_point({r->x1, r->y0}, m),
      gf_transform_point({r->x0, r->y1}, m), gf_transform_point({r->x1, r->y1}, m)};
  gf_rect out = {q[0].x, q[0].y, q[0].x, q[0].y};
  for (const gf_point& p : q) {
    out.x0 = std::min(out.x0, p.x);
    out.y0 = std::min(out.y0, p.y);
    out.x1 = std::max(out.x1, p.x);
    out.y1 = std::max(out.y1, p.y);
  }
  *r = out;
  return r;
}
