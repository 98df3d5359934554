// Stand-in for the text operators of the run processor until PDF font
// loading exists: the text state and matrices are kept, nothing is shown
// (no operator receives a font yet), and the Type3 metric operators set the
// device's glyph flags.
#include <cstring>

#include "engine/content/run_processor.h"
#include "engine/text/device.h"
#include "engine/text/text.h"

namespace {

pdf_run_gstate* top(pdf_processor* proc) {
  pdf_run_processor* pr = pdf_run(proc);
  return &pr->stack[pr->gtop];
}

void text_BT(gf_context*, pdf_processor* proc) {
  pdf_run(proc)->tos.tm = gf_identity;
  pdf_run(proc)->tos.tlm = gf_identity;
}

void text_ET(gf_context* ctx, pdf_processor* proc) { pdf_flush_text(ctx, pdf_run(proc)); }

void text_Tc(gf_context*, pdf_processor* proc, float v) { top(proc)->char_space = v; }
void text_Tw(gf_context*, pdf_processor* proc, float v) { top(proc)->word_space = v; }
void text_Tz(gf_context*, pdf_processor* proc, float v) { top(proc)->scale = v / 100; }
void text_TL(gf_context*, pdf_processor* proc, float v) { top(proc)->leading = v; }
void text_Tr(gf_context*, pdf_processor* proc, int v) { top(proc)->render = v; }
void text_Ts(gf_context*, pdf_processor* proc, float v) { top(proc)->rise = v; }

void text_Tf(gf_context* ctx, pdf_processor* proc, const char*, pdf_font_desc* font, float size) {
  pdf_run_gstate* gs = top(proc);
  pdf_drop_gstate_font(ctx, gs);
  gs->font = font;
  pdf_keep_gstate_font(ctx, gs);
  gs->size = size;
}

void text_Td(gf_context*, pdf_processor* proc, float tx, float ty) {
  pdf_text_object_state& t = pdf_run(proc)->tos;
  t.tlm.e += tx * t.tlm.a + ty * t.tlm.c;
  t.tlm.f += tx * t.tlm.b + ty * t.tlm.d;
  t.tm = t.tlm;
}

void text_TD(gf_context* ctx, pdf_processor* proc, float tx, float ty) {
  top(proc)->leading = -ty;
  text_Td(ctx, proc, tx, ty);
}

void text_Tm(gf_context*, pdf_processor* proc, float a, float b, float c, float d, float e,
             float f) {
  pdf_text_object_state& t = pdf_run(proc)->tos;
  t.tm = {a, b, c, d, e, f};
  t.tlm = t.tm;
}

void text_Tstar(gf_context* ctx, pdf_processor* proc) {
  text_Td(ctx, proc, 0, -top(proc)->leading);
}

bool has_font(gf_context* ctx, pdf_processor* proc) {
  if (top(proc)->font) return true;
  gf_warn(ctx, "cannot draw text since font and size not set");
  return false;
}

void text_Tj(gf_context* ctx, pdf_processor* proc, const char*, size_t) { has_font(ctx, proc); }

void text_TJ(gf_context* ctx, pdf_processor* proc, pdf_object) { has_font(ctx, proc); }

void text_squote(gf_context* ctx, pdf_processor* proc, const char* s, size_t n) {
  text_Tstar(ctx, proc);
  text_Tj(ctx, proc, s, n);
}

void text_dquote(gf_context* ctx, pdf_processor* proc, float aw, float ac, const char* s,
                 size_t n) {
  pdf_run_gstate* gs = top(proc);
  gs->word_space = aw;
  gs->char_space = ac;
  text_squote(ctx, proc, s, n);
}

void text_d0(gf_context*, pdf_processor* proc, float, float) {
  pdf_run_processor* pr = pdf_run(proc);
  if (pr->type3_depth <= 1) pr->dev->flags |= GF_DEVFLAG_COLOR;
}

void text_d1(gf_context*, pdf_processor* proc, float, float, float llx, float lly, float urx,
             float ury) {
  pdf_run_processor* pr = pdf_run(proc);
  if (pr->type3_depth > 1) return;
  gf_device* dev = pr->dev;
  dev->flags |= GF_DEVFLAG_MASK | GF_DEVFLAG_BBOX_DEFINED;
  dev->flags &= ~(GF_DEVFLAG_FILLCOLOR_UNDEFINED | GF_DEVFLAG_STROKECOLOR_UNDEFINED |
                  GF_DEVFLAG_STARTCAP_UNDEFINED | GF_DEVFLAG_DASHCAP_UNDEFINED |
                  GF_DEVFLAG_ENDCAP_UNDEFINED | GF_DEVFLAG_LINEJOIN_UNDEFINED |
                  GF_DEVFLAG_MITERLIMIT_UNDEFINED | GF_DEVFLAG_LINEWIDTH_UNDEFINED);
  dev->d1_rect = {llx < urx ? llx : urx, lly < ury ? lly : ury, llx > urx ? llx : urx,
                  lly > ury ? lly : ury};
}

}  // namespace

void pdf_run_init_text_ops(pdf_run_processor* pr) {
  pdf_processor* p = &pr->super;
  p->op_BT = text_BT;
  p->op_ET = text_ET;
  p->op_Tc = text_Tc;
  p->op_Tw = text_Tw;
  p->op_Tz = text_Tz;
  p->op_TL = text_TL;
  p->op_Tf = text_Tf;
  p->op_Tr = text_Tr;
  p->op_Ts = text_Ts;
  p->op_Td = text_Td;
  p->op_TD = text_TD;
  p->op_Tm = text_Tm;
  p->op_Tstar = text_Tstar;
  p->op_TJ = text_TJ;
  p->op_Tj = text_Tj;
  p->op_squote = text_squote;
  p->op_dquote = text_dquote;
  p->op_d0 = text_d0;
  p->op_d1 = text_d1;
  p->op_end_of_contents = text_ET;
}

pdf_run_gstate* pdf_flush_text(gf_context* ctx, pdf_run_processor* pr) {
  pdf_drop_pending_text(ctx, pr);
  return &pr->stack[pr->gtop];
}

void pdf_drop_pending_text(gf_context* ctx, pdf_run_processor* pr) {
  gf_drop_text(ctx, pr->tos.text);
  pr->tos.text = nullptr;
}

void pdf_init_gstate_text(pdf_run_gstate* gs) {
  gs->char_space = 0;
  gs->word_space = 0;
  gs->scale = 1;
  gs->leading = 0;
  gs->font = nullptr;
  gs->size = -1;
  gs->render = 0;
  gs->rise = 0;
}

// No operator receives a font yet, so there is no reference to count.
void pdf_keep_gstate_font(gf_context*, pdf_run_gstate*) {}
void pdf_drop_gstate_font(gf_context*, pdf_run_gstate*) {}
