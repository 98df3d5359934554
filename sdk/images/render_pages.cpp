/*
 * Turns page numbers into page images: each page is recorded from the document into a display
 * list, and a render job then draws that list into the page's slot in qm_images. A range becomes a
 * page list, and the dispatcher applies the document filter, picks the colour space, frees the
 * images of the run before and chooses the serial or the parallel loop. Both loops record pages
 * one after the other on the calling thread, and the parallel one hands only the drawing to
 * workers. The page count cached in the settings and the saved page rotation are state shared
 * between calls.
 */
#include "sdk/images/render_pages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/foundation/document.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/text/device.h"
#include "engine/text/display_list.h"
#include "platform/threads.h"
#include "sdk/core/sdk.h"
#include "sdk/images/band_pool.h"
#include "sdk/images/images_state.h"
#include "sdk/images/render_job.h"

// Page lists.

qm_page_list* qm_new_page_list_sized(int count) {
  auto* list = static_cast<qm_page_list*>(std::calloc(1, sizeof(qm_page_list)));
  if (!list) return nullptr;
  // At least one entry, since calloc of zero bytes may return null and would pass for a lack of
  // memory.
  list->capacity = count > 0 ? count : 1;
  list->pages = static_cast<int*>(std::calloc(size_t(list->capacity), sizeof(int)));
  if (!list->pages) {
    std::free(list);
    return nullptr;
  }
  return list;
}

qm_page_list* qm_new_page_list() { return qm_new_page_list_sized(5); }

// Grows the array by five entries when it is full. On false the list is unchanged and still the
// caller's to drop.
bool qm_page_list_add(qm_page_list* list, int page) {
  if (list->count == list->capacity) {
    // Keeps capacity + 5 within an int.
    if (list->capacity > INT32_MAX - 5) return false;
    // The result goes to a separate pointer because a failed realloc leaves the old block alive,
    // and list->pages must go on owning it.
    int* grown = static_cast<int*>(std::realloc(list->pages, sizeof(int) * size_t(list->capacity + 5)));
    if (!grown) return false;
    list->pages = grown;
    list->capacity += 5;
  }
  list->pages[list->count++] = page;
  return true;
}

void qm_drop_page_list(qm_page_list* list) {
  if (!list) return;
  std::free(list->pages);
  std::free(list);
}

// Page images.

bool qm_image_size_fits(int width, int height, int components) {
  if (width < 0 || height < 0 || components < 1) return false;
  if (width > QM_MAX_IMAGE_SIDE || height > QM_MAX_IMAGE_SIDE) return false;
  // The product is taken in 64 bits: 30000 by 30000 by 3 is 2.7 billion, already more than an int
  // holds.
  return uint64_t(width) * uint64_t(height) * uint64_t(components) <= QM_MAX_IMAGE_BYTES;
}

// Walks the capacity, not the count, and passes over null slots, which skipped and failed pages
// leave behind. The list ends up empty but usable, so freeing it again does nothing.
void qm_free_page_images(gf_context*, qm_page_image_list* list) {
  if (!list) return;
  for (int i = 0; i < list->capacity && list->items; ++i) {
    if (qm_page_image* image = list->items[i]) {
      std::free(image->samples);
      std::free(image);
    }
  }
  std::free(list->items);
  list->items = nullptr;
  list->capacity = 0;
  list->count = 0;
}

// Frees the images the list held, so pointers into them are dead after this call. The count is
// left at 0 for the caller to set; only the capacity follows from the argument.
int qm_init_page_images(gf_context* ctx, qm_page_image_list* list, int count) {
  if (!ctx) return QM_NOT_STARTED;
  if (!list) return QM_BAD_ARGUMENT;
  qm_attach_images();
  qm_free_page_images(ctx, list);
  int capacity = count > 0 ? count : 1;
  list->items = static_cast<qm_page_image**>(std::calloc(size_t(capacity), sizeof(qm_page_image*)));
  if (!list->items) return QM_NO_MEMORY;
  list->capacity = capacity;
  return QM_OK;
}

