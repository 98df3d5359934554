// One PDF page drawn whole into a white RGB pixmap at a resolution, for the
// tools that look at single pages: the renderer's tests, the fuzz targets
// and the render benchmarks. The program's own page images go through the
// SDK's render jobs instead (display list, bands, canvas).
#pragma once

#include "engine/foundation/context.h"

struct gf_pixmap;
struct pdf_document;

// Page `index` (from 0) of doc at dpi: a new RGB pixmap without alpha over
// the page's box rounded to whole pixels, cleared to white, with the page's
// contents drawn through the draw device (annotations are not drawn). Null
// when the box is empty or `fits` (when given) refuses its width and height;
// throws what loading or drawing throws.
gf_pixmap* gf_draw_page_rgb(gf_context* ctx, pdf_document* doc, int index, float dpi,
                            bool (*fits)(int width, int height) = nullptr);
