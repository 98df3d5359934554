// The font program of a PDF font: the descriptor's fields, then the program
// embedded in the document, an installed one through the SDK's hooks, a
// built-in standard font or a substitute of the wanted style.
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OPENTYPE_VALIDATE_H
#include FT_TRUETYPE_TABLES_H

#include "engine/content/base14.h"
#include "engine/content/embedded_program.h"
#include "engine/content/pdf_font.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/sdk_context.h"
#include "engine/pdf/accessors.h"
#include "engine/text/font.h"
#include "engine/text/fontmap.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/type1_reader.h"
#include "engine/text/vert.h"

namespace {

float em_units(const gf_font* f, int16_t v) { return f->units_per_em ? v * 1000.0f / f->units_per_em : 0; }

void set_flag(uint32_t& flags, uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

// Whether the substitution table asks for the installed font in place of
// the document's program.
bool prefers_installed_font(gf_context* ctx, const char* name) {
  qm_context* tree = qm_tree(ctx);
  if (!tree || !tree->fontmap || tree->fontmap->count <= 0) return false;
  auto* entry = gf_malloc_struct<qm_fontmap_entry>(ctx);
  gf_block_guard guard(ctx, entry);
  return qm_lookup_fontmap(ctx, name, entry) >= 0 && (entry->flags & 2);
}

int cjk_ordering(const char* collection) {
  static const char* const orderings[] = {"Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Korea1"};
  for (int i = 0; i < 4; i++)
    if (std::strcmp(collection, orderings[i]) == 0) return i;
  return -1;
}

// A line of text stands 0.8 to 2 em from descender to ascender.
bool plausible_line(float ascent, float descent) {
  return ascent > 0 && descent <= 0 && ascent - descent >= 0.8f && ascent - descent <= 2;
}

// Structured-text boxes of the font's text from this ascender and
// descender (per 1,000 of the em).
void set_line(gf_font* f, float ascender, float descender) {
  f->line_extent = GF_LINE_SET;
  f->line_ascender = ascender / 1000;
  f->line_descender = descender / 1000;
}

// A standard font's text stands on the line its published metrics give,
// whatever program draws it: the built-in programs' boxes, from which their
// faces' ascender and descender come, are up to 1.4 em tall.
void set_standard_line(gf_font* f, const char* name) {
  float ascender, descender;
  if (pdf_base14_line(name, &ascender, &descender)) set_line(f, ascender, descender);
}

// The height of the font's structured-text character boxes. A font the
// document does not embed keeps its own line: the descriptor's Ascent and
// Descent (as written, before a stand-in's replace them) when plausible,
// else a standard font's published metrics; the program standing in for it
// gives only glyph shapes and widths. A stand-in of neither falls to the
// rules of embedded programs.
//
// A program whose own box is empty gives its face no ascender or descender:
// the text of such a font (often an OCR layer's) takes it from the
// descriptor, Ascent and Descent, else its FontBBox. A program's extent
// above 2 em is the box of a whole collection (CJK fonts in CFF or Type 1):
// the descriptor's Ascent and Descent serve when plausible, else the
// script's em box. One below 0.8 em that the descriptor puts at more than
// 1.6 times as much is a program's metrics read at the wrong scale (per
// 1,000 in a program of 2,048 units per em): the descriptor serves. The
// face's own serve every other font.
void settle_line_extent(gf_context* ctx, pdf_font_desc* font, pdf_object descriptor,
                        float described_ascent, float described_descent) {
  gf_font* f = font->font;
  if (!font->embedded) {
    if (plausible_line(described_ascent / 1000, described_descent / 1000)) {
      set_line(f, described_ascent, described_descent);
      return;
    }
    if (f->line_extent == GF_LINE_SET) return;
  }
  if (!gf_is_ft_font(f)) return;
  if (f->ascender <= f->descender) {
    float ascent = font->ascent, descent = font->descent;
    if (!(ascent > descent)) {
      const gf_rect box = pdf_to_rect(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontBBox)));
      ascent = box.y1;
      descent = box.y0;
    }
    if (!(ascent > descent)) return;
    f->fallback_ascender = ascent / 1000;
    f->fallback_descender = descent / 1000;
    return;
  }
  if (!f->units_per_em) return;
  const float extent = float(f->ascender - f->descender) / f->units_per_em;
  const float ascent = font->ascent / 1000, descent = font->descent / 1000;
  const bool described = plausible_line(ascent, descent);
  if (extent > 2 && !described) {
    f->line_extent = GF_LINE_BY_SCRIPT;
  } else if (described && (extent > 2 || (extent < 0.8f && ascent - descent > 1.6f * extent))) {
    f->line_extent = GF_LINE_SET;
    f->line_ascender = ascent;
    f->line_descender = descent;
  }
}

}  // namespace