// The old record goes with its samples: nothing else holds them.
unsigned char* qm_alloc_page_image(gf_context*, qm_page_image** slot, int width, int height, int components,
                                   int page) {
  if (qm_page_image* old = *slot) {
    std::free(old->samples);
    std::free(old);
    *slot = nullptr;
  }
  // The slot is already null here, so a refused size or a failed allocation leaves it empty and
  // not pointing at the freed record. It is filled again only once the record is complete.
  if (!qm_image_size_fits(width, height, components)) return nullptr;
  auto* image = static_cast<qm_page_image*>(std::calloc(1, sizeof(qm_page_image)));
  if (!image) return nullptr;
  image->size = size_t(width) * size_t(height) * size_t(components);
  // An image with a zero side still gets one byte, because malloc(0) may return null and callers
  // read null as failure.
  image->samples = static_cast<unsigned char*>(std::malloc(image->size ? image->size : 1));
  if (!image->samples) {
    std::free(image);
    return nullptr;
  }
  // Every sample is written next, the page cleared.
  plat::map_pages_for_writing(image->samples, image->size);
  image->width = width;
  image->height = height;
  image->components = components;
  image->page = page;
  *slot = image;
  // The samples stay owned by the record in the slot; the render job wraps a pixmap around them
  // and draws straight into them.
  return image->samples;
}

// Page counts, boxes, resolution and rotation.

int qm_count_pages_safe(gf_context* ctx, gf_document* doc) {
  qm_settinga* s = qm_settings(ctx);
  // Zero or more is taken as the cached count; a negative value asks the document again. A failure
  // stores -1, so the next call retries.
  if (s->page_count >= 0) return s->page_count;
  try {
    gf_try_scope guard(ctx);
    s->page_count = gf_count_pages(ctx, doc);
  } catch (const gf_error&) {
    s->page_count = -1;
    return QM_COUNT_FAILED;
  }
  return s->page_count;
}

namespace {

pdf_document* as_pdf(gf_document* doc) {
  return doc && doc->kind == GF_DOCUMENT_PDF ? reinterpret_cast<pdf_document*>(doc) : nullptr;
}

// The page object of a page of the open document, when that is a PDF.
pdf_object page_object(gf_page* page) {
  return page && as_pdf(qm_state.document) ? reinterpret_cast<pdf_page*>(page)->obj : nullptr;
}

// Only equal edges count as empty. A box with its corners swapped passes, which is why qm_page_box
// sorts the corners afterwards.
bool empty_box(const gf_rect& r) { return r.x0 == r.x1 || r.y0 == r.y1; }

gf_rect box_of(gf_context* ctx, pdf_object page, pdf_object key) {
  return pdf_to_rect(ctx, pdf_lookup_inherited_item(ctx, page, key));
}

// The page's rotation saved by the relative override: 360 when none is.
int g_saved_rotation = 360;

}  // namespace

// The page index counts from 0. Kinds are 0 media, 1 crop, 2 bleed, 3 trim and 4 art; an empty
// crop box falls back to the media box, and the last three fall back to whatever the crop step
// chose.
int qm_page_box(gf_context* ctx, gf_document* doc, int page_index, int kind, float* x0, float* y0, float* x1,
                float* y1) {
  if (kind < 0 || kind > 4) return QM_BAD_ARGUMENT;
  pdf_document* pdf = as_pdf(doc);
  pdf_object page = nullptr;
  try {
    gf_try_scope guard(ctx);
    if (pdf) page = pdf_resolve_indirect(ctx, pdf_lookup_page_object(ctx, pdf, page_index));
  } catch (const gf_error&) {
    page = nullptr;
  }
  // One exit for three cases: a document that is no PDF, a lookup that threw, and a page object
  // that is no dictionary.
  if (!pdf_is_dict(ctx, page)) return QM_PAGE_NOT_LOADED;
  pdf_object unit = pdf_dict_get(ctx, page, PDF_NAME(UserUnit));
  const float u = pdf_is_real(ctx, unit) ? pdf_to_real(ctx, unit) : 1;
  int rotate = pdf_to_int(ctx, pdf_lookup_inherited_item(ctx, page, PDF_NAME(Rotate))) % 360;
  // The remainder keeps the sign of the dividend, so -90 becomes 270 here.
  if (rotate < 0) rotate += 360;

  gf_rect box = box_of(ctx, page, PDF_NAME(MediaBox));
  if (kind > 0) {
    gf_rect crop = box_of(ctx, page, PDF_NAME(CropBox));
    if (!empty_box(crop)) box = crop;
  }
  if (kind > 1) {
    pdf_object key = kind == 2 ? PDF_NAME(BleedBox) : kind == 3 ? PDF_NAME(TrimBox) : PDF_NAME(ArtBox);
    gf_rect own = box_of(ctx, page, key);
    if (!empty_box(own)) box = own;
  }
  gf_rect r = {std::min(box.x0, box.x1), std::min(box.y0, box.y1), std::max(box.x0, box.x1),
               std::max(box.y0, box.y1)};
  // Rounds to the nearest quarter turn: 100 gives 145 / 90 = 1, and 350 gives 395 / 90 = 4, which
  // the rotation below treats as 0.
  int quarter = (rotate + 45) / 90;
  // Scales by the user unit and flips y, so the resulting coordinates may be negative;
  // qm_page_resolution uses only the differences between them.
  gf_matrix m = {u, 0, 0, -u, 0, 0};
  gf_pre_rotate(&m, float(-(quarter == 4 ? 0 : quarter * 90)));
  gf_transform_rect(&r, &m);
  *x0 = r.x0;
  *y0 = r.y0;
  *x1 = r.x1;
  *y1 = r.y1;
  return QM_OK;
}

