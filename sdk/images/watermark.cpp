#include "sdk/images/watermark.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/scale.h"
#include "engine/render/aa.h"
#include "engine/render/glyph_paint.h"
#include "engine/render/pixmap_paint.h"
#include "engine/text/font.h"
#include "engine/text/glyph_cache.h"
#include "engine/text/path.h"
#include "engine/text/text.h"
#include "platform/codepage.h"
#include "platform/font_provider.h"

namespace {

qm_watermark_context* record(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  return tree ? tree->watermark : nullptr;
}

void drop_text(gf_context* ctx, gf_text* text) { gf_drop_text(ctx, text); }
using text_holder = gf_holder<gf_text, drop_text>;
using font_holder = gf_holder<gf_font, gf_drop_font>;
using glyph_holder = gf_holder<gf_glyph, gf_drop_glyph>;
using image_holder = gf_holder<gf_image, gf_drop_image>;

// An engine allocation freed on scope exit.
struct block_holder {
  gf_context* ctx;
  void* block;
  ~block_holder() { gf_free(ctx, block); }
};

// The stamp's colour in the pixmap's components, then the opacity.
void stamp_color(const qm_watermark_context* w, int n, unsigned char* color) {
  const int r = w->red, g = w->green, b = w->blue;
  if (n == 1) {
    color[0] = static_cast<unsigned char>(int(0.299 * r + 0.587 * g + 0.114 * b));
  } else if (n == 4) {
    const int k = 255 - std::max({r, g, b});
    color[0] = static_cast<unsigned char>(255 - r - k);
    color[1] = static_cast<unsigned char>(255 - g - k);
    color[2] = static_cast<unsigned char>(255 - b - k);
    color[3] = static_cast<unsigned char>(k);
  } else {
    color[0] = static_cast<unsigned char>(r);
    color[1] = static_cast<unsigned char>(g);
    color[2] = static_cast<unsigned char>(b);
  }
  color[n] = static_cast<unsigned char>(w->text_opacity);
}

// The installed face of the stamp's name as an engine font over bytes that
// *data receives (freed by the caller after the font); null when the system
// has no such face or its file cannot be read.
gf_font* load_stamp_font(gf_context* ctx, const char* face_name, void** data) {
  std::string face_utf8;
  if (!plat::convert(plat::ansi_charset().c_str(), "UTF-8", face_name, &face_utf8)) return nullptr;
  plat::font_provider& fonts = plat::installed_fonts();
  plat::font_face face;
  if (!fonts.match({face_utf8, 0, false}, &face)) return nullptr;
  const size_t size = fonts.file_size(face);
  if (size == 0) return nullptr;
  *data = gf_malloc_no_throw(ctx, size);
  if (!*data || !fonts.read_file(face, *data, size)) return nullptr;
  return gf_new_font_from_memory_by_name(ctx, -1, -1, face_utf8.c_str(), static_cast<unsigned char*>(*data), size,
                                         0);
}

// A position for the integer grid; false beyond it.
bool pixel_of(float v, int* out) {
  const float f = std::floor(v);
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return false;
  *out = int(f);
  return true;
}

void draw_text_glyphs(gf_context* ctx, const gf_text* text, const gf_matrix* transform, gf_pixmap* pix,
                      const unsigned char* color, bool outlined) {
  const gf_irect clip = gf_pixmap_bbox(pix);
  const int aa = ctx->aa ? ctx->aa->text_bits : 8;
  gf_for_each_glyph(text, [&](gf_font* font, gf_matrix trm, int gid) {
    glyph_holder glyph;
    if (outlined) {
      gf_matrix subpix;
      unsigned char qe, qf;
      gf_subpixel_adjust(ctx, &trm, &subpix, &qe, &qf);
      glyph.reset(ctx, gf_render_ft_stroked_glyph(ctx, font, gid, &subpix, transform, &gf_default_stroke_state, aa));
    } else {
      glyph.reset(ctx, gf_render_glyph(ctx, font, gid, &trm, nullptr, &clip, aa));
    }
    int x, y;
    if (glyph && pixel_of(trm.e, &x) && pixel_of(trm.f, &y))
      gf_draw_glyph(color, pix, glyph.get(), x, y, &clip, nullptr);
  });
}

}  // namespace

