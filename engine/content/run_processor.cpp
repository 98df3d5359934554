/*
 * Turns content-stream operators into calls on a drawing device. The handlers sit in the
 * processor's operator slots and share a stack of graphics-state entries, the path under
 * construction and a pending clip flag. State handlers flush pending text before they alter the
 * top entry; path handlers gather segments until a painting operator hands the path to
 * pdf_show_path, which paints it and then applies the clip. A saved entry borrows its stroke state
 * and font from below, so entries must be released from the top down. A processor made by
 * pdf_new_run_processor is ended with pdf_free_run_processor.
 */
#include "engine/content/run_processor.h"

#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/pdf/accessors.h"
#include "engine/text/device.h"
#include "engine/text/path.h"

namespace {

// The position in this table is the value stored in blendmode, so the order matters: "Multiply"
// gives 1, and pdf_show_path relies on 0 being "Normal".
const char* const blend_names[] = {
    "Normal",    "Multiply",   "Screen",    "Overlay", "Darken",     "Lighten",
    "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
    "Hue",       "Saturation", "Color",     "Luminosity",
};

// The position becomes color_params.ri; an unknown intent gets 1, "RelativeColorimetric".
const char* const intent_names[] = {
    "Perceptual", "RelativeColorimetric", "Saturation", "AbsoluteColorimetric",
};

template <size_t N>
int name_index(const char* const (&names)[N], const char* name, int missing) {
  for (size_t i = 0; i < N; i++)
    if (!std::strcmp(names[i], name)) return static_cast<int>(i);
  return missing;
}

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Catches the error of one pop, so the loops in pdf_grestore and run_drop go on to the clips that
// remain.
void pop_clip_quietly(gf_context* ctx, gf_device* dev) {
  try {
    gf_try_scope guard(ctx);
    gf_pop_clip(ctx, dev);
  } catch (const gf_error&) {
    // A restore never fails: the device has already reported its trouble.
  }
}

// Entry 0 of a new stack; the entry is zeroed, so a failure half-way leaves
// it safe to drop.
void init_gstate(gf_context* ctx, pdf_run_gstate* gs, const gf_matrix* ctm) {
  gs->ctm = *ctm;
  // This call may throw; the zeroed fields after it are then released as empty by the
  // constructor's error path.
  gs->stroke_state = gf_new_stroke_state(ctx);
  pdf_init_material(ctx, &gs->stroke);
  pdf_init_material(ctx, &gs->fill);
  pdf_init_gstate_text(gs);
  gs->softmask_ctm = gf_identity;
}

// The top entry after the pending text went out: every graphics-state slot
// starts so.
pdf_run_gstate* begin_change(gf_context* ctx, pdf_processor* proc) {
  // Pending text was shown under the old state, so it has to reach the device before the caller
  // changes anything.
  return pdf_flush_text(ctx, pdf_run(proc));
}

// An operator that sets a parameter clears its "undefined" flag here; pdf_show_path reads the
// flags that are left to decide whether the drawing can be cached.
void clear_dev_flags(pdf_run_processor* pr, int flags) { pr->dev->flags &= ~flags; }

// Makes the entry's stroke state its own, with room for n dashes; a
// borrowed one is copied and left to its holder.
gf_stroke_state* own_stroke(gf_context* ctx, pdf_processor* proc, pdf_run_gstate* gs, int n) {
  // Mostly it is its own already, after the first change since the save,
  // with room for the dashes it has.
  gf_stroke_state* own = gs->stroke_state;
  // In place only when the entry is the sole holder and n fits the present dashes: with dash_len
  // 2, n = 2 returns at once, while n = 3 goes on to get more room.
  if (!(gs->borrows & PDF_GSTATE_BORROWS_STROKE) && own->refs == 1 && n <= own->dash_len) return own;
  gf_stroke_state** spare = &pdf_run(proc)->spare_stroke;
  if (gs->borrows & PDF_GSTATE_BORROWS_STROKE) {
    // The count on the borrowed state belongs to an entry below, so it is copied and not dropped.
    // The flag is cleared after the copy: if the copy throws, the entry still counts as a borrower
    // and will not release what it does not own.
    gs->stroke_state = gf_copy_stroke_state_into(ctx, gs->stroke_state, n, spare);
    gs->borrows &= ~PDF_GSTATE_BORROWS_STROKE;
  } else {
    gs->stroke_state = gf_unshare_stroke_state_into(ctx, gs->stroke_state, n, spare);
  }
  return gs->stroke_state;
}

// ---------------------------------------------------------------------------
// General graphics state.

void run_w(gf_context* ctx, pdf_processor* proc, float w) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  clear_dev_flags(pdf_run(proc), GF_DEVFLAG_LINEWIDTH_UNDEFINED);
  // Passing the present dash_len asks for room for the dashes already set, as a new width must not
  // lose them. The join, cap and miter operators do the same.
  own_stroke(ctx, proc, gs, gs->stroke_state->dash_len)->linewidth = w;
}

