#include "sdk/images/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include "engine/assembly.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/pixmap_paint.h"
#include "platform/output_files.h"
#include "sdk/core/sdk.h"
#include "sdk/images/band_pool.h"
#include "sdk/images/bmp_writer.h"
#include "sdk/images/image_file.h"
#include "sdk/images/images_state.h"
#include "sdk/images/jpeg_writer.h"
#include "sdk/images/png_writer.h"
#include "sdk/images/render_job.h"
#include "sdk/images/render_pages.h"
#include "sdk/images/tiff_writer.h"

namespace {

bool has_pixels(const gf_pixmap* pix) { return pix && pix->samples && pix->w > 0 && pix->h > 0; }

// Sets the pixels of [x0, x1) x [y0, y1) that lie inside the pixmap. In 64
// bits: frames of boxes far off the canvas come here unclipped.
void fill_band(gf_pixmap* pix, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const uint8_t* color) {
  int colors = pix->n - pix->alpha;
  if (colors != 1 && colors != 3) return;
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, pix->w);
  y1 = std::min<int64_t>(y1, pix->h);
  for (int64_t y = y0; y < y1; ++y) {
    unsigned char* p = pix->samples + y * pix->stride + x0 * pix->n;
    for (int64_t x = x0; x < x1; ++x, p += pix->n)
      for (int k = 0; k < colors; ++k) p[k] = color[k];
  }
}

void draw_frame(gf_pixmap* pix, int64_t x, int64_t y, int64_t w, int64_t h, int64_t t, const uint8_t* color) {
  fill_band(pix, x, y, x + w, y + t, color);
  if (h >= 2 * t) {
    fill_band(pix, x, y + t, x + t, y + h - t, color);
    fill_band(pix, x + w - t, y + t, x + w, y + h - t, color);
    fill_band(pix, x, y + h - t, x + w, y + h, color);
  } else if (h > t) {
    fill_band(pix, x, y + t, x + w, y + h, color);
  }
}

const uint8_t kBlack[3] = {0, 0, 0};

int64_t magnitude(int v) { return v < 0 ? -int64_t(v) : int64_t(v); }

// The page image's alpha over the canvas: |opacity| x 255, truncated.
int global_alpha(float opacity) {
  const float a = std::fabs(opacity);
  return a < 1 ? int(a * 255) : 255;
}

// Paints the page image over the canvas at (0, 0), at the opacity, as
// qm_api_draw_pages does: 0, -20 or -30.
int paint_page_image(gf_context* ctx, gf_pixmap* canvas, const qm_page_image* image, float opacity);

}  // namespace

int qm_api_new_canvas(int width, int height) {
  if (!qm_state.started) return QM_NOT_STARTED;
  if (width <= 0 || height <= 0) return QM_BAD_ARGUMENT;
  gf_context* ctx = qm_state.context;
  qm_attach_images();
  gf_drop_pixmap(ctx, qm_images.canvas);
  qm_images.canvas = nullptr;
  if (!qm_image_size_fits(width, height, 3)) return QM_NO_MEMORY;
  try {
    gf_try_scope guard(ctx);
    qm_images.canvas = gf_new_pixmap(ctx, gf_device_rgb(ctx), width, height, nullptr, 0);
  } catch (const gf_error&) {
    return QM_NO_MEMORY;
  }
  gf_clear_pixmap_with_value(ctx, qm_images.canvas, 255);
  return QM_OK;
}

int qm_api_draw_pages(float opacity) {
  if (!qm_state.started) return QM_NOT_STARTED;
  const qm_page_image_list& list = qm_images.page_images;
  if (list.count < 1 || !list.items || !list.items[0]) return QM_NO_CANVAS;
  if (opacity == 0) return QM_OK;
  gf_pixmap* canvas = qm_images.canvas;
  if (!has_pixels(canvas)) return QM_NO_CANVAS;
  return paint_page_image(qm_state.context, canvas, list.items[0], opacity);
}

