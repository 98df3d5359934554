// Simple fonts (Type1, MMType1, TrueType) and composite fonts (Type0 over a
// CIDFontType0 or CIDFontType2 descendant).
#include <climits>
#include <cstdio>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "engine/content/base14.h"
#include "engine/content/pdf_font.h"
#include "engine/content/unicode_map.h"
#include "engine/foundation/buffer.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/text/font.h"
#include "engine/text/type1_reader.h"

namespace {

using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

const char* name_or_empty(gf_context* ctx, pdf_object obj) {
  return pdf_is_name(ctx, obj) ? pdf_to_name(ctx, obj) : "";
}

// A value through the face's current charmap; 0 for none.
int charmap_lookup(FT_Face face, unsigned long value) {
  if (!face || !face->charmap) return 0;
  FT_UInt gid = FT_Get_Char_Index(face, value);
  return gid < FT_UInt(face->num_glyphs) ? int(gid) : 0;
}

// Names that S22PDF writes in GBK for Chinese fonts whose encoding it
// misstates as WinAnsi, and the fonts they stand for.
struct s22pdf_name {
  const char* gbk;
  const char* replacement;
};
const s22pdf_name s22pdf_names[] = {
    {"\xCB\xCE\xCC\xE5", "SimSun,Regular"},
    {"\xBA\xDA\xCC\xE5", "SimHei,Regular"},
    {"\xBF\xAC\xCC\xE5_GB2312", "SimKai,Regular"},
    {"\xB7\xC2\xCB\xCE_GB2312", "SimFang,Regular"},
    {"\xC1\xA5\xCA\xE9", "SimLi,Regular"},
};

const char* s22pdf_replacement(gf_context* ctx, pdf_object dict, pdf_object descriptor,
                               const char* basefont) {
  if (!pdf_is_string(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontName)))) return nullptr;
  if (pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode))) return nullptr;
  if (!pdf_name_equal(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encoding)), PDF_NAME(WinAnsiEncoding)))
    return nullptr;
  if (pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags)) != 4) return nullptr;
  for (const s22pdf_name& n : s22pdf_names)
    if (std::strcmp(basefont, n.gbk) == 0) return n.replacement;
  return nullptr;
}

// Fills the glyph-name slots from an Encoding entry.
void read_encoding(gf_context* ctx, pdf_object encoding, const char* names[256], bool standard) {
  if (pdf_is_name(ctx, encoding)) {
    pdf_lookup_encoding_name(names, pdf_to_name(ctx, encoding));
    return;
  }
  if (!pdf_is_dict(ctx, encoding)) {
    if (standard) pdf_lookup_encoding_name(names, "StandardEncoding");
    return;
  }
  pdf_object base = pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding));
  if (pdf_is_name(ctx, base))
    pdf_lookup_encoding_name(names, pdf_to_name(ctx, base));
  else if (standard)
    pdf_lookup_encoding_name(names, "StandardEncoding");
  // Resolved once, not for each item.
  pdf_object diff = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, encoding, PDF_NAME(Differences)));
  int n = pdf_array_length(ctx, diff);
  int code = 0;
  for (int i = 0; i < n; i++) {
    pdf_object item = pdf_array_get(ctx, diff, i);
    if (pdf_is_int(ctx, item) || pdf_is_real(ctx, item)) {
      code = pdf_to_int(ctx, item);
    } else if (pdf_is_name(ctx, item)) {
      if (code >= 0 && code <= 255) names[code] = pdf_to_name(ctx, item);
      code++;
    }
  }
}

FT_CharMap first_charmap(FT_Face face) { return face->num_charmaps > 0 ? face->charmaps[0] : nullptr; }

