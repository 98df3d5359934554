// The Type 1 reader's reading of a program held against FreeType's face of
// it: the tests, the fuzz target and the bench over many programs share it.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/content/unicode_map.h"
#include "engine/foundation/buffer.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/document.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "engine/text/type1_reader.h"

namespace type1_compare {

// The charmap of platform 7 (Adobe's encodings), -1 for none.
inline int adobe_charmap(FT_Face face) {
  for (int i = 0; i < face->num_charmaps; i++)
    if (face->charmaps[i]->platform_id == 7) return i;
  return -1;
}

// The glyph the reading gives a code through the built-in encoding.
inline int code_glyph(const gf_type1_info* info, int code) {
  // The code indexes the table with no range check, so callers keep it within 0 to 255. A code
  // without a name gives glyph 0, which is also FreeType's answer for a code its charmap lacks, so
  // the two results compare directly.
  const char* name = info->standard_encoding ? pdf_standard_encoding[code] : info->encoding[code];
  return name ? gf_type1_name_index(info, name) : 0;
}

// "" when the face gives what the reading says, else the first difference.
// The face's charmap is left at the Adobe one.
inline std::string differences(FT_Face face, const gf_type1_info* info) {
  // Holds the formatted messages; each is copied into the returned string before the buffer goes
  // out of scope.
  char what[512];
  auto differ = [&](const char* field, long face_value, long read) {
    std::snprintf(what, sizeof what, "%s: face %ld, read %ld", field, face_value, read);
    return std::string(what);
  };
  const char* format = FT_Get_Font_Format(face);
  if (!format || std::strcmp(format, "Type 1") != 0) return std::string("format: ") + (format ? format : "none");
  // Has to come before the glyph loop, which runs to the reading's count and asks the face for the
  // same glyph numbers.
  if (face->num_glyphs != info->glyph_count) return differ("glyphs", face->num_glyphs, info->glyph_count);
  if (face->units_per_EM != info->units_per_em) return differ("units per em", face->units_per_EM, info->units_per_em);
  if (face->bbox.xMin != info->x_min) return differ("x min", face->bbox.xMin, info->x_min);
  if (face->bbox.yMin != info->y_min) return differ("y min", face->bbox.yMin, info->y_min);
  if (face->bbox.xMax != info->x_max) return differ("x max", face->bbox.xMax, info->x_max);
  if (face->bbox.yMax != info->y_max) return differ("y max", face->bbox.yMax, info->y_max);
  // Ascender and descender are held against the top and bottom of the font box: a box from -250 to
  // 900 must give 900 and -250.
  if (face->ascender != info->y_max) return differ("ascender", face->ascender, info->y_max);
  if (face->descender != info->y_min) return differ("descender", face->descender, info->y_min);
  if (bool(face->style_flags & FT_STYLE_FLAG_ITALIC) != info->italic)
    return differ("italic", face->style_flags & FT_STYLE_FLAG_ITALIC, info->italic);
  // The mask leaves 2 for a bold face, not 1, so it is turned into a bool before it meets
  // info->bold.
  if (bool(face->style_flags & FT_STYLE_FLAG_BOLD) != info->bold)
    return differ("bold", face->style_flags & FT_STYLE_FLAG_BOLD, info->bold);
  if (bool(FT_IS_FIXED_WIDTH(face)) != info->fixed_pitch)
    return differ("fixed pitch", FT_IS_FIXED_WIDTH(face), info->fixed_pitch);
  if (!FT_HAS_GLYPH_NAMES(face)) return "no glyph names";
  char name[256];
  for (int g = 0; g < info->glyph_count; g++) {
    // The two numbers in this message are the glyph asked for and a plain 0, not a value from each
    // side.
    if (FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name) != 0) return differ("name of glyph", g, 0);
    if (std::strcmp(name, info->names[g]) != 0) {
      std::snprintf(what, sizeof what, "name of glyph %d: face %s, read %s", g, name, info->names[g]);
      return what;
    }
    // The result need not be g: where two glyphs share a name, both sides only have to pick the
    // same one.
    const int found = int(FT_Get_Name_Index(face, name)), read = gf_type1_name_index(info, name);
    if (found != read) {
      std::snprintf(what, sizeof what, "glyph of name %s: face %d, read %d", name, found, read);
      return what;
    }
  }
  const int adobe = adobe_charmap(face);
  if (adobe < 0) return "no Adobe charmap";
  const FT_Encoding encoding = face->charmaps[adobe]->encoding;
  // Any encoding of the Adobe charmap other than the standard one, custom or expert for instance,
  // must be read as not standard.
  if ((encoding == FT_ENCODING_ADOBE_STANDARD) != info->standard_encoding)
    return differ("standard encoding", encoding == FT_ENCODING_ADOBE_STANDARD, info->standard_encoding);
  // FT_Get_Char_Index looks in the selected charmap, and FreeType prefers a Unicode one when it
  // opens a face, so the Adobe one must be chosen before the codes are compared.
  if (FT_Set_Charmap(face, face->charmaps[adobe]) != 0) return "cannot set the Adobe charmap";
  for (int code = 0; code < 256; code++) {
    const int found = int(FT_Get_Char_Index(face, FT_ULong(code))), read = code_glyph(info, code);
    if (found != read) {
      std::snprintf(what, sizeof what, "glyph of code %d: face %d, read %d", code, found, read);
      return what;
    }
    // The same code moved up, 65 to 0xF041 for example, must find nothing in the Adobe charmap. On
    // a failure the message shows the code in the face's place and the glyph found in the
    // reading's.
    const int above = int(FT_Get_Char_Index(face, FT_ULong(code) + 0xF000));
    if (above != 0) return differ("glyph of code above 0xF000", code, above);
  }
  // Names the font may well lack, in forms that a lookup could try to interpret, such as uni0041
  // for A. Both sides must still agree, whether or not they find a glyph.
  for (const char* missing : {"uni0041", "a_b_c", "", "Aring.sc"}) {
    const int found = int(FT_Get_Name_Index(face, missing)), read = gf_type1_name_index(info, missing);
    if (found != read) {
      std::snprintf(what, sizeof what, "glyph of name %s: face %d, read %d", missing, found, read);
      return what;
    }
  }
  return "";
}

