#include "sdk/core/sdk.h"

#include <sys/single_threaded.h>

#include <cstdlib>
#include <cstring>

#include "engine/assembly.h"
#include "engine/foundation/document.h"
#include "engine/foundation/store.h"
#include "engine/image/image_document.h"
#include "engine/pdf/crypt.h"
#include "engine/pdf/document.h"
#include "engine/render/aa.h"
#include "engine/text/font.h"
#include "engine/text/fontmap.h"
#include "platform/cpu.h"
#include "platform/font_provider.h"
#include "platform/locks.h"
#include "platform/threads.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sysfont.h"
#include "sdk/core/watermark.h"

qm_sdk_state qm_state;

namespace {

// The four critical sections behind the engine's lock ids. They are objects
// of the program's lifetime; `g_locks_made` says whether the SDK has them in
// use.
plat::critical_section g_locks[GF_LOCK_MAX];
bool g_locks_made = false;
// Holds taken while the process had one thread: nothing could contend, so
// they were only counted, and they are released the same way. The SDK starts
// its threads while it holds no engine lock, so every hold taken after the
// second thread began is a real one.
thread_local int t_counted_holds[GF_LOCK_MAX];

const gf_locks_context kSdkLocks = {nullptr, qm_lock_callback, qm_unlock_callback};
const gf_alloc_context kSdkAllocator = {nullptr, qm_malloc_callback, qm_realloc_callback,
                                        qm_free_callback, 1};

void qm_delete_locks() { g_locks_made = false; }

bool has_tree() { return qm_state.started && qm_state.context && qm_state.context->user; }

}  // namespace

void* qm_malloc_callback(void*, size_t size) { return std::malloc(size); }
void* qm_realloc_callback(void*, void* block, size_t size) { return std::realloc(block, size); }
void qm_free_callback(void*, void* block) {
  if (block) std::free(block);
}
void qm_lock_callback(void*, int id) {
  if (__libc_single_threaded) {
    ++t_counted_holds[id];
    return;
  }
  g_locks[id].enter();
}
void qm_unlock_callback(void*, int id) {
  if (t_counted_holds[id] > 0) {
    --t_counted_holds[id];
    return;
  }
  g_locks[id].leave();
}