// The page counts from 1. Outside the pixel-size mode each axis takes its override when positive,
// else the setting when above 9, else 10 dpi.
void qm_page_resolution(gf_context* ctx, gf_document* doc, int page, float* x_dpi, float* y_dpi, float x_override,
                        float y_override) {
  const qm_settinga* s = qm_settings(ctx);
  if (s->pixel_size_mode) {
    float x0, y0, x1, y1;
    // The box setting is capped at 4 because qm_page_box refuses anything higher.
    if (qm_page_box(ctx, doc, page - 1, std::min(s->page_box, 4), &x0, &y0, &x1, &y1) == QM_OK) {
      float w = std::fabs(x1 - x0), h = std::fabs(y1 - y0);
      // The width target wins over the height target, and one below 200 is ignored. Both axes get
      // the same dpi, which keeps the proportions: 1224 pixels across a box 612 wide gives 1224 /
      // 612 * 72 = 144 dpi.
      if (s->target_pixel_width >= 200 && w > 0) {
        *x_dpi = *y_dpi = float(s->target_pixel_width) / w * 72;
        return;
      }
      if (s->target_pixel_height >= 200 && h > 0) {
        *x_dpi = *y_dpi = float(s->target_pixel_height) / h * 72;
        return;
      }
    }
    *x_dpi = float(s->x_resolution);
    *y_dpi = float(s->y_resolution);
    return;
  }
  *x_dpi = x_override > 0 ? x_override : s->x_resolution > 9 ? float(s->x_resolution) : 10;
  *y_dpi = y_override > 0 ? y_override : s->y_resolution > 9 ? float(s->y_resolution) : 10;
}

int qm_rotate_page_override(gf_context* ctx, gf_page* page) {
  // One override can be outstanding at a time, since there is a single saved value; it must be
  // restored before the next page is turned.
  if (g_saved_rotation != 360) return -1;
  pdf_object obj = pdf_resolve_indirect(ctx, page_object(page));
  if (!pdf_is_dict(ctx, obj)) return -1;
  pdf_object rotate = pdf_dict_get(ctx, obj, PDF_NAME(Rotate));
  const int current = rotate ? pdf_to_int(ctx, rotate) : 0;
  // The relative angle sits in the nine bits from bit 11 up, and bit 10 switches it on: 90 degrees
  // is (90 << 11) + 1024 = 185344.
  const int angle = (qm_settings(ctx)->rotation >> 11) & 0x1FF;
  pdf_dict_put_drop(ctx, obj, PDF_NAME(Rotate), pdf_new_int(ctx, (int64_t(current) + angle) % 360));
  // 1 records that the page had no Rotate entry of its own, so that restoring deletes the entry
  // and does not write a 0.
  g_saved_rotation = rotate ? current : 1;
  return 0;
}

int qm_restore_page_rotation(gf_context* ctx, gf_page* page) {
  if (g_saved_rotation == 360) return -1;
  const int saved = g_saved_rotation;
  // Cleared before anything can fail, so a restore that goes wrong does not block the overrides of
  // later pages.
  g_saved_rotation = 360;
  pdf_object obj = pdf_resolve_indirect(ctx, page_object(page));
  if (!pdf_is_dict(ctx, obj)) return -1;
  if (saved == 1) {
    pdf_dict_delete(ctx, obj, "Rotate");
  } else {
    pdf_dict_put_drop(ctx, obj, PDF_NAME(Rotate), pdf_new_int(ctx, saved));
  }
  return 0;
}

// Page ranges and the dispatcher.

