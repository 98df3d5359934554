/*
 * Turns a path into the edges of its stroked outline and feeds them to a rasteriser. A path walker
 * drives one of two callback tables: the plain one hands flattened points straight to piece, the
 * dashing one cuts them in dash_piece, where draw_to passes the dashes on to piece. Both share one
 * stroker, whose beg, seg and sn remember enough of the open subpath to add joins, caps and the
 * closing corner later. A subpath has to be ended before the next is started, since starting
 * overwrites those points. When the rasteriser's reset gives nonzero, the whole walk runs twice.
 */
#include "engine/render/stroke.h"

#include <cmath>

#include "engine/foundation/saturate.h"
#include "engine/render/flatten.h"
#include "engine/render/rasterizer.h"
#include "engine/text/path.h"

namespace {

constexpr float kPi = 3.14159265f;
// Round joins, caps and dots are split as if their radius were at most the
// clip's diagonal (and never less than this, in device pixels): a larger
// round is nearly straight where it can be seen.
constexpr float kMinRoundRadiusBound = 4096;

struct stroker {
  gf_rasterizer* rast;
  gf_matrix ctm;
  float flatness;
  const gf_stroke_state* stroke;
  int linejoin;
  float w;  // half the line width
  float miterlimit;
  gf_point beg[2];  // first and second point of the open subpath
  gf_point seg[2];  // with sn 1 seg[0] is the last point; with 2 previous and last
  int sn;
  int dot;  // 0 nothing yet, 1 a segment was drawn, 2 a dot is due
  int from_bezier;
  // End of the last path command, where the next curve begins. It is kept apart from seg, because
  // piece leaves seg alone when a step is too short.
  gf_point cur;
  gf_rect rect;  // device clip in path space, grown by the line width
  const float* dash_list;
  float dash_phase;
  int dash_len;
  float dash_total;
  // 1 inside a dash, 0 inside a gap.
  int toggle;
  // Start cap of the dash being built: the stroke's start_cap for the first one after a restart,
  // dash_cap for those after it.
  int cap;
  int offset;
  // Distance already used up of dash_list[offset], carried from one line to the next so that the
  // pattern runs on round corners.
  float phase;
  gf_point dash_cur;
  // Start of the whole subpath, needed to close it; beg will not do, as it moves with every new
  // dash.
  gf_point dash_beg;
  long dash_work;  // dashes and edges of this pass while dashing
  int dash_stopped;
  float radius_scale;  // device pixels per path unit, for the round-segment bound
  float radius_bound;  // largest radius the round segments are split for, in device pixels
};

stroker* sctx(void* arg) { return static_cast<stroker*>(arg); }

// The count goes up for every edge, so the many edges of round caps and joins use up the dashing
// limit as well as the dashes themselves.
void emit(gf_context* ctx, stroker* s, float x0, float y0, float x1, float y1, int flag) {
  s->dash_work++;
  gf_fill_emit_line(ctx, s->rast, &s->ctm, x0, y0, x1, y1, flag);
}
void emit(gf_context* ctx, stroker* s, gf_point a, gf_point b, int flag) {
  emit(ctx, s, a.x, a.y, b.x, b.y, flag);
}

gf_point add(gf_point a, gf_point b) { return {a.x + b.x, a.y + b.y}; }
gf_point sub(gf_point a, gf_point b) { return {a.x - b.x, a.y - b.y}; }

// Segments of a round join, cap or dot: the usual count, but never more
// than a round of radius_bound device pixels needs at the device's flatness,
// so a huge width cannot make billions of edges. Rounds within the bound
// keep the usual count: it never exceeds what the bound allows.
int round_segments(const stroker* s, float sweep, float n) {
  float radius = std::fabs(s->w) * s->radius_scale;
  if (!(radius < s->radius_bound)) radius = s->radius_bound;
  // With the radius held at 4096, half a turn gives 3.14159 * sqrt(4096 / 0.3) / 2.828427 = 129.8,
  // so at most 130 + 1 = 131 segments.
  float bound = std::ceil(sweep * std::sqrt(radius / 0.3f) / 2.828427f) + 1;
  if (!(n <= bound)) n = bound;  // also catches NaN
  return !(n >= 1) ? 1 : gf_saturate_cast<int>(n);
}

// The offset of a side: the direction turned right and scaled to w; gives
// true when the direction is too short to have one.
bool offset_vector(float dx, float dy, float w, gf_point* out) {
  // The axis-aligned cases give the same result as the general one without rounding, so one
  // component is exactly 0. Direction (3, 4) with w 5 goes the general way: the scale is 5 / 5 = 1
  // and the offset (4, -3).
  if (dx == 0) {
    if (std::fabs(dy) < 0.00034f) return *out = {0, 0}, true;
    *out = {dy > 0 ? w : -w, 0};
    return false;
  }
  if (dy == 0) {
    if (std::fabs(dx) < 0.00034f) return *out = {0, 0}, true;
    *out = {0, dx > 0 ? -w : w};
    return false;
  }
  float d2 = dx * dx + dy * dy;
  if (d2 < GF_FLOAT_EPSILON) return *out = {0, 0}, true;
  float scale = w / std::sqrt(d2);
  *out = {dy * scale, -dx * scale};
  return false;
}

// The two sides of a piece parallel to x; a rectangle when the matrix keeps
// it axis-aligned.
void emit_box(gf_context* ctx, stroker* s, float x0, float y0, float x1, float y1) {
  if (gf_fill_insert_rect(ctx, s->rast, &s->ctm, x1, y1, x0, y0)) return;
  emit(ctx, s, x0, y0, x1, y0, 0);
  emit(ctx, s, x1, y1, x0, y1, 1);
}

// Approximates the arc about b from b + v0 to b + v1 by chords. A chord over angle t strays about
// r * t * t / 8 from its arc, so a step of sqrt(8 * flatness / r) keeps it near flatness. With r 5
// and flatness 0.3 the step is 0.693, and a quarter turn takes ceil(2.27) = 3 chords.
void round_corner(gf_context* ctx, stroker* s, gf_point b, gf_point v0, gf_point v1, int flag) {
  const float r = std::fabs(s->w);
  const float step = 2.828427f * std::sqrt(s->flatness / r);
  float a0 = std::atan2(v0.y, v0.x), a1 = std::atan2(v1.y, v1.x);
  float sweep;
  if (r > 0) {
    // atan2 jumps by a full turn at the negative x axis; adding 2 pi keeps the sweep from going
    // negative, with the angle falling from a0 to a1.
    if (a1 > a0) a0 += 2 * kPi;
    sweep = a0 - a1;
  } else {
    if (a0 > a1) a1 += 2 * kPi;
    sweep = a1 - a0;
  }
  const int n = round_segments(s, sweep, std::ceil(sweep / step));
  auto point = [&](int i) -> gf_point {
    // The two ends use the given vectors instead of cos and sin, so that they meet the sides of
    // the neighbouring pieces without a rounding gap.
    if (i == 0) return add(b, v0);
    if (i == n) return add(b, v1);
    float a = a0 + float(i) * (a1 - a0) / float(n);
    return {b.x + r * std::cos(a), b.y + r * std::sin(a)};
  };
  if (flag == 0) {
    gf_point p = point(0);
    for (int i = 1; i <= n; ++i) {
      gf_point q = point(i);
      emit(ctx, s, p, q, 0);
      p = q;
    }
  } else {
    gf_point q = point(n);
    for (int i = n - 1; i >= 0; --i) {
      gf_point p = point(i);
      emit(ctx, s, p, q, 1);
      q = p;
    }
  }
}

// The join at b between a-to-b and b-to-e.
void corner(gf_context* ctx, stroker* s, gf_point a, gf_point b, gf_point e, int under) {
  const float w = s->w;
  gf_point d0 = sub(b, a), d1 = sub(e, b);
  float cross = d1.x * d0.y - d0.x * d1.y;
  int rev = 0;
  // A turn the other way is treated as the same corner walked backwards, from e to a. After that b
  // + dl is the inner side and b - dl the outer one in both cases, and rev keeps the edge
  // directions right.
  if (cross < 0) {
    gf_point t = d0;
    d0 = {-d1.x, -d1.y};
    d1 = {-t.x, -t.y};
    cross = -cross;
    rev = 1;
  }
  int join = s->linejoin;
  gf_point dl0, dl1;
  bool short0 = offset_vector(d0.x, d0.y, w, &dl0);
  bool short1 = offset_vector(d1.x, d1.y, w, &dl1);
  if (short0 || short1) join = GF_LINEJOIN_BEVEL;
  // dm points from b to the middle between the two offsets. For (0,0), (10,0), (10,10) with w 1
  // the swapped offsets are (-1, 0) and (0, 1), so dm is (-0.5, 0.5) and dmr2 0.5.
  gf_point dm = {(dl0.x + dl1.x) * 0.5f, (dl0.y + dl1.y) * 0.5f};
  float dmr2 = dm.x * dm.x + dm.y * dm.y;
  float limit2 = s->miterlimit * s->miterlimit;
  // Going nearly straight on, the two outer points almost coincide and one short edge closes the
  // gap. A path that doubles back has a negative dot product and goes on to the tests below, so a
  // round join still gets its half circle.
  if (cross * cross < GF_FLOAT_EPSILON && d0.x * d1.x + d0.y * d1.y >= 0) {
    join = GF_LINEJOIN_BEVEL;
  } else {
    // A corner within the limit becomes a plain miter; a sharper one keeps this join and is cut
    // off further down. An exact reversal has dm at zero and no tip to work out, hence the bevel.
    if (join == GF_LINEJOIN_MITER_XPS) {
      if (cross == 0) join = GF_LINEJOIN_BEVEL;
      else if (dmr2 * limit2 >= w * w) join = GF_LINEJOIN_MITER;
    }
    if (join == GF_LINEJOIN_MITER && w * w > dmr2 * limit2) join = GF_LINEJOIN_BEVEL;
  }

  // Inner side.
  if (under) {
    emit(ctx, s, add(b, dl1), add(b, dl0), 1 - rev);
  } else if (rev) {
    emit(ctx, s, add(b, dl1), b, 0);
    emit(ctx, s, b, add(b, dl0), 0);
  } else {
    emit(ctx, s, b, add(b, dl0), 1);
    emit(ctx, s, add(b, dl1), b, 1);
  }

  // Outer side.
  const gf_point o0 = sub(b, dl0), o1 = sub(b, dl1);
  switch (join) {
    case GF_LINEJOIN_MITER: {
      // The tip lies on the far side of b from dm, at distance w * w / |dm|. In the example above
      // k is 1 / 0.5 = 2 and the tip (11, -1), the outer corner of the square turn.
      float k = w * w / dmr2;
      gf_point tip = {b.x - dm.x * k, b.y - dm.y * k};
      if (rev) {
        emit(ctx, s, tip, o1, rev);
        emit(ctx, s, o0, tip, rev);
      } else {
        emit(ctx, s, o0, tip, rev);
        emit(ctx, s, tip, o1, rev);
      }
      break;
    }
    case GF_LINEJOIN_ROUND:
      round_corner(ctx, s, b, {-dl0.x, -dl0.y}, {-dl1.x, -dl1.y}, rev);
      break;
    case GF_LINEJOIN_MITER_XPS: {
      float k = w * w / dmr2;
      gf_point tip = {b.x - dm.x * k, b.y - dm.y * k};
      // t moves from the tip (0) to the bevel (1) so that the cut lies w * miterlimit from b. With
      // w 1, |dm| 0.5 and limit 1.5, k is 4, the tip is at distance 2, t is (4 - 3) / 3 = 1/3, and
      // the cut falls at 2 - 1.5 / 3 = 1.5.
      float t = (k - w * s->miterlimit / std::sqrt(dmr2)) / (k - 1);
      gf_point p0 = {tip.x + t * (o0.x - tip.x), tip.y + t * (o0.y - tip.y)};
      gf_point p1 = {tip.x + t * (o1.x - tip.x), tip.y + t * (o1.y - tip.y)};
      if (rev) {
        emit(ctx, s, p1, o1, rev);
        emit(ctx, s, p0, p1, rev);
        emit(ctx, s, o0, p0, rev);
      } else {
        emit(ctx, s, o0, p0, rev);
        emit(ctx, s, p0, p1, rev);
        emit(ctx, s, p1, o1, rev);
      }
      break;
    }
    default:  // bevel
      emit(ctx, s, o0, o1, rev);
      break;
  }
}

// A straight piece from the last point to b.
void piece(gf_context* ctx, stroker* s, gf_point b, int from_bezier) {
  gf_point a = s->sn == 2 ? s->seg[1] : s->seg[0];
  gf_point dl;
  // A step too short to have a side leaves seg where it is, so a run of tiny steps is measured
  // from the same point until it adds up to a usable segment. Until then it may only mark a dot,
  // which a later real segment cancels.
  if (offset_vector(b.x - a.x, b.y - a.y, s->w, &dl)) {
    if (s->dot == 0 && (s->cap == GF_LINECAP_ROUND || s->dash_list)) s->dot = 2;
    return;
  }
  s->dot = 1;
  // The join comes before seg moves on, as it needs the previous point, the shared point and the
  // new one.
  if (s->sn == 2) corner(ctx, s, s->seg[0], a, b, s->from_bezier && from_bezier);
  if (b.y == a.y) {
    emit_box(ctx, s, a.x, a.y - dl.y, b.x, b.y + dl.y);
  } else {
    emit(ctx, s, sub(a, dl), sub(b, dl), 0);
    emit(ctx, s, add(b, dl), add(a, dl), 1);
  }
  if (s->sn == 2) {
    s->seg[0] = a;
    s->seg[1] = b;
  } else {
    // The first segment also fixes beg[1], which gives the start cap its direction and the closing
    // corner its second arm.
    s->beg[1] = b;
    s->seg[1] = b;
    s->sn = 2;
  }
  s->from_bezier = from_bezier;
}

// The cap at b of the segment a-to-b.
void end_shape(gf_context* ctx, stroker* s, int cap, gf_point a, gf_point b, int flag) {
  const float w = s->w;
  float dx = b.x - a.x, dy = b.y - a.y;
  float scale = w / std::sqrt(dx * dx + dy * dy);
  gf_point dl = {dy * scale, -dx * scale};
  gf_point n = {-dl.y, dl.x};
  switch (cap) {
    case GF_LINECAP_BUTT:
      emit(ctx, s, sub(b, dl), add(b, dl), flag);
      break;
    case GF_LINECAP_ROUND: {
      int k = round_segments(s, kPi, std::ceil(kPi / (2.828427f * std::sqrt(s->flatness / w))));
      gf_point p = sub(b, dl);
      for (int i = 1; i < k; ++i) {
        float t = float(i) * kPi / float(k);
        float c = std::cos(t), sn = std::sin(t);
        // This is b - cos(t) * dl + sin(t) * n: it starts at b - dl, passes b + n at the middle
        // and stops short of b + dl, which the edge after the loop reaches exactly.
        gf_point q = {b.x - c * dl.x - sn * dl.y, b.y - c * dl.y + sn * dl.x};
        emit(ctx, s, p, q, flag);
        p = q;
      }
      emit(ctx, s, p, add(b, dl), flag);
      break;
    }
    case GF_LINECAP_SQUARE:
      emit(ctx, s, sub(b, dl), add(sub(b, dl), n), flag);
      emit(ctx, s, add(sub(b, dl), n), add(add(b, dl), n), flag);
      emit(ctx, s, add(add(b, dl), n), add(b, dl), flag);
      break;
    case GF_LINECAP_TRIANGLE:
      emit(ctx, s, sub(b, dl), add(b, n), flag);
      emit(ctx, s, add(b, n), add(b, dl), flag);
      break;
    default:
      break;
  }
}

void round_point(gf_context* ctx, stroker* s, gf_point p) {
  const float w = s->w;
  int k = round_segments(s, 2 * kPi, std::ceil(kPi / (1.4142135f * std::sqrt(s->flatness / w))));
  // Fewer than three edges would enclose no area and the dot would vanish.
  if (k < 3) k = 3;
  gf_point first = {p.x - w, p.y}, prev = first;
  for (int i = 1; i < k; ++i) {
    float a = float(i) * 2 * kPi / float(k);
    gf_point q = {p.x - w * std::cos(a), p.y + w * std::sin(a)};
    emit(ctx, s, prev, q, 0);
    prev = q;
  }
  emit(ctx, s, prev, first, 0);
}

void end_subpath(gf_context* ctx, stroker* s) {
  if (s->rast->fns.end_subpath) s->rast->fns.end_subpath(ctx, s->rast);
}

void end_open_subpath(gf_context* ctx, stroker* s, int start_cap, int end_cap) {
  if (s->sn == 2) {
    // The points are swapped so that the start cap faces backwards, away from the line.
    end_shape(ctx, s, start_cap, s->beg[1], s->beg[0], 2);
    end_shape(ctx, s, end_cap, s->seg[0], s->seg[1], 0);
  } else if (s->dot == 2) {
    round_point(ctx, s, s->beg[0]);
  }
  end_subpath(ctx, s);
}

void end_closed_subpath(gf_context* ctx, stroker* s) {
  if (s->sn == 2) {
    // Draws the line back to the start, or nothing if the last point is already there. The corner
    // after it uses the remembered first segment, so the closing point gets a join instead of two
    // caps.
    piece(ctx, s, s->beg[0], 0);
    corner(ctx, s, s->seg[0], s->beg[0], s->beg[1], 0);
  } else if (s->dot == 2) {
    round_point(ctx, s, s->beg[0]);
  }
  // Drawing may go on after a close without a new moveto, so the subpath is left as if just begun
  // at its starting point; a moveto then finds no segment and adds no caps.
  s->seg[0] = s->beg[0];
  s->sn = 1;
  s->dot = 0;
  s->from_bezier = 0;
  end_subpath(ctx, s);
}

void start_subpath(stroker* s, gf_point p) {
  s->beg[0] = s->seg[0] = p;
  s->sn = 1;
  s->dot = 0;
  s->from_bezier = 0;
}

// Lines and flattened curves go to Segment (a stroke piece or a dashed
// one), flat curve pieces marked as such.
template <void (*Segment)(gf_context*, stroker*, gf_point, int)>
void walk_lineto(gf_context* ctx, void* arg, float x, float y) {
  stroker* s = sctx(arg);
  Segment(ctx, s, {x, y}, 0);
  s->cur = {x, y};
}

template <void (*Segment)(gf_context*, stroker*, gf_point, int)>
void walk_curveto(gf_context* ctx, void* arg, float x1, float y1, float x2, float y2, float x3,
                  float y3) {
  stroker* s = sctx(arg);
  auto line = [&](float, float, float bx, float by) { Segment(ctx, s, {bx, by}, 1); };
  gf_split_cubic(s->flatness, s->cur.x, s->cur.y, x1, y1, x2, y2, x3, y3, 0, line);
  s->cur = {x3, y3};
}

template <void (*Segment)(gf_context*, stroker*, gf_point, int)>
void walk_quadto(gf_context* ctx, void* arg, float x1, float y1, float x2, float y2) {
  stroker* s = sctx(arg);
  auto line = [&](float, float, float bx, float by) { Segment(ctx, s, {bx, by}, 1); };
  gf_split_quad(s->flatness, s->cur.x, s->cur.y, x1, y1, x2, y2, 0, line);
  s->cur = {x2, y2};
}

// ---- stroker callbacks ----

void stroke_moveto(gf_context* ctx, void* arg, float x, float y) {
  stroker* s = sctx(arg);
  // Caps need the old beg and seg, so this runs before start_subpath. On the very first moveto sn
  // and dot are 0 and no edge comes out.
  end_open_subpath(ctx, s, s->stroke->start_cap, s->stroke->end_cap);
  start_subpath(s, {x, y});
  s->cur = {x, y};
}

void stroke_closepath(gf_context* ctx, void* arg) {
  stroker* s = sctx(arg);
  end_closed_subpath(ctx, s);
  s->cur = s->beg[0];
}

const gf_path_walker stroke_walker = {
    stroke_moveto,    walk_lineto<piece>, walk_curveto<piece>, stroke_closepath,
    walk_quadto<piece>, nullptr,          nullptr,             nullptr};

// ---- dasher ----

bool odd(float n) { return std::fmod(n, 2.0f) == 1.0f; }

void next_dash(stroker* s) {
  s->toggle = !s->toggle;
  if (++s->offset == s->dash_len) s->offset = 0;
}

void dash_restart(gf_context* ctx, stroker* s, gf_point p) {
  if (s->dash_stopped) return;
  s->toggle = 1;
  s->offset = 0;
  s->phase = s->dash_phase;
  // Uses up whole pattern entries until the phase falls inside one. For the list 3, 2 and phase 4,
  // the dash takes 3 and the path starts 1 into the gap. The test for phase > 0 keeps a leading
  // entry of length 0 from being skipped when the phase is 0.
  while (s->phase > 0 && s->phase >= s->dash_list[s->offset]) {
    s->phase -= s->dash_list[s->offset];
    next_dash(s);
  }
  s->dash_cur = p;
  if (s->toggle) {
    end_open_subpath(ctx, s, s->cap, s->stroke->end_cap);
    s->cap = s->stroke->start_cap;
    start_subpath(s, p);
  }
}

// On, a stroke segment to m; off, the dash ends and the next starts at m.
void draw_to(gf_context* ctx, stroker* s, gf_point m, int from_bezier) {
  if (s->toggle) {
    piece(ctx, s, m, from_bezier);
  } else {
    end_open_subpath(ctx, s, s->cap, s->stroke->dash_cap);
    s->cap = s->stroke->dash_cap;
    start_subpath(s, m);
  }
}

// Whole pattern periods of a distance at once; gives the rest.
float skip_periods(stroker* s, float dist, bool strict) {
  float n = std::floor(dist / s->dash_total);
  dist -= n * s->dash_total;
  if (odd(n) && (s->dash_len & 1)) s->toggle = !s->toggle;
  // Each pass takes one length; within one period that ends the loop.
  for (int guard = 0; guard <= 2 * s->dash_len; ++guard) {
    float len = s->dash_list[s->offset];
    if (strict ? !(dist > len) : !(dist >= len)) break;
    dist -= len;
    next_dash(s);
  }
  return dist;
}

// Cuts the line at the grown clip into a lead-in, a visible part and a tail. Just the visible part
// is dashed step by step; the others move the pattern on by arithmetic, so a long run outside
// costs no edges. dash_cur has to end at the uncut end point, or the next line would start in the
// wrong place.
void dash_piece(gf_context* ctx, stroker* s, gf_point b, int from_bezier) {
  if (s->dash_work > GF_MAX_DASH_WORK) s->dash_stopped = 1;
  if (s->dash_stopped) return;
  gf_point a = s->dash_cur;
  const gf_point e = b;
  float dx = b.x - a.x, dy = b.y - a.y;
  float len = std::sqrt(dx * dx + dy * dy);
  float used = 0, tail = 0;
  const gf_rect& r = s->rect;
  bool outside = false;

  if (a.x < r.x0) {
    if (b.x < r.x0) outside = true;
    else {
      // Here a.x is below x0 and b.x is not, so dx cannot be 0. used gathers the length cut off in
      // front.
      a.y += (r.x0 - a.x) * dy / dx;
      used = (r.x0 - a.x) * len / dx;
      len -= used;
      a.x = r.x0;
    }
  } else if (a.x > r.x1) {
    if (b.x > r.x1) outside = true;
    else {
      a.y += (r.x1 - a.x) * dy / dx;
      used = (r.x1 - a.x) * len / dx;
      len -= used;
      a.x = r.x1;
    }
  }
  dx = b.x - a.x, dy = b.y - a.y;
  if (!outside) {
    if ((a.y < r.y0 && b.y < r.y0) || (a.y > r.y1 && b.y > r.y1)) {
      outside = true;
    } else if (a.y < r.y0 || a.y > r.y1) {
      float edge = a.y < r.y0 ? r.y0 : r.y1;
      a.x += (edge - a.y) * dx / dy;
      float more = (edge - a.y) * len / dy;
      used += more;
      len -= more;
      a.y = edge;
      dx = b.x - a.x, dy = b.y - a.y;
    }
  }

  if (outside) {
    // Measured from dash_cur, because a may already have been moved to the clip edge.
    tail = std::sqrt((e.x - s->dash_cur.x) * (e.x - s->dash_cur.x) +
                     (e.y - s->dash_cur.y) * (e.y - s->dash_cur.y));
  } else {
    if (used != 0) {
      // The first call acts on the state before the jump, finishing a dash or moving the start to
      // the edge; the second acts on the state after it.
      draw_to(ctx, s, a, from_bezier);
      used = skip_periods(s, used + s->phase, false);
      draw_to(ctx, s, a, from_bezier);
      s->phase = used;
      used = 0;
    }

    if (b.x < r.x0 || b.x > r.x1) {
      float edge = b.x < r.x0 ? r.x0 : r.x1;
      b.y -= dy * (b.x - edge) / dx;
      tail = len * (b.x - edge) / dx;
      len -= tail;
      b.x = edge;
      dx = b.x - a.x, dy = b.y - a.y;
    }
    if (b.y < r.y0 || b.y > r.y1) {
      float edge = b.y < r.y0 ? r.y0 : r.y1;
      b.x -= dx * (b.y - edge) / dy;
      float more = len * (b.y - edge) / dy;
      tail += more;
      len -= more;
      b.y = edge;
      dx = b.x - a.x, dy = b.y - a.y;
    }

    // For the list 3, 2 and a line of 10 from phase 0, cuts fall at 3, 5 and 8. The last 2 just
    // fill the gap without exceeding it, so phase becomes 2 and the next line opens with a dash.
    while (len - used > s->dash_list[s->offset] - s->phase) {
      if (++s->dash_work > GF_MAX_DASH_WORK) {
        // Too fine for the length: the rest of the stroke is not drawn.
        s->dash_stopped = 1;
        return;
      }
      used += s->dash_list[s->offset] - s->phase;
      gf_point m = {a.x + dx * used / len, a.y + dy * used / len};
      draw_to(ctx, s, m, from_bezier);
      s->phase = 0;
      next_dash(s);
    }
    s->phase += len - used;
    if (tail == 0) {
      s->dash_cur = b;
      if (s->toggle) piece(ctx, s, b, from_bezier);
      return;
    }
  }

  s->dash_cur = e;
  draw_to(ctx, s, e, from_bezier);
  tail = skip_periods(s, tail + s->phase, true);
  draw_to(ctx, s, e, from_bezier);
  s->phase = tail;
}

void dash_moveto(gf_context* ctx, void* arg, float x, float y) {
  stroker* s = sctx(arg);
  dash_restart(ctx, s, {x, y});
  s->cur = s->dash_beg = {x, y};
}

void dash_closepath(gf_context* ctx, void* arg) {
  stroker* s = sctx(arg);
  // The closing line is dashed like any other, and no join links it to the first dash.
  dash_piece(ctx, s, s->dash_beg, 0);
  s->cur = s->dash_beg;
}

const gf_path_walker dash_walker = {
    dash_moveto,           walk_lineto<dash_piece>, walk_curveto<dash_piece>, dash_closepath,
    walk_quadto<dash_piece>, nullptr,               nullptr,                  nullptr};

int stroke_pass(gf_context* ctx, gf_rasterizer* rast, const gf_path* path,
                const gf_stroke_state* stroke, const gf_matrix* ctm, float flatness,
                float linewidth, gf_irect* bbox) {
  stroker s{};
  s.rast = rast;
  s.ctm = *ctm;
  s.flatness = flatness;
  s.stroke = stroke;
  s.linejoin = stroke->linejoin;
  s.w = linewidth * 0.5f;
  s.miterlimit = stroke->miterlimit;
  s.cap = stroke->start_cap;
  s.radius_scale = std::fmax(std::sqrt(ctm->a * ctm->a + ctm->b * ctm->b),
                             std::sqrt(ctm->c * ctm->c + ctm->d * ctm->d));
  const float clip_w = (float(rast->clip.x1) - float(rast->clip.x0)) / float(rast->aa.hscale);
  const float clip_h = (float(rast->clip.y1) - float(rast->clip.y0)) / float(rast->aa.vscale);
  s.radius_bound = std::fmax(kMinRoundRadiusBound, std::sqrt(clip_w * clip_w + clip_h * clip_h));

  const gf_path_walker* walker = &stroke_walker;
  if (stroke->dash_len > 0) {
    float total = 0;
    for (int i = 0; i < stroke->dash_len; ++i) total += gf_stroke_dashes(stroke)[i];
    // On this early result and the next the box is not written.
    if (total == 0) return 1;
    gf_matrix inv;
    if (gf_try_invert_matrix(&inv, ctm)) return 1;
    gf_rect r = {float(rast->clip.x0) / float(rast->aa.hscale),
                 float(rast->clip.y0) / float(rast->aa.vscale),
                 float(rast->clip.x1) / float(rast->aa.hscale),
                 float(rast->clip.y1) / float(rast->aa.vscale)};
    gf_transform_rect(&r, &inv);
    // Growing the clip keeps dashing lines that run just outside it but are wide enough to reach
    // in.
    r.x0 -= linewidth;
    r.y0 -= linewidth;
    r.x1 += linewidth;
    r.y1 += linewidth;
    s.rect = r;
    float scale = std::fmax(std::fmax(std::fabs(ctm->a), std::fabs(ctm->b)),
                            std::fmax(std::fabs(ctm->c), std::fabs(ctm->d)));
    // Too fine a pattern is drawn as a solid line: a total of 4 at scale 0.1 is 0.4 device pixels,
    // below 0.5. dash_list then stays null, so piece treats the stroke as undashed.
    if (total >= 0.01f && scale * total >= 0.5f) {
      s.dash_list = stroke->dash_list;
      s.dash_len = stroke->dash_len;
      s.dash_total = total;
      // With the phase below one pass of the list, the loop in dash_restart ends within that pass.
      s.dash_phase = std::fmod(stroke->dash_phase, total);
      walker = &dash_walker;
    }
  }

  gf_walk_path(ctx, path, walker, &s);
  // No moveto follows the last subpath, so its caps or dot are added here.
  end_open_subpath(ctx, &s, s.cap, stroke->end_cap);

  if (!bbox) return 0;
  *bbox = gf_bound_rasterizer(ctx, rast);
  return bbox->x0 == bbox->x1 || bbox->y0 == bbox->y1;
}

}  // namespace

