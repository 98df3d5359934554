// The handler table, the choice of a handler by name, and the generic
// document, page, annotation and link operations.
#include "engine/foundation/document.h"

#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"

namespace {

// Compares ignoring the case of A to Z only, as names and MIME types are
// plain ASCII and the locale must not change the answer.
bool same_ignoring_ascii_case(const char* a, const char* b) {
  for (;; a++, b++) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

bool listed(const char* const* list, const char* text) {
  for (; list && *list; list++)
    if (same_ignoring_ascii_case(*list, text)) return true;
  return false;
}

// Documents, pages and annotations share the head: count, then drop slot.
template <class T>
void drop_record(gf_context* ctx, T* record, void (*T::*drop)(gf_context*, T*)) {
  if (!record || !gf_drop_reference(ctx, record)) return;
  if (record->*drop) (record->*drop)(ctx, record);
  gf_free(ctx, record);
}

// A page's work fails with the out-of-memory error when memory ran out
// while it was done, also where a reader on the way took that for the end
// of its data: the page is not complete.
template <class Run>
void run_absorbing_abort(gf_context* ctx, Run run) {
  gf_memory_watch watch(ctx);
  try {
    gf_try_scope guard(ctx);
    run();
  } catch (const gf_error& e) {
    if (e.code() != GF_ERROR_ABORT) gf_rethrow(ctx);
  }
  watch.check();
}

}  // namespace

void gf_register_document_handler(gf_context* ctx, const gf_document_handler* handler) {
  gf_document_handler_context* dc = ctx->handlers;
  if (!dc) gf_throw(ctx, GF_ERROR_GENERIC, "DOC65:文種リスト無し");
  for (int i = 0; i < dc->count; i++)
    if (dc->handler[i] == handler) return;
  if (dc->count >= GF_MAX_DOCUMENT_HANDLERS) gf_throw(ctx, GF_ERROR_GENERIC, "DOC73:文種過多");
  dc->handler[dc->count++] = handler;
}

const gf_document_handler* gf_recognize_document(gf_context* ctx, const char* name) {
  gf_document_handler_context* dc = ctx->handlers;
  if (!dc || dc->count == 0) gf_throw(ctx, GF_ERROR_GENERIC, "DOC88:想定外文種");
  const char* dot = std::strrchr(name, '.');
  const char* text = dot ? dot + 1 : name;
  const gf_document_handler* best = nullptr;
  int best_score = 0;
  for (int i = 0; i < dc->count; i++) {
    const gf_document_handler* h = dc->handler[i];
    int score = h->recognize ? h->recognize(ctx, name) : 0;
    if ((!dot && listed(h->mimetypes, text)) || listed(h->extensions, text))
      if (score < 100) score = 100;
    if (score > best_score) {
      best_score = score;
      best = h;
    }
  }
  return best;
}

gf_document* gf_open_document(gf_context* ctx, const char* path) {
  if (!path) gf_throw(ctx, GF_ERROR_GENERIC, "DOC171:文書未指定");
  const gf_document_handler* h = gf_recognize_document(ctx, path);
  // A name no handler claims goes to the first one registered: the SDK
  // registers PDF first.
  if (!h) h = ctx->handlers->handler[0];
  if (h->open) return h->open(ctx, path);
  gf_stream_holder file(ctx, gf_open_file(ctx, path));
  return h->open_with_stream(ctx, file.get());
}

void gf_drop_page(gf_context* ctx, gf_page* page) { drop_record(ctx, page, &gf_page::drop_page); }
void gf_drop_document(gf_context* ctx, gf_document* doc) { drop_record(ctx, doc, &gf_document::drop_document); }
void gf_drop_annot(gf_context* ctx, gf_annot* annot) { drop_record(ctx, annot, &gf_annot::drop_annot); }
gf_document* gf_keep_document(gf_context* ctx, gf_document* doc) { return gf_keep(ctx, doc); }
gf_page* gf_keep_page(gf_context* ctx, gf_page* page) { return gf_keep(ctx, page); }

int gf_count_pages(gf_context* ctx, gf_document* doc) {
  if (!doc) return 0;
  if (doc->layout && !doc->did_layout) {
    doc->layout(ctx, doc, 450, 600, 12);
    doc->did_layout = 1;
  }
  return doc->count_pages ? doc->count_pages(ctx, doc) : 0;
}

gf_page* gf_load_page(gf_context* ctx, gf_document* doc, int number) {
  if (!doc || !doc->load_page) return nullptr;
  gf_memory_watch watch(ctx);
  gf_page* page = doc->load_page(ctx, doc, number);
  if (watch.ran_out()) {
    gf_drop_page(ctx, page);
    gf_throw_memory_refused(ctx);
  }
  return page;
}

gf_rect gf_bound_page(gf_context* ctx, gf_page* page) {
  gf_rect r = gf_empty_rect;
  if (page && page->bound_page) page->bound_page(ctx, page, &r);
  return r;
}

gf_annot* gf_first_annot(gf_context* ctx, gf_page* page) {
  return page && page->first_annot ? page->first_annot(ctx, page) : nullptr;
}

gf_annot* gf_next_annot(gf_context* ctx, gf_annot* annot) {
  return annot && annot->next_annot ? annot->next_annot(ctx, annot) : nullptr;
}

void gf_run_page_contents(gf_context* ctx, gf_page* page, gf_device* dev) {
  if (!page || !page->run_page_contents) return;
  run_absorbing_abort(ctx, [&] { page->run_page_contents(ctx, page, dev, &gf_identity, nullptr); });
}

void gf_run_annotation(gf_context* ctx, gf_annot* annot, gf_device* dev) {
  if (!annot || !annot->run_annot) return;
  run_absorbing_abort(ctx, [&] { annot->run_annot(ctx, annot, dev, &gf_identity, nullptr); });
}

gf_link* gf_new_link(gf_context* ctx, const gf_rect& rect, gf_document* doc, const char* uri) {
  gf_link* link = gf_malloc_struct<gf_link>(ctx);
  link->refs = 1;
  link->rect = rect;
  link->doc = doc;
  try {
    gf_try_scope guard(ctx);
    link->uri = gf_strdup(ctx, uri);
  } catch (const gf_error&) {
    gf_drop_link(ctx, link);
    gf_rethrow(ctx);
  }
  return link;
}

gf_link* gf_keep_link(gf_context* ctx, gf_link* link) { return gf_keep(ctx, link); }

void gf_drop_link(gf_context* ctx, gf_link* link) {
  while (link && gf_drop_reference(ctx, link)) {
    gf_link* next = link->next;
    gf_free(ctx, link->uri);
    gf_free(ctx, link);
    link = next;
  }
}