// The widths of codes first..last from Widths, else from the font program.
void read_simple_widths(gf_context* ctx, pdf_font_desc* font, pdf_object dict) {
  font->default_hmetric.w = gf_saturate_cast<int>(font->missing_width);
  if (pdf_object given = pdf_dict_get(ctx, dict, PDF_NAME(Widths))) {
    pdf_object widths = pdf_resolve_indirect(ctx, given);  // once, not for each width
    int first = pdf_dict_get_int(ctx, dict, PDF_NAME(FirstChar));
    int last = pdf_dict_get_int(ctx, dict, PDF_NAME(LastChar));
    if (first < 0 || last > 255 || last < first) first = last = 0;
    for (int code = first; code <= last; code++)
      pdf_add_horizontal_metric(ctx, font, code, code,
                                gf_saturate_cast<int>(pdf_array_get_real(ctx, widths, code - first)));
  } else {
    int advances[256];
    pdf_ft_advances_for_codes(ctx, font, advances);
    for (int code = 0; code < 256; code++) pdf_add_horizontal_metric(ctx, font, code, code, advances[code]);
  }
  pdf_end_horizontal_metrics(ctx, font);
}

// The glyphs that the codes of simple fonts reach in a face over lasting
// bytes (a built-in or installed font), for the last few encodings seen
// with the face's charmap and font kind: the same faces serve font after
// font, mostly under a few encodings. An encoding is held as the named
// encoding its glyph names differ least from and the codes that differ.
constexpr int kCodeMapSlots = 4;
constexpr size_t kEncodingTextMax = 384;
struct code_map_slot {
  size_t text_len;  // 0: empty
  unsigned char text[kEncodingTextMax];
  uint16_t glyphs[256];
};
struct code_maps {
  int next;  // the slot filled next
  code_map_slot slots[kCodeMapSlots];
};

void drop_code_maps(gf_context* ctx, void* maps) { gf_free(ctx, maps); }

// The encoding's text, or 0 when it does not fit: one byte for the named
// encoding (4: none), then code, length + 1 (0: no name) and the name of
// each code that differs from it.
size_t encoding_text(const char* const names[256], unsigned char out[kEncodingTextMax]) {
  const char* const* named[] = {pdf_standard_encoding, pdf_mac_roman_encoding, pdf_win_ansi_encoding,
                                pdf_mac_expert_encoding, nullptr};
  // A count stops once it cannot beat the best so far, looked at every 32
  // codes so that the counting itself does not branch.
  int best = 0, best_diffs = INT_MAX;
  for (int t = 0; t < 5 && best_diffs > 0; t++) {
    const char* const* enc = named[t];
    int diffs = 0;
    for (int code = 0; code < 256 && diffs < best_diffs; code += 32)
      for (int k = code; k < code + 32; k++) diffs += names[k] != (enc ? enc[k] : nullptr);
    if (diffs < best_diffs) best = t, best_diffs = diffs;
  }
  size_t n = 0;
  out[n++] = uint8_t(best);
  for (int code = 0; code < 256; code++) {
    const char* name = names[code];
    if (name == (named[best] ? named[best][code] : nullptr)) continue;
    const size_t len = name ? std::strlen(name) : 0;
    if (len > 253 || n + 2 + len > kEncodingTextMax) return 0;
    out[n++] = uint8_t(code);
    out[n++] = uint8_t(name ? len + 1 : 0);
    if (name) std::memcpy(out + n, name, len), n += len;
  }
  return n;
}

// The face's code maps for the kind and symbolic flag, made when first
// asked for; null for a face over other bytes or when the memos are full.
code_maps* face_code_maps(gf_context* ctx, FT_Face face, int kind, bool symbolic) {
  const unsigned char* bytes = face->stream ? face->stream->base : nullptr;
  if (!bytes) return nullptr;
  struct {
    uint64_t length;
    int64_t face_index;
    int32_t charmap, kind, symbolic;
    char tag[8];
  } fields = {face->stream->size, face->face_index, face->charmap ? FT_Get_Charmap_Index(face->charmap) : -1,
              kind, symbolic ? 1 : 0, "codes"};
  unsigned char key[GF_FONT_MEMO_KEY_SIZE] = {};
  std::memcpy(key, &fields, sizeof fields);
  if (void* found = gf_find_font_memo(ctx, bytes, key)) return static_cast<code_maps*>(found);
  if (!gf_font_memo_fits(ctx, bytes, sizeof(code_maps))) return nullptr;
  auto* maps = gf_malloc_struct<code_maps>(ctx);
  if (!gf_keep_font_memo(ctx, bytes, key, maps, sizeof(code_maps), drop_code_maps)) {
    gf_free(ctx, maps);
    return nullptr;
  }
  return maps;
}