namespace {

int paint_page_image(gf_context* ctx, gf_pixmap* canvas, const qm_page_image* image, float opacity) {
  gf_colorspace* cs = image->components == 1   ? gf_device_gray(ctx)
                      : image->components == 3 ? gf_device_rgb(ctx)
                      : image->components == 4 ? gf_device_cmyk(ctx)
                                               : nullptr;
  if (!cs) return QM_OK;
  gf_pixmap_holder page;
  try {
    gf_try_scope guard(ctx);
    page.reset(ctx, gf_new_pixmap_with_data(ctx, cs, image->width, image->height, nullptr, 0,
                                            image->width * image->components, image->samples));
  } catch (const gf_error&) {
    return QM_NO_MEMORY;
  }
  if (canvas->n - canvas->alpha != image->components) {
    try {
      gf_try_scope guard(ctx);
      page.reset(ctx, gf_convert_pixmap(ctx, page.get(), canvas->colorspace, nullptr, nullptr, nullptr, 0));
    } catch (const gf_error& e) {
      return e.code() == GF_ERROR_OUT_OF_MEMORY ? QM_NO_MEMORY : QM_NOT_CONVERTED;
    }
  }
  gf_paint_pixmap(canvas, page.get(), global_alpha(opacity));
  return QM_OK;
}

}  // namespace

int qm_api_fill_rect(int x, int y, int w, int h, int line_width, const uint8_t* color) {
  if (!qm_state.started) return QM_NOT_STARTED;
  if (w == 0 || h == 0 || line_width == 0) return QM_OK;
  gf_pixmap* canvas = qm_images.canvas;
  if (!has_pixels(canvas)) return QM_NO_CANVAS;
  qm_fill_rect_clipped(canvas, x, y, w, h, line_width, color);
  return QM_OK;
}

void qm_fill_rect_clipped(gf_pixmap* pix, int x, int y, int w, int h, int thickness, const uint8_t* color) {
  if (!has_pixels(pix)) return;
  const int64_t aw = magnitude(w), ah = magnitude(h);
  draw_frame(pix, x, y, aw, ah, std::min({aw, ah, magnitude(thickness)}), color ? color : kBlack);
}

int qm_image_format_from_name(const char* name) {
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  if (!dot) return QM_FORMAT_OTHER;
  const char* ext = dot + 1;
  if (!strcasecmp(ext, "png")) return QM_FORMAT_PNG;
  if (!strcasecmp(ext, "jpg") || !strcasecmp(ext, "jpeg")) return QM_FORMAT_JPEG;
  if (!strcasecmp(ext, "tif") || !strcasecmp(ext, "tiff")) return QM_FORMAT_TIFF;
  if (!strcasecmp(ext, "svg")) return QM_FORMAT_SVG;
  if (!strcasecmp(ext, "bmp")) return QM_FORMAT_BMP;
  return QM_FORMAT_OTHER;
}

namespace {

using image_writer = int (*)(gf_context* ctx, gf_pixmap* pix, qm_image_file& file);

// The writer the name's extension picks: 0; -22 a BMP variant other than 0
// and 1; -23 an extension without a writer.
int pick_writer(gf_context* ctx, const char* name, image_writer* writer) {
  switch (qm_image_format_from_name(name)) {
    case QM_FORMAT_PNG: *writer = qm_write_png_file; return QM_OK;
    case QM_FORMAT_TIFF: *writer = qm_write_tiff_file; return QM_OK;
    case QM_FORMAT_JPEG: *writer = qm_write_jpeg_file; return QM_OK;
    case QM_FORMAT_BMP: {
      const int variant = qm_settings(ctx)->bmp_variant;
      if (variant != 0 && variant != 1) return QM_BAD_ARGUMENT;
      *writer = variant == 0 ? qm_write_bmp_file : qm_write_bmp_core_file;
      return QM_OK;
    }
    default: return QM_NO_WRITER;
  }
}

// The checks of a save before anything is written: 0 with the writer;
// -2, -25, -22, -23.
int check_save(const char* name, image_writer* writer) {
  if (!qm_state.started) return QM_NOT_STARTED;
  if (!has_pixels(qm_images.canvas)) return QM_NO_CANVAS;
  if (!name) return QM_BAD_ARGUMENT;
  return pick_writer(qm_state.context, name, writer);
}

void warn_if_failed(gf_context* ctx, int result) {
  if (result != QM_OK) gf_warn(ctx, "画像の作成に失敗(err=%d)\n", result);
}

}  // namespace

