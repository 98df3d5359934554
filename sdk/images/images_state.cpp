#include "sdk/images/images_state.h"

#include <new>
#include <utility>

#include "engine/foundation/sdk_context.h"
#include "engine/foundation/store.h"
#include "engine/image/pixmap.h"
#include "sdk/core/watermark.h"
#include "sdk/images/band_pool.h"
#include "sdk/images/canvas.h"

qm_images_state qm_images;

namespace {

void document_opening() { qm_images.images_before_document = qm_images.hit_images_started; }

void document_closed(qm_detached_document* detached) {
  gf_context* ctx = qm_state.context;
  // Stamps drawn over the hit images read the document's values, which
  // the close clears.
  const qm_watermark_context* w = qm_tree(ctx)->watermark;
  if (w && (w->behind_count > 0 || w->over_count > 0)) qm_wait_hit_images();
  // Without room for the record the close waits for the drawings.
  auto* closed = new (std::nothrow) qm_closed_document;
  if (!closed) {
    qm_wait_hit_images();
  } else {
    static_cast<qm_detached_document&>(*closed) = std::move(*detached);
    closed->images_from = qm_images.images_before_document;
    closed->images = qm_hit_images_started();
    qm_closed_document** last = &qm_images.closed;
    while (*last) last = &(*last)->next;
    *last = closed;
  }
  qm_free_closed_documents();
  // The drawings hold what they use of the store; what the document's
  // objects keyed there goes now.
  if (qm_images.closed) {
    gf_empty_store(ctx);
    for (qm_closed_document* d = qm_images.closed; d; d = d->next) d->store_emptied = true;
  }
  if (!closed) qm_free_detached_document(ctx, detached, !qm_images.closed);
}

void release() {
  // A save under way ends first; the workers' contexts share the main
  // context's store and caches.
  qm_api_finish_canvas_save(true);
  while (qm_images.hit_images) qm_api_finish_hit_image(true);
  qm_free_closed_documents();
  qm_drop_band_pool(qm_images.band_pool);
  qm_free_page_images(qm_state.context, &qm_images.page_images);
  gf_drop_pixmap(qm_state.context, qm_images.canvas);
  qm_images = qm_images_state{};
}

const qm_sdk_layer kImagesLayer = {document_opening, document_closed, release};

}  // namespace

void qm_attach_images() {
  if (qm_state.started) qm_state.layer = &kImagesLayer;
}

void qm_free_closed_documents() {
  // Each document waits for its own images only: one without hits goes at
  // its close, however long an older one's images take.
  bool oldest = true;
  for (qm_closed_document** link = &qm_images.closed; qm_closed_document* c = *link;) {
    if (!qm_hit_images_drawn(c->images_from, c->images)) {
      oldest = false;
      link = &c->next;
      continue;
    }
    *link = c->next;
    qm_free_detached_document(qm_state.context, c, oldest);
    delete c;
  }
}
