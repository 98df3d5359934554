// The fonts a content stream set last, by their resource names. A stream
// sets the same few fonts over and over, often for every line; each setting
// would otherwise look the name up in the resources and the font up in the
// resource store. A stream's resources do not change while it runs, so a
// name gives the same font each time.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"

struct pdf_font_desc;

enum {
  PDF_RECENT_FONTS = 8,
  PDF_RECENT_FONT_NAME = 32,  // longer names are not remembered
};

struct pdf_recent_font {
  char name[PDF_RECENT_FONT_NAME];
  uint64_t head;  // the name's first eight bytes, zero past its end
  int length;
  pdf_font_desc* font;  // one reference
};

// Zeroed is empty.
struct pdf_recent_fonts {
  pdf_recent_font entries[PDF_RECENT_FONTS];
  int count;
  int next;  // the entry a new name takes once all are used
};

// The font remembered under the name (borrowed), or null.
pdf_font_desc* pdf_find_recent_font(pdf_recent_fonts* fonts, const char* name);
// Remembers the font under the name with a reference of its own, in place
// of the oldest when all entries are used. Null fonts and long names are
// not remembered.
void pdf_remember_font(gf_context* ctx, pdf_recent_fonts* fonts, const char* name, pdf_font_desc* font);
// Drops every font; the record is empty again.
void pdf_forget_recent_fonts(gf_context* ctx, pdf_recent_fonts* fonts);
