// Glyph painters: a run-length coded glyph (see glyph_cache.h) painted
// straight from its runs into a pixmap, without unpacking it.
//
// The caller has placed the glyph, cut it to the destination and the clip,
// and points dp at the first destination pixel to paint; the painters trust
// the glyph's runs, which only the glyph cache's coder writes.
#pragma once

struct gf_pixmap;
struct gf_glyph;
struct gf_irect;
struct gf_overprint;

// Paints h rows of w pixels from glyph row skip_y and column skip_x on; each
// destination row lies dst's stride after the previous. color holds the
// destination's colour bytes followed by the colour's alpha byte; it is not
// read for an alpha-only destination (a mask), where coverage only grows.
void gf_paint_glyph(const unsigned char* color, gf_pixmap* dst, unsigned char* dp,
                    const gf_glyph* glyph, int w, int h, int skip_x, int skip_y);

// Draws a glyph with its own offset counted from the pixel (x, y), cut to
// scissor and dest. color as above, or null for coverage only into an
// alpha-only dest; eop is the overprint record or null. A glyph held as a
// pixmap paints its rows as coverage (a coloured glyph's alpha).
void gf_draw_glyph(const unsigned char* color, gf_pixmap* dest, const gf_glyph* glyph, int x, int y,
                   const gf_irect* scissor, const gf_overprint* eop);
