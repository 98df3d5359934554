// Pixmap painters: one pixmap composited into another where their
// rectangles on the device grid overlap, a row painter of span_paint.h per
// row. None reports a failure: whatever cannot be painted stays unchanged.
#pragma once

#include "engine/foundation/geometry.h"

struct gf_pixmap;
struct gf_overprint;

// Source over destination scaled by alpha (0..255); nothing when the colour
// counts differ.
void gf_paint_pixmap(gf_pixmap* dst, const gf_pixmap* src, int alpha);
// Source over destination at full strength within the rectangle; the two
// pixmaps have one layout.
void gf_paint_pixmap_in_rect(gf_pixmap* dst, const gf_pixmap* src, gf_irect rect);
// Source over destination at full strength; the mask is handed to the row
// painter.
void gf_paint_pixmap_overprint(gf_pixmap* dst, const gf_pixmap* src, const gf_overprint* eop);
// The source's alpha composited into an alpha-only destination.
void gf_paint_pixmap_alpha(gf_pixmap* dst, const gf_pixmap* src, int alpha);
// Source blended into destination through an alpha-only mask, in the overlap
// of all three.
void gf_paint_pixmap_masked(gf_pixmap* dst, const gf_pixmap* src, const gf_pixmap* mask);
