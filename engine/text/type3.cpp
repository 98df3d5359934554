// Type3 fonts: recording, bounding, replaying and rendering glyph procedures.
#include "engine/text/type3.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/image/pixmap.h"
#include "engine/text/bbox_device.h"
#include "engine/text/device.h"
#include "engine/text/display_list.h"
#include "engine/text/font.h"
#include "engine/text/render_hooks.h"
#include "engine/text/type3_demand.h"

namespace {

using device_holder = gf_holder<gf_device, gf_drop_device>;

// The render flag that tells a draw device it draws a Type3 glyph (its
// images are then never grid-fitted).
constexpr int kType3GlyphRenderFlag = 1;

bool has_code(int code) { return code >= 0 && code < GF_TYPE3_GLYPHS; }

// Masked (no colour space) unless the glyph says it is coloured and a colour
// space is given; warns about glyphs that say both or neither.
void warn_flags(gf_context* ctx, int flags) {
  const bool masked = flags & GF_DEVFLAG_MASK, colored = flags & GF_DEVFLAG_COLOR;
  if (masked && colored)
    gf_warn(ctx, "type3 glyph claims to be both masked and colored");
  else if (!masked && !colored)
    gf_warn(ctx, "type3 glyph doesn't specify masked or colored");
}

// Shared edges count as inside, so a box equal to the outer one is contained.
bool contains(const gf_rect& outer, const gf_rect& inner) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

}  // namespace

gf_font* gf_new_type3_font(gf_context* ctx, const char* name, const gf_matrix* matrix) {
  gf_font* font = gf_new_font(ctx, name, 1, GF_TYPE3_GLYPHS);
  try {
    // A failed allocation lands in the catch below, which drops the half-built font with whichever
    // arrays it already has, then passes the error on.
    gf_try_scope guard(ctx);
    font->t3procs = static_cast<gf_buffer**>(gf_calloc(ctx, GF_TYPE3_GLYPHS, sizeof(gf_buffer*)));
    font->t3lists =
        static_cast<gf_display_list**>(gf_calloc(ctx, GF_TYPE3_GLYPHS, sizeof(gf_display_list*)));
    font->t3widths = static_cast<float*>(gf_calloc(ctx, GF_TYPE3_GLYPHS, sizeof(float)));
    font->t3flags = static_cast<uint16_t*>(gf_calloc(ctx, GF_TYPE3_GLYPHS, sizeof(uint16_t)));
  } catch (const gf_error&) {
    gf_drop_font(ctx, font);
    gf_rethrow(ctx);
  }
  if (matrix) font->t3matrix = *matrix;
  font->t3em = 1;
  return font;
}

float gf_type3_middle_width(const gf_font* font) {
  float widths[GF_TYPE3_GLYPHS];
  int n = 0;
  for (int code = 0; code < GF_TYPE3_GLYPHS; code++) {
    // A mirroring matrix can make widths negative, so only the size counts. Zero, infinite and NaN
    // widths are left out; a NaN would also break the ordering that nth_element needs.
    const float w = std::fabs(font->t3widths[code]);
    if (w > 0 && std::isfinite(w)) widths[n++] = w;
  }
  if (n == 0) return 0;
  // Only the middle element has to land in its place, so there is no full sort. For an even count
  // this is the upper of the two middles: 2, 4, 6, 8 gives 6.
  std::nth_element(widths, widths + n / 2, widths + n);
  return widths[n / 2];
}

void gf_settle_type3_em(gf_font* font) {
  const float middle = gf_type3_middle_width(font);
  // A middle of 50 gives an em of 100 and 0.01 gives 0.02, while 0.5 leaves 1. The limits
  // themselves, 4 and 1/16, also leave 1, as does 0, which stands for no usable width.
  font->t3em = middle > 4 || (middle > 0 && middle < 1.0f / 16) ? 2 * middle : 1;
}