qm_page_list* qm_new_page_range(int first, int last, int count) {
  // Negative ends mean the last page and 0 means the first. With 5 pages, 1 to -1 lists 1, 2, 3,
  // 4, 5, and -1 to 3 lists 5, 4, 3.
  if (first < 0) first = count;
  if (last < 0) last = count;
  if (first == 0) first = 1;
  if (last == 0) last = 1;
  qm_page_list* list = qm_new_page_list();
  if (!list) return nullptr;
  bool ok = true;
  // Pages past the count are left out without an error, so 7 to 9 of 5 pages gives an empty list,
  // which qm_api_render_pages reports as QM_EMPTY_RANGE.
  if (first <= last) {
    for (int p = first; p <= last && p <= count && ok; ++p) ok = qm_page_list_add(list, p);
  } else {
    for (int p = first; p >= last && ok; --p)
      if (p <= count) ok = qm_page_list_add(list, p);
  }
  if (!ok) {
    qm_drop_page_list(list);
    return nullptr;
  }
  return list;
}

int qm_api_render_pages(int first, int last) {
  if (!qm_state.started || !qm_tree(qm_state.context) || !qm_settings(qm_state.context)) return QM_NOT_STARTED;
  if (!qm_state.document) return QM_NO_DOCUMENT;
  gf_context* ctx = qm_state.context;
  qm_settinga* s = qm_settings(ctx);
  if (s->page_count == 0) s->page_count = qm_count_pages_safe(ctx, qm_state.document);
  qm_page_list* list = qm_new_page_range(first, last, s->page_count);
  if (!list) return QM_NO_MEMORY;
  int result = list->count == 0 ? QM_EMPTY_RANGE : qm_render_page_list(ctx, qm_state.document, list);
  qm_drop_page_list(list);
  return result;
}

namespace {

// Whether the version filter takes the document.
bool accepted(gf_context* ctx, gf_document* doc) {
  try {
    gf_try_scope guard(ctx);
    return qm_settings(ctx)->accept(ctx, doc);
  } catch (const gf_error&) {
    // A filter that throws counts as a refusal.
    return false;
  }
}

// The page images' colour space, by the colour mode.
gf_colorspace* output_colorspace(gf_context* ctx) {
  const int mode = qm_settings(ctx)->color_mode;
  // Modes 1 to 5 all draw in gray: the render job dithers 2, 4 and 5 afterwards, and that needs
  // exactly one sample per pixel.
  return mode >= 1 && mode <= 5 ? gf_device_gray(ctx) : mode == 36 ? gf_device_cmyk(ctx) : gf_device_rgb(ctx);
}

}  // namespace

int qm_render_page_list(gf_context* ctx, gf_document* doc, const qm_page_list* list) {
  if (!list || list->count == 0) return QM_EMPTY_PAGE_LIST;
  qm_settinga* s = qm_settings(ctx);
  if (!accepted(ctx, doc)) return QM_REFUSED;
  gf_colorspace* cs = output_colorspace(ctx);
  int r = qm_init_page_images(ctx, &qm_images.page_images, list->count);
  if (r != QM_OK) return r;
  // Counts every listed page, including those skipped later, so an image's index equals its place
  // in the list and readers must expect null items.
  qm_images.page_images.count = list->count;
  if (s->page_threading && s->page_threads > 1) return qm_render_pages_parallel(ctx, doc, list, cs);
  return qm_render_pages_serial(ctx, doc, list, cs);
}

