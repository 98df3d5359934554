// Type3 fonts: glyphs drawn by content-stream procedures. Each procedure is
// recorded once into a display list (gf_prepare_type3_glyph), which settles
// the glyph's box; afterwards the glyph is replayed into any device or
// rendered into a coverage pixmap for the glyph cache. A font that a document
// loads has each glyph prepared on its first need (type3_demand.h): the
// operations below that need a glyph's list or box prepare it first.
//
// The procedures run through the font's run callback, which the PDF font
// loader sets to the content interpreter's Type3 runner.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

struct gf_font;
struct gf_device;
struct gf_pixmap;
struct gf_colorspace;

enum { GF_TYPE3_GLYPHS = 256, GF_TYPE3_START_FLAGS = 0x7F8 };

// A font of 256 glyphs with glyph boxes and the four Type3 arrays, zeroed.
gf_font* gf_new_type3_font(gf_context* ctx, const char* name, const gf_matrix* matrix);

// The middle of the glyphs' widths in text space (the font matrix applied),
// those of no width or none at all left out; 0 when no glyph has one.
float gf_type3_middle_width(const gf_font* font);
// Settles t3em from the widths once they are set. The font matrix may scale
// glyph units to anything: bitmap fonts of pixel units are used at sizes
// such as 0.12, and their glyphs' widths give their real size. Where the
// middle width is far from any em's (above 4 or below 1/16 of the font
// size), the em is taken as twice it; elsewhere the font size stands.
void gf_settle_type3_em(gf_font* font);

// Records the code's procedure and settles its box. Errors of the procedure
// are passed on.
void gf_prepare_type3_glyph(gf_context* ctx, gf_font* font, int code);
// The box of the recorded glyph (into the font's glyph-box table), measured
// by replay; (0, 0, 0, 0) for a code without a list. A font with an invalid
// box grows it by the glyph's.
void gf_bound_type3_glyph(gf_context* ctx, gf_font* font, int code);
// The glyph's own box in text space (the font matrix applied), measured on
// first need; false for a code without a procedure or a glyph that draws
// nothing.
bool gf_type3_glyph_box(gf_context* ctx, gf_font* font, int code, gf_rect* box);
// Replays the recorded glyph into dev under the font matrix followed by trm.
void gf_run_type3_glyph(gf_context* ctx, gf_font* font, int code, const gf_matrix* trm,
                        gf_device* dev);
// A pixmap of the glyph drawn through a draw device (alpha only, or in the
// colour space for a coloured glyph) over its box under trm grown by a
// pixel and cut to the scissor, or none for a code without a glyph or a
// context without a renderer. Warns about glyphs that declare themselves
// both or neither masked and coloured. Errors are passed on.
gf_pixmap* gf_render_type3_glyph(gf_context* ctx, gf_font* font, int code, const gf_matrix* trm,
                                 gf_colorspace* model, const gf_irect* scissor);
// Runs the code's procedure straight into dev through the run callback.
void gf_run_type3_glyph_content(gf_context* ctx, gf_device* dev, gf_font* font, int code,
                                const gf_matrix* trm, void* gstate, int nested_depth,
                                void* shared);
// Releases the resources through the free-resources callback, and the
// procedures.
void gf_drop_type3_procs(gf_context* ctx, gf_font* font);
