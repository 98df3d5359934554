// The scan-converter interface both rasterisers implement (the edge list,
// edge_list.h, and the edge buffer of levels 9 and 10), with the common
// record they begin with.
//
// Callers (the fill flattener, the stroker, the draw device) set the clip and
// empty the bounding box, call reset, insert lines and rectangles in device
// pixels, and convert the collected shape into a pixmap. Clip and bounding
// box are in sub-samples: device x times hscale, device y times vscale.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"
#include "engine/render/aa.h"

struct gf_pixmap;
struct gf_overprint;
struct gf_rasterizer;

// Copied into each record at creation; a rasteriser may change its own copy
// (the edge buffer switches insert_line between its two passes). An empty
// slot is skipped by the callers.
struct gf_rasterizer_fns {
  void (*drop)(gf_context* ctx, gf_rasterizer* r);
  // Gives nonzero for a rasteriser that wants a counting pass first.
  int (*reset)(gf_context* ctx, gf_rasterizer* r);
  void (*end_counting)(gf_context* ctx, gf_rasterizer* r);
  // flag: 0 or 1 for the two sides of a stroke piece and its joins, 2 for a
  // start cap; the edge list ignores it.
  void (*insert_line)(gf_context* ctx, gf_rasterizer* r, float x0, float y0, float x1, float y1,
                      int flag);
  // Two opposite corners of an axis-aligned rectangle.
  void (*insert_rect)(gf_context* ctx, gf_rasterizer* r, float x0, float y0, float x1, float y1);
  void (*end_subpath)(gf_context* ctx, gf_rasterizer* r);
  // color: the destination's colour bytes and an alpha byte, or null to
  // write coverage only (into an alpha-only pixmap).
  void (*convert)(gf_context* ctx, gf_rasterizer* r, int even_odd, const gf_irect* clip,
                  gf_pixmap* pix, const unsigned char* color, const gf_overprint* eop);
  int (*is_rectangle)(gf_context* ctx, gf_rasterizer* r);
  // 1 when convert leaves the edges in place for another conversion.
  int keeps_edges;
};

struct gf_rasterizer {
  gf_rasterizer_fns fns;
  gf_aa_context aa;  // the rasteriser's own copy; the text level changes only it
  gf_irect clip;     // sub-samples
  gf_irect bbox;     // sub-samples; grows with every edge
};

enum {
  GF_RASTER_NO_LIMIT = 1 << 20,  // the clip without limit is -2^20 .. 2^20
};

// A zeroed record of size bytes (at least the common record) with the
// operations copied, the clip without limit and the bounding box empty.
gf_rasterizer* gf_new_rasterizer(gf_context* ctx, size_t size, const gf_rasterizer_fns* fns);
void gf_drop_rasterizer(gf_context* ctx, gf_rasterizer* r);

// Sets the clip from a pixel box (an infinite box gives no limit) and empties
// the bounding box; the flattener and the stroker start every pass so.
void gf_reset_rasterizer_bounds(gf_context* ctx, gf_rasterizer* r, const gf_irect* scissor);

// Pixel box of what was inserted: x0, y0 rounded down, x1, y1 up; an empty
// bounding box gives 0, 0, 0, 0.
gf_irect gf_bound_rasterizer(gf_context* ctx, const gf_rasterizer* r);

// Converts the inserted coverage into pix within its rectangle and the clip.
void gf_convert_rasterizer(gf_context* ctx, gf_rasterizer* r, int even_odd, gf_pixmap* pix,
                           const unsigned char* color, const gf_overprint* eop);

// The edge buffer of levels 9 (centre of pixel, centre = 1) and 10 (any part
// of pixel, centre = 0).
gf_rasterizer* gf_new_edge_buffer_rasterizer(gf_context* ctx, int centre);

using gf_rasterizer_holder = gf_holder<gf_rasterizer, gf_drop_rasterizer>;