void pdf_load_font_descriptor(gf_context* ctx, pdf_document* doc, pdf_font_desc* font,
                              pdf_object descriptor, const char* collection,
                              const char* basefont, int is_cid) {
  font->flags = uint32_t(pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags)));
  font->weight = pdf_to_int(ctx, pdf_dict_get_by_string(ctx, descriptor, "FontWeight")) / 100 * 100;
  font->italic_angle = pdf_to_real(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(ItalicAngle)));
  font->ascent = pdf_to_real(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(Ascent)));
  font->descent = pdf_to_real(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(Descent)));
  font->cap_height = pdf_to_real(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(CapHeight)));
  font->x_height = pdf_to_real(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(XHeight)));
  font->missing_width = pdf_to_real(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(MissingWidth)));
  pdf_object family = pdf_dict_get_by_string(ctx, descriptor, "FontFamily");
  font->family[0] = 0;
  if (pdf_is_string(ctx, family) && pdf_string_length(ctx, family) > 0) {
    size_t n = pdf_string_length(ctx, family);
    if (n > sizeof font->family - 1) n = sizeof font->family - 1;
    std::memcpy(font->family, pdf_string_bytes(ctx, family), n);
    font->family[n] = 0;
  }

  const float described_ascent = font->ascent, described_descent = font->descent;

  pdf_object file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile));
  if (!file) file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2));
  if (!file) file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));

  const char* name = basefont;
  bool loaded = false;
  if (pdf_is_indirect(ctx, file)) {
    // Installed fonts go by the name without the subset tag.
    if (std::strlen(basefont) > 6 && basefont[6] == '+') name = basefont + 7;
    if (!prefers_installed_font(ctx, name)) {
      try {
        gf_try_scope guard(ctx);
        pdf_load_embedded_font(ctx, doc, font, basefont, file);
        loaded = true;
      } catch (const gf_error&) {
        gf_warn(ctx,
                "埋め込みフォントの読み込みでエラーが発生しました。"
                "これを無視してシステムフォントをロードします。");
      }
    }
  }
  if (!loaded) {
    if (is_cid)
      pdf_load_font_by_collection(ctx, font, name, collection);
    else if (pdf_is_base14_name(name))
      pdf_load_builtin_font(ctx, font, name, 1);
    else
      pdf_load_font_by_collection(ctx, font, name, collection);
  }

  gf_font* f = font->font;
  if (pdf_font_kind(f) == 2) {
    if (pdf_needs_native_hinting(f->name)) f->face->face_flags |= FT_FACE_FLAG_TRICKY;
    if (font->ascent == 0) font->ascent = em_units(f, f->ascender);
    if (font->descent == 0) font->descent = em_units(f, f->descender);
  }
  settle_line_extent(ctx, font, descriptor, described_ascent, described_descent);
}

void pdf_load_font_by_collection(gf_context* ctx, pdf_font_desc* font, const char* name,
                                 const char* collection) {
  int bold = (font->flags & PDF_FD_FORCE_BOLD) || std::strstr(name, "Bold");
  int italic = (font->flags & PDF_FD_ITALIC) || std::strstr(name, "Italic") ||
               std::strstr(name, "Oblique");
  int mono = (font->flags & PDF_FD_FIXED_PITCH) != 0;
  int serif = (font->flags & PDF_FD_SERIF) != 0;
  if (collection) {
    int ordering = cjk_ordering(collection);
    if (ordering >= 0) {
      pdf_load_substitute_cjk_font(ctx, font, name, ordering, serif);
      return;
    }
    if (std::strcmp(collection, "Adobe-Identity") != 0)
      gf_warn(ctx, "unknown cid collection: %s", collection);
  }
  pdf_load_substitute_font(ctx, font, name, mono, serif, bold, italic);
}

void pdf_load_builtin_font(gf_context* ctx, pdf_font_desc* font, const char* name,
                           int has_descriptor) {
  const char* family = pdf_base14_family_name(name);
  gf_font* f = gf_load_system_font(ctx, name, 0, 0, !has_descriptor, font);
  if (!f) {
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data(family, &len);
    if (!data) gf_throw(ctx, GF_ERROR_GENERIC, "PFONT69:ビルトインフォント'%s'無し", name);
    // The built-in fonts last as long as the program: their faces serve one
    // font after another.
    gf_keep_font_faces(ctx, data, size_t(len));
    f = gf_new_font_from_memory(ctx, name, data, size_t(len), 0, 1);
    if (std::strstr(family, "Times")) f->flags |= GF_FONT_SERIF;
  }
  gf_drop_font(ctx, font->font);
  font->font = f;
  set_standard_line(f, family);
  if (!std::strcmp(family, "Symbol") || !std::strcmp(family, "ZapfDingbats"))
    font->flags |= PDF_FD_SYMBOLIC;
  if (gf_is_ft_font(f)) {
    font->ascent = em_units(f, f->ascender);
    font->descent = em_units(f, f->descender);
  }
}

