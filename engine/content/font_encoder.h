// Unicode text in the codes of a loaded PDF font, for text that appearance
// synthesis writes with a form's own font: each character's code bytes and
// the key (code of a simple font, CID of a composite one) its widths and
// glyph boxes are looked up by.
//
// The table is built once per font record from its encoding and its Unicode
// tables (the ToUnicode CMap, the collection's, or the glyph names of a
// simple font's encoding), so a simple font such as Helvetica, which has no
// ToUnicode, still writes and measures its text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct pdf_font_desc;
struct pdf_cmap;

struct pdf_unicode_code {
  uint32_t unicode;
  uint32_t cid;   // the key of widths and glyphs
  uint32_t code;  // as the encoding reads it: len bytes, big-endian
  uint32_t len;
};

// Sorted by Unicode value; one entry per value, the shortest and lowest code.
struct pdf_unicode_encoder {
  size_t count;
  pdf_unicode_code* entries;
};

// The font's table, made on first use and kept with the record.
const pdf_unicode_encoder* pdf_font_unicode_encoder(gf_context* ctx, pdf_font_desc* font);
void pdf_drop_unicode_encoder(gf_context* ctx, pdf_unicode_encoder* encoder);

// The entry of a character, or null when the font cannot show it.
const pdf_unicode_code* pdf_encode_unicode(const pdf_unicode_encoder* encoder, uint32_t unicode);

// Bytes of a code of an encoding CMap: the shortest code-space range that
// holds it, else as many bytes as its value needs.
int pdf_cmap_code_length(const pdf_cmap* cmap, uint32_t code);
