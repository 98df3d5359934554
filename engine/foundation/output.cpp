// Provisional output context.
#include "engine/foundation/output.h"

#include "engine/foundation/memory.h"

struct gf_output_context {
  int refs;
};

void gf_new_output_context(gf_context* ctx) {
  ctx->output = gf_malloc_struct<gf_output_context>(ctx);
  ctx->output->refs = 1;
}

gf_output_context* gf_keep_output_context(gf_context* ctx) { return gf_keep(ctx, ctx->output); }

void gf_drop_output_context(gf_context* ctx) {
  if (ctx->output && gf_drop_reference(ctx, ctx->output)) gf_free(ctx, ctx->output);
  ctx->output = nullptr;
}
