// The watermark record of the SDK's context tree.
//
// The search program configures no stamp, so the record holds only what the
// tree, the document close and the render job need: its defaults, the close
// operation and where the stamps are placed (none, so they draw nothing).
#pragma once

#include "engine/foundation/context.h"

struct qm_watermark_context {
  int refs;
  float image_scale_x;
  float image_scale_y;
  int image_opacity;
  int text_opacity;
  int page_count;
  int image_placement;  // below 0 behind the page, above 0 over it, 0 not drawn
  int text_placement;
  int over_count;  // stamps placed over the page, and behind it
  int behind_count;
  void (*document_closed)(gf_context* ctx);
};

qm_watermark_context* qm_new_watermark_context(gf_context* ctx);
void qm_drop_watermark_context(gf_context* ctx);
void qm_watermark_document_closed(gf_context* ctx);

struct gf_pixmap;
struct gf_matrix;
// The stamps that the render job draws into a page: 0, or -1 when the stamp
// cannot be drawn (no stamp is ever configured, so always -1).
int qm_stamp_image(gf_context* ctx, gf_pixmap* pix);
int qm_stamp_text(gf_context* ctx, const gf_matrix* transform, gf_pixmap* pix, int page);
