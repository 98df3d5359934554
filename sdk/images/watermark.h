// The watermark's stamps drawn into page images, behind a page's content or
// over it, as the record on the SDK's context tree sets them
// (sdk/core/watermark.h).
#pragma once

#include <string>

#include "engine/foundation/context.h"
#include "sdk/core/watermark.h"

struct gf_pixmap;
struct gf_matrix;

// The expanded text as a page shows it: "%Pgn" the page number ("?" for a
// number of 0 or less), "%%" one "%".
std::u16string qm_watermark_page_text(const qm_wbuffer* expanded, int page);

// The stamps the render job draws into a page image: 0, or -1 when the
// stamp is not set or cannot be drawn (the page then stays as it was).
int qm_stamp_image(gf_context* ctx, gf_pixmap* pix);
int qm_stamp_text(gf_context* ctx, const gf_matrix* transform, gf_pixmap* pix, int page);
