// PDF fonts: the font record that turns the bytes of a shown string into
// glyphs, widths and Unicode; its loading from font dictionaries (simple,
// composite and Type3 fonts); the choice of its font program (embedded,
// installed, built-in or substitute); its metric tables and the text
// measurements made on it.
//
// Sources: pdf_font.cpp (record, store, dispatch, glyph-width table),
// pdf_font_load.cpp (simple and composite fonts), type3_font.cpp,
// font_program.cpp (descriptor and font programs), font_metrics.cpp;
// the glyph and Unicode lookups of a record live beside the tables they use
// (unicode_map.cpp, cmap_load.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/content/cmap.h"
#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/memory.h"
#include "engine/pdf/object.h"

struct gf_font;
struct gf_storable;
struct gf_vert_table;
struct pdf_unicode_encoder;

// Descriptor flags the loaders read.
enum : uint32_t {
  PDF_FD_FIXED_PITCH = 0x1,
  PDF_FD_SERIF = 0x2,
  PDF_FD_SYMBOLIC = 0x4,
  PDF_FD_ITALIC = 0x40,
  PDF_FD_FORCE_BOLD = 0x40000,
};

// Keys lo..hi advance w thousandths of the em.
struct pdf_hmtx {
  uint16_t lo, hi;
  int w;
};
// Keys lo..hi have the glyph origin (x, y) for vertical writing and the
// vertical advance w.
struct pdf_vmtx {
  uint16_t lo, hi;
  int16_t x, y, w;
};

// The PDF font record; a storable cached per font dictionary.
struct pdf_font_desc {
  int refs;
  void (*drop)(gf_context* ctx, gf_storable* font);
  size_t size;  // bytes charged to the store

  gf_font* font;

  uint32_t flags;  // descriptor Flags
  int weight;
  float italic_angle;
  float ascent;
  float descent;
  float cap_height;
  float x_height;
  float missing_width;
  char family[64];

  pdf_cmap* encoding_cmap;            // code to CID
  pdf_cmap* substitute_unicode_cmap;  // CID to Unicode, for glyphs of a substitute
  size_t glyph_table_len;
  uint16_t* glyph_table;              // CID (or code) to glyph
  pdf_cmap* unicode_cmap;             // CID to Unicode
  size_t code_unicode_len;
  uint16_t* code_unicode;             // code to Unicode of simple fonts
  // Code to the letters of simple fonts' glyph names made of letters joined
  // by '_' (f_i, f_f_l), which code_unicode holds only the first of; null
  // when the font has none. Read after unicode_cmap, before code_unicode.
  pdf_cmap* name_letters_cmap;
  // Code 0 of a simple font with a glyph or a name for it is a character
  // like any other: only in a composite font is CID 0 the missing glyph.
  bool code_zero_is_char;

  int writing_mode;

  int hmetric_count, hmetric_capacity;
  pdf_hmtx default_hmetric;
  pdf_hmtx* hmetrics;
  // The sorted runs are one key each, the keys consecutive (a simple font's
  // widths): a key's run is found by its place.
  bool hmetrics_by_place;

  int vmetric_count, vmetric_capacity;
  pdf_vmtx default_vmetric;
  pdf_vmtx* vmetrics;

  int embedded;
  int cjk_substitute;
  gf_vert_table* vert_table;
  int fontmap_index;

  // Unicode to codes, made when appearance synthesis first writes text in
  // the font (font_encoder.h).
  pdf_unicode_encoder* unicode_encoder;
};

pdf_font_desc* pdf_create_font_desc(gf_context* ctx);
// The record's drop callback: releases everything it holds.
void pdf_free_font_desc(gf_context* ctx, gf_storable* font);
pdf_font_desc* pdf_keep_font_desc(gf_context* ctx, pdf_font_desc* font);
void pdf_drop_font_desc(gf_context* ctx, pdf_font_desc* font);
using pdf_font_desc_holder = gf_holder<pdf_font_desc, pdf_drop_font_desc>;

// ---------------------------------------------------------------------------
// Loading.

// The record of a font dictionary, from the store when it is there; a new
// reference. depth is the Type3 nesting depth of the caller.
pdf_font_desc* pdf_load_font(gf_context* ctx, pdf_document* doc, pdf_object resources,
                             pdf_object dict, int depth);