int qm_popcount64(uint64_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

int qm_count_processors() {
  int sum = 0;
  for (uint64_t mask : plat::processor_masks()()) sum += qm_popcount64(mask);
  return sum > 0 ? sum : 1;
}

void qm_set_processor_count(int count) {
  if (!qm_state.started || !qm_state.context) return;
  qm_state.processors = count > 1 ? count : 1;
  qm_settinga* s = qm_settings(qm_state.context);
  // As the defaults take them at the start.
  s->band_threads = qm_state.processors;
  s->page_threads = qm_state.processors;
}

int qm_api_init() {
  if (qm_state.started) return QM_ALREADY_STARTED;
  qm_state = qm_sdk_state{};
  qm_state.started = 1;
  qm_state.processors = qm_count_processors();
  // The band workers allocate from the heap the main thread uses.
  plat::use_one_heap();
  plat::keep_heap_between_documents();
  g_locks_made = true;
  gf_context* ctx = gf_new_context(&kSdkAllocator, &kSdkLocks);
  if (!ctx) {
    qm_delete_locks();
    qm_state = qm_sdk_state{};
    return QM_NOT_STARTED;
  }
  qm_state.context = ctx;
  // The engine reads the tree without testing it, so a start without the
  // whole tree is a failed start.
  if (!qm_new_context(ctx)) {
    gf_drop_context(ctx);
    qm_delete_locks();
    qm_state = qm_sdk_state{};
    return QM_NOT_STARTED;
  }
  gf_install_load_system_font_funcs(ctx, qm_system_font_callback, qm_load_system_font, nullptr);
  try {
    gf_try_scope guard(ctx);
    qm_register_document_handlers(ctx);
  } catch (const gf_error& e) {
    gf_warn(ctx, "cannot register document handlers: %s\n", e.what());
    qm_drop_context(ctx);
    gf_drop_context(ctx);
    qm_delete_locks();
    qm_state = qm_sdk_state{};
    return QM_NOT_STARTED;
  }
  return QM_OK;
}

void qm_register_document_handlers(gf_context* ctx) {
  gf_register_document_handler(ctx, &pdf_document_handler);
  gf_register_document_handler(ctx, &gf_image_doc_handler);
}

void qm_api_terminate() {
  if (!qm_state.started || !qm_state.context) return;
  qm_api_close_document();
  qm_api_release();
  qm_delete_locks();
}

void qm_api_release() {
  if (!qm_state.started) return;
  // What the layer above has under way ends first: it reads the document,
  // and its workers' contexts share the main context's store and caches.
  if (qm_state.layer) qm_state.layer->release();
  // The open document goes without the other closing steps.
  if (qm_state.document) gf_drop_document(qm_state.context, qm_state.document);
  // No font may outlive the installed-font files the tree lets go of.
  gf_empty_store(qm_state.context);
  qm_drop_context(qm_state.context);
  gf_drop_context(qm_state.context);
  qm_state = qm_sdk_state{};
  plat::release_installed_fonts();
  pdf_forget_password_hashes();
}

// No background job is ever made, so there is never one to stop.
void qm_stop_background_job() {}

// Documents.

namespace {

// The count of the open document; throws what the document's operation throws.
int count_open_document(gf_context* ctx) {
  gf_document* doc = qm_state.document;
  if (!doc) return 0;
  if (doc->layout && !doc->did_layout) {
    doc->layout(ctx, doc, 450, 600, 12);
    doc->did_layout = 1;
  }
  return doc->count_pages ? doc->count_pages(ctx, doc) : 0;
}

}  // namespace

int qm_api_open_document(const char* path, const char* password1, const char* password2) {
  if (!has_tree()) return QM_NOT_STARTED;
  if (qm_state.document) return QM_DOCUMENT_OPEN;
  if (!path || !path[0]) return QM_BAD_ARGUMENT;
  gf_context* ctx = qm_state.context;
  qm_settinga* s = qm_settings(ctx);
  s->clear_passwords(ctx);
  s->set_password1(ctx, password1);
  s->set_password2(ctx, password2);
  if (qm_state.layer) qm_state.layer->opening();
  // Memory that runs out while the document is read is said as such, also
  // where the reader took it for a broken part and went on: the document
  // would be searched incomplete.
  gf_memory_watch watch(ctx);
  try {
    gf_try_scope guard(ctx);
    qm_state.document = gf_open_document(ctx, path);
  } catch (const gf_error&) {
    qm_state.document = nullptr;
    s->clear_passwords(ctx);
    s->page_count = -1;
    return watch.ran_out() ? QM_NO_MEMORY : QM_OPEN_FAILED;
  }
  if (!(s->access & QM_ACCESS_OPEN)) {
    qm_api_close_document();
    s->page_count = -1;
    return watch.ran_out() ? QM_NO_MEMORY : QM_PASSWORD;
  }
  // A page tree that cannot be counted makes the file unreadable, like one
  // that cannot be opened, instead of ending the whole run.
  try {
    gf_try_scope guard(ctx);
    s->page_count = count_open_document(ctx);
  } catch (const gf_error&) {
    qm_api_close_document();
    s->page_count = -1;
    return watch.ran_out() ? QM_NO_MEMORY : QM_COUNT_FAILED;
  }
  if (watch.ran_out()) {
    qm_api_close_document();
    s->page_count = -1;
    return QM_NO_MEMORY;
  }
  qm_tree(ctx)->watermark->document_opened(ctx);
  return QM_OK;
}

void qm_detach_document(qm_detached_document* d) {
  gf_context* ctx = qm_state.context;
  d->document = qm_state.document;
  qm_state.document = nullptr;
  qm_clear_fontdata_context_into(ctx, &d->font_blocks);
  if (qm_font_data_context* f = qm_tree(ctx)->font_data) {
    d->block1 = f->block1;
    f->block1 = nullptr;
  }
  d->font_clock = qm_font_files_clock(ctx);
}

// `oldest`: no document closed before it still has images drawing, which
// may read any installed-font file used up to its close.
void qm_free_detached_document(gf_context* ctx, qm_detached_document* c, bool oldest) {
  if (c->document) gf_drop_document(ctx, c->document);
  if (!c->store_emptied) gf_empty_store(ctx);
  for (void* b : c->font_blocks) gf_free(ctx, b);
  gf_free(ctx, c->block1);
  // The installed-font files outlive the document, within their cap; the
  // fonts over them went with the store. Trimmed later while an older
  // document's images still draw.
  if (oldest) qm_trim_font_files(ctx, QM_FONT_FILES_CAP, c->font_clock);
  qm_release_font_pages(ctx);
}

void qm_api_close_document() {
  if (!qm_state.started || !qm_state.context) return;
  gf_context* ctx = qm_state.context;
  qm_stop_background_job();
  qm_detached_document closed;
  qm_detach_document(&closed);
  if (qm_state.layer)
    qm_state.layer->closed(&closed);
  else
    qm_free_detached_document(ctx, &closed, true);
  qm_settinga* s = qm_settings(ctx);
  s->clear_passwords(ctx);
  s->on_close(ctx);
  qm_tree(ctx)->watermark->document_closed(ctx);
}

int qm_api_count_pages() {
  if (!has_tree()) return QM_NOT_STARTED;
  gf_context* ctx = qm_state.context;
  try {
    gf_try_scope guard(ctx);
    int count = count_open_document(ctx);
    qm_settings(ctx)->page_count = count;
    return count;
  } catch (const gf_error&) {
    return QM_COUNT_FAILED;
  }
}

// Numbered options.

namespace {

int clamp_resolution(int r) {
  if (r <= 0) return 150;
  if (r < 10) return 10;
  return r < 10000 ? r : 10000;
}

int clamp_quality(int q) {
  if (q <= 0) return 75;
  if (q < 24) return 24;
  return q < 90 ? q : 90;
}

int clamp_pixels(int n) { return n < 200 ? 200 : (n > 5000000 ? 5000000 : n); }

uint8_t clamp_byte(int v, uint8_t negative) {
  if (v < 0) return negative;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// A rotation group: bit 0 on, bits 1..9 the snapped angle.
int rotation_group(int a) {
  int angle = a < 44 ? 0 : a < 134 ? 90 : a < 224 ? 180 : 270;
  return 1 | angle << 1;
}

void clear_fixed_pixels(qm_settinga* s) {
  s->target_pixel_width = 0;
  s->target_pixel_height = 0;
  s->pixel_size_mode = 0;
}

}  // namespace

int qm_api_set_option(int option, ...) {
  va_list args;
  va_start(args, option);
  int r = qm_set_option_va(option, args);
  va_end(args);
  return r;
}

int qm_set_option_va(int option, va_list args) {
  if (!has_tree()) return QM_NOT_STARTED;
  gf_context* ctx = qm_state.context;
  qm_settinga* s = qm_settings(ctx);
  auto arg = [&] { return va_arg(args, int); };
  switch (option) {
    case QM_OPTION_COLOR_RGB: case QM_OPTION_COLOR_GRAY: case QM_OPTION_COLOR_GRAY_DITHERED:
    case QM_OPTION_COLOR_GRAY_THRESHOLD: case QM_OPTION_COLOR_GRAY_DITHERED_4:
    case QM_OPTION_COLOR_GRAY_DITHERED_5: case QM_OPTION_COLOR_CMYK:
      s->color_mode = option;
      break;
    case QM_OPTION_TIFF_NONE: case QM_OPTION_TIFF_DEFLATE: case QM_OPTION_TIFF_LZW:
      s->tiff_compression = option;
      break;
    case QM_OPTION_TIFF_JPEG:
      s->tiff_compression = QM_OPTION_TIFF_JPEG;
      s->jpeg_quality = clamp_quality(arg());
      break;
    case QM_OPTION_JPEG_QUALITY:
      s->jpeg_quality = clamp_quality(arg());
      break;
    case QM_OPTION_RESOLUTION: {
      int r = clamp_resolution(arg());
      s->x_resolution = r;
      s->y_resolution = r;
      clear_fixed_pixels(s);
      break;
    }
    case QM_OPTION_X_RESOLUTION:
      s->x_resolution = clamp_resolution(arg());
      clear_fixed_pixels(s);
      break;
    case QM_OPTION_Y_RESOLUTION:
      s->y_resolution = clamp_resolution(arg());
      clear_fixed_pixels(s);
      break;
    case QM_OPTION_FIXED_SIZE: case QM_OPTION_FIXED_WIDTH: case QM_OPTION_FIXED_HEIGHT: {
      int n = arg();
      if (n <= 0) return QM_BAD_ARGUMENT;
      if (option != QM_OPTION_FIXED_HEIGHT) s->fixed_width = n;
      if (option != QM_OPTION_FIXED_WIDTH) s->fixed_height = n;
      s->fit_mode = 1;
      break;
    }
    case QM_OPTION_MEDIA_BOX: case QM_OPTION_CROP_BOX: case QM_OPTION_BLEED_BOX:
    case QM_OPTION_TRIM_BOX: case QM_OPTION_ART_BOX:
      s->page_box = option - QM_OPTION_MEDIA_BOX;
      break;
    case QM_OPTION_CLIPPED_MEDIA_BOX:
      s->page_box = 5;
      break;
    case QM_OPTION_TARGET_PIXEL_WIDTH: case QM_OPTION_TARGET_PIXEL_HEIGHT: {
      int n = arg();
      if (n <= 0) {
        clear_fixed_pixels(s);
        s->fixed_width = 0;
        s->fixed_height = 0;
      } else if (option == QM_OPTION_TARGET_PIXEL_WIDTH) {
        s->target_pixel_width = clamp_pixels(n);
        s->target_pixel_height = 0;
        s->fixed_height = 0;
        s->pixel_size_mode = 1;
      } else {
        s->target_pixel_height = clamp_pixels(n);
        s->target_pixel_width = 0;
        s->fixed_width = 0;
        s->pixel_size_mode = 1;
      }
      s->cleared[0] = 0;
      s->cleared[1] = 0;
      break;
    }
    case QM_OPTION_GRAPHICS_AA_LEVEL: case QM_OPTION_GRAPHICS_AA_LEVEL_TOO: {
      int l = arg();
      gf_set_graphics_aa_level(ctx->aa, l > 0 ? l : 0);
      break;
    }
    case QM_OPTION_AA_LEVEL: {
      int l = arg();
      gf_set_aa_level(ctx, l < 0 ? 0 : (l < 8 ? l : 8));
      break;
    }
    case QM_OPTION_TEXT_AA_LEVEL: {
      int l = arg();
      l = l < 0 ? 0 : (l > 8 ? 8 : l);
      ctx->aa->text_bits = (l + 1) / 2 * 2;
      break;
    }
    case QM_OPTION_UNENCODABLE_CHARACTERS: {
      int m = arg();
      s->unencodable = m == 0 ? 0 : (m == 2 ? 2 : 1);
      break;
    }
    case QM_OPTION_STROKE_WIDTH_FLOOR: {
      double v = va_arg(args, double);
      s->stroke_value = v > 0 ? static_cast<float>(v) : 0.0f;
      break;
    }
    case QM_OPTION_BILEVEL_THRESHOLD:
      s->threshold = clamp_byte(arg(), 243);
      break;
    case QM_OPTION_DITHER_THRESHOLD:
      s->dither = clamp_byte(arg(), 128);
      break;
    case QM_OPTION_USAGE_INTENT: {
      int i = arg();
      if (i >= 0) s->usage = i == 1 ? 1 : (i == 3 ? 3 : 0);
      break;
    }
    case QM_OPTION_BMP_VARIANT:
      s->bmp_variant = arg() == 1 ? 1 : 0;
      break;
    case QM_OPTION_FIT_MODE: {
      int a = arg();
      if (a > 4) return QM_BAD_ARGUMENT;
      s->fit_mode = a < 0 ? 0 : a;
      break;
    }
    case QM_OPTION_THIN_LINE_RULE:
      s->stroke_rule = arg();
      break;
    case QM_OPTION_FLAG:
      s->flag = arg() != 0 ? 1 : 0;
      break;
    case QM_OPTION_ABSOLUTE_ROTATION: case QM_OPTION_RELATIVE_ROTATION: {
      int a = arg();
      int shift = option == QM_OPTION_ABSOLUTE_ROTATION ? 0 : 10;
      s->rotation &= ~(0x3FF << shift);
      if (a >= 0) s->rotation |= rotation_group(a) << shift;
      break;
    }
    case QM_OPTION_BAND_THREADING: case QM_OPTION_PAGE_THREADING: {
      bool on = arg() != 0;
      const bool band = option == QM_OPTION_BAND_THREADING;
      int& flag = band ? s->band_threading : s->page_threading;
      int& count = band ? s->band_threads : s->page_threads;
      flag = on ? 1 : 0;
      count = on ? qm_state.processors : 0;
      break;
    }
    case QM_OPTION_BAND_THREADS: {
      int n = arg();
      if (n >= 0) s->band_threads = n;
      if (s->band_threads > 64) s->band_threads = 64;
      break;
    }
    case QM_OPTION_PAGE_THREADS: {
      int n = arg();
      if (n >= 0) s->page_threads = n;
      break;
    }
    case QM_OPTION_SECOND_RESOLUTION: {
      int r = clamp_resolution(arg());
      s->second_x_resolution = r;
      s->second_y_resolution = r;
      break;
    }
    case QM_OPTION_SECOND_X_RESOLUTION:
      s->second_x_resolution = clamp_resolution(arg());
      break;
    case QM_OPTION_SECOND_Y_RESOLUTION:
      s->second_y_resolution = clamp_resolution(arg());
      break;
    case QM_OPTION_OUTPUT_MODE: {
      int m = arg();
      s->output_mode = m >= 1 && m <= 3 ? m : 3;
      break;
    }
    case QM_OPTION_PROGRESS: {
      bool on = arg() != 0;
      if (s->progress && on) {
        s->progress_flags |= 1;
      } else {
        s->progress_flags &= ~1;
      }
      break;
    }
    case QM_OPTION_ACCEPT_PDF_14_17: case QM_OPTION_ACCEPT_PDF_UPTO_17:
    case QM_OPTION_ACCEPT_PDF_14_17_20: case QM_OPTION_ACCEPT_ANY:
      s->select_accept(ctx, option - QM_OPTION_ACCEPT_PDF_14_17);
      break;
    default:
      return QM_NO_SUCH_OPTION;
  }
  return QM_OK;
}
