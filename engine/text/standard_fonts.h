// The built-in programs of the 14 standard PDF fonts: bare CFF programs of
// free metric-compatible designs, read-only data of the program.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>

// The program of one of the 14 names (matched exactly, case and hyphens
// included) and its length; null and 0 for any other name. The bytes are
// never copied: they live as long as the program.
const unsigned char* gf_lookup_standard_font_data(const char* name, int* len);

// All 14 programs as one read-only range of the program image, whose pages
// the caller may give back to the system between uses.
const unsigned char* gf_standard_font_bytes(size_t* size);

// How an advance is measured for a font without widths: unscaled, in font
// units, with FreeType's own outline of the glyph.
constexpr FT_Int32 GF_STANDARD_ADVANCE_LOAD =
    FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;

// FreeType's answer for every glyph of a built-in program, measured with
// GF_STANDARD_ADVANCE_LOAD when the program was built in: measuring a glyph
// of a bare CFF program runs its charstring.
struct gf_standard_advances {
  int32_t count;  // the program's glyphs
  const int32_t* advance;
  const int32_t* error;
};

// The measured advances of the built-in program that starts at bytes and
// is len long; false for any other bytes.
bool gf_lookup_standard_font_advances(const unsigned char* bytes, size_t len, gf_standard_advances* out);