void run_j(gf_context* ctx, pdf_processor* proc, int join) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  clear_dev_flags(pdf_run(proc), GF_DEVFLAG_LINEJOIN_UNDEFINED);
  own_stroke(ctx, proc, gs, gs->stroke_state->dash_len)->linejoin = join;
}

void run_J(gf_context* ctx, pdf_processor* proc, int cap) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  clear_dev_flags(pdf_run(proc), GF_DEVFLAG_STARTCAP_UNDEFINED | GF_DEVFLAG_DASHCAP_UNDEFINED |
                                     GF_DEVFLAG_ENDCAP_UNDEFINED);
  gf_stroke_state* s = own_stroke(ctx, proc, gs, gs->stroke_state->dash_len);
  // One operand sets all three caps, which is why all three cap flags were cleared above.
  s->start_cap = s->dash_cap = s->end_cap = cap;
}

void run_M(gf_context* ctx, pdf_processor* proc, float limit) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  clear_dev_flags(pdf_run(proc), GF_DEVFLAG_MITERLIMIT_UNDEFINED);
  own_stroke(ctx, proc, gs, gs->stroke_state->dash_len)->miterlimit = limit;
}

void run_d(gf_context* ctx, pdf_processor* proc, pdf_object array, float phase) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  // Anything but an array counts as no dashes, which gives a solid line. For "[3 2] 1 d", n is 2,
  // the dashes become 3 and 2, and the phase 1.
  int n = pdf_is_array(ctx, array) ? pdf_array_length(ctx, array) : 0;
  gf_stroke_state* s = own_stroke(ctx, proc, gs, n);
  s->dash_len = n;
  for (int i = 0; i < n; i++) gf_stroke_dashes(s)[i] = pdf_array_get_real(ctx, array, i);
  s->dash_phase = phase;
}

void run_ri(gf_context* ctx, pdf_processor* proc, const char* intent) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  uint8_t ri = static_cast<uint8_t>(name_index(intent_names, intent, 1));
  gs->stroke.color_params.ri = ri;
  gs->fill.color_params.ri = ri;
}

void run_gs_OP(gf_context* ctx, pdf_processor* proc, int b) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  // Sets stroke and fill alike, whereas run_gs_op sets the fill alone. When a dictionary holds
  // both, the fill keeps the value of whichever call comes last.
  gs->stroke.color_params.op = static_cast<uint8_t>(b);
  gs->fill.color_params.op = static_cast<uint8_t>(b);
}

void run_gs_op(gf_context* ctx, pdf_processor* proc, int b) {
  begin_change(ctx, proc)->fill.color_params.op = static_cast<uint8_t>(b);
}

void run_gs_OPM(gf_context* ctx, pdf_processor* proc, int mode) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  gs->stroke.color_params.opm = static_cast<uint8_t>(mode);
  gs->fill.color_params.opm = static_cast<uint8_t>(mode);
}

void run_gs_UseBlackPtComp(gf_context* ctx, pdf_processor* proc, pdf_object name) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  // Gives 1 for the name "ON" and 0 for any other.
  uint8_t bp = std::strcmp(pdf_to_name(ctx, name), "ON") == 0;
  gs->stroke.color_params.bp = bp;
  gs->fill.color_params.bp = bp;
}

void run_gs_BM(gf_context* ctx, pdf_processor* proc, const char* mode) {
  // An unknown mode falls back to 0, "Normal".
  begin_change(ctx, proc)->blendmode = name_index(blend_names, mode, 0);
}

void run_gs_CA(gf_context* ctx, pdf_processor* proc, float alpha) {
  // Out-of-range values are pulled in: 1.5 becomes 1 and -0.2 becomes 0. This one is the stroke's
  // alpha; run_gs_ca sets the fill's.
  begin_change(ctx, proc)->stroke.alpha = clamp01(alpha);
}

void run_gs_ca(gf_context* ctx, pdf_processor* proc, float alpha) {
  begin_change(ctx, proc)->fill.alpha = clamp01(alpha);
}