int qm_api_save_canvas(const char* name) {
  image_writer writer;
  if (int r = check_save(name, &writer); r != QM_OK) return r;
  gf_context* ctx = qm_state.context;
  // Written beside its name and renamed once whole, so that the name never
  // shows a file in part.
  plat::temporary_file temporary;
  const int fd = plat::create_temporary(name, &temporary);
  int result = QM_FILE_NOT_CREATED;
  if (fd >= 0) {
    qm_image_file file(fd, temporary.path.c_str());
    result = writer(ctx, qm_images.canvas, file);
  }
  if (result == QM_OK && !plat::commit_temporary(&temporary)) result = QM_FILE_NOT_CREATED;
  if (result != QM_OK && temporary.made()) plat::discard_temporary(&temporary);
  warn_if_failed(ctx, result);
  return result;
}

// A save handed to the band workers. It holds the canvas, and a copy of the
// settings that the writers read through a context of its own, so that
// options set meanwhile do not reach the file. A hit image also holds its
// recorded page and what goes over it; the worker draws its canvas first.
struct qm_canvas_save {
  gf_pixmap* canvas = nullptr;
  std::string name;
  // The file the writer writes, beside the name and renamed to it once the
  // save is settled: the name shows no file in part, and saves to one name
  // take effect in the order they were started. Not made when it could not
  // be: the save then fails as one whose file cannot be created. The
  // writer is handed the descriptor that making it gave.
  plat::temporary_file temporary;
  int fd = -1;
  // What the libraries said while the image was made, and for a save made
  // on the caller's context (no clone), what that context held before.
  qm_told told;
  size_t told_from = 0;
  size_t told_left_out = 0;
  image_writer writer = nullptr;
  qm_settinga settings;
  qm_context tree;
  gf_context* ctx = nullptr;  // a clone whose tree is the copy
  qm_band_task task{};
  qm_band_batch batch;
  qm_band_pool* pool = nullptr;  // the workers it was handed to
  // A hit image's drawing: a task before the save's, the only one that
  // reads what the document holds.
  bool draws = false;
  qm_band_task drawing{};
  qm_band_batch drawn;
  int drawing_status = 0;  // for the save's task: the pool sets the drawing
                           // task's own status while the save may run
  qm_render_job job{};
  qm_page_image* image = nullptr;  // the drawn page
  int width = 0, height = 0;
  float opacity = 0;
  std::vector<int> frames;  // x, y, w, h each
  int line_width = 0;
  uint8_t color[3] = {};
  bool written = false;          // the writer ran
  size_t bytes = 0;               // the pixels it holds while it is made
  uint64_t serial = 0;            // a hit image's place among those started
  qm_canvas_save* next = nullptr;  // the next hit image under way
};