// The font kind that the dictionary's Subtype gives, 0 for none.
int subtype_kind(gf_context* ctx, pdf_object dict) {
  pdf_object subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
  if (pdf_name_equal(ctx, subtype, PDF_NAME(Type1)) || pdf_name_equal(ctx, subtype, PDF_NAME(MMType1)) ||
      pdf_name_equal(ctx, subtype, PDF_NAME(CIDFontType0)))
    return 1;
  if (pdf_name_equal(ctx, subtype, PDF_NAME(TrueType)) || pdf_name_equal(ctx, subtype, PDF_NAME(CIDFontType2)))
    return 2;
  return 0;
}

// map_simple_glyphs for a Type 1 program whose face is not open, from its
// reading, as the face would give them: the Adobe charmap (which the face
// takes when it opens) gives each code the glyph of its name in the
// program's encoding, and names find their glyphs as in the face.
void map_type1_glyphs(gf_context* ctx, pdf_font_desc* font, pdf_object dict, uint16_t* glyphs,
                      const char* names[256], char reverse[256][32]) {
  const gf_type1_info* info = font->font->type1;
  font->font->face_charmap = 7;
  read_encoding(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encoding)), names,
                !font->embedded && !(font->flags & PDF_FD_SYMBOLIC));
  auto own_glyph = [info](int code) {
    const char* own = info->standard_encoding ? pdf_standard_encoding[code] : info->encoding[code];
    return own ? gf_type1_name_index(info, own) : 0;
  };
  for (int code = 0; code < 256; code++) {
    glyphs[code] = uint16_t(own_glyph(code));
    // A no-break space the encoding lacks is drawn as its space.
    if (code == 0xA0 && glyphs[code] == 0) glyphs[code] = uint16_t(own_glyph(0x20));
    if (const char* name = names[code])
      if (const int gid = pdf_type1_glyph_for_name(info, name); gid > 0) glyphs[code] = uint16_t(gid);
  }
  for (int code = 0; code < 256; code++) {
    if (glyphs[code] == 0 || names[code]) continue;
    // As FT_Get_Glyph_Name gives it into 32 bytes.
    gf_strlcpy(reverse[code], gf_type1_glyph_name(info, glyphs[code]), 32);
    names[code] = reverse[code];
  }
}

