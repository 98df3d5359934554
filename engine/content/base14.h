// Font names and font programs: the fourteen standard PDF fonts and their
// aliases, the built-in substitutes by style, the families that need their
// own hinting, and the kind of program a FreeType face holds.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/foundation/context.h"

struct gf_font;

// The standard name of the alias row that holds the name (spaces ignored),
// else the name itself.
const char* pdf_base14_family_name(const char* name);
int pdf_is_base14_name(const char* name);

// The built-in program that stands in for a missing font of that style:
// Courier when mono, else Times when serif, else Helvetica.
const unsigned char* pdf_substitute_font_data(gf_context* ctx, int mono, int serif, int bold, int italic, int* len);
// The standard name of that program.
const char* pdf_substitute_font_name(int mono, int serif, int bold, int italic);

// The ascender and descender, per 1,000 of the em, that the standard font
// a name stands for (one of the 14 or an alias) publishes with its metrics;
// Symbol and ZapfDingbats publish none and give their box's top and bottom.
// False for any other name.
bool pdf_base14_line(const char* name, float* ascender, float* descender);

// Families whose glyphs are assembled by their hinting programs.
int pdf_needs_native_hinting(const char* name);

// 0 other, 1 Type 1 or CFF, 2 TrueType.
int pdf_font_program_kind(FT_Face face);
// The same for a font, without opening a face not yet open: a Type 1
// program that the reader read is 1.
int pdf_font_kind(const gf_font* font);
// 0 other, 1 Type 1, 2 TrueType, 3 CFF.
int pdf_font_program_kind_for_writing(FT_Face face);
