// Font writing: a gf_font written into a PDF document as a font resource,
// either a simple font with WinAnsiEncoding or a composite Type0 font with
// Identity-H encoding (glyph ids as CIDs), its descendant, a descriptor, the
// embedded program, widths and a ToUnicode CMap. Each written font is kept in
// the document's font-resource table under a digest of its program, so it is
// written once per document.
//
// The objects live in the open document only; nothing is saved.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct gf_font;

// A reference to the font dictionary (new for the caller).
pdf_object pdf_add_simple_font(gf_context* ctx, pdf_document* doc, gf_font* font);
pdf_object pdf_add_cid_font(gf_context* ctx, pdf_document* doc, gf_font* font);

// The steps. A font that is not the document's own (a substitute) or has no
// bytes gives no program (null), so its dictionaries describe it without one.
pdf_object pdf_write_font_program(gf_context* ctx, pdf_document* doc, gf_font* font);
void pdf_write_font_descriptor(gf_context* ctx, pdf_document* doc, pdf_object fdict, gf_font* font);
void pdf_write_simple_widths(gf_context* ctx, pdf_document* doc, pdf_object fdict, gf_font* font,
                             const char* const names[256]);
void pdf_write_cid_system_info(gf_context* ctx, pdf_object cidfont);
void pdf_write_cid_widths(gf_context* ctx, pdf_document* doc, pdf_object cidfont, gf_font* font);
pdf_object pdf_write_descendant_font(gf_context* ctx, pdf_document* doc, gf_font* font);
void pdf_write_tounicode_cmap(gf_context* ctx, pdf_document* doc, pdf_object fdict, gf_font* font);

// The pieces over plain tables. The W array of n glyphs' widths (n + 1
// entries: the last is compared with, never written), or null when empty.
pdf_object pdf_cid_widths_array(gf_context* ctx, pdf_document* doc, const int* widths, int n);
// The ToUnicode CMap of glyphs 0 .. n - 1 (character 0: none), or null when
// no glyph has a character.
gf_buffer* pdf_tounicode_cmap_text(gf_context* ctx, const uint32_t* chars, int n);