namespace {

void free_page_image(qm_page_image*& image) {
  if (!image) return;
  std::free(image->samples);
  std::free(image);
  image = nullptr;
}

// The scale a (0 to 255) for which every sample v of the table is
// table[0] + (a v >> 8), or -1.
int over_white_scale(const unsigned char* table) {
  for (int a = 0; a < 256; ++a) {
    int v = 0;
    while (v < 256 && table[v] == table[0] + ((a * v) >> 8)) ++v;
    if (v == 256) return a;
  }
  return -1;
}

// Lays an RGB pixmap over white at the alpha in place: each sample becomes
// what gf_paint_pixmap makes of it over a white canvas, which depends on
// nothing but the sample and the alpha, so a table of 256 is taken from
// gf_paint_pixmap itself. False when the table cannot be made.
bool lay_over_white(gf_context* ctx, gf_pixmap* pix, int alpha) {
  if (alpha == 255) return true;
  const size_t size = size_t(pix->h) * pix->stride;
  if (alpha == 0) {
    std::memset(pix->samples, 255, size);
    return true;
  }
  unsigned char white[256 * 3], ramp[256 * 3];
  std::memset(white, 255, sizeof white);
  for (int v = 0; v < 256; ++v) ramp[3 * v] = ramp[3 * v + 1] = ramp[3 * v + 2] = static_cast<unsigned char>(v);
  try {
    gf_try_scope guard(ctx);
    gf_pixmap_holder under(ctx, gf_new_pixmap_with_data(ctx, gf_device_rgb(ctx), 256, 1, nullptr, 0, 256 * 3, white));
    gf_pixmap_holder over(ctx, gf_new_pixmap_with_data(ctx, gf_device_rgb(ctx), 256, 1, nullptr, 0, 256 * 3, ramp));
    gf_paint_pixmap(under.get(), over.get(), alpha);
  } catch (const gf_error&) {
    return false;
  }
  unsigned char table[256];
  for (int v = 0; v < 256; ++v) table[v] = white[3 * v];
  unsigned char* p = pix->samples;
  unsigned char* const end = p + size;
  // The painters scale the sample and add what is left of the white: where
  // the table is that, sixteen samples go at a time.
  const int a = over_white_scale(table);
  if (a >= 0) {
    typedef uint8_t bytes16 __attribute__((vector_size(16)));
    typedef uint16_t words16 __attribute__((vector_size(32)));
    const uint16_t base = table[0];
    for (; p + 16 <= end; p += 16) {
      bytes16 v;
      std::memcpy(&v, p, 16);
      const words16 x = __builtin_convertvector(v, words16);
      v = __builtin_convertvector(base + ((uint16_t(a) * x) >> 8), bytes16);
      std::memcpy(p, &v, 16);
    }
  }
  for (; p < end; ++p) *p = table[*p];
  return true;
}

// The hit image's canvas, drawn on the worker: 0, or the status of the step
// that failed, as the canvas functions give it.
int make_hit_canvas(gf_context* ctx, qm_canvas_save* save) {
  if (save->drawing_status != QM_OK) return save->drawing_status;
  const qm_page_image* image = save->image;
  if (!image) return QM_NO_CANVAS;
  if (image->components == 3 && image->width == save->width && image->height == save->height) {
    // The page fills the canvas: its image becomes the canvas, and the
    // canvas's own pixels are never made.
    try {
      gf_try_scope guard(ctx);
      save->canvas = gf_new_pixmap_with_data(ctx, gf_device_rgb(ctx), image->width, image->height, nullptr, 0,
                                             image->width * 3, image->samples);
    } catch (const gf_error&) {
      return QM_NO_MEMORY;
    }
    if (!lay_over_white(ctx, save->canvas, global_alpha(save->opacity))) {
      gf_drop_pixmap(ctx, save->canvas);
      save->canvas = nullptr;
    }
  }
  if (!save->canvas) {
    try {
      gf_try_scope guard(ctx);
      save->canvas = gf_new_pixmap(ctx, gf_device_rgb(ctx), save->width, save->height, nullptr, 0);
    } catch (const gf_error&) {
      return QM_NO_MEMORY;
    }
    gf_clear_pixmap_with_value(ctx, save->canvas, 255);
    if (save->opacity != 0)
      if (int r = paint_page_image(ctx, save->canvas, image, save->opacity); r != QM_OK) return r;
    free_page_image(save->image);
  }
  for (size_t i = 0; i + 4 <= save->frames.size(); i += 4) {
    const int* f = &save->frames[i];
    if (f[2] != 0 && f[3] != 0 && save->line_width != 0)
      qm_fill_rect_clipped(save->canvas, f[0], f[1], f[2], f[3], save->line_width, save->color);
  }
  return QM_OK;
}

// Takes what the libraries said on the save's context while it was made.
void take_told(gf_context* ctx, qm_canvas_save* save) {
  if (save->ctx)
    qm_take_told(ctx, &save->told);
  else
    qm_take_told(ctx, &save->told, save->told_from, save->told_left_out);
}

int run_canvas_save(gf_context* thread_ctx, void* arg) {
  auto* save = static_cast<qm_canvas_save*>(arg);
  gf_context* ctx = save->ctx ? save->ctx : thread_ctx;
  int result = QM_FILE_NOT_CREATED;
  if (!save->temporary.made()) {
    save->written = true;  // as a writer that cannot create its file
  } else {
    result = save->draws ? make_hit_canvas(ctx, save) : QM_OK;
    if (result == QM_OK) {
      qm_image_file file(save->fd, save->temporary.path.c_str());
      save->fd = -1;
      result = save->writer(ctx, save->canvas, file);
      save->written = true;
    }
  }
  if (save->fd >= 0) ::close(save->fd);
  save->fd = -1;
  gf_drop_pixmap(ctx, save->canvas);
  save->canvas = nullptr;
  free_page_image(save->image);
  gf_drop_display_list(ctx, save->job.list);
  save->job.list = nullptr;
  take_told(ctx, save);
  return result;
}

// Draws a hit image's page, then hands on the rest of the image, which
// reads nothing of the document: the document may close meanwhile.
int run_hit_drawing(gf_context* thread_ctx, void* arg) {
  auto* save = static_cast<qm_canvas_save*>(arg);
  gf_context* ctx = save->ctx ? save->ctx : thread_ctx;
  qm_render_job& job = save->job;
  job.ctx = ctx;
  job.image = &save->image;
  // Without a file to write, the page is not drawn.
  const int result =
      !save->temporary.made() || qm_render_page_job(&job) == QM_OK ? QM_OK : QM_RENDER_JOB_FAILED;
  gf_drop_display_list(ctx, job.list);
  job.list = nullptr;
  save->drawing_status = result;
  qm_hand_band_task(save->pool, &save->batch, &save->task);
  return result;
}

void free_canvas_save(qm_canvas_save* save) {
  gf_context* ctx = save->ctx ? save->ctx : qm_state.context;
  gf_drop_pixmap(ctx, save->canvas);
  free_page_image(save->image);
  gf_drop_display_list(ctx, save->job.list);
  if (save->fd >= 0) ::close(save->fd);
  gf_drop_context(save->ctx);
  delete save;
}

// Hands the save to the band workers, with its own context over a copy of
// the settings; without workers it runs here at once (its result kept for
// the finish). The context is the SDK's.
void hand_save(gf_context* ctx, qm_canvas_save* save, const char* name, image_writer writer) {
  qm_note_page_image();
  save->name = name;
  save->fd = plat::create_temporary(name, &save->temporary);
  save->writer = writer;
  save->task.run = run_canvas_save;
  save->task.arg = save;
  const qm_settinga* s = qm_settings(ctx);
  qm_band_pool* pool = s->band_threading || s->page_threading ? qm_sdk_band_pool() : nullptr;
  gf_context* clone = pool ? gf_clone_context(ctx) : nullptr;
  save->drawing.run = run_hit_drawing;
  save->drawing.arg = save;
  if (!clone) {
    save->batch.ctx = save->drawn.ctx = ctx;
    gf_library_messages(ctx, &save->told_from, &save->told_left_out);
    if (save->draws)
      qm_hand_band_task(nullptr, &save->drawn, &save->drawing);
    else
      qm_hand_band_task(nullptr, &save->batch, &save->task);
    return;
  }
  save->settings = *qm_settings(ctx);
  // The writers read no password.
  std::memset(save->settings.password1, 0, sizeof save->settings.password1);
  std::memset(save->settings.password2, 0, sizeof save->settings.password2);
  std::memset(save->settings.password3, 0, sizeof save->settings.password3);
  save->tree = *qm_tree(ctx);
  save->tree.settings = &save->settings;
  clone->user = &save->tree;
  save->ctx = clone;
  save->pool = pool;
  save->batch.ctx = save->drawn.ctx = clone;
  if (save->draws)
    qm_hand_band_task(pool, &save->drawn, &save->drawing);
  else
    qm_hand_band_task(pool, &save->batch, &save->task);
}

// What the libraries said as the text that tells it: their messages, then
// the line of those left out.
void tell_told(qm_told* told, std::string* text) {
  text->swap(told->text);
  char note[GF_LEFT_OUT_NOTE_SIZE];
  try {
    text->append(note, gf_format_left_out(note, told->left_out));
  } catch (const std::bad_alloc&) {
  }
}

// The save's result once its task has ended (waiting for it), after the
// warning of a writer that failed: its file takes its name now, or with
// keep false is removed; the save is freed. What the libraries said while
// it was made goes to *told when given.
int settle_save(qm_canvas_save* save, bool keep, std::string* told) {
  // The drawing hands on the save's task before it ends.
  qm_wait_band_batch(save->pool, &save->drawn, 0);
  qm_wait_band_batch(save->pool, &save->batch, 0);
  int result = save->task.status;
  const bool written = save->written;
  if (result == QM_OK && keep) {
    if (!plat::commit_temporary(&save->temporary)) result = QM_FILE_NOT_CREATED;
  } else if (save->temporary.made()) {
    plat::discard_temporary(&save->temporary);
  }
  if (told) tell_told(&save->told, told);
  free_canvas_save(save);
  if (written) warn_if_failed(qm_state.context, result);
  return result;
}

bool save_done(qm_canvas_save* save) {
  return qm_band_batch_done(save->pool, &save->drawn) && qm_band_batch_done(save->pool, &save->batch);
}

// Settles the first save of the list once it has ended: its result, 0
// without one, -64 while it runs and wait is false; -2 not started.
int finish_first(qm_canvas_save** list, bool wait, bool keep, std::string* told) {
  if (!qm_state.started) return QM_NOT_STARTED;
  qm_canvas_save* save = *list;
  if (!save) return QM_OK;
  if (!wait && !save_done(save)) return QM_JOB_RUNNING;
  *list = save->next;
  const int result = settle_save(save, keep, told);
  qm_free_closed_documents();
  return result;
}

}  // namespace

