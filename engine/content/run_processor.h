// The run processor: the processor that turns content operators into device
// calls. This header gives its record, its graphics-state stack, its
// construction and release, and the path painter.
//
// The operators are grouped by the source file that implements them:
//   run_processor.cpp  graphics state, paths, clipping, marked content;
//   run_text.cpp       text objects, text state and Type3 glyph metrics;
//   run_color.cpp      colour, materials, transparency, images, shadings,
//                      patterns;
//   form.cpp           Form XObjects.
// Each of the last three fills its slots through its init function below and
// provides the hooks the common code calls (emitting pending text, keeping
// and dropping what a graphics-state entry holds, entering transparency).
#pragma once

#include <cstdint>

#include "engine/content/interpret.h"
#include "engine/foundation/geometry.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"

struct gf_device;
struct gf_path;
struct gf_stroke_state;
struct gf_text;
struct gf_default_colorspaces;
struct gf_page;
struct gf_annot;
struct gf_cookie;
struct pdf_softmask_save;

enum {
  PDF_MAT_NONE = 0,
  PDF_MAT_COLOR = 1,
  PDF_MAT_PATTERN = 2,
  PDF_MAT_SHADE = 3,
};

// What a path or text is painted with.
struct pdf_run_material {
  int kind;                   // PDF_MAT_*; other values paint nothing
  gf_colorspace* colorspace;  // one reference
  pdf_pattern* pattern;       // one reference, kind 2 (may be null)
  gf_shade* shade;            // one reference, kind 3
  int gstate_index;           // entry whose ctm places the pattern or shading
  gf_color_params color_params;
  float alpha;
  float v[GF_MAX_COLORS];
};

// One graphics-state stack entry. Entries are copied wholesale on "q"; only
// the reference counts of what they hold change.
struct pdf_run_gstate {
  gf_matrix ctm;
  int clip_depth;  // device clips pushed up to and including this entry
  gf_stroke_state* stroke_state;  // one reference, or borrowed; shared until changed
  pdf_run_material stroke;
  pdf_run_material fill;

  // Text state.
  float char_space;
  float word_space;
  float scale;
  float leading;
  pdf_font_desc* font;  // one reference, or borrowed; may be null
  float size;
  int render;
  float rise;

  // Transparency.
  int blendmode;
  pdf_object softmask;            // the soft-mask group XObject, one reference
  pdf_object softmask_resources;  // one reference
  gf_matrix softmask_ctm;
  float softmask_bc[GF_MAX_COLORS];
  int luminosity;

  // The references a saved entry shares with the entry below it, which
  // outlives it and holds them: PDF_GSTATE_BORROWS_* bits. Such an entry
  // takes a reference of its own only when it changes them.
  int borrows;
};

enum {
  PDF_GSTATE_BORROWS_STROKE = 1,
  PDF_GSTATE_BORROWS_FONT = 2,
};

// The text object being shown: glyphs gather in `text` until the graphics
// state changes, then go to the device as one call.
struct pdf_text_object_state {
  gf_text* text;  // owned; null when nothing is pending
  gf_text* spare;  // owned: an emptied text whose memory the next one takes, or null
  gf_rect text_bbox;
  bool bbox_partial;  // glyphs left out of text_bbox for a device that needs no box
  gf_matrix tlm;
  gf_matrix tm;
  int text_mode;
  int cid;
  int gid;
  gf_rect char_bbox;
  pdf_font_desc* fontdesc;  // not owned
  float char_tx;
  float char_ty;
};

enum {
  PDF_GSTATE_INITIAL_CAPACITY = 64,
  // Entries the stack may hold. A "q" beyond it is ignored with a warning and
  // matched by the next "Q", so a flood of "q" cannot exhaust memory.
  PDF_MAX_GSTATE_DEPTH = 4096,
};

struct pdf_run_processor {
  pdf_processor super;
  gf_device* dev;                      // not owned
  gf_default_colorspaces* default_cs;  // one reference, may be null
  int type3_depth;
  gf_path* path;  // the path under construction, owned
  gf_path* spare_path;  // an empty path to build the next one in, owned, or null
  // The stroke state of an entry popped, which no one else held, for the
  // next entry that changes its own: owned, or null.
  gf_stroke_state* spare_stroke;
  int clip;       // set by W or W* until the next painting operator
  int clip_even_odd;
  pdf_text_object_state tos;
  pdf_run_gstate* stack;
  int stack_cap;
  int gtop;     // the current entry
  int gbot;     // lowest entry Q may pop to (raised while a form runs)
  int gparent;  // entry whose ctm places patterns set now
  int gignored; // "q" refused at the depth limit, not yet matched by "Q"
  // Soft masks lifted out of their entry while a painting operation runs
  // (run_color.cpp).
  pdf_softmask_save* softmask_saves;
  int softmask_saves_len;
  int softmask_saves_cap;
  // Forms started by "Do" in this run: forms that each call the next many
  // times multiply the work, and the count bounds it.
  int64_t form_runs;
};

inline pdf_run_processor* pdf_run(pdf_processor* proc) {
  return reinterpret_cast<pdf_run_processor*>(proc);
}

// A run processor for the device. The content runs in entry 1 above an
// entry 0 made with the base matrix (or copied from gstate, with the base
// matrix as its ctm). The caller frees the record after calling its drop
// slot.
pdf_processor* pdf_new_run_processor(gf_context* ctx, gf_device* dev, const gf_matrix* ctm,
                                     const char* usage, const pdf_run_gstate* gstate,
                                     int nested, gf_default_colorspaces* default_cs);
