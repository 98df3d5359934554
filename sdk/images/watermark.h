// The watermark record of the SDK's context tree.
//
// The search program configures no stamp, so the record holds only what the
// tree and the document close need: its defaults and the close operation.
#pragma once

#include "engine/foundation/context.h"

struct qm_watermark_context {
  int refs;
  float image_scale_x;
  float image_scale_y;
  int image_opacity;
  int text_opacity;
  int page_count;
  void (*document_closed)(gf_context* ctx);
};

qm_watermark_context* qm_new_watermark_context(gf_context* ctx);
void qm_drop_watermark_context(gf_context* ctx);
void qm_watermark_document_closed(gf_context* ctx);