// Code-to-glyph table and glyph names of a simple font.
void map_simple_glyphs(gf_context* ctx, pdf_font_desc* font, pdf_object dict, uint16_t* glyphs,
                       const char* names[256], char reverse[256][32]) {
  const int by_subtype = subtype_kind(ctx, dict);
  if (font->font->type1 && by_subtype != 2) {
    map_type1_glyphs(ctx, font, dict, glyphs, names, reverse);
    return;
  }
  FT_Face face = gf_font_face(ctx, font->font);
  if (!face) {
    read_encoding(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encoding)), names, false);
    return;
  }
  const bool symbolic = font->flags & PDF_FD_SYMBOLIC;
  int kind = pdf_font_program_kind(face);

  FT_CharMap cmap;
  if (kind == 1) {
    cmap = first_charmap(face);
    for (int i = 0; i < face->num_charmaps; i++)
      if (face->charmaps[i]->platform_id == 7) {
        cmap = face->charmaps[i];
        break;
      }
  } else if (kind == 2) {
    cmap = pdf_choose_truetype_charmap(ctx, face, symbolic);
  } else {
    cmap = first_charmap(face);
  }
  {
    FT_Error err = 0;
    {
      gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
      gf_face_lock face_lock(face);
      if (cmap) err = FT_Set_Charmap(face, cmap);
    }
    if (!cmap)
      gf_warn(ctx, "freetype could not find any cmaps");
    else if (err)
      gf_warn(ctx, "freetype could not set cmap: %s", gf_ft_error_string(err));
  }

  read_encoding(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encoding)), names,
                !font->embedded && !symbolic);

  if (by_subtype) kind = by_subtype;

  unsigned char text[kEncodingTextMax];
  const size_t text_len = encoding_text(names, text);
  code_maps* maps = text_len ? face_code_maps(ctx, face, kind, symbolic) : nullptr;

  gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
  gf_face_lock face_lock(face);
  code_map_slot* kept = nullptr;
  if (maps)
    for (code_map_slot& slot : maps->slots)
      if (slot.text_len == text_len && std::memcmp(slot.text, text, text_len) == 0) {
        kept = &slot;
        break;
      }
  if (kept) {
    std::memcpy(glyphs, kept->glyphs, sizeof kept->glyphs);
  } else {
    for (int code = 0; code < 256; code++) glyphs[code] = uint16_t(pdf_ft_glyph_for_char(face, code));
    const int platform = face->charmap ? face->charmap->platform_id : -1;
    const bool ms_symbol = face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL;
    for (int code = 0; code < 256; code++) {
      const char* name = names[code];
      if (!name) continue;
      int gid = 0;
      if (kind == 1) {
        gid = pdf_ft_glyph_for_name(face, name);
      } else if (kind == 2 && !symbolic && platform == 3) {
        gid = charmap_lookup(face, unsigned(pdf_glyph_name_to_unicode(name)));
      } else if (kind == 2 && !symbolic && platform == 1) {
        int mac = pdf_mac_roman_code_for_name(name);
        gid = mac > 0 ? charmap_lookup(face, unsigned(mac)) : pdf_ft_glyph_for_name(face, name);
      } else if (kind == 2 && !ms_symbol) {
        gid = pdf_ft_glyph_for_name(face, name);
      }
      if (gid > 0) glyphs[code] = uint16_t(gid);
    }
    if (maps) {
      code_map_slot& slot = maps->slots[maps->next];
      maps->next = (maps->next + 1) % kCodeMapSlots;
      slot.text_len = text_len;
      std::memcpy(slot.text, text, text_len);
      std::memcpy(slot.glyphs, glyphs, sizeof slot.glyphs);
    }
  }

  for (int code = 0; code < 256; code++) {
    if (glyphs[code] == 0 || names[code]) continue;
    if (FT_HAS_GLYPH_NAMES(face)) {
      FT_Error err = FT_Get_Glyph_Name(face, glyphs[code], reverse[code], 32);
      if (err)
        gf_warn(ctx, "freetype get glyph name (gid %d): %s", glyphs[code], gf_ft_error_string(err));
      else if (reverse[code][0])
        names[code] = reverse[code];
    } else {
      names[code] = pdf_win_ansi_encoding[code];
    }
  }
}

// A Registry and Ordering pair as "%s-%s".
void collection_name(gf_context* ctx, pdf_object info, char out[256]) {
  size_t rlen = 0, olen = 0;
  const char* reg = "";
  const char* ord = "";
  pdf_object r = pdf_dict_get(ctx, info, PDF_NAME(Registry));
  pdf_object o = pdf_dict_get(ctx, info, PDF_NAME(Ordering));
  if (pdf_is_string(ctx, r)) reg = pdf_string_bytes(ctx, r), rlen = pdf_string_length(ctx, r);
  if (pdf_is_string(ctx, o)) ord = pdf_string_bytes(ctx, o), olen = pdf_string_length(ctx, o);
  std::snprintf(out, 256, "%.*s-%.*s", int(rlen > 255 ? 255 : rlen), reg,
                int(olen > 255 ? 255 : olen), ord);
}

