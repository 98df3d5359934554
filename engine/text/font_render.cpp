// Glyph bitmaps of FreeType fonts, plain and stroked, for the glyph cache
// and the draw device.
#include <algorithm>
#include <cmath>

#include "engine/foundation/saturate.h"
#include "engine/text/font.h"
#include "engine/text/glyph_cache.h"
#include "engine/text/path.h"

#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

namespace {

// The glyph matrix stretched to the declared width and slanted for a
// synthetic italic.
gf_matrix bitmap_matrix(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm) {
  gf_matrix m = gf_adjust_ft_glyph_width(ctx, font, gid, trm);
  if (font->synthetic_italic > 0) {
    m.c += GF_SYNTHETIC_SLANT * m.a;
    m.d += GF_SYNTHETIC_SLANT * m.b;
  }
  return m;
}

// The full-size transform: 1024 pixels to the em, scaled back by the matrix.
void set_full_transform(FT_Face face, const gf_matrix& m) {
  FT_Matrix fm = {gf_saturate_cast<FT_Fixed>(m.a * 64), gf_saturate_cast<FT_Fixed>(m.c * 64),
                  gf_saturate_cast<FT_Fixed>(m.b * 64), gf_saturate_cast<FT_Fixed>(m.d * 64)};
  FT_Vector pen = {gf_saturate_cast<FT_Pos>(m.e * 64), gf_saturate_cast<FT_Pos>(m.f * 64)};
  FT_Set_Transform(face, &fm, &pen);
}

FT_Error request_full_size(FT_Face face) {
  FT_Size_RequestRec req = {FT_SIZE_REQUEST_TYPE_NOMINAL, 65536, 65536, 72, 72};
  return FT_Request_Size(face, &req);
}

float expansion(const gf_matrix& m) { return std::sqrt(std::fabs(m.a * m.d - m.b * m.c)); }

// A glyph whose box holds more than this many pixels is not made a bitmap:
// a sheared, stretched or singular matrix of modest expansion can ask for
// one of hundreds of megabytes, made again for every glyph drawn, since a
// glyph that large is never cached. The caller draws such a glyph as an
// outline, cut to what is painted. A glyph of an upright matrix small
// enough for the cache stays far below it.
constexpr double kMaxBitmapPixels = 1 << 20;

bool too_large_for_bitmap(const FT_Outline& outline) {
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  const double w = (double(box.xMax) - double(box.xMin)) / 64 + 1;
  const double h = (double(box.yMax) - double(box.yMin)) / 64 + 1;
  return w * h > kMaxBitmapPixels;
}

// A glyph of a rendered bitmap, rows taken from the last one upwards.
gf_glyph* glyph_from_bitmap(gf_context* ctx, const FT_Bitmap& bm, int left, int top) {
  int w = int(bm.width), h = int(bm.rows);
  const unsigned char* first = bm.buffer;
  if (h > 0 && first) first += ptrdiff_t(h - 1) * bm.pitch;
  if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
    return gf_new_glyph_from_1bpp_data(ctx, left, top - h, w, h, first, -bm.pitch);
  return gf_new_glyph_from_8bpp_data(ctx, left, top - h, w, h, first, -bm.pitch);
}

}  // namespace

gf_glyph* gf_render_ft_glyph(gf_context* ctx, gf_font* font, int gid, const gf_matrix* trm,
                             int aa) {
  FT_Face face = gf_font_face(ctx, font);
  if (!face) return nullptr;
  gf_matrix m = bitmap_matrix(ctx, font, gid, trm);
  float strength = 0.02f * expansion(*trm);

  // The bitmap lives in the face's glyph slot: hold the face until copied.
  // Threads drawing glyphs of other faces go on meanwhile.
  gf_face_lock face_lock(face);
  FT_Error err = request_full_size(face);
  if (err) gf_warn(ctx, "freetype setting character size: %s", gf_ft_error_string(err));
  set_full_transform(face, m);

  bool loaded = false;
  if (aa == 0) {
    // Hinted monochrome: grid fitting wants the real size.
    float e = expansion(m);
    FT_Long size = std::max<FT_Long>(gf_saturate_cast<FT_Long>(e * 64), 64);
    FT_Size_RequestRec req = {FT_SIZE_REQUEST_TYPE_NOMINAL, size, size, 72, 72};
    err = FT_Request_Size(face, &req);
    if (err) gf_warn(ctx, "freetype setting character size: %s", gf_ft_error_string(err));
    float s = e > 0 ? 65536 / e : 0;
    FT_Matrix fm = {gf_saturate_cast<FT_Fixed>(m.a * s), gf_saturate_cast<FT_Fixed>(m.c * s),
                    gf_saturate_cast<FT_Fixed>(m.b * s), gf_saturate_cast<FT_Fixed>(m.d * s)};
    FT_Vector pen = {0, 0};
    FT_Set_Transform(face, &fm, &pen);
    err = FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO);
    if (err) {
      gf_warn(ctx, "freetype load hinted glyph (gid %d): %s", gid, gf_ft_error_string(err));
      // The unhinted load below works at the full size again.
      request_full_size(face);
      set_full_transform(face, m);
    } else {
      loaded = true;
    }
  }
  if (!loaded) {
    err = FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    if (err) {
      gf_warn(ctx, "freetype load glyph (gid %d): %s", gid, gf_ft_error_string(err));
      return nullptr;
    }
  }
  gf_ft_synthesize_weight(&face->glyph->outline, font->synthetic_weight, strength);
  if (too_large_for_bitmap(face->glyph->outline)) return nullptr;
  err = FT_Render_Glyph(face->glyph, aa > 0 ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
  if (err) {
    gf_warn(ctx, "freetype render glyph (gid %d): %s", gid, gf_ft_error_string(err));
    return nullptr;
  }
  return glyph_from_bitmap(ctx, face->glyph->bitmap, face->glyph->bitmap_left,
                           face->glyph->bitmap_top);
}