void gf_prepare_type3_glyph(gf_context* ctx, gf_font* font, int code) {
  gf_buffer* procedure = has_code(code) ? gf_type3_procedure(ctx, font, code) : nullptr;
  if (!procedure) return;
  gf_drop_display_list(ctx, font->t3lists[code]);
  // Cleared before the next allocation, so that an error there does not leave the font pointing at
  // the dropped list.
  font->t3lists[code] = nullptr;
  gf_display_list* list = gf_new_display_list(ctx, &font->bbox);
  // The font holds the list before the procedure runs, so a procedure that throws does not leak
  // it.
  font->t3lists[code] = list;

  gf_rect declared = gf_empty_rect;
  {
    device_holder dev(ctx, gf_new_list_device(ctx, list));
    // The flags are set before the run because the procedure may change them through the device;
    // the result is read back below, after the close.
    dev->flags = GF_TYPE3_START_FLAGS;
    // Invisible text draws nothing, and keeping it would make the recording
    // keep its fonts: a font whose procedures show its own text would then
    // keep itself alive.
    dev->ignore_text = nullptr;
    if (font->t3run)
      font->t3run(ctx, font->t3doc, font->t3resources, procedure, dev.get(), &gf_identity,
                  nullptr, 0, nullptr);
    gf_close_device(ctx, dev.get());
    font->t3flags[code] = uint16_t(dev->flags);
    declared = dev->d1_rect;
  }

  gf_rect* boxes = gf_font_glyph_boxes(ctx, font);
  if (!boxes) return;
  gf_rect& box = boxes[code];
  // This comes before the tests of the declared box, so a glyph that recorded nothing gets the
  // tiny box whatever it declared.
  if (list->len == 0) {
    // Never empty, so that text of blank glyphs still has a place.
    box = {font->bbox.x0, font->bbox.y0, font->bbox.x0 + 0.00001f, font->bbox.y0 + 0.00001f};
    return;
  }
  if (font->t3flags[code] & GF_DEVFLAG_BBOX_DEFINED) {
    box = declared;
    gf_transform_rect(&box, &font->t3matrix);
    const bool valid_font_box = !(font->flags & GF_FONT_INVALID_BBOX);
    // With a valid font box, a declared box stands if it is empty or lies inside the font box; the
    // comparison uses the declared numbers before the font matrix. In a font box of 0 0 750 750, a
    // declared 0 0 500 700 stands, but 0 0 800 700 is measured by replay instead. With an invalid
    // font box the glyph is always measured, since that is what grows the font box.
    if (valid_font_box && (gf_is_empty_rect(declared) ||
                           (!gf_is_empty_rect(font->bbox) && contains(font->bbox, declared))))
      return;
  }
  gf_bound_type3_glyph(ctx, font, code);
}

void gf_bound_type3_glyph(gf_context* ctx, gf_font* font, int code) {
  gf_rect* boxes = has_code(code) ? gf_font_glyph_boxes(ctx, font) : nullptr;
  if (!boxes) return;
  gf_rect& box = boxes[code];
  gf_display_list* list = font->t3lists ? font->t3lists[code] : nullptr;
  // A glyph not yet prepared is prepared now, which settles its box.
  if (!list && gf_need_type3_glyph(ctx, font, code)) return;
  if (!list) {
    box = gf_empty_rect;
    return;
  }
  {
    device_holder dev(ctx, gf_new_bbox_device(ctx, &box));
    gf_replay_display_list(ctx, list, dev.get(), &font->t3matrix, nullptr);
    gf_close_device(ctx, dev.get());
  }
  if (font->flags & GF_FONT_INVALID_BBOX) gf_union_rect(&font->bbox, &box);
}

// Structured text asks here, and only here, for the box of a glyph it shows.
bool gf_type3_glyph_box(gf_context* ctx, gf_font* font, int code, gf_rect* box) {
  if (!has_code(code) || !font->t3lists) return false;
  // The result is not tested, because false also means that the glyph was tried before; the list
  // read next decides.
  if (!font->t3lists[code]) gf_need_type3_glyph(ctx, font, code);
  const gf_display_list* list = font->t3lists[code];
  // A blank glyph has to be caught here, since its stored box is tiny but not empty and would pass
  // the last test.
  if (!list || list->len == 0) return false;
  gf_rect* boxes = gf_font_glyph_boxes(ctx, font);
  if (!boxes) return false;
  // An infinite box is taken as not yet measured. If it is still infinite afterwards, the answer
  // is false.
  if (gf_is_infinite_rect(boxes[code])) gf_bound_type3_glyph(ctx, font, code);
  *box = boxes[code];
  return !gf_is_empty_rect(*box) && !gf_is_infinite_rect(*box);
}

void gf_run_type3_glyph(gf_context* ctx, gf_font* font, int code, const gf_matrix* trm,
                        gf_device* dev) {
  if (!has_code(code) || !font->t3lists) return;
  if (!font->t3lists[code]) gf_need_type3_glyph(ctx, font, code);
  if (!font->t3lists[code]) return;
  gf_matrix ctm;
  // The font matrix comes first, taking glyph units to text space, and trm then places the result.
  // Callers therefore pass trm without the font matrix.
  gf_concat(&ctm, &font->t3matrix, trm);
  gf_replay_display_list(ctx, font->t3lists[code], dev, &ctm, nullptr);
}

