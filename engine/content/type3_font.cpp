// Type3 fonts: glyphs drawn by content-stream procedures of the document.
#include <cstring>

#include "engine/content/pdf_font.h"
#include "engine/content/run_processor.h"
#include "engine/content/unicode_map.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/saturate.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/document.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/text/font.h"
#include "engine/text/type3.h"
#include "engine/text/type3_demand.h"

namespace {

void drop_resources(gf_context* ctx, void*, pdf_object_record* resources) {
  pdf_drop_object(ctx, resources);
}

// A CharProcs entry that is no reference to a stream is no procedure.
gf_buffer* load_procedure(gf_context* ctx, void*, pdf_object_record* source) {
  if (!pdf_is_stream(ctx, source)) return nullptr;
  gf_holder<gf_buffer, gf_drop_buffer> buf(ctx, pdf_load_stream(ctx, source));
  gf_resize_buffer(ctx, buf.get(), buf->len);
  return buf.release();
}

// Room for one more font in the document's list, whose entries release
// their procedures when the document goes.
void grow_type3_list(gf_context* ctx, pdf_document* doc) {
  if (doc->type3_count < doc->type3_capacity) return;
  int cap = doc->type3_capacity ? doc->type3_capacity * 2 : 4;
  doc->type3_fonts = gf_realloc_array_of(ctx, doc->type3_fonts, size_t(cap));
  doc->type3_capacity = cap;
}

// Whether the font box is far from the glyphs' scale, which their widths
// tell: a generic box of 1,000 units beside glyphs a few dozen wide, a box of
// one unit beside glyphs of ten. The structured text then takes each glyph's
// own box; a box that fits the glyphs may be a few times their width.
bool box_far_from_widths(const gf_font* f) {
  if (f->flags & GF_FONT_INVALID_BBOX) return false;
  const float typical = gf_type3_middle_width(f), height = f->bbox.y1 - f->bbox.y0;
  return typical > 0 && (height > 8 * typical || height < typical / 4);
}

}  // namespace

pdf_font_desc* pdf_load_type3_font(gf_context* ctx, pdf_document* doc, pdf_object resources,
                                   pdf_object dict) {
  if (doc) grow_type3_list(ctx, doc);

  char name[256] = "Unnamed-T3";
  pdf_object obj = pdf_dict_get(ctx, dict, PDF_NAME(Name));
  if (pdf_is_name(ctx, obj)) {
    std::strncpy(name, pdf_to_name(ctx, obj), sizeof name - 1);
    name[sizeof name - 1] = 0;
  }
  pdf_font_desc_holder font(ctx, pdf_create_font_desc(ctx));

  gf_matrix matrix = pdf_to_matrix(ctx, pdf_dict_get(ctx, dict, PDF_NAME(FontMatrix)));
  gf_rect bbox = pdf_to_rect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(FontBBox)));
  gf_transform_rect(&bbox, &matrix);
  gf_font* f = font->font = gf_new_type3_font(ctx, name, &matrix);
  font->size += 5400;
  if (bbox.x1 <= bbox.x0 || bbox.y1 <= bbox.y0) {
    f->bbox = {0, 0, 0, 0};
    f->flags |= GF_FONT_INVALID_BBOX;
  } else {
    f->bbox = bbox;
  }

  pdf_object encoding = pdf_dict_get(ctx, dict, PDF_NAME(Encoding));
  if (!pdf_is_dict(ctx, dict) || !encoding) gf_throw(ctx, GF_ERROR_SYNTAX, "T3F79:Encoding無し");
  const char* names[256] = {};
  if (pdf_is_name(ctx, encoding)) {
    pdf_lookup_encoding_name(names, pdf_to_name(ctx, encoding));
  } else if (pdf_is_dict(ctx, encoding)) {
    pdf_object base = pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding));
    if (pdf_is_name(ctx, base)) pdf_lookup_encoding_name(names, pdf_to_name(ctx, base));
    pdf_object diff = pdf_dict_get(ctx, encoding, PDF_NAME(Differences));
    int n = pdf_array_length(ctx, diff);
    for (int i = 0, code = 0; i < n; i++) {
      pdf_object item = pdf_array_get(ctx, diff, i);
      if (pdf_is_int(ctx, item) || pdf_is_real(ctx, item)) {
        code = pdf_to_int(ctx, item);
      } else if (pdf_is_name(ctx, item)) {
        if (code >= 0 && code <= 255) names[code] = pdf_to_name(ctx, item);
        code++;
      }
    }
  }

  font->encoding_cmap = pdf_new_identity_cmap(ctx);
  font->size += pdf_cmap_size(ctx, font->encoding_cmap);

  pdf_load_to_unicode(ctx, doc, font.get(), names, nullptr,
                      pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode)));
  if (font->code_unicode)
    for (int code = 32; code <= 126; code++)
      if (font->code_unicode[code] == 0xFFFD) font->code_unicode[code] = uint16_t(code);

  font->default_hmetric.w = 0;
  int first = pdf_dict_get_int(ctx, dict, PDF_NAME(FirstChar));
  int last = pdf_dict_get_int(ctx, dict, PDF_NAME(LastChar));
  if (first < 0 || last > 255 || last < first) first = last = 0;
  pdf_object widths = pdf_dict_get(ctx, dict, PDF_NAME(Widths));
  if (!widths) gf_throw(ctx, GF_ERROR_SYNTAX, "T3F136:Widths無し");
  for (int code = first; code <= last; code++) {
    float w = pdf_array_get_real(ctx, widths, code - first) * matrix.a * 1000;
    f->t3widths[code] = w * 0.001f;
    pdf_add_horizontal_metric(ctx, font.get(), code, code, gf_saturate_cast<int>(w));
  }
  pdf_end_horizontal_metrics(ctx, font.get());
  gf_settle_type3_em(f);
  if (box_far_from_widths(f)) f->line_extent = GF_LINE_FROM_GLYPHS;

  pdf_object own = pdf_dict_get(ctx, dict, PDF_NAME(Resources));
  pdf_object res = own ? own : resources;
  if (!res) gf_warn(ctx, "no resource dictionary for type 3 font!");
  f->t3freeres = drop_resources;
  f->t3resources = pdf_keep_object(ctx, res);
  f->t3doc = doc;
  f->t3run = pdf_run_type3_glyph;

  pdf_object charprocs = pdf_dict_get(ctx, dict, PDF_NAME(CharProcs));
  if (!charprocs) gf_throw(ctx, GF_ERROR_SYNTAX, "T3F169:CharProcs無し");
  // The procedures are looked up and read when their glyphs are first
  // needed: a page shows few of them. The font is stored before, so the
  // store is not charged for them.
  f->t3sources = static_cast<pdf_object_record**>(gf_calloc(ctx, 256, sizeof(pdf_object_record*)));
  f->t3load = load_procedure;
  for (int code = 0; code < 256; code++) {
    if (!names[code]) continue;
    pdf_object proc = pdf_dict_get_by_string(ctx, charprocs, names[code]);
    if (pdf_is_indirect(ctx, proc)) f->t3sources[code] = pdf_keep_object(ctx, proc);
  }

  font->code_zero_is_char = f->t3sources[0] || names[0];

  if (doc) {
    doc->type3_fonts[doc->type3_count++] = gf_keep_font(ctx, f);
  }
  return font.release();
}

void pdf_prepare_type3_glyphs(gf_context* ctx, pdf_font_desc* font, int) {
  gf_defer_type3_glyphs(ctx, font->font);
}
