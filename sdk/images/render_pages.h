// Page rendering: page lists, the page images kept in the SDK's state, and
// the dispatcher that records each page into a display list and has a render
// job draw it (one page after the other, or several at once on page threads
// when page threading is on).
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

struct gf_document;
struct gf_colorspace;
struct gf_page;
struct qm_page_image;
struct qm_render_job;

// The pages rendered into memory, in the order of the page list; a page
// that was skipped or failed leaves its slot null.
struct qm_page_image_list {
  int capacity;
  int count;
  qm_page_image** items;
};

// A list of 1-based page numbers (runtime heap; freed by the caller).
struct qm_page_list {
  int* pages;
  int capacity;
  int count;
};

qm_page_list* qm_new_page_list();                // room for 5
qm_page_list* qm_new_page_list_sized(int count);  // room for count (at least 1)
// Grows the list by 5 entries when full; false when that fails.
bool qm_page_list_add(qm_page_list* list, int page);
void qm_drop_page_list(qm_page_list* list);

// One rendered page: rows of width x components bytes, top row first, no
// alpha.
struct qm_page_image {
  int width;
  int height;
  int components;
  size_t size;  // width x height x components
  unsigned char* samples;
  int page;  // 1-based
};

// The cap on every page image and canvas: at most 65500 pixels a side (the
// largest a JPEG can hold) and 1 GiB of samples, so that a huge or hostile
// page fails its image instead of asking for tens of gigabytes.
enum { QM_MAX_IMAGE_SIDE = 65500 };
constexpr size_t QM_MAX_IMAGE_BYTES = size_t(1) << 30;
// Whether an image of that size and component count stays within the cap.
bool qm_image_size_fits(int width, int height, int components);

// 0; -2 without context; -22 without list; -20 no memory (capacity 0).
// Frees what the list held first; the count is 0 and the capacity count (at
// least 1) afterwards, every slot null. The SDK's list is qm_images'.
int qm_init_page_images(gf_context* ctx, qm_page_image_list* list, int count);
void qm_free_page_images(gf_context* ctx, qm_page_image_list* list);
// Replaces the slot's page image by a new one and gives its samples; null
// (and the slot null) when it cannot be allocated or exceeds the cap.
unsigned char* qm_alloc_page_image(gf_context* ctx, qm_page_image** slot, int width, int height, int components,
                                   int page);

// Renders first..last (1-based; 0 means 1, a negative value the last page)
// of the open document into the page images. 0; -2 not started; -9 no
// document; -13 the range holds no page; -16, -40, -20, -27, -65 from the
// steps below. A page comes out the same on any machine, however many bands
// and threads draw it (qm_plan_bands).
int qm_api_render_pages(int first, int last);

// first..last stepping towards last, without pages above count; null when
// it cannot be allocated.
qm_page_list* qm_new_page_range(int first, int last, int count);
int qm_render_page_list(gf_context* ctx, gf_document* doc, const qm_page_list* list);
// The one page (1-based; 0 means 1, a negative value the last page) of the
// open document recorded for a render job that draws it later, on any
// thread: 0 with the job filled and holding the display list; -2, -9, -13,
// -40 as qm_api_render_pages gives them; -27 or -20 the page could not be
// loaded or recorded; -25 a page the count no longer holds.
int qm_record_page(int page, qm_render_job* job);
// Says that the run makes one more page image (a hit image or a rendered
// page): from the first, large blocks stay in the heap; from the fourth, the
// heap grows in huge pages, which a run of a few images does without.
void qm_note_page_image();
int qm_render_pages_serial(gf_context* ctx, gf_document* doc, const qm_page_list* list, gf_colorspace* cs);
int qm_render_pages_parallel(gf_context* ctx, gf_document* doc, const qm_page_list* list, gf_colorspace* cs);

// The cached page count when it is not negative, else counted inside a try;
// -39 (and the cache -1) when counting throws.
int qm_count_pages_safe(gf_context* ctx, gf_document* doc);
// The resolution of a page from the settings, or fitted to the fixed pixel
// size; overrides above 0 win.
void qm_page_resolution(gf_context* ctx, gf_document* doc, int page, float* x_dpi, float* y_dpi, float x_override,
                        float y_override);
// The box of the kind (0 MediaBox .. 4 ArtBox) of a page (0-based), scaled by
// its UserUnit, turned by its rotation: 0; -27 no such page; -22 kind above 4.
int qm_page_box(gf_context* ctx, gf_document* doc, int page_index, int kind, float* x0, float* y0, float* x1,
                float* y1);
// The relative rotation of option 60 put into the page's Rotate entry, and
// the entry restored afterwards: 0, or -1 when an override is already active
// (or none is, for the restore).
int qm_rotate_page_override(gf_context* ctx, gf_page* page);
int qm_restore_page_rotation(gf_context* ctx, gf_page* page);