int gf_flatten_stroke_path(gf_context* ctx, gf_rasterizer* rast, const gf_path* path,
                           const gf_stroke_state* stroke, const gf_matrix* ctm, float flatness,
                           float linewidth, const gf_irect* scissor, gf_irect* bbox) {
  gf_reset_rasterizer_bounds(ctx, rast, scissor);
  // The box is cut to the scissor: the edge buffer's grows with whatever is
  // inserted, inside the clip or not.
  auto cut = [&](gf_irect* box) {
    gf_intersect_irect(box, scissor);
    return box->x0 == box->x1 || box->y0 == box->y1;
  };
  if (rast->fns.reset && rast->fns.reset(ctx, rast)) {
    gf_irect counted;
    gf_irect* box = bbox ? bbox : &counted;
    // The counting pass needs a box even if the caller wants none, to stop early on an empty
    // result. cut must come second, since a pass that gives 1 may have left the box unset. Each
    // pass builds a fresh stroker, so the dash limit starts again from zero for the second.
    if (stroke_pass(ctx, rast, path, stroke, ctm, flatness, linewidth, box) || cut(box)) return 1;
    if (rast->fns.end_counting) rast->fns.end_counting(ctx, rast);
    return stroke_pass(ctx, rast, path, stroke, ctm, flatness, linewidth, nullptr);
  }
  if (!bbox) return stroke_pass(ctx, rast, path, stroke, ctm, flatness, linewidth, nullptr);
  return stroke_pass(ctx, rast, path, stroke, ctm, flatness, linewidth, bbox) || cut(bbox);
}