// The stamps.

std::u16string qm_watermark_page_text(const qm_wbuffer* expanded, int page) {
  if (!expanded) return std::u16string();
  const std::u16string_view in(expanded->data, expanded->length);
  const std::string digits = page > 0 ? std::to_string(page) : "?";
  const std::u16string number(digits.begin(), digits.end());
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, 4, u"%Pgn") == 0) {
      out += number;
      i += 4;
    } else if (in.compare(i, 2, u"%%") == 0) {
      out += u'%';
      i += 2;
    } else {
      out += in[i++];
    }
  }
  return out;
}

int qm_stamp_text(gf_context* ctx, const gf_matrix* transform, gf_pixmap* pix, int page) {
  const qm_watermark_context* w = record(ctx);
  if (!w || !w->expanded || w->expanded->length == 0 || !pix || !transform) return -1;
  const int n = pix->n - pix->alpha;
  if (n != 1 && n != 3 && n != 4) return -1;
  block_holder data{ctx, nullptr};
  try {
    gf_try_scope guard(ctx);
    font_holder font(ctx, load_stamp_font(ctx, w->face, &data.block));
    if (!font) return -1;
    const std::u16string shown = qm_watermark_page_text(w->expanded, page);
    const float size = w->font_size;
    const float baseline = transform->d * size;
    float a = transform->a * size, b = transform->b * size, c = transform->c * size, d = transform->d * size;
    // Larger glyphs would miss the glyph cache; the stamp keeps to its size.
    const float scale = std::sqrt(std::fabs(a * d - b * c));
    if (scale > 256) {
      const float f = 250 / scale;
      a *= f, b *= f, c *= f, d *= f;
    }
    // Device space runs downwards: the glyphs' up is its minus y, and the
    // baseline lies one size below the stamp's top.
    // Glyphs go up and device space down: the glyphs' y is turned over
    // (without it the text would hang upside down from its baseline).
    gf_matrix trm = {a, b, -c, -d, w->text_x, w->text_y + baseline};
    text_holder text(ctx, gf_new_text(ctx));
    gf_show_wide_string(ctx, text.get(), font.get(), &trm, shown.c_str());
    unsigned char color[GF_MAX_COLORS + 1];
    stamp_color(w, n, color);
    draw_text_glyphs(ctx, text.get(), transform, pix, color, w->text_flags & QM_STAMP_OUTLINED);
  } catch (const gf_error&) {
    return -1;
  }
  return 0;
}

int qm_stamp_image(gf_context* ctx, gf_pixmap* target) {
  const qm_watermark_context* w = record(ctx);
  if (!w || !w->image_path[0] || !target) return -1;
  gf_pixmap_holder pix;
  int width = 0, height = 0;
  try {
    gf_try_scope guard(ctx);
    image_holder image(ctx, gf_new_image_from_file(ctx, w->image_path));
    pix.reset(ctx, gf_get_pixmap_from_image(ctx, image.get(), nullptr, nullptr, &width, &height));
  } catch (const gf_error&) {
    gf_warn(ctx, "Error:Watermark alloc");
    return -1;
  }
  if (!pix) {
    gf_warn(ctx, "Error:Watermark alloc");
    return -1;
  }
  if (pix->colorspace != target->colorspace) {
    try {
      gf_try_scope guard(ctx);
      pix.reset(ctx, gf_convert_pixmap(ctx, pix.get(), target->colorspace, nullptr, nullptr, nullptr, 1));
    } catch (const gf_error&) {
      gf_warn(ctx, "Error:Watermark画像の色空間変換に失敗");
      return -1;
    }
  }
  try {
    gf_try_scope guard(ctx);
    // Only the part on the page is scaled: a large stamp costs no more
    // than the page.
    const gf_irect clip = gf_pixmap_bbox(target);
    gf_pixmap_holder scaled(ctx, gf_scale_pixmap(ctx, pix.get(), w->image_x, w->image_y, width * w->image_scale_x,
                                                 height * w->image_scale_y, &clip, nullptr, nullptr));
    if (scaled) gf_paint_pixmap(target, scaled.get(), w->image_opacity);
  } catch (const gf_error&) {
    gf_warn(ctx, "Error:Watermark alloc");
    return -1;
  }
  return 0;
}
