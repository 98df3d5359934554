#include "sdk/images/watermark.h"

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"

qm_watermark_context* qm_new_watermark_context(gf_context* ctx) {
  qm_watermark_context* w =
      qm_new_sub_context(ctx, &qm_context::watermark, "qm_new_watermark_context: メモリーエラー");
  if (w && !w->document_closed) {
    w->image_scale_x = 1.0f;
    w->image_scale_y = 1.0f;
    w->image_opacity = 255;
    w->text_opacity = 255;
    w->document_closed = qm_watermark_document_closed;
  }
  return w;
}

void qm_drop_watermark_context(gf_context* ctx) {
  if (qm_watermark_context* w = qm_unhook_sub_context(ctx, &qm_context::watermark)) gf_free(ctx, w);
}

void qm_watermark_document_closed(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  if (tree && tree->watermark) tree->watermark->page_count = 0;
}

// No stamp is ever configured: nothing to draw.
int qm_stamp_image(gf_context*, gf_pixmap*) { return -1; }
int qm_stamp_text(gf_context*, const gf_matrix*, gf_pixmap*, int) { return -1; }
