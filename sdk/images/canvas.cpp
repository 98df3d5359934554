#include "sdk/images/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <strings.h>

#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/pixmap_paint.h"
#include "sdk/core/sdk.h"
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

int qm_api_save_canvas(const char* name) {
  if (!qm_state.started) return QM_NOT_STARTED;
  gf_pixmap* canvas = qm_state.canvas;
  if (!has_pixels(canvas)) return QM_NO_CANVAS;
  if (!name) return QM_BAD_ARGUMENT;
  gf_context* ctx = qm_state.context;
  int result;
  switch (qm_image_format_from_name(name)) {
    case QM_FORMAT_PNG: result = qm_write_png(ctx, canvas, name); break;
    case QM_FORMAT_TIFF: result = qm_write_tiff(ctx, canvas, name); break;
    case QM_FORMAT_JPEG: result = qm_write_jpeg(ctx, canvas, name); break;
    case QM_FORMAT_BMP: {
      int variant = qm_settings(ctx)->bmp_variant;
      if (variant != 0 && variant != 1) return QM_BAD_ARGUMENT;
      result = variant == 0 ? qm_write_bmp(ctx, canvas, name) : qm_write_bmp_core(ctx, canvas, name);
      break;
    }
    default: return QM_NO_WRITER;
  }
  if (result != QM_OK) gf_warn(ctx, "画像の作成に失敗(err=%d)\n", result);
  return result;
}