void run_gs_SMask(gf_context* ctx, pdf_processor* proc, pdf_object group, pdf_object resources,
                  float* backdrop, int luminosity) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  // The old mask goes first and its fields are nulled, so neither the early return nor an error in
  // the colour-space lookup leaves a dropped object in the entry.
  pdf_drop_object(ctx, gs->softmask);
  gs->softmask = PDF_NULL;
  pdf_drop_object(ctx, gs->softmask_resources);
  gs->softmask_resources = PDF_NULL;
  // A null group means the mask is switched off, which the drops above have done.
  if (!group) return;
  // Number of backdrop components to store. Without a colour space it stays 1, and
  // pdf_xobject_colorspace in run_form.cpp returns null, so just softmask_bc[0] is written.
  int n = 1;
  {
    gf_colorspace_holder cs(ctx, pdf_xobject_colorspace(ctx, group));
    if (cs) n = gf_colorspace_n(cs.get());
  }
  if (n < 1) n = 1;
  // The count comes from the colour space, so it is capped before it steers the writes into
  // softmask_bc.
  if (n > GF_MAX_COLORS) n = GF_MAX_COLORS;
  // The matrix is recorded now, so a later "cm" moves what is painted but not the mask.
  gs->softmask_ctm = gs->ctm;
  gs->softmask = pdf_keep_object(ctx, group);
  gs->softmask_resources = pdf_keep_object(ctx, resources);
  for (int i = 0; i < n; i++) gs->softmask_bc[i] = backdrop ? backdrop[i] : 0;
  gs->luminosity = luminosity;
}

void run_q(gf_context* ctx, pdf_processor* proc) {
  pdf_run_processor* pr = pdf_run(proc);
  // At the depth limit a "q" is counted instead of pushed, so pdf_gsave does not throw and the
  // content goes on. Once one is ignored, those nested in it are counted too, and the warning
  // comes just for the first.
  if (pr->gignored > 0 || pr->gtop + 1 >= PDF_MAX_GSTATE_DEPTH) {
    if (pr->gignored++ == 0) gf_warn(ctx, "gstate too deep; ignoring q");
    return;
  }
  pdf_gsave(ctx, pr);
}

void run_Q(gf_context* ctx, pdf_processor* proc) {
  pdf_run_processor* pr = pdf_run(proc);
  // Ignored saves are the innermost, so they are matched first: after three ignored "q", three "Q"
  // lower the count to 0 and the fourth restores a real entry.
  if (pr->gignored > 0) {
    pr->gignored--;
    return;
  }
  pdf_grestore(ctx, pr);
}

void run_cm(gf_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e,
            float f) {
  pdf_run_gstate* gs = begin_change(ctx, proc);
  gf_matrix m = {a, b, c, d, e, f};
  // The new matrix applies first, then the old one. With a scale of 2 in force, "1 0 0 1 10 0 cm"
  // takes the origin to (10, 0) and then to (20, 0).
  gf_concat(&gs->ctm, &m, &gs->ctm);
}

// ---------------------------------------------------------------------------
// Paths.

gf_path* path_of(gf_context*, pdf_processor* proc) { return pdf_run(proc)->path; }

// Path operators store the coordinates as given; the matrix is applied when the path is painted,
// from the entry that is on top by then.
void run_m(gf_context* ctx, pdf_processor* proc, float x, float y) {
  gf_moveto(ctx, path_of(ctx, proc), x, y);
}
void run_l(gf_context* ctx, pdf_processor* proc, float x, float y) {
  gf_lineto(ctx, path_of(ctx, proc), x, y);
}
void run_c(gf_context* ctx, pdf_processor* proc, float x1, float y1, float x2, float y2, float x3,
           float y3) {
  gf_curveto(ctx, path_of(ctx, proc), x1, y1, x2, y2, x3, y3);
}
void run_v(gf_context* ctx, pdf_processor* proc, float x2, float y2, float x3, float y3) {
  gf_curvetov(ctx, path_of(ctx, proc), x2, y2, x3, y3);
}
void run_y(gf_context* ctx, pdf_processor* proc, float x1, float y1, float x3, float y3) {
  gf_curvetoy(ctx, path_of(ctx, proc), x1, y1, x3, y3);
}
void run_h(gf_context* ctx, pdf_processor* proc) { gf_closepath(ctx, path_of(ctx, proc)); }
void run_re(gf_context* ctx, pdf_processor* proc, float x, float y, float w, float h) {
  // gf_rectto takes two corners, not a size: "10 20 5 -3 re" passes (10, 20) and (15, 17), so a
  // negative size simply puts the second corner on the other side.
  gf_rectto(ctx, path_of(ctx, proc), x, y, x + w, y + h);
}

void run_W(gf_context*, pdf_processor* proc) {
  // Only notes the request. pdf_show_path applies the clip after the path is painted, and if both
  // clip operators come before it, the later one sets the rule.
  pdf_run(proc)->clip = 1;
  pdf_run(proc)->clip_even_odd = 0;
}
void run_Wstar(gf_context*, pdf_processor* proc) {
  pdf_run(proc)->clip = 1;
  pdf_run(proc)->clip_even_odd = 1;
}

