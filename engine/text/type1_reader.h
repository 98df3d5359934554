// A reader of Type 1 font programs that gives what the text of a page needs
// of one without a FreeType face: the names of its glyphs in the order the
// face numbers them, its built-in encoding, its box, its units per em and
// its style, each as the face would give it. Opening a face parses every
// subroutine and glyph program, most of a text search's time in fonts; this
// reader decrypts the private part, which holds the glyph names, and steps
// over the programs themselves.
//
// It reads only programs of the usual form (clear text, then the private
// part in binary, each key once, glyph programs in RD ... ND entries, a
// matrix of 1,000 units to the em, StandardEncoding or an array of codes)
// and refuses the rest: a PFB or hexadecimal program, a doubled key, a
// length past the end, anything its rules cannot tell the face's reading
// of. A refused program is opened by FreeType as before. Every step is
// bounded by the program's length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct gf_type1_info {
  int refs;  // the fonts and stored programs that hold the reading
  int32_t glyph_count;
  // The face's box in font units; its ascender and descender are the
  // box's top and bottom.
  int16_t x_min, y_min, x_max, y_max;
  uint16_t units_per_em;
  bool italic;       // a non-zero ItalicAngle
  bool bold;         // Weight "Bold" or "Black"
  bool fixed_pitch;  // isFixedPitch true
  // The built-in encoding: StandardEncoding, else the glyph name of each
  // code (null where the array has none).
  bool standard_encoding;
  const char* encoding[256];
  // The glyph names in the face's order; the rest of the block.
  const char** names;
  uint32_t slot_mask;
  uint32_t* slots;  // glyph + 1 of a name's first glyph by its hash, 0 empty
};

// The program's reading, or null when the reader refuses it (a program
// that is no Type 1 program included). One block, with one reference;
// gf_keep adds one.
gf_type1_info* gf_read_type1(gf_context* ctx, const unsigned char* data, size_t len);
void gf_drop_type1(gf_context* ctx, gf_type1_info* info);

// The first glyph of that name, 0 for none (FT_Get_Name_Index's answer).
int gf_type1_name_index(const gf_type1_info* info, const char* name);
// The glyph's name, null out of range.
inline const char* gf_type1_glyph_name(const gf_type1_info* info, int gid) {
  return gid >= 0 && gid < info->glyph_count ? info->names[gid] : nullptr;
}
