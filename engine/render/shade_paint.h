// Shade painting: a shade drawn into a pixmap inside an integer box. Every
// type becomes Gouraud triangles (mesh.h); a shade with a function
// interpolates its parameter t into a temporary and looks the colours up in
// its table afterwards, so no function is evaluated while painting.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_colorspace;
struct gf_color_params;
struct gf_overprint;
struct gf_pixmap;
struct gf_shade;

// Paints the shade through ctm into dest within bbox. cs (may be null)
// stands in for the shade's own space as the source of conversion; eop goes
// to the final compositing. Throws "SHD955:Unexpected mesh type" for a type
// outside 1..7; what was written before an error stays.
void gf_paint_shade(gf_context* ctx, gf_shade* shade, gf_colorspace* cs, const gf_matrix* ctm, gf_pixmap* dest,
                    const gf_color_params* params, const gf_irect* bbox, const gf_overprint* eop);
