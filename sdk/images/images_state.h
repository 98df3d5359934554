// The page images' share of the SDK's state: what renders, the canvas and
// the hit images keep from one call to the next, and the documents closed
// while hit images still draw their pages. The SDK's core frees it through
// the steps the page images attach to its state (sdk/core/sdk.h).
#pragma once

#include <cstdint>

#include "sdk/core/sdk.h"
#include "sdk/images/render_pages.h"

struct gf_pixmap;
struct qm_band_pool;
struct qm_canvas_save;

// What a document's close frees, kept until the hit images over its pages
// have drawn them: they read its objects, the substitute font data and the
// installed-font files.
struct qm_closed_document : qm_detached_document {
  // The hit images over its pages: those started after its open, up to its
  // close.
  uint64_t images_from = 0;
  uint64_t images = 0;
  qm_closed_document* next = nullptr;
};

struct qm_images_state {
  qm_page_image_list page_images;
  gf_pixmap* canvas;
  qm_band_pool* band_pool;  // the band workers, made by the first render or save that wants them
  qm_canvas_save* saving;   // a canvas being saved by a band worker
  qm_canvas_save* hit_images;  // hit images under way, oldest first
  uint64_t hit_images_started;
  uint64_t images_before_document;  // hit images started before the open document's own
  qm_closed_document* closed;  // closed documents whose images still draw, oldest first
};

extern qm_images_state qm_images;

// Has the SDK's core follow the page images at a document's open and close
// and at its release, until the SDK ends, so that what they keep goes with
// it. Whatever puts something into the state calls it first.
void qm_attach_images();

// Frees, oldest first, what the closes of documents left to the hit images
// still drawing their pages, as far as those have drawn them.
void qm_free_closed_documents();