gf_glyph* gf_render_ft_stroked_glyph(gf_context* ctx, gf_font* font, int gid,
                                     const gf_matrix* trm, const gf_matrix* ctm,
                                     const gf_stroke_state* state, int aa) {
  FT_Face face = gf_font_face(ctx, font);
  if (!face) return nullptr;
  FT_Fixed radius = gf_saturate_cast<FT_Fixed>(expansion(*ctm) * state->linewidth * 64 * 0.5f);
  gf_matrix m = bitmap_matrix(ctx, font, gid, trm);
  float strength = 0.02f * expansion(*trm);

  gf_face_lock face_lock(face);
  FT_Error err = request_full_size(face);
  if (err) {
    gf_warn(ctx, "FT_Set_Char_Size: %s", gf_ft_error_string(err));
    return nullptr;
  }
  set_full_transform(face, m);
  err = FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  if (err) {
    gf_warn(ctx, "FT_Load_Glyph(gid %d): %s", gid, gf_ft_error_string(err));
    return nullptr;
  }
  gf_ft_synthesize_weight(&face->glyph->outline, font->synthetic_weight, strength);

  FT_Stroker stroker;
  err = FT_Stroker_New(ctx->font->ftlib, &stroker);
  if (err) {
    gf_warn(ctx, "FT_Stroker_New: %s", gf_ft_error_string(err));
    return nullptr;
  }
  FT_Stroker_LineCap cap = state->start_cap == GF_LINECAP_ROUND    ? FT_STROKER_LINECAP_ROUND
                           : state->start_cap == GF_LINECAP_SQUARE ? FT_STROKER_LINECAP_SQUARE
                                                                   : FT_STROKER_LINECAP_BUTT;
  FT_Stroker_LineJoin join = state->linejoin == GF_LINEJOIN_MITER   ? FT_STROKER_LINEJOIN_MITER_FIXED
                             : state->linejoin == GF_LINEJOIN_ROUND ? FT_STROKER_LINEJOIN_ROUND
                             : state->linejoin == GF_LINEJOIN_BEVEL ? FT_STROKER_LINEJOIN_BEVEL
                                                                    : FT_STROKER_LINEJOIN_MITER_VARIABLE;
  FT_Stroker_Set(stroker, radius, cap, join, gf_saturate_cast<FT_Fixed>(std::max(state->miterlimit, 1.0f) * 65536));

  FT_Glyph glyph;
  err = FT_Get_Glyph(face->glyph, &glyph);
  if (err) {
    gf_warn(ctx, "FT_Get_Glyph: %s", gf_ft_error_string(err));
    FT_Stroker_Done(stroker);
    return nullptr;
  }
  err = FT_Glyph_Stroke(&glyph, stroker, 1);
  if (err) {
    gf_warn(ctx, "FT_Glyph_Stroke: %s", gf_ft_error_string(err));
    FT_Done_Glyph(glyph);
    FT_Stroker_Done(stroker);
    return nullptr;
  }
  FT_Stroker_Done(stroker);
  if (glyph->format == FT_GLYPH_FORMAT_OUTLINE &&
      too_large_for_bitmap(reinterpret_cast<FT_OutlineGlyph>(glyph)->outline)) {
    FT_Done_Glyph(glyph);
    return nullptr;
  }
  err = FT_Glyph_To_Bitmap(&glyph, aa > 0 ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO, nullptr, 1);
  if (err) {
    gf_warn(ctx, "FT_Glyph_To_Bitmap: %s", gf_ft_error_string(err));
    FT_Done_Glyph(glyph);
    return nullptr;
  }
  FT_BitmapGlyph bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph);
  gf_glyph* result = nullptr;
  try {
    gf_try_scope guard(ctx);
    result = glyph_from_bitmap(ctx, bitmap->bitmap, bitmap->left, bitmap->top);
  } catch (const gf_error&) {
    FT_Done_Glyph(glyph);
    gf_rethrow(ctx);
  }
  FT_Done_Glyph(glyph);
  return result;
}