namespace {

using page_holder = gf_holder<gf_page, gf_drop_page>;
using device_holder = gf_holder<gf_device, gf_drop_device>;

// Steps 1 to 7 of a page: its job filled and its display list recorded. 0
// (with job->list set), 1 for a page to skip, or -27 / -20.
int prepare_page(gf_context* ctx, gf_document* doc, int index, int page_number, gf_colorspace* cs,
                 qm_render_job* job) {
  int count = qm_settings(ctx)->page_count;
  if (count < 0) count = qm_count_pages_safe(ctx, doc);
  // This return comes before the job is written, so after a 1 the caller must not read a job it
  // has not initialised itself.
  if (count < 0 || page_number < 1 || page_number > count) return 1;
  float x_dpi, y_dpi;
  qm_page_resolution(ctx, doc, page_number, &x_dpi, &y_dpi, 0, 0);
  *job = {};
  job->index = index;
  job->page = page_number;
  job->ctx = ctx;
  // Page units are 1/72 inch, so 144 dpi scales by 2. The job sets the two offsets itself when the
  // output size is fixed.
  job->transform = {x_dpi / 72, 0, 0, y_dpi / 72, 0, 0};
  job->colorspace = cs;
  const qm_settinga* settings = qm_settings(ctx);
  job->workers = settings->band_threading && settings->band_threads > 1 ? qm_sdk_band_pool() : nullptr;

  page_holder page;
  try {
    gf_try_scope guard(ctx);
    // Laid out once, before the first page is loaded. If the layout throws, the flag stays clear
    // and the next page tries again.
    if (doc->layout && !doc->did_layout) {
      doc->layout(ctx, doc, 450, 600, 12);
      doc->did_layout = 1;
    }
    page.reset(ctx, gf_load_page(ctx, doc, page_number - 1));
  } catch (const gf_error&) {
    return QM_PAGE_NOT_LOADED;
  }
  if (!page) return QM_PAGE_NOT_LOADED;

  const qm_settinga* s = qm_settings(ctx);
  bool relative = false;
  try {
    gf_try_scope guard(ctx);
    // Bit 0 sets an absolute angle, held in the nine bits from bit 1: 90 degrees is 90 * 2 + 1 =
    // 181. It takes precedence over the relative override.
    if (s->rotation & 1) {
      if (pdf_object obj = pdf_resolve_indirect(ctx, page_object(page.get())))
        pdf_dict_put_drop(ctx, obj, PDF_NAME(Rotate), pdf_new_int(ctx, (s->rotation >> 1) & 0x1FF));
    } else if (s->rotation & (1 << 10)) {
      relative = qm_rotate_page_override(ctx, page.get()) == 0;
    }
  } catch (const gf_error&) {
    // A rotation that cannot be set leaves the page as it is.
  }
  // Clearing the flag first makes this act at most once, and its errors are swallowed so that they
  // cannot replace the page's own result.
  auto restore = [&] {
    if (!relative) return;
    relative = false;
    try {
      gf_try_scope guard(ctx);
      qm_restore_page_rotation(ctx, page.get());
    } catch (const gf_error&) {
    }
  };

  // A broken page tree (a page its own parent) can fail the bounding of a
  // page that loaded: that page could not be loaded after all.
  try {
    gf_try_scope guard(ctx);
    job->bounds = gf_bound_page(ctx, page.get());
  } catch (const gf_error&) {
    restore();
    return QM_PAGE_NOT_LOADED;
  }
  device_holder dev;
  try {
    gf_try_scope guard(ctx);
    job->list = gf_new_display_list(ctx, &job->bounds);
    dev.reset(ctx, gf_new_list_device(ctx, job->list));
  } catch (const gf_error&) {
    // The list may already exist when making its device fails, so it is dropped here and the job
    // is left without one.
    gf_drop_display_list(ctx, job->list);
    job->list = nullptr;
    restore();
    return QM_NO_MEMORY;
  }
  int result = QM_OK;
  try {
    gf_try_scope guard(ctx);
    // Annotations are recorded after the contents and so are replayed on top of them.
    gf_run_page_contents(ctx, page.get(), dev.get());
    for (gf_annot* a = gf_first_annot(ctx, page.get()); a; a = gf_next_annot(ctx, a))
      gf_run_annotation(ctx, a, dev.get());
    gf_close_device(ctx, dev.get());
  } catch (const gf_error&) {
    // Whatever the error was, it is reported as -20, and the partly recorded list is dropped
    // below.
    result = QM_NO_MEMORY;
  }
  // Must come before page.reset(), since restoring the rotation needs the page.
  restore();
  dev.reset();
  page.reset();
  if (result != QM_OK) {
    gf_drop_display_list(ctx, job->list);
    job->list = nullptr;
  }
  return result;
}

}  // namespace

void qm_note_page_image() {
  static std::atomic<int> images{0};
  // The atomic increment gives each call its own number, so each platform switch below is thrown
  // by exactly one call even when several threads count at once.
  const int n = ++images;
  if (n == 1) plat::keep_large_blocks();
  if (n == 4) plat::grow_heap_in_huge_pages();
}

