// Stand-in for the colour side of the run processor until PDF colour spaces,
// images, shadings and patterns can be loaded: the colour operators set the
// colour of the device spaces, a blend mode other than Normal wraps painting
// in a group, and soft masks, patterns and images are left out.
#include <cstring>

#include "engine/content/run_processor.h"
#include "engine/text/device.h"

namespace {

pdf_run_material* material(gf_context* ctx, pdf_processor* proc, bool stroke) {
  pdf_run_processor* pr = pdf_run(proc);
  pr->dev->flags &= stroke ? ~GF_DEVFLAG_STROKECOLOR_UNDEFINED : ~GF_DEVFLAG_FILLCOLOR_UNDEFINED;
  pdf_run_gstate* gs = pdf_flush_text(ctx, pr);
  return stroke ? &gs->stroke : &gs->fill;
}

void set_colorspace(gf_context* ctx, pdf_run_material* mat, gf_colorspace* cs) {
  gf_drop_colorspace(ctx, mat->colorspace);
  mat->kind = PDF_MAT_COLOR;
  mat->colorspace = gf_keep_colorspace(ctx, cs);
  mat->v[0] = mat->v[1] = mat->v[2] = 0;
  mat->v[3] = 1;
  if (gf_colorspace_type(cs) == GF_COLORSPACE_SEPARATION) {
    int n = gf_colorspace_n(cs);
    for (int i = 0; i < n && i < GF_MAX_COLORS; i++) mat->v[i] = 1;
  }
}

void set_color(gf_context* ctx, pdf_run_processor* pr, pdf_run_material* mat, int n,
               const float* v) {
  if (mat->kind == PDF_MAT_COLOR || mat->kind == PDF_MAT_PATTERN) {
    float in[GF_MAX_COLORS] = {};
    if (n > GF_MAX_COLORS) n = GF_MAX_COLORS;
    for (int i = 0; i < n; i++) in[i] = v[i];
    gf_colorspace* cs = mat->colorspace;
    if (cs && cs->clamp)
      cs->clamp(cs, in, mat->v);
    else
      std::memcpy(mat->v, in, sizeof in);
  } else {
    gf_warn(ctx, "color incompatible with material");
  }
  mat->gstate_index = pr->gparent;
}

template <bool Stroke>
void color_CS(gf_context* ctx, pdf_processor* proc, const char* name, gf_colorspace* cs) {
  pdf_run_material* mat = material(ctx, proc, Stroke);
  if (!std::strcmp(name, "Pattern")) {
    mat->kind = PDF_MAT_PATTERN;
    mat->gstate_index = pdf_run(proc)->gparent;
    return;
  }
  set_colorspace(ctx, mat, cs);
}

template <bool Stroke>
void color_SC(gf_context* ctx, pdf_processor* proc, int n, float* v) {
  set_color(ctx, pdf_run(proc), material(ctx, proc, Stroke), n, v);
}

template <bool Stroke>
void device_color(gf_context* ctx, pdf_processor* proc, gf_colorspace* cs, int n,
                  const float* v) {
  pdf_run_material* mat = material(ctx, proc, Stroke);
  set_colorspace(ctx, mat, cs);
  set_color(ctx, pdf_run(proc), mat, n, v);
}

template <bool Stroke>
void color_G(gf_context* ctx, pdf_processor* proc, float g) {
  device_color<Stroke>(ctx, proc, gf_device_gray(ctx), 1, &g);
}

template <bool Stroke>
void color_RG(gf_context* ctx, pdf_processor* proc, float r, float g, float b) {
  float v[3] = {r, g, b};
  device_color<Stroke>(ctx, proc, gf_device_rgb(ctx), 3, v);
}

template <bool Stroke>
void color_K(gf_context* ctx, pdf_processor* proc, float c, float m, float y, float k) {
  float v[4] = {c, m, y, k};
  device_color<Stroke>(ctx, proc, gf_device_cmyk(ctx), 4, v);
}

}  // namespace

void pdf_run_init_color_ops(pdf_run_processor* pr, gf_device*) {
  pdf_processor* p = &pr->super;
  p->op_CS = color_CS<true>;
  p->op_cs = color_CS<false>;
  p->op_SC_color = color_SC<true>;
  p->op_sc_color = color_SC<false>;
  p->op_G = color_G<true>;
  p->op_g = color_G<false>;
  p->op_RG = color_RG<true>;
  p->op_rg = color_RG<false>;
  p->op_K = color_K<true>;
  p->op_k = color_K<false>;
}

void pdf_init_material(gf_context* ctx, pdf_run_material* mat) {
  std::memset(static_cast<void*>(mat), 0, sizeof *mat);
  mat->kind = PDF_MAT_COLOR;
  mat->colorspace = gf_keep_colorspace(ctx, gf_device_gray(ctx));
  mat->color_params = gf_default_color_params;
  mat->alpha = 1;
}

void pdf_keep_material(gf_context* ctx, pdf_run_material* mat) {
  gf_keep_colorspace(ctx, mat->colorspace);
}

void pdf_drop_material(gf_context* ctx, pdf_run_material* mat) {
  gf_drop_colorspace(ctx, mat->colorspace);
  mat->colorspace = nullptr;
}

void pdf_begin_transparency(gf_context* ctx, pdf_run_processor* pr, const gf_rect* bbox) {
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  if (gs->blendmode) gf_begin_group(ctx, pr->dev, bbox, nullptr, 0, 0, gs->blendmode, 1);
}

void pdf_end_transparency(gf_context* ctx, pdf_run_processor* pr) {
  if (pr->stack[pr->gtop].blendmode) gf_end_group(ctx, pr->dev);
}

void pdf_show_pattern(gf_context*, pdf_run_processor*, pdf_run_material*, const gf_rect*, int) {}
