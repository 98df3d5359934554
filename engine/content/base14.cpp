#include "engine/content/base14.h"

#include <cstring>

#include FT_FONT_FORMATS_H

#include "engine/text/font.h"
#include "engine/text/standard_fonts.h"

namespace {

// Each row: the standard name, then its aliases.
const char* const alias_rows[14][11] = {
    {"Courier", "CourierNew", "CourierNewPSMT"},
    {"Courier-Bold", "CourierNew,Bold", "Courier,Bold", "CourierNewPS-BoldMT", "CourierNew-Bold"},
    {"Courier-Oblique", "CourierNew,Italic", "Courier,Italic", "CourierNewPS-ItalicMT", "CourierNew-Italic"},
    {"Courier-BoldOblique", "CourierNew,BoldItalic", "Courier,BoldItalic", "CourierNewPS-BoldItalicMT",
     "CourierNew-BoldItalic"},
    {"Helvetica", "ArialMT", "Arial"},
    {"Helvetica-Bold", "Arial-BoldMT", "Arial,Bold", "Arial-Bold", "Helvetica,Bold"},
    {"Helvetica-Oblique", "Arial-ItalicMT", "Arial,Italic", "Arial-Italic", "Helvetica,Italic", "Helvetica-Italic"},
    {"Helvetica-BoldOblique", "Arial-BoldItalicMT", "Arial,BoldItalic", "Arial-BoldItalic", "Helvetica,BoldItalic",
     "Helvetica-BoldItalic"},
    {"Times-Roman", "TimesNewRomanPSMT", "TimesNewRoman", "TimesNewRomanPS"},
    {"Times-Bold", "TimesNewRomanPS-BoldMT", "TimesNewRoman,Bold", "TimesNewRomanPS-Bold", "TimesNewRoman-Bold"},
    {"Times-Italic", "TimesNewRomanPS-ItalicMT", "TimesNewRoman,Italic", "TimesNewRomanPS-Italic",
     "TimesNewRoman-Italic"},
    {"Times-BoldItalic", "TimesNewRomanPS-BoldItalicMT", "TimesNewRoman,BoldItalic", "TimesNewRomanPS-BoldItalic",
     "TimesNewRoman-BoldItalic"},
    {"Symbol", "Symbol,Italic", "Symbol,Bold", "Symbol,BoldItalic", "SymbolMT", "SymbolMT,Italic", "SymbolMT,Bold",
     "SymbolMT,BoldItalic"},
    {"ZapfDingbats"},
};

// Equal once every space of either string is skipped.
bool same_without_spaces(const char* a, const char* b) {
  // Spaces are skipped before each comparison, including the one that meets the end, so trailing
  // spaces do not matter either. "Courier New" equals "CourierNew", but upper and lower case still
  // differ.
  for (;;) {
    while (*a == ' ') ++a;
    while (*b == ' ') ++b;
    if (*a != *b) return false;
    if (!*a) return true;
    ++a;
    ++b;
  }
}

const char* base14_row(const char* name) {
  for (const auto& row : alias_rows)
    for (const char* alias : row) {
      // Rows shorter than the array are filled up with nulls, and the first one ends the row.
      if (!alias) break;
      if (same_without_spaces(name, alias)) return row[0];
    }
  return nullptr;
}

const char* font_format(FT_Face face) { return face ? FT_Get_Font_Format(face) : nullptr; }

}  // namespace

// An unknown name comes back as the caller's own pointer and lives no longer than that string; a
// standard name is static.
const char* pdf_base14_family_name(const char* name) {
  const char* standard = base14_row(name);
  return standard ? standard : name;
}

int pdf_is_base14_name(const char* name) { return base14_row(name) != nullptr; }

const char* pdf_substitute_font_name(int mono, int serif, int bold, int italic) {
  static const char* const styles[3][4] = {
      {"Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique"},
      {"Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic"},
      {"Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique"},
  };
  // Monospaced wins over serif. Bold adds 2 and italic 1 to the column, so serif, bold and italic
  // give row 1, column 3, Times-BoldItalic.
  return styles[mono ? 0 : serif ? 1 : 2][(bold ? 2 : 0) + (italic ? 1 : 0)];
}

const unsigned char* pdf_substitute_font_data(gf_context*, int mono, int serif, int bold, int italic, int* len) {
  return gf_lookup_standard_font_data(pdf_substitute_font_name(mono, serif, bold, italic), len);
}

// The name is brought to its standard form first, so Arial,Bold becomes Helvetica-Bold and matches
// the prefix Helvetica. The outputs are written only when true is returned.
bool pdf_base14_line(const char* name, float* ascender, float* descender) {
  // The four faces of a family share their ascender and descender.
  static const struct {
    const char* prefix;
    float ascender, descender;
  } lines[] = {
      {"Courier", 629, -157},     {"Helvetica", 718, -207}, {"Times-", 683, -217},
      {"Symbol", 1010, -293},     {"ZapfDingbats", 820, -143},
  };
  const char* standard = base14_row(name);
  if (!standard) return false;
  for (const auto& line : lines)
    if (!std::strncmp(standard, line.prefix, std::strlen(line.prefix))) {
      *ascender = line.ascender;
      *descender = line.descender;
      return true;
    }
  return false;
}

// The short marks DF and DLC count only at the start or right after the plus sign that ends a
// subset tag, as in ABCDEF+DFKai; elsewhere in a name they could be chance letters.
int pdf_needs_native_hinting(const char* name) {
  return std::strstr(name, "HuaTian") || std::strstr(name, "MingLi") || std::strncmp(name, "DF", 2) == 0 ||
         std::strncmp(name, "DLC", 3) == 0 || std::strstr(name, "+DF") || std::strstr(name, "+DLC");
}

// Gives 2 for TrueType, 1 for the Type 1 and CFF formats, and 0 for another format or a null face.
int pdf_font_program_kind(FT_Face face) {
  const char* kind = font_format(face);
  if (!kind) return 0;
  if (!std::strcmp(kind, "TrueType")) return 2;
  if (!std::strcmp(kind, "Type 1") || !std::strcmp(kind, "CFF") || !std::strcmp(kind, "CID Type 1")) return 1;
  return 0;
}

// A font with type1 set is answered without looking at its face, so it needs none.
int pdf_font_kind(const gf_font* font) {
  if (font->type1) return 1;
  return font->face ? pdf_font_program_kind(font->face) : 0;
}

// Only bare CFF differs from pdf_font_program_kind, with 3 in place of 1; a CID Type 1 program
// still gives 1.
int pdf_font_program_kind_for_writing(FT_Face face) {
  const char* kind = font_format(face);
  if (kind && !std::strcmp(kind, "CFF")) return 3;
  return pdf_font_program_kind(face);
}