int qm_api_start_canvas_save(const char* name) {
  if (qm_state.started && qm_images.saving) return QM_JOB_RUNNING;
  image_writer writer;
  if (int r = check_save(name, &writer); r != QM_OK) return r;
  auto* save = new (std::nothrow) qm_canvas_save;
  if (!save) return QM_NO_MEMORY;
  save->canvas = qm_images.canvas;
  qm_images.canvas = nullptr;
  qm_images.saving = save;
  hand_save(qm_state.context, save, name, writer);
  return QM_OK;
}

int qm_api_finish_canvas_save(bool wait) { return finish_first(&qm_images.saving, wait, true, nullptr); }

int qm_api_start_hit_image(int page, int width, int height, float opacity, const int* frames, int frame_count,
                           int line_width, const uint8_t* color, const char* name) {
  if (!qm_state.started) return QM_NOT_STARTED;
  if (width <= 0 || height <= 0 || !name || frame_count < 0) return QM_BAD_ARGUMENT;
  if (!qm_image_size_fits(width, height, 3)) return QM_NO_MEMORY;
  gf_context* ctx = qm_state.context;
  qm_attach_images();
  image_writer writer;
  if (int r = pick_writer(ctx, name, &writer); r != QM_OK) return r;
  auto* save = new (std::nothrow) qm_canvas_save;
  if (!save) return QM_NO_MEMORY;
  try {
    save->frames.assign(frames, frames + 4 * size_t(frame_count));
  } catch (const std::bad_alloc&) {
    delete save;
    return QM_NO_MEMORY;
  }
  if (int r = qm_record_page(page, &save->job); r != QM_OK) {
    delete save;
    return r;
  }
  save->draws = true;
  save->width = width;
  save->height = height;
  save->opacity = opacity;
  save->line_width = line_width;
  const uint8_t* c = color ? color : kBlack;
  std::memcpy(save->color, c, sizeof save->color);
  save->bytes = size_t(width) * size_t(height) * 3;
  save->serial = ++qm_images.hit_images_started;

  // Within the cap: the oldest images still being made are waited for.
  qm_canvas_save** last = &qm_images.hit_images;
  int running = 0;
  size_t held = 0;
  for (qm_canvas_save* s = qm_images.hit_images; s; s = s->next) {
    last = &s->next;
    if (!save_done(s)) {
      ++running;
      held += s->bytes;
    }
  }
  const qm_band_pool* pool = qm_images.band_pool;
  for (qm_canvas_save* s = qm_images.hit_images; s; s = s->next) {
    const bool full = held + save->bytes > QM_HIT_IMAGE_BYTES || (pool && running >= pool->capacity);
    if (!full) break;
    if (save_done(s)) continue;
    qm_wait_band_batch(s->pool, &s->drawn, 0);
    qm_wait_band_batch(s->pool, &s->batch, 0);
    --running;
    held -= s->bytes;
  }
  *last = save;
  hand_save(ctx, save, name, writer);
  qm_free_closed_documents();
  return QM_OK;
}

int qm_api_finish_hit_image(bool wait, std::string* told, bool keep) {
  if (told) told->clear();
  return finish_first(&qm_images.hit_images, wait, keep, told);
}

bool qm_hit_image_ended() { return qm_state.started && qm_images.hit_images && save_done(qm_images.hit_images); }

void qm_wait_hit_images() {
  if (!qm_state.started) return;
  for (qm_canvas_save* s = qm_images.hit_images; s; s = s->next) qm_wait_band_batch(s->pool, &s->drawn, 0);
}

uint64_t qm_hit_images_started() { return qm_images.hit_images_started; }

bool qm_hit_images_drawn(uint64_t from, uint64_t to) {
  for (qm_canvas_save* s = qm_images.hit_images; s && s->serial <= to; s = s->next)
    if (s->serial > from && !qm_band_batch_done(s->pool, &s->drawn)) return false;
  return true;
}