void pdf_load_substitute_font(gf_context* ctx, pdf_font_desc* font, const char* name, int mono,
                              int serif, int bold, int italic) {
  gf_font* f = gf_load_system_font(ctx, name, bold, italic, 0, font);
  if (!f) {
    int len = 0;
    const unsigned char* data = pdf_substitute_font_data(ctx, mono, serif, bold, italic, &len);
    if (!data) gf_throw(ctx, GF_ERROR_GENERIC, "PFONT500:フォント検索失敗");
    gf_keep_font_faces(ctx, data, size_t(len));
    f = gf_new_font_from_memory(ctx, name, data, size_t(len), 0, 1);
    set_standard_line(f, pdf_substitute_font_name(mono, serif, bold, italic));
    if (bold && !(f->flags & GF_FONT_BOLD)) f->flags |= GF_FONT_FAKE_BOLD;
    if (italic && !(f->flags & GF_FONT_ITALIC)) f->flags |= GF_FONT_FAKE_ITALIC;
    set_flag(f->flags, GF_FONT_FIXED_PITCH, mono);
    set_flag(f->flags, GF_FONT_SERIF, serif);
    set_flag(f->flags, GF_FONT_BOLD, bold);
    f->weight = bold ? 700 : 400;
    set_flag(f->flags, GF_FONT_ITALIC, italic);
    f->italic = italic ? 1 : 0;
  }
  gf_drop_font(ctx, font->font);
  font->font = f;
  f->flags |= GF_FONT_SUBSTITUTE | GF_FONT_STRETCH;
}

void pdf_load_substitute_cjk_font(gf_context* ctx, pdf_font_desc* font, const char* name,
                                  int ordering, int serif) {
  gf_font* f = gf_load_system_cjk_font(ctx, name, ordering, serif, font);
  if (!f) gf_throw(ctx, GF_ERROR_GENERIC, "CRYPT552:ビルトインCJKフォント検索失敗");
  gf_drop_font(ctx, font->font);
  font->font = f;
  f->flags |= GF_FONT_SUBSTITUTE;
  f->flags &= ~GF_FONT_STRETCH;
  font->cjk_substitute = 1;
}

void pdf_load_embedded_font(gf_context* ctx, pdf_document*, pdf_font_desc* font, const char* name,
                            pdf_object stream) {
  // A font file tells its decoded length (the parts of a Type 1 program, a
  // TrueType program whole): the buffer is made that size at once.
  int64_t decoded = 0;
  for (pdf_object key : {PDF_NAME(Length1), PDF_NAME(Length2), PDF_NAME(Length3)}) {
    int64_t part = pdf_dict_get_int(ctx, stream, key);
    if (part > 0 && decoded <= INT64_MAX - part) decoded += part;
  }
  gf_holder<pdf_embedded_program, pdf_drop_embedded_program> program(
      ctx, pdf_load_embedded_program(ctx, stream, decoded));
  gf_buffer* buf = program->buffer;
  // A Type 1 program that the reader reads has its face opened only when
  // something needs more than what the text of a page needs.
  gf_font* f = program->type1 ? gf_new_type1_font(ctx, name, buf, gf_keep(ctx, program->type1), 1)
                              : gf_new_font_from_buffer(ctx, name, buf, 0, 1);
  gf_drop_font(ctx, font->font);
  font->font = f;
  font->size += buf->len;
  font->embedded = 1;
}

void pdf_load_font_vert_table(gf_context* ctx, pdf_font_desc* font) {
  FT_Face face = font->font ? gf_font_face(ctx, font->font) : nullptr;
  if (!face) return;
  gf_vert_table* table = gf_new_vert_table(ctx);
  font->vert_table = table;
  FT_Bytes base = nullptr, gdef = nullptr, gpos = nullptr, gsub = nullptr, jstf = nullptr;
  FT_ULong len = 0;
  FT_Error err;
  {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_face_lock face_lock(face);
    err = FT_OpenType_Validate(face, FT_VALIDATE_GSUB, &base, &gdef, &gpos, &gsub, &jstf);
    // The validated copy has the length of the table in the file.
    if (!err && gsub && FT_Load_Sfnt_Table(face, FT_MAKE_TAG('G', 'S', 'U', 'B'), 0, nullptr, &len))
      len = 0;
  }
  if (!err && gsub) {
    try {
      gf_try_scope guard(ctx);
      gf_font_load_vert_lookups(ctx, table, gsub, size_t(len));
    } catch (const gf_error&) {
      if (table->gsub != gsub) {
        gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
        gf_face_lock face_lock(face);
        FT_OpenType_Free(face, gsub);
      }
      gf_rethrow(ctx);
    }
    return;
  }
  if (gsub) {
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    gf_face_lock face_lock(face);
    FT_OpenType_Free(face, gsub);
  }
  gf_drop_vert_table(ctx, table);
  font->vert_table = nullptr;
}