// The choices are template arguments, so each combination is a plain function with the signature
// the operator slots need; "b*" is run_paint<1, 1, 1, 1>.
template <int Close, int Fill, int Stroke, int EvenOdd>
void run_paint(gf_context* ctx, pdf_processor* proc) {
  pdf_show_path(ctx, pdf_run(proc), Close, Fill, Stroke, EvenOdd);
}

// ---------------------------------------------------------------------------
// Marked content: layers for the device; hiding is the interpreter's count.

void run_BMC(gf_context* ctx, pdf_processor* proc, const char* tag) {
  gf_begin_layer(ctx, pdf_run(proc)->dev, tag);
}

void run_BDC(gf_context* ctx, pdf_processor* proc, const char* tag, pdf_object,
             pdf_object properties) {
  if (std::strcmp(tag, "OC") != 0) return;
  pdf_object name = pdf_dict_get(ctx, properties, PDF_NAME(Name));
  // Stays in use when the Name entry is missing, is not a string or is empty.
  const char* layer = "UnnamedLayer";
  if (pdf_is_string(ctx, name) && pdf_string_length(ctx, name) > 0)
    layer = pdf_string_bytes(ctx, name);
  gf_begin_layer(ctx, pdf_run(proc)->dev, layer);
}

void run_EMC(gf_context* ctx, pdf_processor* proc) { gf_end_layer(ctx, pdf_run(proc)->dev); }

// Handlers for operators that change nothing here, one for each slot signature in use.
void run_nothing(gf_context*, pdf_processor*) {}
void run_nothing_f(gf_context*, pdf_processor*, float) {}
void run_nothing_name(gf_context*, pdf_processor*, const char*) {}
void run_nothing_marked(gf_context*, pdf_processor*, const char*, pdf_object, pdf_object) {}

// ---------------------------------------------------------------------------
// Release.

void run_drop(gf_context* ctx, pdf_processor* proc) {
  // Also runs on a half-built processor from the constructor's error path, where the stack may be
  // null or gtop still -1. It releases what the processor holds, but not the processor itself.
  pdf_run_processor* pr = pdf_run(proc);
  if (pr->stack) {
    if (pr->gtop >= 0) {
      // The floor has to be 0 before the loop: at a higher gbot pdf_grestore merely warns and
      // returns, and gtop would never reach 0.
      pr->gbot = 0;
      while (pr->gtop > 0) pdf_grestore(ctx, pr);
      pdf_run_gstate* gs = &pr->stack[0];
      // pdf_grestore never removes entry 0, so its contents and its clips are released by hand.
      pdf_drop_gstate(ctx, gs);
      for (int i = 0; i < gs->clip_depth; i++) pop_clip_quietly(ctx, pr->dev);
      gs->clip_depth = 0;
    }
    gf_free(ctx, pr->stack);
    pr->stack = nullptr;
  }
  gf_drop_path(ctx, pr->path);
  pr->path = nullptr;
  gf_drop_path(ctx, pr->spare_path);
  pr->spare_path = nullptr;
  // Comes after the stack is unwound, because pdf_grestore may put a stroke state into the spare
  // on the way down.
  gf_drop_stroke_state(ctx, pr->spare_stroke);
  pr->spare_stroke = nullptr;
  pdf_drop_pending_text(ctx, pr);
  pdf_drop_softmask_saves(ctx, pr);
  gf_drop_default_colorspaces(ctx, pr->default_cs);
  pr->default_cs = nullptr;
}

