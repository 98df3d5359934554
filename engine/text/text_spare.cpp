#include "engine/text/text_spare.h"

#include "engine/text/text.h"

namespace {

// Cuts the emptied text's spans to the first ones within the limits, the
// others freed, in the one pass that dropping them all would have taken.
void trim_spans(gf_context* ctx, gf_text* text) {
  long items = 0;
  int spans = 0;
  for (gf_text_span** link = &text->spare; *link; link = &(*link)->next) {
    items += (*link)->cap;
    if (++spans > GF_SPARE_TEXT_SPANS || items > GF_SPARE_TEXT_ITEMS) {
      gf_text_span* rest = *link;
      *link = nullptr;
      gf_free_text_spans(ctx, rest);
      return;
    }
  }
}

}  // namespace

gf_text* gf_take_spare_text(gf_context* ctx) {
  gf_text* text = ctx->spare_text;
  ctx->spare_text = nullptr;
  return text;
}

void gf_keep_spare_text(gf_context* ctx, gf_text* text) {
  if (!text) return;
  if (ctx->spare_text || text->refs != 1 || text->head || text->owned) {
    gf_drop_text(ctx, text);
    return;
  }
  trim_spans(ctx, text);
  ctx->spare_text = text;
}

void gf_drop_spare_text(gf_context* ctx) { gf_drop_text(ctx, gf_take_spare_text(ctx)); }