gf_pixmap* gf_render_type3_glyph(gf_context* ctx, gf_font* font, int code, const gf_matrix* trm,
                                 gf_colorspace* model, const gf_irect* scissor) {
  if (!has_code(code) || !font->t3lists) return nullptr;
  if (!font->t3lists[code]) gf_need_type3_glyph(ctx, font, code);
  if (!font->t3lists[code]) return nullptr;
  const int flags = font->t3flags[code];
  warn_flags(ctx, flags);
  // Masked wins when a glyph claims both, and a glyph that claims neither is drawn as masked too.
  const bool colored = (flags & GF_DEVFLAG_COLOR) && !(flags & GF_DEVFLAG_MASK);
  if (colored && !model) gf_warn(ctx, "colored type3 glyph wanted in masked context");
  gf_colorspace* cs = colored ? model : nullptr;
  // The draw device is the renderer's, above this layer (render_hooks.h).
  const auto new_draw_device = gf_render.new_draw_device;
  if (!new_draw_device) return nullptr;

  gf_rect bounds;
  gf_bound_glyph(ctx, font, code, trm, &bounds);
  // An empty box is not grown: 0 0 0 0 would become -1 -1 1 1 and give a blank glyph a pixmap with
  // area.
  if (!gf_is_empty_rect(bounds)) {
    bounds.x0 -= 1;
    bounds.y0 -= 1;
    bounds.x1 += 1;
    bounds.y1 += 1;
  }
  gf_irect area;
  gf_irect_from_rect(&area, &bounds);
  if (scissor) gf_intersect_irect(&area, scissor);
  // A scissor that misses the glyph can leave the edges crossed, which would give the pixmap a
  // negative width or height.
  if (area.x1 < area.x0 || area.y1 < area.y0) area = gf_empty_irect;

  // Masked glyphs are drawn into an alpha-only pixmap, which is already
  // the coverage the cache wants.
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, cs, area.x1 - area.x0, area.y1 - area.y0, nullptr, 1));
  // The origin puts the pixmap at the glyph's place in device space, so the replay below needs no
  // shift in trm.
  pix->x = area.x0;
  pix->y = area.y0;
  gf_clear_pixmap(ctx, pix.get());
  {
    device_holder dev(ctx, new_draw_device(ctx, nullptr, pix.get()));
    gf_render_flags(ctx, dev.get(), kType3GlyphRenderFlag, 0);
    gf_run_type3_glyph(ctx, font, code, trm, dev.get());
    gf_close_device(ctx, dev.get());
  }
  // Until here the holder drops the pixmap if drawing throws; now the caller owns it.
  return pix.release();
}

void gf_run_type3_glyph_content(gf_context* ctx, gf_device* dev, gf_font* font, int code,
                                const gf_matrix* trm, void* gstate, int nested_depth,
                                void* shared) {
  // Unlike gf_run_type3_glyph, this runs the procedure itself and not its recording, so the
  // caller's graphics state and nesting depth reach the interpreter. The lookup may first read the
  // procedure from its source.
  gf_buffer* procedure = has_code(code) ? gf_type3_procedure(ctx, font, code) : nullptr;
  if (!procedure) return;
  warn_flags(ctx, font->t3flags[code]);
  if (!font->t3run) return;
  gf_matrix ctm;
  gf_concat(&ctm, &font->t3matrix, trm);
  font->t3run(ctx, font->t3doc, font->t3resources, procedure, dev, &ctm, gstate, nested_depth,
              shared);
}

void gf_drop_type3_procs(gf_context* ctx, gf_font* font) {
  // Unread sources and the resources are both released through t3freeres with t3doc, so the
  // document must still be alive here. The pointers are cleared as they are released, so a second
  // call does not release anything twice.
  gf_drop_type3_sources(ctx, font);
  if (font->t3freeres && font->t3resources) font->t3freeres(ctx, font->t3doc, font->t3resources);
  font->t3resources = nullptr;
  if (font->t3procs)
    for (int i = 0; i < GF_TYPE3_GLYPHS; i++) gf_drop_buffer(ctx, font->t3procs[i]);
  gf_free(ctx, font->t3procs);
  font->t3procs = nullptr;
}
