#include "sdk/images/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include <strings.h>

#include "engine/assembly.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/pixmap_paint.h"
#include "sdk/core/sdk.h"
#include "sdk/images/band_pool.h"
#include "sdk/images/bmp_writer.h"
#include "sdk/images/jpeg_writer.h"
#include "sdk/images/png_writer.h"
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

}  // namespace

int qm_api_new_canvas(int width, int height) {
  if (!qm_state.started) return QM_NOT_STARTED;
  if (width <= 0 || height <= 0) return QM_BAD_ARGUMENT;
  gf_context* ctx = qm_state.context;
  gf_drop_pixmap(ctx, qm_state.canvas);
  qm_state.canvas = nullptr;
  if (!qm_image_size_fits(width, height, 3)) return QM_NO_MEMORY;
  try {
    gf_try_scope guard(ctx);
    qm_state.canvas = gf_new_pixmap(ctx, gf_device_rgb(ctx), width, height, nullptr, 0);
  } catch (const gf_error&) {
    return QM_NO_MEMORY;
  }
  gf_clear_pixmap_with_value(ctx, qm_state.canvas, 255);
  return QM_OK;
}

int qm_api_draw_pages(float opacity) {
  if (!qm_state.started) return QM_NOT_STARTED;
  const qm_page_image_list& list = qm_state.page_images;
  if (list.count < 1 || !list.items || !list.items[0]) return QM_NO_CANVAS;
  if (opacity == 0) return QM_OK;
  gf_context* ctx = qm_state.context;
  gf_pixmap* canvas = qm_state.canvas;
  if (!has_pixels(canvas)) return QM_NO_CANVAS;
  const qm_page_image* image = list.items[0];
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
  const float a = std::fabs(opacity);
  gf_paint_pixmap(canvas, page.get(), a < 1 ? int(a * 255) : 255);
  return QM_OK;
}

int qm_api_fill_rect(int x, int y, int w, int h, int line_width, const uint8_t* color) {
  if (!qm_state.started) return QM_NOT_STARTED;
  if (w == 0 || h == 0 || line_width == 0) return QM_OK;
  gf_pixmap* canvas = qm_state.canvas;
  if (!has_pixels(canvas)) return QM_NO_CANVAS;
  const int64_t aw = magnitude(w), ah = magnitude(h);
  draw_frame(canvas, x, y, aw, ah, std::min({aw, ah, magnitude(line_width)}), color ? color : kBlack);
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

using image_writer = int (*)(gf_context* ctx, gf_pixmap* pix, const char* path);

// The writer the name's extension picks: 0; -22 a BMP variant other than 0
// and 1; -23 an extension without a writer.
int pick_writer(gf_context* ctx, const char* name, image_writer* writer) {
  switch (qm_image_format_from_name(name)) {
    case QM_FORMAT_PNG: *writer = qm_write_png; return QM_OK;
    case QM_FORMAT_TIFF: *writer = qm_write_tiff; return QM_OK;
    case QM_FORMAT_JPEG: *writer = qm_write_jpeg; return QM_OK;
    case QM_FORMAT_BMP: {
      const int variant = qm_settings(ctx)->bmp_variant;
      if (variant != 0 && variant != 1) return QM_BAD_ARGUMENT;
      *writer = variant == 0 ? qm_write_bmp : qm_write_bmp_core;
      return QM_OK;
    }
    default: return QM_NO_WRITER;
  }
}

// The checks of a save before anything is written: 0 with the writer;
// -2, -25, -22, -23.
int check_save(const char* name, image_writer* writer) {
  if (!qm_state.started) return QM_NOT_STARTED;
  if (!has_pixels(qm_state.canvas)) return QM_NO_CANVAS;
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
  const int result = writer(ctx, qm_state.canvas, name);
  warn_if_failed(ctx, result);
  return result;
}

// A save handed to the band workers. It holds the canvas, and a copy of the
// settings that the writers read through a context of its own, so that
// options set meanwhile do not reach the file.
struct qm_canvas_save {
  gf_pixmap* canvas = nullptr;
  std::string name;
  image_writer writer = nullptr;
  qm_settinga settings;
  qm_context tree;
  gf_context* ctx = nullptr;  // a clone whose tree is the copy
  qm_band_task task{};
  qm_band_batch batch;
};

namespace {

int run_canvas_save(gf_context*, void* arg) {
  auto* save = static_cast<qm_canvas_save*>(arg);
  const int result = save->writer(save->ctx, save->canvas, save->name.c_str());
  gf_drop_pixmap(save->ctx, save->canvas);
  save->canvas = nullptr;
  return result;
}

void free_canvas_save(qm_canvas_save* save) {
  gf_drop_pixmap(save->ctx, save->canvas);
  gf_drop_context(save->ctx);
  delete save;
}

}  // namespace

int qm_api_start_canvas_save(const char* name) {
  if (qm_state.started && qm_state.saving) return QM_JOB_RUNNING;
  image_writer writer;
  if (int r = check_save(name, &writer); r != QM_OK) return r;
  gf_context* ctx = qm_state.context;
  gf_pixmap* canvas = qm_state.canvas;
  auto* save = new (std::nothrow) qm_canvas_save;
  if (!save) return QM_NO_MEMORY;
  const qm_settinga* s = qm_settings(ctx);
  qm_band_pool* pool = s->band_threading || s->page_threading ? qm_sdk_band_pool() : nullptr;
  gf_context* clone = pool ? gf_clone_context(ctx) : nullptr;
  qm_state.canvas = nullptr;
  qm_state.saving = save;
  if (!clone) {
    // Nowhere to hand it: saved here, its result kept for the finish.
    save->task.status = writer(ctx, canvas, name);
    gf_drop_pixmap(ctx, canvas);
    return QM_OK;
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
  save->canvas = canvas;
  save->name = name;
  save->writer = writer;
  save->task.run = run_canvas_save;
  save->task.arg = save;
  save->batch.ctx = clone;
  qm_hand_band_task(pool, &save->batch, &save->task);
  return QM_OK;
}

int qm_api_finish_canvas_save(bool wait) {
  if (!qm_state.started) return QM_NOT_STARTED;
  qm_canvas_save* save = qm_state.saving;
  if (!save) return QM_OK;
  qm_band_pool* pool = save->ctx ? qm_state.band_pool : nullptr;
  if (!wait && !qm_band_batch_done(pool, &save->batch)) return QM_JOB_RUNNING;
  qm_wait_band_batch(pool, &save->batch, 0);
  const int result = save->task.status;
  qm_state.saving = nullptr;
  free_canvas_save(save);
  warn_if_failed(qm_state.context, result);
  return result;
}
