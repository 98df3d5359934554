// Type3 glyphs prepared when first needed. A font that a document loads keeps
// its glyph procedures unread; a procedure is read when its glyph is first
// prepared or run, and a glyph is prepared (recorded and bounded,
// gf_prepare_type3_glyph) when a page shows it, its box is asked for or it is
// drawn. Fonts that Chromium writes hold hundreds of glyphs for the few that a
// page shows.
//
// Each glyph comes out as a preparation of the whole font at its loading
// would leave it:
// - a font box that serves (not marked invalid) is the same for every glyph,
//   so each glyph is prepared on its own;
// - a box that the glyphs make (one without area) is made of all of them, so
//   the first need prepares every glyph in code order;
// - a procedure that fails stops the font, as it stopped the whole
//   preparation: the glyphs of lower codes are prepared first, and the first
//   failure in code order is the one told ("Type3 glyph load failed: %s").
//
// Preparation runs only on the thread that loaded the font, which is the one
// that loads fonts and runs content; elsewhere (band workers replaying a
// page) a glyph is used as it is, and every glyph that a page shows was
// prepared while the page was run. While a glyph of a font is prepared, the
// font prepares no other: its procedures then see the glyphs as a
// preparation in progress left them.
#pragma once

#include "engine/foundation/context.h"

struct gf_font;
struct gf_buffer;

// Makes the font's glyphs wait for their first need (the font's box and
// flags say which of the ways above applies).
void gf_defer_type3_glyphs(gf_context* ctx, gf_font* font);

// Prepares the glyph of the code when the font defers it and it has not been
// tried; true when the glyph was prepared now (its box is then settled). A
// failed procedure is told as a warning, and a try-later error is passed on.
bool gf_need_type3_glyph(gf_context* ctx, gf_font* font, int code);

// The code's procedure, read from its source on first use (once: a source
// that cannot be read is gone); none for a code without one. Errors of the
// reading are passed on.
gf_buffer* gf_type3_procedure(gf_context* ctx, gf_font* font, int code);

// True when the code has a procedure, or a source not yet read (which may
// turn out to hold none).
bool gf_has_type3_procedure(const gf_font* font, int code);

// Releases the sources of procedures not yet read, through the font's
// free-resources callback: the document they belong to is going.
void gf_drop_type3_sources(gf_context* ctx, gf_font* font);

// Frees what the font keeps for deferred glyphs (the font's drop).
void gf_drop_type3_demand(gf_context* ctx, gf_font* font);