// The entries of a W or W2 array, each "c [values...]", one group of per_cid
// values for each of c, c+1, ..., or "first last values...", one group for
// the whole range; add(lo, hi, group) takes each.
template <class Add>
void read_cid_metric_array(gf_context* ctx, pdf_object array, int per_cid, Add add) {
  array = pdf_resolve_indirect(ctx, array);  // once, not for each entry
  int n = pdf_array_length(ctx, array);
  int group[3];
  for (int i = 0; i < n;) {
    int first = pdf_array_get_int(ctx, array, i);
    pdf_object next = pdf_resolve_indirect(ctx, pdf_array_get(ctx, array, i + 1));
    if (pdf_is_array(ctx, next)) {
      int m = pdf_array_length(ctx, next);
      // CIDs past the largest integer have no metrics.
      for (int j = 0; j + per_cid <= m && first <= INT_MAX - j / per_cid; j += per_cid) {
        for (int k = 0; k < per_cid; k++) group[k] = pdf_array_get_int(ctx, next, j + k);
        int cid = first + j / per_cid;
        add(cid, cid, group);
      }
      i += 2;
    } else {
      int last = pdf_to_int(ctx, next);
      for (int k = 0; k < per_cid; k++) group[k] = pdf_array_get_int(ctx, array, i + 2 + k);
      add(first, last, group);
      i += 2 + per_cid;
    }
  }
}

void read_cid_widths(gf_context* ctx, pdf_font_desc* font, pdf_object dict) {
  pdf_object dw = pdf_dict_get(ctx, dict, PDF_NAME(DW));
  font->default_hmetric.w = dw ? pdf_to_int(ctx, dw) : 1000;
  read_cid_metric_array(ctx, pdf_dict_get(ctx, dict, PDF_NAME(W)), 1, [&](int lo, int hi, const int* w) {
    pdf_add_horizontal_metric(ctx, font, lo, hi, w[0]);
  });
  pdf_end_horizontal_metrics(ctx, font);
}

// W2 groups are w1y vx vy.
void read_cid_vertical_metrics(gf_context* ctx, pdf_font_desc* font, pdf_object dict) {
  pdf_object dw2 = pdf_dict_get(ctx, dict, PDF_NAME(DW2));
  if (pdf_is_array(ctx, dw2)) {
    font->default_vmetric.y = int16_t(pdf_array_get_int(ctx, dw2, 0));
    font->default_vmetric.w = int16_t(pdf_array_get_int(ctx, dw2, 1));
  }
  read_cid_metric_array(ctx, pdf_dict_get(ctx, dict, PDF_NAME(W2)), 3, [&](int lo, int hi, const int* g) {
    pdf_add_vertical_metric(ctx, font, lo, hi, g[1], g[2], g[0]);
  });
  pdf_end_vertical_metrics(ctx, font);
}

}  // namespace

FT_CharMap pdf_choose_truetype_charmap(gf_context*, FT_Face face, int symbolic) {
  auto find = [face](int platform, int encoding) -> FT_CharMap {
    for (int i = 0; i < face->num_charmaps; i++) {
      FT_CharMap c = face->charmaps[i];
      if (c->platform_id == platform && c->encoding_id == encoding) return c;
    }
    return nullptr;
  };
  auto usable = [](FT_CharMap c) { return c && FT_Get_CMap_Format(c) != -1; };
  if (symbolic) {
    FT_CharMap c = find(3, 0);
    if (usable(c)) return c;
  }
  FT_CharMap c = find(3, 1);
  if (usable(c)) return c;
  c = find(1, 0);
  if (usable(c)) return c;
  c = first_charmap(face);
  return usable(c) ? c : nullptr;
}

