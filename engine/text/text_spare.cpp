#include "engine/text/text_spare.h"

#include "engine/text/text.h"

namespace {

// Whether the emptied text's spans are few and small enough to keep.
bool worth_keeping(const gf_text* text) {
  if (text->refs != 1 || text->head || text->owned) return false;
  long items = 0;
  int spans = 0;
  for (const gf_text_span* span = text->spare; span; span = span->next) {
    items += span->cap;
    if (++spans > GF_SPARE_TEXT_SPANS || items > GF_SPARE_TEXT_ITEMS) return false;
  }
  return true;
}

}  // namespace

gf_text* gf_take_spare_text(gf_context* ctx) {
  gf_text* text = ctx->spare_text;
  ctx->spare_text = nullptr;
  return text;
}

void gf_keep_spare_text(gf_context* ctx, gf_text* text) {
  if (!text) return;
  if (ctx->spare_text || !worth_keeping(text)) {
    gf_drop_text(ctx, text);
    return;
  }
  ctx->spare_text = text;
}

void gf_drop_spare_text(gf_context* ctx) { gf_drop_text(ctx, gf_take_spare_text(ctx)); }
