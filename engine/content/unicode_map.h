// Character codes, glyph names, glyph ids and Unicode: the built-in
// encodings, the Adobe Glyph List and the charmap lookups of simple fonts.
#pragma once

#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

struct gf_type1_info;

// Copies the 256 slots of the built-in encoding of that name
// ("StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding",
// "MacExpertEncoding"); any other name leaves the slots unchanged.
void pdf_lookup_encoding_name(const char* slots[256], const char* name);

// The Unicode value of a glyph name; U+FFFD when it has none (never 0).
int pdf_glyph_name_to_unicode(const char* name);
// The letters a glyph name made of names joined by '_' stands for (f_i,
// f_f_l, T_h, uni0066_uni0069; a '.' suffix aside), each part read as a
// name of its own; their count, at most max. 0 for any other name, and for
// one with an empty part or a part without a value: such a name keeps the
// one value pdf_glyph_name_to_unicode gives it.
int pdf_glyph_name_letters(const char* name, int* out, int max);

// Glyph of a character code in the face's current charmap, with the symbol
// offset U+F000 and the ellipsis fallback; 0 for none.
int pdf_ft_glyph_for_char(FT_Face face, int code);
// Glyph of a glyph name, trying the names that share its Unicode value and
// "uniXXXX"; 0 for none.
int pdf_ft_glyph_for_name(FT_Face face, const char* name);
// The same for the reading of a Type 1 program (type1_reader.h), as its
// face would give it.
int pdf_type1_glyph_for_name(const gf_type1_info* info, const char* name);
// FT_Get_Name_Index's answer (the first glyph of that name, 0 for none) from
// a sorted index of the face's glyph names, built on first use and kept on
// the face until it is done. FreeType's own lookup compares every glyph name
// in turn, and a simple font asks it for each of its 256 codes. Callers hold
// the font-engine lock, as for any call on the face.
int pdf_ft_name_index(FT_Face face, const char* name);

// Code of a glyph name in Mac OS Roman (the MacRomanEncoding slots and the
// characters Mac OS Roman adds), or -1.
int pdf_mac_roman_code_for_name(const char* name);

// The built-in tables. Empty slots are null.
extern const char* const pdf_standard_encoding[256];
extern const char* const pdf_mac_roman_encoding[256];
extern const char* const pdf_win_ansi_encoding[256];
extern const char* const pdf_mac_expert_encoding[256];

struct pdf_mac_roman_extra {
  const char* name;
  int code;
};
extern const pdf_mac_roman_extra pdf_mac_roman_extras[16];

// The glyph list (generated at build time): names sorted by byte value in a
// pool, each with its first Unicode value.
struct pdf_glyph_entry {
  uint32_t name;  // offset in pdf_glyph_name_pool
  uint16_t unicode;
};
// A Unicode value that several names share: names first .. first + count - 1
// of pdf_glyph_duplicate_names, which index pdf_glyph_list.
struct pdf_glyph_duplicate {
  uint16_t unicode;
  uint16_t first, count;
};
extern const char pdf_glyph_name_pool[];
extern const pdf_glyph_entry pdf_glyph_list[];
extern const int pdf_glyph_list_count;
extern const pdf_glyph_duplicate pdf_glyph_duplicates[];
extern const int pdf_glyph_duplicate_count;
extern const uint16_t pdf_glyph_duplicate_names[];

inline const char* pdf_glyph_list_name(int i) { return pdf_glyph_name_pool + pdf_glyph_list[i].name; }
