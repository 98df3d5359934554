// Provisional: no document handler exists yet.
#include "engine/foundation/document.h"

void gf_register_document_handlers(gf_context* ctx) {
  if (!ctx->handlers) gf_throw(ctx, GF_ERROR_GENERIC, "DOC65:文種リスト無し");
}
