// The edge-list rasteriser: the scan converter of every anti-aliasing level
// but 9 and 10. Lines and rectangles become integer edges in sub-samples;
// conversion walks them row by row, accumulating the coverage of each pixel
// row as differences per column and painting the summed row, or, at level 0,
// painting whole pixels.
#pragma once

#include <cstdint>

#include "engine/render/rasterizer.h"

struct gf_edge {
  int32_t x;          // current x in sub-samples
  int32_t err;        // error term of the step in x
  int32_t remaining;  // sub-lines left
  int32_t start_y;
  int32_t err_step;
  int32_t err_limit;
  int32_t x_step;
  int32_t x_unit;
  int32_t winding;  // +1 downward, -1 upward
};

struct gf_edge_list {
  gf_rasterizer super;
  int edge_cap, edge_len;
  gf_edge* edges;
  int active_cap, active_len;
  gf_edge** active;
};

gf_rasterizer* gf_new_edge_list_rasterizer(gf_context* ctx);