void fill_slots(pdf_run_processor* pr, gf_device* dev) {
  pdf_processor* p = &pr->super;
  p->close = nullptr;
  // pdf_free_run_processor reaches run_drop through this slot and frees the structure afterwards.
  p->drop = run_drop;

  p->op_w = run_w;
  p->op_j = run_j;
  p->op_J = run_J;
  p->op_M = run_M;
  p->op_d = run_d;
  p->op_ri = run_ri;
  p->op_i = run_nothing_f;
  // No slots for the start and end of a "gs", which would do nothing: no
  // calls for them.
  p->op_gs_BM = run_gs_BM;
  p->op_gs_ca = run_gs_ca;
  p->op_gs_CA = run_gs_CA;
  p->op_gs_SMask = run_gs_SMask;
  p->op_gs_OP = run_gs_OP;
  p->op_gs_op = run_gs_op;
  p->op_gs_OPM = run_gs_OPM;
  p->op_gs_UseBlackPtComp = run_gs_UseBlackPtComp;

  p->op_q = run_q;
  p->op_Q = run_Q;
  p->op_cm = run_cm;

  p->op_m = run_m;
  p->op_l = run_l;
  p->op_c = run_c;
  p->op_v = run_v;
  p->op_y = run_y;
  p->op_h = run_h;
  p->op_re = run_re;

  // The template arguments stand for close, fill, stroke and even-odd, in that order.
  p->op_S = run_paint<0, 0, 1, 0>;
  p->op_s = run_paint<1, 0, 1, 0>;
  p->op_F = run_paint<0, 1, 0, 0>;
  p->op_f = p->op_F;
  p->op_fstar = run_paint<0, 1, 0, 1>;
  p->op_B = run_paint<0, 1, 1, 0>;
  p->op_Bstar = run_paint<0, 1, 1, 1>;
  p->op_b = run_paint<1, 1, 1, 0>;
  p->op_bstar = run_paint<1, 1, 1, 1>;
  // Paints nothing, but still goes through pdf_show_path, which uses up the path and applies a
  // pending clip.
  p->op_n = run_paint<0, 0, 0, 0>;
  p->op_W = run_W;
  p->op_Wstar = run_Wstar;

  p->op_MP = run_nothing_name;
  p->op_DP = run_nothing_marked;
  p->op_BMC = run_BMC;
  p->op_BDC = run_BDC;
  p->op_EMC = run_EMC;
  p->op_BX = run_nothing;
  p->op_EX = run_nothing;

  pdf_run_init_text_ops(pr);
  pdf_run_init_color_ops(pr, dev);
  pdf_run_init_form_ops(pr);
}

// Whether the device is given paths or the areas they bound: a device without
// path, clip and group slots that keeps no clip areas (the structured text)
// meets a path's geometry only where a tiling pattern lays its cells over it.
bool device_sees_paths(const gf_device* dev) {
  return dev->fill_path || dev->stroke_path || dev->clip_path || dev->clip_stroke_path || dev->begin_group ||
         (dev->hints & GF_MAINTAIN_CONTAINER_STACK);
}

// A pattern material with no pattern loaded is skipped by paint_path, so it needs no bounds
// either.
bool paints_pattern(const pdf_run_material& m) { return m.kind == PDF_MAT_PATTERN && m.pattern; }

// The bounds of the path being painted, found when first asked for: under
// the entry's matrix, grown by its stroke when the painting strokes.
struct path_bounds {
  const gf_path* path;
  bool stroked;
  bool known = false;
  gf_rect r = gf_empty_rect;
  const gf_rect* get(gf_context* ctx, const pdf_run_gstate* gs) {
    // The box is computed once and kept; r stays the empty rectangle until then. The known flag is
    // set after the call, so an error does not pass off an unfinished box as found.
    if (!known) gf_bound_path(ctx, path, stroked ? gs->stroke_state : nullptr, &gs->ctm, &r);
    known = true;
    return &r;
  }
};

// Fills or strokes a path with a material: a colour directly, a pattern or
// a shading through a clip of the path.
void paint_path(gf_context* ctx, pdf_run_processor* pr, pdf_run_gstate* gs, const gf_path* path,
                pdf_run_material* m, bool stroke, int even_odd, path_bounds* bounds) {
  gf_device* dev = pr->dev;
  if (m->kind == PDF_MAT_COLOR) {
    if (stroke)
      gf_stroke_path(ctx, dev, path, gs->stroke_state, &gs->ctm, m->colorspace, m->v, m->alpha,
                     &m->color_params);
    else
      gf_fill_path(ctx, dev, path, even_odd, &gs->ctm, m->colorspace, m->v, m->alpha,
                   &m->color_params);
    return;
  }
  // A pattern or shading that is not there paints nothing. Returning before the clip is pushed
  // keeps pushes and pops in balance.
  if (!(m->kind == PDF_MAT_PATTERN && m->pattern) && !(m->kind == PDF_MAT_SHADE && m->shade))
    return;
  const gf_rect* bbox = bounds->get(ctx, gs);
  if (stroke)
    gf_clip_stroke_path(ctx, dev, path, gs->stroke_state, &gs->ctm, bbox);
  else
    gf_clip_path(ctx, dev, path, even_odd, &gs->ctm, bbox);
  // A shading is placed by the matrix of the stack entry that the material names in gstate_index,
  // which need not be the top entry's matrix.
  if (m->kind == PDF_MAT_PATTERN)
    pdf_show_pattern(ctx, pr, m, bbox, stroke);
  else
    gf_fill_shade(ctx, dev, m->shade, &pr->stack[m->gstate_index].ctm, m->alpha,
                  &m->color_params);
  // Matches whichever of the two clips was pushed above.
  gf_pop_clip(ctx, dev);
}

}  // namespace

// ---------------------------------------------------------------------------
// Graphics-state stack.