// Calls the drop slot and frees the record (warning when the close slot was
// never called and cleared); never throws. Null is ignored.
void pdf_free_run_processor(gf_context* ctx, pdf_processor* proc);

// Push and pop. The push grows the stack by doubling and throws at the depth
// limit; the pop warns "gstate underflow in content stream" and does nothing
// at or below gbot, and absorbs errors of the device clips it pops.
void pdf_gsave(gf_context* ctx, pdf_run_processor* pr);
void pdf_grestore(gf_context* ctx, pdf_run_processor* pr);

// Paints the path under construction and clips with it when W or W* asked;
// the processor gets a new empty path.
void pdf_show_path(gf_context* ctx, pdf_run_processor* pr, int doclose, int dofill,
                   int dostroke, int even_odd);

// Keeps or drops everything one entry holds (a copy of an entry, an entry
// popped).
// Keeping takes references of the entry's own for all it holds.
void pdf_keep_gstate(gf_context* ctx, pdf_run_gstate* gs);
void pdf_drop_gstate(gf_context* ctx, pdf_run_gstate* gs);
// Lets the entry's stroke state go (dropping it unless borrowed): null.
void pdf_drop_gstate_stroke(gf_context* ctx, pdf_run_gstate* gs);

// ---------------------------------------------------------------------------
// Runners: each makes one run processor, feeds it and frees it on every path.

// The page's run-contents operation: the page's contents for the usage that
// the render settings name (1 "Print", 2 "Export", else "View"); afterwards a
// page whose contents were loaded incompletely throws code 4
// "RUN262:画像化失敗". The signature is that of the generic page slot.
void pdf_run_page_with_usage(gf_context* ctx, gf_page* page, gf_device* dev,
                             const gf_matrix* transform, gf_cookie* cookie);
// The annotation's run operation, the same way; code 4 "RUN302:画像化失敗"
// afterwards when the page's annotations were loaded incompletely.
void pdf_run_annot_with_usage(gf_context* ctx, gf_annot* annot, gf_device* dev,
                              const gf_matrix* transform, gf_cookie* cookie);
// The same runs for a given usage, without the incomplete-page errors.
void pdf_run_page_contents_for_usage(gf_context* ctx, pdf_document* doc, pdf_page* page,
                                     gf_device* dev, const gf_matrix* transform,
                                     const char* usage);
void pdf_run_annot_for_usage(gf_context* ctx, pdf_document* doc, pdf_page* page,
                             pdf_annot* annot, gf_device* dev, const gf_matrix* transform,
                             const char* usage);

// Runs a Type3 glyph procedure into the device under ctm, with usage "View"
// and nesting depth nested + 1, copying the caller's graphics state (a
// pdf_run_gstate) when given; shared is the caller's default colour spaces.
// A depth above 10 throws "RUN372:Type3 glyphsネスト過多". The signature is
// that of a Type3 font's run callback.
void pdf_run_type3_glyph(gf_context* ctx, void* doc, pdf_object resources, gf_buffer* contents,
                         gf_device* dev, const gf_matrix* ctm, void* gstate, int nested,
                         void* shared);

// ---------------------------------------------------------------------------
// Hooks of run_text.cpp.

void pdf_run_init_text_ops(pdf_run_processor* pr);
// Sends the pending text to the device; gives the current entry. Every
// graphics-state operator starts so, mostly with no text pending: that
// costs no call.
pdf_run_gstate* pdf_flush_pending_text(gf_context* ctx, pdf_run_processor* pr);
inline pdf_run_gstate* pdf_flush_text(gf_context* ctx, pdf_run_processor* pr) {
  return pr->tos.text ? pdf_flush_pending_text(ctx, pr) : &pr->stack[pr->gtop];
}
// Releases the pending text without showing it (processor release).
void pdf_drop_pending_text(gf_context* ctx, pdf_run_processor* pr);
// The initial text state of an entry, and its font reference.
void pdf_init_gstate_text(pdf_run_gstate* gs);
void pdf_keep_gstate_font(gf_context* ctx, pdf_run_gstate* gs);
void pdf_drop_gstate_font(gf_context* ctx, pdf_run_gstate* gs);

// ---------------------------------------------------------------------------
// Hooks of run_color.cpp.

// Fills the colour, image, shading and soft-mask slots; the image slots only
// when the device can take images.
void pdf_run_init_color_ops(pdf_run_processor* pr, gf_device* dev);
// A material in the context's gray space, black, alpha 1.
void pdf_init_material(gf_context* ctx, pdf_run_material* mat);
void pdf_keep_material(gf_context* ctx, pdf_run_material* mat);
void pdf_drop_material(gf_context* ctx, pdf_run_material* mat);
// Soft mask and blend group around one painting operation over bbox.
void pdf_begin_transparency(gf_context* ctx, pdf_run_processor* pr, const gf_rect* bbox);
void pdf_end_transparency(gf_context* ctx, pdf_run_processor* pr);
// Releases the soft masks still lifted (processor release).
void pdf_drop_softmask_saves(gf_context* ctx, pdf_run_processor* pr);
// Paints a tiling pattern over area, inside the clip the caller set.
void pdf_show_pattern(gf_context* ctx, pdf_run_processor* pr, pdf_run_material* mat,
                      const gf_rect* area, int what_stroke);

// ---------------------------------------------------------------------------
// Hooks of form.cpp.

void pdf_run_init_form_ops(pdf_run_processor* pr);
// The colour space of a Form XObject's transparency group as a new
// reference, or null; the interpreter reads it for soft-mask backdrops.
gf_colorspace* pdf_xobject_colorspace(gf_context* ctx, pdf_object xobject);