pdf_font_desc* pdf_load_simple_font_dict(gf_context* ctx, pdf_document* doc, pdf_object dict) {
  return pdf_load_simple_font(ctx, doc, dict,
                              name_or_empty(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont))));
}

pdf_font_desc* pdf_load_simple_font(gf_context* ctx, pdf_document* doc, pdf_object dict,
                                    const char* basefont) {
  pdf_font_desc_holder font(ctx, pdf_create_font_desc(ctx));
  pdf_object descriptor = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
  if (descriptor)
    pdf_load_font_descriptor(ctx, doc, font.get(), descriptor, nullptr, basefont, 0);
  else
    pdf_load_builtin_font(ctx, font.get(), basefont, 0);

  if (const char* replacement = s22pdf_replacement(ctx, dict, descriptor, basefont)) {
    gf_warn(ctx, "workaround for S22PDF lying about chinese font encodings");
    font.reset(ctx, pdf_create_font_desc(ctx));
    pdf_load_font_descriptor(ctx, doc, font.get(), descriptor, "Adobe-GB1", replacement, 0);
    font->encoding_cmap = pdf_load_builtin_cmap(ctx, "GBK-EUC-H");
    font->unicode_cmap = pdf_load_builtin_cmap(ctx, "Adobe-GB1-UCS2");
    font->substitute_unicode_cmap = pdf_load_builtin_cmap(ctx, "Adobe-GB1-UCS2");
    // Its glyphs come through the face's charmap.
    gf_font_face(ctx, font->font);
    read_simple_widths(ctx, font.get(), dict);
    return font.release();
  }

  const char* names[256] = {};
  char reverse[256][32];
  font->glyph_table = gf_malloc_array_of<uint16_t>(ctx, 256);
  std::memset(font->glyph_table, 0, 256 * sizeof(uint16_t));
  font->glyph_table_len = 256;
  font->size += 256 * sizeof(uint16_t);
  map_simple_glyphs(ctx, font.get(), dict, font->glyph_table, names, reverse);
  font->code_zero_is_char = font->glyph_table[0] != 0 || names[0];

  font->encoding_cmap = pdf_new_identity_cmap(ctx);
  font->size += pdf_cmap_size(ctx, font->encoding_cmap);
  try {
    gf_try_scope guard(ctx);
    pdf_load_to_unicode(ctx, doc, font.get(), names, nullptr,
                        pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode)));
  } catch (const gf_error& e) {
    if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow(ctx);
    gf_warn(ctx, "cannot load ToUnicode CMap");
    // The glyph names still give the codes their characters.
    if (!font->code_unicode) pdf_load_to_unicode(ctx, doc, font.get(), names, nullptr, PDF_NULL);
  }

  read_simple_widths(ctx, font.get(), dict);
  return font.release();
}

pdf_font_desc* pdf_load_type0_font(gf_context* ctx, pdf_document* doc, pdf_object dict) {
  pdf_object descendants = pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts));
  if (!descendants) gf_throw(ctx, GF_ERROR_SYNTAX, "PFONT1385:CIDフォントdescendant無し");
  pdf_object dfont = descendants;
  if (pdf_is_array(ctx, descendants) && pdf_array_length(ctx, descendants) > 0)
    dfont = pdf_array_get(ctx, descendants, 0);
  pdf_object subtype = pdf_dict_get(ctx, dfont, PDF_NAME(Subtype));
  if (!pdf_name_equal(ctx, subtype, PDF_NAME(CIDFontType0)) &&
      !pdf_name_equal(ctx, subtype, PDF_NAME(CIDFontType2)))
    gf_throw(ctx, GF_ERROR_SYNTAX, "PFONT1398:CIDフォントタイプ不明");
  return pdf_load_cid_font(ctx, doc, dfont, pdf_dict_get(ctx, dict, PDF_NAME(Encoding)),
                           pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode)));
}