// Helvetica, loaded once and kept in the store: what is used when a font
// dictionary gives no font.
pdf_font_desc* pdf_load_fallback_font(gf_context* ctx, pdf_document* doc);

pdf_font_desc* pdf_load_simple_font_dict(gf_context* ctx, pdf_document* doc, pdf_object dict);
// dict may be null (the fallback font).
pdf_font_desc* pdf_load_simple_font(gf_context* ctx, pdf_document* doc, pdf_object dict,
                                    const char* basefont);
pdf_font_desc* pdf_load_type0_font(gf_context* ctx, pdf_document* doc, pdf_object dict);
pdf_font_desc* pdf_load_cid_font(gf_context* ctx, pdf_document* doc, pdf_object dict,
                                 pdf_object encoding, pdf_object to_unicode);
pdf_font_desc* pdf_load_type3_font(gf_context* ctx, pdf_document* doc, pdf_object resources,
                                   pdf_object dict);
// Readies the font's glyphs, each to be read and prepared when first needed
// (type3_demand.h).
void pdf_prepare_type3_glyphs(gf_context* ctx, pdf_font_desc* font, int depth);

// The TrueType charmap preferred: (3, 0) when symbolic, then (3, 1),
// (1, 0), then the first; only charmaps whose format FreeType reports.
FT_CharMap pdf_choose_truetype_charmap(gf_context* ctx, FT_Face face, int symbolic);

// The font's per-glyph widths from the horizontal metrics.
void pdf_build_glyph_width_table(gf_context* ctx, pdf_font_desc* font);

// ---------------------------------------------------------------------------
// Font programs.

// Fills the descriptor fields and loads the program into the record.
void pdf_load_font_descriptor(gf_context* ctx, pdf_document* doc, pdf_font_desc* font,
                              pdf_object descriptor, const char* collection,
                              const char* basefont, int is_cid);
void pdf_load_font_by_collection(gf_context* ctx, pdf_font_desc* font, const char* name,
                                 const char* collection);
void pdf_load_builtin_font(gf_context* ctx, pdf_font_desc* font, const char* name,
                           int has_descriptor);
void pdf_load_substitute_font(gf_context* ctx, pdf_font_desc* font, const char* name, int mono,
                              int serif, int bold, int italic);
// ordering: 0 CNS1, 1 GB1, 2 Japan1, 3 Korea1.
void pdf_load_substitute_cjk_font(gf_context* ctx, pdf_font_desc* font, const char* name,
                                  int ordering, int serif);
void pdf_load_embedded_font(gf_context* ctx, pdf_document* doc, pdf_font_desc* font,
                            const char* name, pdf_object stream);
// The vertical-writing substitutions of a substituted font's GSUB table.
void pdf_load_font_vert_table(gf_context* ctx, pdf_font_desc* font);

// ---------------------------------------------------------------------------
// Metrics.

void pdf_add_horizontal_metric(gf_context* ctx, pdf_font_desc* font, int lo, int hi, int w);
void pdf_add_vertical_metric(gf_context* ctx, pdf_font_desc* font, int lo, int hi, int x, int y,
                             int w);
// Sort the runs once loading has added them all, and charge them to size.
void pdf_end_horizontal_metrics(gf_context* ctx, pdf_font_desc* font);
void pdf_end_vertical_metrics(gf_context* ctx, pdf_font_desc* font);
int pdf_compare_metric_runs(const void* a, const void* b);

// The width of a key; inline where the keys are found by their place, as
// every glyph shown looks its width up.
int pdf_search_horizontal_metric(const pdf_font_desc* font, int key);
inline int pdf_lookup_horizontal_metric(const pdf_font_desc* font, int key) {
  if (font->hmetrics_by_place) {
    const int64_t at = int64_t(key) - font->hmetrics[0].lo;
    return at >= 0 && at < font->hmetric_count ? font->hmetrics[at].w : font->default_hmetric.w;
  }
  return pdf_search_horizontal_metric(font, key);
}
// Whether the sorted runs are disjoint, each with lo <= hi; then
// pdf_max_horizontal_metric gives the largest pdf_lookup_horizontal_metric
// of the keys lo..hi without looking each up. Its search starts at run
// *from (0 at first) and leaves there the first run a later key may lie
// in: for keys that rise from call to call.
bool pdf_horizontal_metrics_disjoint(const pdf_font_desc* font);
int pdf_max_horizontal_metric(const pdf_font_desc* font, int lo, int hi, int* from);
pdf_vmtx pdf_lookup_vertical_metric(const pdf_font_desc* font, int cid);