namespace {

// Mostly a material holds a standard space alone, which takes no count:
// keeping and dropping it cost no call then.
bool holds_counts(const pdf_run_material& m) {
  // A pattern, a shading or a non-standard colour space is counted. Keeping and dropping must both
  // go by this test, or the counts drift apart.
  return m.pattern || m.shade || (m.colorspace && !(m.colorspace->flags & GF_COLORSPACE_IS_STANDARD));
}

// Called on an entry that was just copied byte by byte: its pointers are there already, but it
// holds no counts for them yet.
[[gnu::always_inline]] inline void keep_materials(gf_context* ctx, pdf_run_gstate* gs) {
  if (holds_counts(gs->stroke)) pdf_keep_material(ctx, &gs->stroke);
  if (holds_counts(gs->fill)) pdf_keep_material(ctx, &gs->fill);
  // Mostly there is no soft mask: no calls for it.
  if (gs->softmask) pdf_keep_object(ctx, gs->softmask);
  if (gs->softmask_resources) pdf_keep_object(ctx, gs->softmask_resources);
}

void drop_material(gf_context* ctx, pdf_run_material* m) {
  if (holds_counts(*m))
    pdf_drop_material(ctx, m);
  else
    m->colorspace = nullptr;
}

}  // namespace

// Turns a byte copy of an entry from another stack into one with its own references. Unlike
// pdf_gsave it borrows nothing, since the source is not below it on the same stack and may go
// first.
void pdf_keep_gstate(gf_context* ctx, pdf_run_gstate* gs) {
  keep_materials(ctx, gs);
  pdf_keep_gstate_font(ctx, gs);
  gs->stroke_state = gf_keep_stroke_state(ctx, gs->stroke_state);
  // The copied flags described the source. Left set, they would make pdf_drop_gstate skip the font
  // and stroke counts just taken.
  gs->borrows = 0;
}

void pdf_drop_gstate(gf_context* ctx, pdf_run_gstate* gs) {
  drop_material(ctx, &gs->stroke);
  drop_material(ctx, &gs->fill);
  // A borrowed font, as most are, costs no call.
  if (gs->borrows & PDF_GSTATE_BORROWS_FONT) {
    // The count belongs to an entry below, so the pointer is just forgotten.
    gs->font = nullptr;
    gs->borrows &= ~PDF_GSTATE_BORROWS_FONT;
  } else {
    pdf_drop_gstate_font(ctx, gs);
  }
  if (gs->softmask) pdf_drop_object(ctx, gs->softmask);
  if (gs->softmask_resources) pdf_drop_object(ctx, gs->softmask_resources);
  pdf_drop_gstate_stroke(ctx, gs);
  gs->softmask = PDF_NULL;
  gs->softmask_resources = PDF_NULL;
}

// Releases the stroke state if the entry owns it; either way the entry ends with a null pointer
// and no borrow flag.
void pdf_drop_gstate_stroke(gf_context* ctx, pdf_run_gstate* gs) {
  if (!(gs->borrows & PDF_GSTATE_BORROWS_STROKE)) gf_drop_stroke_state(ctx, gs->stroke_state);
  gs->stroke_state = nullptr;
  gs->borrows &= ~PDF_GSTATE_BORROWS_STROKE;
}

// The copy borrows the stroke state and the font of the entry below, which
// cannot change or go while the copy is above it.
void pdf_gsave(gf_context* ctx, pdf_run_processor* pr) {
  if (pr->gtop + 1 >= PDF_MAX_GSTATE_DEPTH)
    gf_throw(ctx, GF_ERROR_GENERIC, "graphics state stack too deep");
  // The stack is full when the next index equals the capacity. The capacity doubles up to the
  // limit, for example from 8 to 16 when gtop is 7. Reallocation can move the stack, so pointers
  // to entries taken before this call must be fetched again.
  if (pr->stack_cap == pr->gtop + 1) {
    int cap = pr->stack_cap * 2;
    if (cap > PDF_MAX_GSTATE_DEPTH) cap = PDF_MAX_GSTATE_DEPTH;
    pr->stack = gf_realloc_array_of(ctx, pr->stack, static_cast<size_t>(cap));
    pr->stack_cap = cap;
  }
  // Copies clip_depth as well: the new entry starts at the count of the one below, and
  // pdf_grestore pops just the difference.
  std::memcpy(static_cast<void*>(&pr->stack[pr->gtop + 1]), &pr->stack[pr->gtop],
              sizeof(pdf_run_gstate));
  pr->gtop++;
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  keep_materials(ctx, gs);
  // Replaces the copied flags. If the entry below is itself a borrower, the owner is further down
  // and still outlives this copy.
  gs->borrows = PDF_GSTATE_BORROWS_STROKE | PDF_GSTATE_BORROWS_FONT;
}

