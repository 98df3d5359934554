#include "search/page_search.h"

#include "engine/foundation/document.h"
#include "engine/foundation/memory.h"
#include "engine/text/device.h"
#include "engine/text/stext.h"
#include "sdk/core/sdk.h"

std::vector<uint32_t> search_code_points(std::u16string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t u = s[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(u);
  }
  return out;
}

namespace {

using page_holder = gf_holder<gf_page, gf_drop_page>;
using device_holder = gf_holder<gf_device, gf_drop_device>;
using stext_holder = gf_holder<gf_stext_page, gf_drop_stext_page>;

// The text of the page (or of nothing: an empty page) through the
// structured-text device, contents first, then every annotation.
stext_holder extract_text(gf_context* ctx, gf_page* page, const gf_rect& bounds) {
  stext_holder text(ctx, gf_new_stext_page(ctx, &bounds));
  const gf_stext_settings settings = {GF_STEXT_PRESERVE_WHITESPACE};
  device_holder dev(ctx, gf_new_stext_device(ctx, text.get(), &settings));
  if (page) {
    gf_run_page_contents(ctx, page, dev.get());
    for (gf_annot* a = gf_first_annot(ctx, page); a; a = gf_next_annot(ctx, a)) gf_run_annotation(ctx, a, dev.get());
  }
  gf_close_device(ctx, dev.get());
  return text;
}

}  // namespace

// Engine errors while the page is loaded, bounded or run reach the caller,
// which reports the page and goes on with the next.
int search_page(int page_index, const std::u16string& search, std::vector<gf_rect>* hits,
                gf_rect* page_bounds) {
  if (search.empty()) return 0;
  gf_context* ctx = qm_state.context;
  // The SDK lays a document out, where it can be, before it counts the pages.
  page_holder page(ctx, qm_state.document ? gf_load_page(ctx, qm_state.document, page_index) : nullptr);
  gf_rect bounds = gf_empty_rect;
  if (page && page->bound_page) page->bound_page(ctx, page.get(), &bounds);
  gf_transform_rect(&bounds, &gf_identity);
  if (page_bounds) *page_bounds = bounds;
  stext_holder text = extract_text(ctx, page.get(), bounds);
  page.reset();

  const std::vector<uint32_t> needle = search_code_points(search);
  std::vector<gf_rect> found;
  for (const gf_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != GF_STEXT_BLOCK_TEXT) continue;
    for (const gf_stext_line* l = b->u.t.first_line; l; l = l->next)
      match_line(
          static_cast<const gf_stext_char*>(l->first_char), [](const gf_stext_char* ch) { return ch->next; },
          [](const gf_stext_char* ch) { return ch->c; }, [](const gf_stext_char* ch) { return ch->bbox; }, needle,
          found);
  }
  if (hits) *hits = std::move(found);
  return static_cast<int>(hits ? hits->size() : found.size());
}