// Box of Unicode text in thousandths of the em, the pen starting at 0.
gf_rect pdf_measure_text(gf_context* ctx, pdf_font_desc* font, const unsigned char* bytes,
                         size_t len, gf_rect* out);
// The same over keys (codes of simple fonts, CIDs of composite ones), for
// text already mapped to the font; a negative key (a character the font
// lacks) takes no room.
gf_rect pdf_measure_keys(gf_context* ctx, pdf_font_desc* font, const int* keys, size_t n,
                         gf_rect* out);
// Advance of the longest prefix of keys not wider than the limit; the keys
// taken go to consumed.
float pdf_fit_keys_width(gf_context* ctx, pdf_font_desc* font, float size, const int* keys,
                         size_t n, float limit, size_t* consumed);
// Width of "M" at the size, 0 when above the limit.
float pdf_width_of_m(gf_context* ctx, pdf_font_desc* font, float size, float limit);
// Advance of the longest prefix of encoded text not wider than the limit.
float pdf_fit_text_width(gf_context* ctx, pdf_font_desc* font, float size,
                         const unsigned char* bytes, size_t len, float limit, size_t* consumed);

// ---------------------------------------------------------------------------
// Glyph and Unicode lookups of a record.

// The glyph of a character code through the face's charmap, with the
// record's vertical substitutions; status in: 0 none wanted; out: -2 no
// substitute, -1 no table, else the horizontal glyph.
int pdf_ft_glyph_for_char_vertical(pdf_font_desc* font, int code, int* status);
// The glyph the font program draws for a CID (inline: tables of every glyph
// are made by looking up key after key).
int pdf_substitute_glyph_for_cid(pdf_font_desc* font, int cid);
inline int pdf_font_glyph_for_cid(pdf_font_desc* font, int cid) {
  if (font->substitute_unicode_cmap) return pdf_substitute_glyph_for_cid(font, cid);
  if (font->glyph_table && cid >= 0 && size_t(cid) < font->glyph_table_len) return font->glyph_table[cid];
  return cid;
}
// The same for a CID of a record with a substitute Unicode CMap, given the
// CID's Unicode value u (u >= 0); *plain receives the glyph the face's
// charmap gives u itself (0 for none).
int pdf_substitute_glyph_for_unicode(pdf_font_desc* font, int u, int* plain, const uint16_t* memo = nullptr);
// The glyph that the face's current charmap gives each code below
// kCharmapMemoCodes, and in the two entries after them (low half first) the
// first code it maps above those: a table that serves
// pdf_substitute_glyph_for_unicode in place of a lookup for each, made once
// for a face over lasting bytes, for the fonts over it that walk a
// collection's many CIDs. Null for another face, a charmap whose walk may
// not give what its lookups give, or when the memos are full.
constexpr size_t kCharmapMemoCodes = 0x10000;
const uint16_t* pdf_charmap_memo(gf_context* ctx, const pdf_font_desc* font);
// The program's advances of the glyphs of codes 0..255 in thousandths of
// the em (0 where FreeType cannot measure one, which is warned).
void pdf_ft_advances_for_codes(gf_context* ctx, pdf_font_desc* font, int advances[256]);

// The record's Unicode tables from its ToUnicode entry, its collection or
// the glyph names of its codes.
void pdf_load_to_unicode(gf_context* ctx, pdf_document* doc, pdf_font_desc* font,
                         const char* const* names, const char* collection,
                         pdf_object to_unicode);
// The built-in CID-to-Unicode CMap of a character collection
// ("Adobe-Japan1" gives "Adobe-Japan1-UCS2"), or null: only the CNS1, GB1,
// Japan1 and Korea1 collections have one.
const char* pdf_collection_ucs2_name(const char* collection);