void pdf_grestore(gf_context* ctx, pdf_run_processor* pr) {
  // gbot is the floor of the current content: a surplus "Q" there is reported and ignored, and the
  // entry stays.
  if (pr->gbot >= pr->gtop) {
    gf_warn(ctx, "gstate underflow in content stream");
    return;
  }
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  int clip_depth = gs->clip_depth;
  // A stroke state of the entry's own, mostly made by the "w" after a "q",
  // is kept for the next entry's, rather than freed.
  gf_stroke_state* s = gs->stroke_state;
  // Kept only if the slot is empty, the entry is the sole owner and the dashes fit
  // GF_STROKE_DASH_ROOM. The entry's pointer is then nulled, or the drop below would release what
  // the spare now holds.
  if (!pr->spare_stroke && s && !(gs->borrows & PDF_GSTATE_BORROWS_STROKE) && s->refs == 1 &&
      s->dash_len <= GF_STROKE_DASH_ROOM) {
    pr->spare_stroke = s;
    gs->stroke_state = nullptr;
  }
  pdf_drop_gstate(ctx, gs);
  pr->gtop--;
  // Pops the clips added since the save: with 3 on the removed entry and 1 on the one below, two
  // are popped.
  for (int depth = clip_depth; depth > pr->stack[pr->gtop].clip_depth; depth--)
    pop_clip_quietly(ctx, pr->dev);
}

// ---------------------------------------------------------------------------
// Path painting.

void pdf_show_path(gf_context* ctx, pdf_run_processor* pr, int doclose, int dofill,
                   int dostroke, int even_odd) {
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  gf_device* dev = pr->dev;

  // Stroking with a parameter still marked undefined makes the result depend on state set outside
  // the drawing, so the device is told not to cache it. Caps are looked at just for dashed lines,
  // and the miter limit just for miter joins.
  if (dostroke) {
    const int undefined = GF_DEVFLAG_LINEWIDTH_UNDEFINED | GF_DEVFLAG_LINEJOIN_UNDEFINED |
                          GF_DEVFLAG_STROKECOLOR_UNDEFINED;
    const int caps = GF_DEVFLAG_STARTCAP_UNDEFINED | GF_DEVFLAG_DASHCAP_UNDEFINED |
                     GF_DEVFLAG_ENDCAP_UNDEFINED;
    if ((dev->flags & undefined) || (gs->stroke_state->dash_len != 0 && (dev->flags & caps)) ||
        (gs->stroke_state->linejoin == GF_LINEJOIN_MITER &&
         (dev->flags & GF_DEVFLAG_MITERLIMIT_UNDEFINED)))
      dev->flags |= GF_DEVFLAG_UNCACHEABLE;
  }
  if (dofill && (dev->flags & GF_DEVFLAG_FILLCOLOR_UNDEFINED))
    dev->flags |= GF_DEVFLAG_UNCACHEABLE;

  // The next path is built in the spare, when there is one; the painted path
  // becomes the spare when no device kept it.
  gf_path* fresh = pr->spare_path ? pr->spare_path : gf_new_path(ctx);
  // The spare is now held by fresh; clearing the field keeps it from having two owners. fresh is
  // obtained before pr->path is taken over, so a failed allocation leaves the processor's path as
  // it was.
  pr->spare_path = nullptr;
  struct taken_path {
    gf_context* ctx;
    pdf_run_processor* pr;
    gf_path* path;
    gf_path* get() const { return path; }
    gf_path* operator->() const { return path; }
    // Runs on errors too, so the path is either recycled or dropped on every way out.
    ~taken_path() {
      if (!pr->spare_path && gf_empty_path(path))
        pr->spare_path = path;
      else
        gf_drop_path(ctx, path);
    }
  } path{ctx, pr, pr->path};
  // From here on pr->path is the next path; the code below must use the local one.
  pr->path = fresh;

  // A path without commands has no subpath to close.
  if (doclose && path->cmd_len > 0) gf_closepath(ctx, path.get());
  const int stroked = dostroke;
  // Hidden content skips the painting but still reaches the clip step, as later visible content
  // depends on that clip. The bounds keep the original stroke choice, saved in stroked.
  if (pr->super.hidden > 0) dofill = dostroke = 0;

  // Bounds that nothing reads are not found.
  path_bounds bounds{path.get(), stroked != 0};
  if (device_sees_paths(dev) || (dofill && paints_pattern(gs->fill)) || (dostroke && paints_pattern(gs->stroke)))
    bounds.get(ctx, gs);
  // A reference and not a copy, so if paint_path finds the bounds later, the clip step below sees
  // them.
  const gf_rect& bbox = bounds.r;

  if (dofill || dostroke) pdf_begin_transparency(ctx, pr, &bbox);
  // The blend group may have changed nothing of the entry, but the stack
  // may not move while a painting operation runs.
  gs = &pr->stack[pr->gtop];

  // Fill and stroke overlap along the inner half of the line. A knockout group lets the stroke
  // replace the fill there instead of blending with it. Stroke alpha 0.5 gives 1; alpha 1 with
  // "Normal" gives 0, as the stroke covers the fill anyway; alpha 1 with "Multiply" gives 1; alpha
  // 0 gives 0.
  int knockout = dofill && dostroke && gs->stroke.alpha != 0 &&
                 !(gs->stroke.alpha == 1 && gs->blendmode == 0);
  if (knockout) gf_begin_group(ctx, dev, &bbox, nullptr, 0, 1, 0, 1);

  if (dofill) paint_path(ctx, pr, gs, path.get(), &gs->fill, false, even_odd, &bounds);
  if (dostroke) paint_path(ctx, pr, gs, path.get(), &gs->stroke, true, 0, &bounds);

  if (knockout) gf_end_group(ctx, dev);
  if (dofill || dostroke) pdf_end_transparency(ctx, pr);

  // The clip comes after the painting, so it limits what follows and not this path. The raised
  // clip_depth is what makes the matching pdf_grestore pop it, and clearing the flag keeps the
  // next path from clipping too.
  if (pr->clip) {
    gs = &pr->stack[pr->gtop];
    gs->clip_depth++;
    gf_clip_path(ctx, dev, path.get(), pr->clip_even_odd, &gs->ctm, &bbox);
    pr->clip = 0;
  }
}