pdf_font_desc* pdf_load_cid_font(gf_context* ctx, pdf_document* doc, pdf_object dict,
                                 pdf_object encoding, pdf_object to_unicode) {
  const char* basefont = name_or_empty(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont)));
  pdf_object info = pdf_dict_get(ctx, dict, PDF_NAME(CIDSystemInfo));
  if (!pdf_is_dict(ctx, dict) || !info) gf_throw(ctx, GF_ERROR_SYNTAX, "PFONT1175:CIDフォントinfo不足");
  char collection[256];
  collection_name(ctx, info, collection);

  pdf_cmap_holder cmap;
  if (pdf_is_name(ctx, encoding))
    cmap.reset(ctx, pdf_load_builtin_cmap(ctx, pdf_to_name(ctx, encoding)));
  else if (pdf_is_stream(ctx, encoding))
    cmap.reset(ctx, pdf_load_embedded_cmap(ctx, doc, encoding));
  else
    gf_throw(ctx, GF_ERROR_SYNTAX, "PFONT1195:フォントencoding無し");

  pdf_font_desc_holder font(ctx, pdf_create_font_desc(ctx));
  font->encoding_cmap = cmap.release();
  font->size += pdf_cmap_size(ctx, font->encoding_cmap);
  font->writing_mode = font->encoding_cmap->writing_mode;

  pdf_object descriptor = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
  // Producers leave it out of CID fonts they do not embed; the collection
  // and the name still choose a substitute, as for a descriptor without a
  // font file, rather than losing the text.
  if (!pdf_is_dict(ctx, descriptor)) gf_warn(ctx, "CID font without a font descriptor: %s", basefont);
  pdf_load_font_descriptor(ctx, doc, font.get(), descriptor, collection, basefont, 1);

  const bool substituted = font->font->flags & GF_FONT_SUBSTITUTE;
  pdf_object cidtogid = pdf_dict_get(ctx, dict, PDF_NAME(CIDToGIDMap));
  if (pdf_is_indirect(ctx, cidtogid)) {
    buffer_holder buf(ctx, pdf_load_stream(ctx, cidtogid));
    size_t n = buf->len / 2;
    font->glyph_table = gf_malloc_array_of<uint16_t>(ctx, n);
    font->glyph_table_len = n;
    for (size_t i = 0; i < n; i++)
      font->glyph_table[i] = uint16_t(buf->data[2 * i] << 8 | buf->data[2 * i + 1]);
    font->size += n * sizeof(uint16_t);
  } else if (substituted) {
    FT_Error err;
    FT_Face face = gf_font_face(ctx, font->font);  // opens it, under the lock taken here too
    {
      gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
      gf_face_lock face_lock(face);
      err = face ? FT_Select_Charmap(face, FT_ENCODING_UNICODE) : FT_Err_Invalid_Face_Handle;
    }
    if (err) gf_throw(ctx, GF_ERROR_GENERIC, "PFONT1244:UNICODE CMap無し");
    // A collection without a built-in Unicode CMap (Adobe-Japan2 among
    // them) finds its glyphs as other unknown collections do.
    if (const char* ucs2 = pdf_collection_ucs2_name(collection))
      font->substitute_unicode_cmap = pdf_load_builtin_cmap(ctx, ucs2);
  }

  pdf_load_to_unicode(ctx, doc, font.get(), nullptr, collection, to_unicode);
  if (std::strstr(font->encoding_cmap->name, "Identity-") && substituted) {
    gf_warn(ctx, "non-embedded font using identity encoding: %s", basefont);
    if (font->unicode_cmap && !font->substitute_unicode_cmap)
      font->substitute_unicode_cmap = pdf_keep_cmap(ctx, font->unicode_cmap);
  }

  read_cid_widths(ctx, font.get(), dict);
  if (font->writing_mode == 1) read_cid_vertical_metrics(ctx, font.get(), dict);
  return font.release();
}