// Records one page without touching the page-image list. On success the caller holds job->list
// until the render job drops it, and because recording zeroes the job, job->image has to be set
// after this call.
int qm_record_page(int page, qm_render_job* job) {
  if (!qm_state.started || !qm_tree(qm_state.context) || !qm_settings(qm_state.context)) return QM_NOT_STARTED;
  if (!qm_state.document) return QM_NO_DOCUMENT;
  gf_context* ctx = qm_state.context;
  gf_document* doc = qm_state.document;
  qm_settinga* s = qm_settings(ctx);
  if (s->page_count == 0) s->page_count = qm_count_pages_safe(ctx, doc);
  if (page < 0) page = s->page_count;
  if (page == 0) page = 1;
  if (page > s->page_count) return QM_EMPTY_RANGE;
  if (!accepted(ctx, doc)) return QM_REFUSED;
  const int r = prepare_page(ctx, doc, 0, page, output_colorspace(ctx), job);
  return r == 1 ? QM_NO_CANVAS : r;
}

int qm_render_pages_serial(gf_context* ctx, gf_document* doc, const qm_page_list* list, gf_colorspace* cs) {
  int result = QM_OK;
  for (int i = 0; i < list->count; ++i) {
    qm_render_job job;
    qm_note_page_image();
    int r = prepare_page(ctx, doc, i, list->pages[i], cs, &job);
    if (r == 1) continue;
    if (r != QM_OK) return r;
    result = qm_render_page_job(&job);
    // A job that fails keeps its display list, so it is dropped here. Images of earlier pages stay
    // in the list.
    if (result != QM_OK || result != job.status) {
      gf_drop_display_list(ctx, job.list);
      return QM_RENDER_JOB_FAILED;
    }
    gf_drop_display_list(ctx, job.list);
  }
  return result;
}

namespace {

// A page handed to the band workers, with what the libraries said of it.
struct page_task {
  qm_render_job job{};
  qm_told told;
  qm_band_task task{};
};

// The context passed in goes unused because the job clones its own. Handing over `told` keeps the
// worker from adding messages to the parent context while the calling thread is recording with it.
int run_page_task(gf_context*, void* arg) {
  auto* p = static_cast<page_task*>(arg);
  return qm_render_page_job(&p->job, &p->told);
}

}  // namespace

int qm_render_pages_parallel(gf_context* ctx, gf_document* doc, const qm_page_list* list, gf_colorspace* cs) {
  // Up to the page-thread count of jobs handed to the band workers at once.
  const int limit = std::max(qm_settings(ctx)->page_threads, 1);
  qm_band_pool* pool = qm_sdk_band_pool();
  // Allocated in full before any task is handed out, since tasks keep pointers to their elements
  // and the array must not move.
  auto* pages = new (std::nothrow) page_task[size_t(list->count)];
  qm_band_batch batch;
  batch.ctx = ctx;
  // Waits for what is handed; the display lists that failing jobs still
  // hold go with the array. What the libraries said of each page is told
  // now, in page order, as the serial loop tells it.
  auto finish = [&](int result) {
    // The wait has to come before the array is deleted, as running tasks still use it. An error
    // passed in wins over a failed drawing.
    if (qm_wait_band_batch(pool, &batch, 0) > 0 && result == QM_OK) result = QM_RENDER_JOB_FAILED;
    for (int i = 0; pages && i < list->count; ++i) {
      gf_drop_display_list(ctx, pages[i].job.list);
      qm_give_told(ctx, pages[i].told);
    }
    delete[] pages;
    return result;
  };
  if (!pages) return finish(QM_NO_MEMORY);
  for (int i = 0; i < list->count; ++i) {
    page_task& p = pages[i];
    qm_note_page_image();
    // What is said while the page is recorded is told with it.
    size_t said = 0, left_out = 0;
    // Marks where the context's messages stand: with 120 bytes and 2 left out, the take below
    // moves only what lies beyond byte 120 and beyond those 2.
    gf_library_messages(ctx, &said, &left_out);
    int r = prepare_page(ctx, doc, i, list->pages[i], cs, &p.job);
    // Done before the result is looked at, so the messages of skipped and failed pages are told as
    // well.
    qm_take_told(ctx, &p.told, said, left_out);
    if (r == 1) continue;
    if (r != QM_OK) return finish(r);
    // Makes room for this page first: with 4 page threads it waits until at most 3 tasks are
    // unfinished, which also bounds the recorded lists held in memory. A failure seen here stops
    // further recording.
    if (qm_wait_band_batch(pool, &batch, limit - 1) > 0) return finish(QM_RENDER_JOB_FAILED);
    p.task.run = run_page_task;
    p.task.arg = &p;
    qm_hand_band_task(pool, &batch, &p.task);
  }
  return finish(QM_OK);
}
