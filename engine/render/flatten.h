// Fill flattening: a path becomes straight segments in device space, fed to
// a rasteriser. Curves are halved in path space until their control points
// lie within the flatness of their ends (at most 256 lines a curve);
// rectangles that stay axis-aligned go to the rasteriser whole.
#pragma once

#include <cmath>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_path;
struct gf_rasterizer;

// Sets the rasteriser's clip from the scissor (pixels; infinite: no limit),
// walks the path (twice for a rasteriser that counts first) and closes open
// subpaths. bbox (may be null) gets the pixel box of what was collected cut
// to the scissor. Gives 1 when that box is empty (only with bbox), else 0.
int gf_flatten_fill_path(gf_context* ctx, gf_rasterizer* rast, const gf_path* path,
                         const gf_matrix* ctm, float flatness, const gf_irect* scissor,
                         gf_irect* bbox);

// The rectangle of corners (x0, y0) and (x1, y1) in path space straight into
// the rasteriser when the matrix keeps it axis-aligned and the rasteriser
// takes rectangles (corners with a NaN are dropped); false otherwise.
bool gf_fill_insert_rect(gf_context* ctx, gf_rasterizer* rast, const gf_matrix* ctm, float x0,
                         float y0, float x1, float y1);

// A segment in path space through the matrix into the rasteriser; segments
// with a NaN end are dropped.
void gf_fill_emit_line(gf_context* ctx, gf_rasterizer* rast, const gf_matrix* ctm, float x0,
                       float y0, float x1, float y1, int flag);

// Halves a cubic at t = 1/2 until flatness exceeds the largest distance of a
// control point from its end, or past depth 7, and gives each flat piece's
// end to line(x, y). The second half loops, so recursion stays 8 deep.
template <class Line>
void gf_split_cubic(float flatness, float x0, float y0, float x1, float y1, float x2, float y2,
                    float x3, float y3, int depth, Line& line) {
  for (;;) {
    float dmax = std::fmax(std::fmax(std::fabs(x0 - x1), std::fabs(y0 - y1)),
                           std::fmax(std::fabs(x3 - x2), std::fabs(y3 - y2)));
    if (flatness > dmax || depth > 7) {
      line(x0, y0, x3, y3);
      return;
    }
    float q1x = (x0 + x1) * 0.5f, q1y = (y0 + y1) * 0.5f;
    float q2x = (x0 + 2 * x1 + x2) * 0.25f, q2y = (y0 + 2 * y1 + y2) * 0.25f;
    float r1x = (x1 + 2 * x2 + x3) * 0.25f, r1y = (y1 + 2 * y2 + y3) * 0.25f;
    float r2x = (x2 + x3) * 0.5f, r2y = (y2 + y3) * 0.5f;
    float mx = (x0 + 3 * x1 + 3 * x2 + x3) * 0.125f, my = (y0 + 3 * y1 + 3 * y2 + y3) * 0.125f;
    gf_split_cubic(flatness, x0, y0, q1x, q1y, q2x, q2y, mx, my, depth + 1, line);
    x0 = mx, y0 = my, x1 = r1x, y1 = r1y, x2 = r2x, y2 = r2y;
    depth++;
  }
}

// The same for a quadratic.
template <class Line>
void gf_split_quad(float flatness, float x0, float y0, float x1, float y1, float x2, float y2,
                   int depth, Line& line) {
  for (;;) {
    float dmax = std::fmax(std::fmax(std::fabs(x0 - x1), std::fabs(y0 - y1)),
                           std::fmax(std::fabs(x2 - x1), std::fabs(y2 - y1)));
    if (flatness > dmax || depth > 7) {
      line(x0, y0, x2, y2);
      return;
    }
    float q1x = (x0 + x1) * 0.5f, q1y = (y0 + y1) * 0.5f;
    float r1x = (x1 + x2) * 0.5f, r1y = (y1 + y2) * 0.5f;
    float mx = (x0 + 2 * x1 + x2) * 0.25f, my = (y0 + 2 * y1 + y2) * 0.25f;
    gf_split_quad(flatness, x0, y0, q1x, q1y, mx, my, depth + 1, line);
    x0 = mx, y0 = my, x1 = r1x, y1 = r1y;
    depth++;
  }
}