// ---------------------------------------------------------------------------
// Construction.

pdf_processor* pdf_new_run_processor(gf_context* ctx, gf_device* dev, const gf_matrix* ctm,
                                     const char* usage, const pdf_run_gstate* gstate,
                                     int nested, gf_default_colorspaces* default_cs) {
  // Zeroed memory lets the error path tell what has been built: fields not reached yet are null.
  auto* pr = static_cast<pdf_run_processor*>(gf_calloc(ctx, 1, sizeof(pdf_run_processor)));
  pr->gtop = -1;  // entry 0 counts only once it is whole
  try {
    gf_try_scope guard(ctx);
    fill_slots(pr, dev);
    pr->super.usage = usage;
    pr->dev = dev;
    pr->type3_depth = nested;
    pr->default_cs = gf_keep_default_colorspaces(ctx, default_cs);
    pr->path = gf_new_path(ctx);
    // This memory is not zeroed, and the error path drops entry 0 whenever the stack exists and
    // gtop is -1. Nothing that can throw may therefore come between here and the memcpy or memset
    // that fills the entry.
    pr->stack = gf_malloc_array_of<pdf_run_gstate>(ctx, PDF_GSTATE_INITIAL_CAPACITY);
    pr->stack_cap = PDF_GSTATE_INITIAL_CAPACITY;
    pr->tos.tlm = gf_identity;
    pr->tos.tm = gf_identity;

    pdf_run_gstate* gs = &pr->stack[0];
    if (gstate) {
      std::memcpy(static_cast<void*>(gs), gstate, sizeof *gs);
      pdf_keep_gstate(ctx, gs);
      // The clips counted in the given state were not pushed by this processor, so it must not pop
      // them.
      gs->clip_depth = 0;
      gs->ctm = *ctm;
    } else {
      std::memset(static_cast<void*>(gs), 0, sizeof *gs);
      init_gstate(ctx, gs, ctm);
    }
    pr->gtop = 0;
    // Content works in entry 1 and entry 0 stays as the base. The first unmatched "Q" falls back
    // to entry 0; a second one is at the floor and just warns.
    pdf_gsave(ctx, pr);
  } catch (const gf_error& e) {
    // run_drop passes over the entries while gtop is -1, so the uncounted entry 0 is released
    // here, before run_drop frees the stack.
    if (pr->stack && pr->gtop < 0) pdf_drop_gstate(ctx, &pr->stack[0]);
    run_drop(ctx, &pr->super);
    gf_free(ctx, pr);
    gf_rethrow_error(ctx, e);
  }
  return &pr->super;
}

void pdf_free_run_processor(gf_context* ctx, pdf_processor* proc) {
  if (!proc) return;
  // run_with in run_page.cpp nulls the slot after a successful close, so a slot still set means
  // the run was cut short or never closed.
  if (proc->close) gf_warn(ctx, "dropping unclosed PDF processor");
  if (proc->drop) proc->drop(ctx, proc);
  gf_free(ctx, proc);
}
