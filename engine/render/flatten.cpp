/*
 * Turns a path into rasteriser input for a fill. The path walker calls back with each segment in
 * path coordinates; curves are split into lines there, and only the ends of the resulting lines
 * and rectangles are transformed to device space before they reach the rasteriser's insert slots.
 * Each subpath left open is closed with a line, so the outline bounds an area. A rasteriser whose
 * reset returns nonzero gets the whole path twice, a counting pass and then the real one, and both
 * must produce the same inserts.
 */
#include "engine/render/flatten.h"

#include <cmath>

#include "engine/render/rasterizer.h"
#include "engine/text/path.h"

namespace {

struct fill_walk {
  gf_rasterizer* rast;
  gf_matrix ctm;
  float flatness;
  float bx, by;  // start of the open subpath
  float cx, cy;  // current point
};

fill_walk* walk(void* arg) { return static_cast<fill_walk*>(arg); }

void emit(gf_context* ctx, fill_walk* w, float x0, float y0, float x1, float y1) {
  gf_fill_emit_line(ctx, w->rast, &w->ctm, x0, y0, x1, y1, 0);
}

// NaN compares unequal, so a NaN point closes with a line (which is then
// dropped).
void close_open(gf_context* ctx, fill_walk* w) {
  if (w->cx != w->bx || w->cy != w->by) emit(ctx, w, w->cx, w->cy, w->bx, w->by);
}

void fill_moveto(gf_context* ctx, void* arg, float x, float y) {
  fill_walk* w = walk(arg);
  // Has to run before the start point is overwritten, since the closing line of the previous
  // subpath ends there.
  close_open(ctx, w);
  w->bx = w->cx = x;
  w->by = w->cy = y;
  if (w->rast->fns.end_subpath) w->rast->fns.end_subpath(ctx, w->rast);
}

void fill_lineto(gf_context* ctx, void* arg, float x, float y) {
  fill_walk* w = walk(arg);
  emit(ctx, w, w->cx, w->cy, x, y);
  w->cx = x;
  w->cy = y;
}

void fill_curveto(gf_context* ctx, void* arg, float x1, float y1, float x2, float y2, float x3,
                  float y3) {
  fill_walk* w = walk(arg);
  auto line = [&](float ax, float ay, float bx, float by) { emit(ctx, w, ax, ay, bx, by); };
  // The current point is still the curve's start here; it moves to the end only after the split.
  gf_split_cubic(w->flatness, w->cx, w->cy, x1, y1, x2, y2, x3, y3, 0, line);
  w->cx = x3;
  w->cy = y3;
}

void fill_quadto(gf_context* ctx, void* arg, float x1, float y1, float x2, float y2) {
  fill_walk* w = walk(arg);
  auto line = [&](float ax, float ay, float bx, float by) { emit(ctx, w, ax, ay, bx, by); };
  gf_split_quad(w->flatness, w->cx, w->cy, x1, y1, x2, y2, 0, line);
  w->cx = x2;
  w->cy = y2;
}

void fill_closepath(gf_context* ctx, void* arg) {
  fill_walk* w = walk(arg);
  emit(ctx, w, w->cx, w->cy, w->bx, w->by);
  // Back at the start, so the next moveto or the end of the pass adds no second closing line.
  w->cx = w->bx;
  w->cy = w->by;
}

void fill_rectto(gf_context* ctx, void* arg, float x0, float y0, float x1, float y1) {
  fill_walk* w = walk(arg);
  fill_moveto(ctx, arg, x0, y0);
  if (!gf_fill_insert_rect(ctx, w->rast, &w->ctm, x0, y0, x1, y1)) {
    emit(ctx, w, x0, y0, x1, y0);
    emit(ctx, w, x1, y0, x1, y1);
    emit(ctx, w, x1, y1, x0, y1);
    emit(ctx, w, x0, y1, x0, y0);
    w->cx = w->bx;
    w->cy = w->by;
  }
}

const gf_path_walker fill_walker = {fill_moveto, fill_lineto, fill_curveto, fill_closepath,
                                    fill_quadto, nullptr,     nullptr,      fill_rectto};

void fill_pass(gf_context* ctx, fill_walk* w, const gf_path* path) {
  // close_open leaves the current point where it was, so without this a second pass could begin by
  // repeating the last closing line.
  w->bx = w->by = w->cx = w->cy = 0;
  gf_walk_path(ctx, path, &fill_walker, w);
  close_open(ctx, w);
  if (w->rast->fns.end_subpath) w->rast->fns.end_subpath(ctx, w->rast);
}

}  // namespace

void gf_fill_emit_line(gf_context* ctx, gf_rasterizer* rast, const gf_matrix* ctm, float x0,
                       float y0, float x1, float y1, int flag) {
  gf_point a = gf_transform_point({x0, y0}, *ctm);
  gf_point b = gf_transform_point({x1, y1}, *ctm);
  if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(b.x) || std::isnan(b.y)) return;
  rast->fns.insert_line(ctx, rast, a.x, a.y, b.x, b.y, flag);
}

int gf_flatten_fill_path(gf_context* ctx, gf_rasterizer* rast, const gf_path* path,
                         const gf_matrix* ctm, float flatness, const gf_irect* scissor,
                         gf_irect* bbox) {
  gf_reset_rasterizer_bounds(ctx, rast, scissor);
  fill_walk w{rast, *ctm, flatness, 0, 0, 0, 0};
  // The edge list returns 0 here and so takes a single pass.
  if (rast->fns.reset && rast->fns.reset(ctx, rast)) {
    fill_pass(ctx, &w, path);
    if (rast->fns.end_counting) rast->fns.end_counting(ctx, rast);
  }
  fill_pass(ctx, &w, path);
  if (!bbox) return 0;
  *bbox = gf_bound_rasterizer(ctx, rast);
  gf_intersect_irect(bbox, scissor);
  return bbox->x0 == bbox->x1 || bbox->y0 == bbox->y1;
}

// True means the rectangle is dealt with, even if NaN corners dropped it; false tells the caller
// to emit four lines.
bool gf_fill_insert_rect(gf_context* ctx, gf_rasterizer* rast, const gf_matrix* ctm, float x0,
                         float y0, float x1, float y1) {
  if (!rast->fns.insert_rect) return false;
  const gf_matrix& m = *ctm;
  float ax, ay, bx, by;
  if (m.b == 0 && m.c == 0) {
    ax = m.a * x0 + m.e, ay = m.d * y0 + m.f, bx = m.a * x1 + m.e, by = m.d * y1 + m.f;
  } else if (m.a == 0 && m.d == 0) {
    // Taking x1 before x0 keeps the winding of the four-line form. With b = 1, c = -1, the
    // rectangle 0,0 to 2,1 becomes 0,2 to -1,0.
    ax = m.c * y0 + m.e, ay = m.b * x1 + m.f, bx = m.c * y1 + m.e, by = m.b * x0 + m.f;
  } else {
    return false;
  }
  if (!std::isnan(ax) && !std::isnan(ay) && !std::isnan(bx) && !std::isnan(by))
    rast->fns.insert_rect(ctx, rast, ax, ay, bx, by);
  return true;
}