// The Type 1 programs (those that begin "%!") of a PDF's font
// descriptors, decoded, each with its file and object number; none of a
// file that does not open.
inline std::vector<std::pair<std::string, std::vector<unsigned char>>> programs_of_pdf(gf_context* ctx,
                                                                                       const std::string& path) {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> out;
  // Declared outside the try so that the release at the end also happens when an error cuts the
  // walk short; it stays null if opening throws.
  pdf_document* doc = nullptr;
  try {
    gf_try_scope guard(ctx);
    doc = pdf_open_document(ctx, path.c_str());
    const int n = pdf_xref_length(ctx, doc);
    // Starts at 1 because object 0 of a PDF heads the list of free entries and holds no object.
    for (int num = 1; num < n; num++) {
      // An error in one object ends the work on that object only; the walk goes on with the next
      // number and keeps the programs already gathered.
      try {
        gf_try_scope inner(ctx);
        pdf_xref_entry* e = pdf_cache_object(ctx, doc, num);
        pdf_object obj = e ? e->obj : nullptr;
        if (!pdf_is_dict(ctx, obj)) continue;
        // The dictionary's type is not checked: one of these keys is enough. All three are tried
        // because the first bytes of the data decide, not the key. The number recorded is the
        // dictionary's, so a stream shared by two descriptors is listed twice.
        for (pdf_object key : {PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)}) {
          pdf_object file = pdf_dict_get(ctx, obj, key);
          if (!pdf_is_stream(ctx, file)) continue;
          gf_buffer* buf = pdf_load_stream(ctx, file);
          // The length is tested first, as a stream may decode to fewer than two bytes. The bytes
          // are copied out because the buffer is dropped right after.
          if (buf->len >= 2 && buf->data[0] == '%' && buf->data[1] == '!')
            out.emplace_back(path + " " + std::to_string(num), std::vector<unsigned char>(buf->data, buf->data + buf->len));
          gf_drop_buffer(ctx, buf);
        }
      } catch (const gf_error&) {
      }
    }
  } catch (const gf_error&) {
  }
  if (doc) pdf_release_document(ctx, doc);
  return out;
}

}  // namespace type1_compare
