// The stroker and dasher: the area a stroked path covers becomes edges fed
// to a rasteriser: two sides per straight piece, a join at every corner, a
// cap at every open end, a dot for a subpath without a usable segment.
// Geometry is built in path space and each edge is transformed as it is
// emitted. The dasher cuts the path into dashes first, skipping the parts
// outside the device clip arithmetically.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_path;
struct gf_rasterizer;
struct gf_stroke_state;

// linewidth and flatness are in path units; scissor and bbox as for
// gf_flatten_fill_path. Gives 1 when nothing is to be painted.
int gf_flatten_stroke_path(gf_context* ctx, gf_rasterizer* rast, const gf_path* path,
                           const gf_stroke_state* stroke, const gf_matrix* ctm, float flatness,
                           float linewidth, const gf_irect* scissor, gf_irect* bbox);

// Dashes and edges one dashed pass makes at most (about 75 MB of edges): a
// pattern far finer than the dashed length (a huge width widens the part of
// the path that is dashed) stops there instead of emitting edges without end.
enum { GF_MAX_DASH_WORK = 1 << 21 };
