// The edge-buffer rasteriser of anti-aliasing levels 9 and 10: whole pixels,
// no coverage values. It keeps, for every pixel row of its clip, a list of
// what the shape does in that row, sized by a counting pass over the path
// before the real insertion, so that inserting never reallocates.
//
// Two rules, chosen at creation:
// - centre (level 9): a row lists the x where the outline crosses the row's
//   centre line; a pixel is painted when its centre lies inside;
// - any part (level 10): a row lists, for every stretch of outline passing
//   through any part of the row, its x extent there with its vertical
//   direction.
// Coordinates inside the inserts are 24.8 fixed point (1/256 pixel). The
// lists survive conversion, so a shape converts again into another pixmap
// without being flattened again.
#pragma once

#include <cstdint>

#include "engine/render/rasterizer.h"

// Follows one continuous pass of the outline (one side of a stroke, or its
// start cap) and emits its extent in each row it leaves.
struct gf_span_tracker {
  int left, right;  // 1/256 pixel
  int y;            // 1/256 pixel
  int8_t direction;  // -1 not yet known, 0 down, 1 up
  uint8_t not_started;
  uint8_t first_pending;  // the subpath's first span is held back, for merging at its end
  uint8_t held;
  int held_left, held_right, held_row;
  int32_t held_direction;
};

struct gf_edge_buffer {
  gf_rasterizer super;
  int any_part;  // 1: any-part rule, 0: centre rule
  int sorted;    // the lists are sorted and merged into spans
  int ready;     // the counting pass has laid out the lists
  int k;         // ints per entry: 2 any part, 1 centre
  int index_cap;
  int* index;  // per clip row (plus one): counts while counting, then list offsets
  int table_cap;
  int* table;  // the row lists: a count, then the entries
  gf_span_tracker trackers[3];  // any part only, one per insert flag
};

// The slots (gf_new_edge_buffer_rasterizer is declared with the interface).
void gf_drop_edge_buffer(gf_context* ctx, gf_rasterizer* r);
int gf_edge_buffer_reset(gf_context* ctx, gf_rasterizer* r);
void gf_edge_buffer_end_counting(gf_context* ctx, gf_rasterizer* r);
void gf_edge_buffer_end_subpath(gf_context* ctx, gf_rasterizer* r);
void gf_edge_buffer_convert_centre(gf_context* ctx, gf_rasterizer* r, int even_odd,
                                   const gf_irect* clip, gf_pixmap* pix,
                                   const unsigned char* color, const gf_overprint* eop);
void gf_edge_buffer_convert_any_part(gf_context* ctx, gf_rasterizer* r, int even_odd,
                                     const gf_irect* clip, gf_pixmap* pix,
                                     const unsigned char* color, const gf_overprint* eop);
