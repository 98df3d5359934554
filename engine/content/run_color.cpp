// The run processor's materials and colour operators, the soft mask and
// blend group around each painting operation, images, shading fills and
// the painting of tiling patterns cell by cell.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "engine/content/form.h"
#include "engine/content/pdf_colorspace.h"
#include "engine/content/run_processor.h"
#include "engine/content/shading.h"
#include "engine/foundation/memory.h"
#include "engine/image/image.h"
#include "engine/image/shade.h"
#include "engine/pdf/accessors.h"
#include "engine/text/device.h"
#include "engine/text/path.h"

// A soft mask lifted out of the top entry while one painting operation
// runs, so that nothing drawn meanwhile (the mask's own group, a pattern
// cell, a Type3 glyph) applies it again.
struct pdf_softmask_save {
  // end_softmask compares this with the current top to tell its own save from those left by
  // entries above.
  int gtop;  // the entry it came from
  pdf_object softmask;
  pdf_object resources;
  gf_matrix ctm;
};

namespace {

// ---------------------------------------------------------------------------
// Colour.

// Whether keeping and dropping the space changes its count.
bool counted(const gf_colorspace* cs) { return cs && !(cs->flags & GF_COLORSPACE_IS_STANDARD); }

// Gives the top entry's material, ready to be changed. Text still pending is flushed first,
// because it has to be painted in the old colour. The pointer goes into the graphics state stack,
// so it must not be held across anything that can grow the stack.
pdf_run_material* material(gf_context* ctx, pdf_processor* proc, bool stroke) {
  pdf_run_processor* pr = pdf_run(proc);
  pr->dev->flags &= stroke ? ~GF_DEVFLAG_STROKECOLOR_UNDEFINED : ~GF_DEVFLAG_FILLCOLOR_UNDEFINED;
  pdf_run_gstate* gs = pdf_flush_text(ctx, pr);
  return stroke ? &gs->stroke : &gs->fill;
}

// Selects the space and its initial colour. The values 0 0 0 1 give black in each device space:
// gray reads the first, RGB the first three, and CMYK all four, with full black ink.
void set_colorspace(gf_context* ctx, pdf_run_material* mat, gf_colorspace* cs) {
  if (counted(mat->colorspace)) gf_drop_colorspace(ctx, mat->colorspace);
  mat->kind = PDF_MAT_COLOR;
  mat->colorspace = counted(cs) ? gf_keep_colorspace(ctx, cs) : cs;
  mat->v[0] = mat->v[1] = mat->v[2] = 0;
  mat->v[3] = 1;
  // Separation and DeviceN colours start at full tint.
  if (pdf_is_tint_colorspace(cs)) {
    int n = gf_colorspace_n(cs);
    for (int i = 0; i < n && i < GF_MAX_COLORS; i++) mat->v[i] = 1;
  }
}

// Stores the components, padded with zeros and clamped by the space where it can clamp. A pattern
// material takes them too: they are the colour an uncoloured tiling pattern is painted in. A
// shading has no use for numbers, so they are left out with a warning.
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
  // Records the stack entry whose matrix will place a pattern painted with this material.
  mat->gstate_index = pr->gparent;
}

// For Pattern the colour space and components stay as they were, and the material has no pattern
// until one is set; painting a stencil image in between draws nothing.
template <bool Stroke>
void color_CS(gf_context* ctx, pdf_processor* proc, const char* name, gf_colorspace* cs) {
  pdf_run_material* mat = material(ctx, proc, Stroke);
  if (!std::strcmp(name, "Pattern")) {
    pdf_release_pattern(ctx, mat->pattern);
    mat->pattern = nullptr;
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

// The kind is set before the call to set_color, which would otherwise turn the components down if
// the material had been a shading. With n at 0 the pointer v is not read.
template <bool Stroke>
void color_SC_pattern(gf_context* ctx, pdf_processor* proc, const char*, pdf_pattern* pat, int n,
                      float* v) {
  pdf_run_material* mat = material(ctx, proc, Stroke);
  pdf_release_pattern(ctx, mat->pattern);
  mat->kind = PDF_MAT_PATTERN;
  mat->pattern = pdf_keep_pattern(ctx, pat);
  set_color(ctx, pdf_run(proc), mat, n, v);
}

// A shading carries its own colours, so only the shade and the entry whose matrix places it are
// recorded.
template <bool Stroke>
void color_SC_shade(gf_context* ctx, pdf_processor* proc, const char*, gf_shade* shade) {
  pdf_run_material* mat = material(ctx, proc, Stroke);
  gf_drop_shade(ctx, mat->shade);
  mat->kind = PDF_MAT_SHADE;
  mat->shade = gf_keep_shade(ctx, shade);
  mat->gstate_index = pdf_run(proc)->gparent;
}

template <bool Stroke>
void device_color(gf_context* ctx, pdf_processor* proc, gf_colorspace* cs, int n,
                  const float* v) {
  pdf_run_material* mat = material(ctx, proc, Stroke);
  // A standard device space, which is no tint space, clamps each of its
  // components to [0, 1]: what set_color does, without its calls.
  if ((cs->flags & GF_COLORSPACE_IS_STANDARD) && cs->clamp == gf_clamp_color_default && n == cs->n &&
      n <= 4) {
    if (counted(mat->colorspace)) gf_drop_colorspace(ctx, mat->colorspace);
    mat->kind = PDF_MAT_COLOR;
    // Stored without taking a reference, since a standard space is not counted; counted() makes
    // later drops skip it in the same way.
    mat->colorspace = cs;
    mat->v[0] = mat->v[1] = mat->v[2] = 0;
    mat->v[3] = 1;
    // For RGB 0.2 0.5 1.3 the material ends up with 0.2 0.5 1 and the fourth value left at 1, the
    // same as the slower path gives.
    for (int i = 0; i < n; i++) mat->v[i] = std::clamp(v[i], 0.0f, 1.0f);
    mat->gstate_index = pdf_run(proc)->gparent;
    return;
  }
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

// ---------------------------------------------------------------------------
// Soft masks.

void push_save(gf_context* ctx, pdf_run_processor* pr, const pdf_softmask_save& save) {
  // The list grows 8, 16, 32. The reallocation comes before the new save is stored, so when it
  // throws the list is unchanged.
  if (pr->softmask_saves_len == pr->softmask_saves_cap) {
    int cap = pr->softmask_saves_cap ? pr->softmask_saves_cap * 2 : 8;
    pr->softmask_saves = gf_realloc_array_of(ctx, pr->softmask_saves, static_cast<size_t>(cap));
    pr->softmask_saves_cap = cap;
  }
  pr->softmask_saves[pr->softmask_saves_len++] = save;
}

void drop_save(gf_context* ctx, pdf_softmask_save* save) {
  pdf_drop_object(ctx, save->softmask);
  pdf_drop_object(ctx, save->resources);
}

// Puts back the state a soft-mask group changed, also when it fails.
struct mask_run_restore {
  // The destructor looks the entry up by gtop instead of holding a pointer, as the group may have
  // made the stack grow and move.
  pdf_run_processor* pr;
  gf_matrix tlm, tm, ctm;
  ~mask_run_restore() {
    pr->tos.tlm = tlm;
    pr->tos.tm = tm;
    pr->stack[pr->gtop].ctm = ctm;
  }
};

// Lifts the soft mask out of the top entry, draws its group into a device mask and leaves that
// mask in force as a clip. end_softmask pops the clip and puts the mask back. In between, the
// entry has no soft mask, so nested painting does not apply it a second time.
void begin_softmask(gf_context* ctx, pdf_run_processor* pr) {
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  pdf_softmask_save save = {pr->gtop, gs->softmask, gs->softmask_resources, gs->softmask_ctm};
  // Without a mask an empty save is still pushed, so that every begin has a save for its end to
  // pop. The resources are cleared in it because the entry still owns them.
  if (!save.softmask) {
    save.resources = PDF_NULL;
    push_save(ctx, pr, save);
    return;
  }
  push_save(ctx, pr, save);  // takes the entry's references
  // Cleared only once the push has succeeded: if its allocation throws, the references still
  // belong to the entry.
  gs->softmask = PDF_NULL;
  gs->softmask_resources = PDF_NULL;

  pdf_object group = save.softmask;
  gf_rect bbox = pdf_to_rect(ctx, pdf_dict_get(ctx, group, PDF_NAME(BBox)));
  gf_matrix matrix = pdf_to_matrix(ctx, pdf_dict_get(ctx, group, PDF_NAME(Matrix)));
  const int luminosity = gs->luminosity;
  gf_rect area = gf_infinite_rect;
  // An alpha mask is zero outside the group, so its area is the BBox taken through Matrix and then
  // the matrix the mask was set under. A luminosity mask also has values outside the group, those
  // of the backdrop, so its area stays unbounded.
  if (!luminosity) {
    area = bbox;
    gf_transform_rect(&area, &matrix);
    gf_transform_rect(&area, &save.ctm);
  }
  float backdrop[GF_MAX_COLORS];
  std::memcpy(backdrop, gs->softmask_bc, sizeof backdrop);
  gf_color_params params = gs->fill.color_params;

  gf_colorspace_holder cs(ctx, pdf_xobject_colorspace(ctx, group));
  // A luminosity group that names no space is taken as gray. The holder drops what it holds, hence
  // the reference.
  if (luminosity && !cs) cs.reset(ctx, gf_keep_colorspace(ctx, gf_device_gray(ctx)));
  {
    mask_run_restore restore{pr, pr->tos.tlm, pr->tos.tm, gs->ctm};
    // The group is drawn under the matrix in force when the mask was set, not the one at painting
    // time.
    gs->ctm = save.ctm;
    try {
      gf_try_scope guard(ctx);
      gf_begin_mask(ctx, pr->dev, &area, luminosity, cs.get(), backdrop, &params);
      pdf_run_form_xobject(ctx, pr, group, save.resources, 1);
    } catch (const gf_error& e) {
      // Other errors are swallowed, so a broken group masks with what it drew before failing. Data
      // that has not arrived yet is passed on, so that the caller can try again.
      if (e.code() == GF_ERROR_TRY_LATER) gf_rethrow_error(ctx, e);
    }
  }
  gf_end_mask(ctx, pr->dev);
}

// Undoes begin_softmask for the current entry. If the topmost save belongs to another entry,
// nothing is changed; an empty save is just removed, since it opened no clip.
void end_softmask(gf_context* ctx, pdf_run_processor* pr) {
  // Saves left above this entry by operations that failed half-way.
  while (pr->softmask_saves_len > 0 && pr->softmask_saves[pr->softmask_saves_len - 1].gtop > pr->gtop)
    drop_save(ctx, &pr->softmask_saves[--pr->softmask_saves_len]);
  if (pr->softmask_saves_len == 0 || pr->softmask_saves[pr->softmask_saves_len - 1].gtop != pr->gtop)
    return;
  pdf_softmask_save save = pr->softmask_saves[--pr->softmask_saves_len];
  if (!save.softmask) return;
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  // The entry may have been given another mask meanwhile; its references are dropped before the
  // saved ones move back in.
  pdf_drop_object(ctx, gs->softmask);
  pdf_drop_object(ctx, gs->softmask_resources);
  gs->softmask = save.softmask;
  gs->softmask_resources = save.resources;
  gs->softmask_ctm = save.ctm;
  gf_pop_clip(ctx, pr->dev);
}

// ---------------------------------------------------------------------------
// Images.

void paint_image_content(gf_context* ctx, pdf_run_processor* pr, gf_image* image,
                         const gf_matrix* ctm, const gf_rect* bbox) {
  // An image with a colour space brings its own colours. One without is a stencil, through which
  // the fill material is painted: a plain colour directly, a pattern or shading by clipping to the
  // stencil and filling its box. A pattern or shading material that holds none paints nothing.
  gf_device* dev = pr->dev;
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  pdf_run_material* fill = &gs->fill;
  if (image->colorspace) {
    gf_fill_image(ctx, dev, image, ctm, fill->alpha, &fill->color_params);
    return;
  }
  if (fill->kind == PDF_MAT_COLOR) {
    gf_fill_image_mask(ctx, dev, image, ctm, fill->colorspace, fill->v, fill->alpha, &fill->color_params);
  } else if (fill->kind == PDF_MAT_PATTERN && fill->pattern) {
    gf_clip_image_mask(ctx, dev, image, ctm, bbox);
    pdf_show_pattern(ctx, pr, fill, bbox, 0);
    gf_pop_clip(ctx, dev);
  } else if (fill->kind == PDF_MAT_SHADE && fill->shade) {
    gf_clip_image_mask(ctx, dev, image, ctm, bbox);
    int index = fill->gstate_index;
    // The recorded entry may no longer be on the stack; the bottom entry's matrix is used then.
    if (index < 0 || index > pr->gtop) index = 0;
    gf_fill_shade(ctx, dev, fill->shade, &pr->stack[index].ctm, fill->alpha, &fill->color_params);
    gf_pop_clip(ctx, dev);
  }
}

void show_image(gf_context* ctx, pdf_run_processor* pr, gf_image* image) {
  if (pr->super.hidden > 0) return;
  gf_device* dev = pr->dev;
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  const gf_matrix& m = gs->ctm;
  // PDF places an image in the unit square with its top row at y = 1, while the device takes the
  // top row at y = 0, so y is replaced by 1 - y. With 100 0 0 50 10 20 this gives 100 0 0 -50 10
  // 70: the corner (0, 0) lands on (10, 70) and (1, 1) on (110, 20).
  gf_matrix ctm = {m.a, m.b, -m.c, -m.d, m.e + m.c, m.f + m.d};
  gf_rect bbox = {0, 0, 1, 1};
  gf_transform_rect(&bbox, &ctm);

  if (!image->mask) {
    pdf_begin_transparency(ctx, pr, &bbox);
    paint_image_content(ctx, pr, image, &ctm, &bbox);
    pdf_end_transparency(ctx, pr);
    return;
  }
  // The image's own mask stands in for the state's soft mask.
  const int blendmode = gs->blendmode;
  // The group is opened outside the clip, so that the image is masked first and the result blended
  // as a whole.
  if (blendmode) gf_begin_group(ctx, dev, &bbox, nullptr, 0, 0, blendmode, 1);
  try {
    gf_try_scope guard(ctx);
    gf_clip_image_mask(ctx, dev, image->mask, &ctm, &bbox);
  } catch (const gf_error& e) {
    if (blendmode) gf_end_group(ctx, dev);
    gf_rethrow_error(ctx, e);
  }
  paint_image_content(ctx, pr, image, &ctm, &bbox);
  gf_pop_clip(ctx, dev);
  if (blendmode) gf_end_group(ctx, dev);
}

void run_BI(gf_context* ctx, pdf_processor* proc, gf_image* image) {
  show_image(ctx, pdf_run(proc), image);
}

void run_Do_image(gf_context* ctx, pdf_processor* proc, const char*, gf_image* image) {
  show_image(ctx, pdf_run(proc), image);
}

// ---------------------------------------------------------------------------
// Shadings.

void run_sh(gf_context* ctx, pdf_processor* proc, const char*, gf_shade* shade) {
  pdf_run_processor* pr = pdf_run(proc);
  if (proc->hidden > 0) return;
  pdf_run_gstate* gs = pdf_flush_text(ctx, pr);
  gf_rect bbox = gf_bound_shade(ctx, shade, &gs->ctm);
  pdf_begin_transparency(ctx, pr, &bbox);
  // Fetched again, because drawing a soft-mask group may have moved the stack.
  gs = &pr->stack[pr->gtop];
  gf_fill_shade(ctx, pr->dev, shade, &gs->ctm, gs->fill.alpha, &gs->fill.color_params);
  pdf_end_transparency(ctx, pr);
}

// ---------------------------------------------------------------------------
// Tiling patterns.

void copy_material(gf_context* ctx, pdf_run_material* dst, const pdf_run_material* src) {
  // Gives dst references of its own to all that src holds. The two must be different materials:
  // the drop clears the pointers of dst before they are copied.
  pdf_drop_material(ctx, dst);
  std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
  pdf_keep_material(ctx, dst);
}

// Keeps the colour space and components, so the colour given along with an uncoloured pattern
// becomes the plain colour its cell is drawn in.
void revert_to_color(gf_context* ctx, pdf_run_material* mat) {
  if (mat->kind != PDF_MAT_PATTERN) return;
  pdf_release_pattern(ctx, mat->pattern);
  mat->pattern = nullptr;
  mat->kind = PDF_MAT_COLOR;
}

// Cells that one painting may run before the area counts as spanning more
// than a cell; the bound keeps wild numbers from turning into loops.
constexpr int kMaxCellsPerSide = 4;

// Each run gets a stack entry of its own, copied from the top, so what the cell's operators change
// is gone before the next cell, also after a failure.
void run_cell(gf_context* ctx, pdf_run_processor* pr, pdf_pattern* pat) {
  pdf_gsave(ctx, pr);
  try {
    gf_try_scope guard(ctx);
    pdf_process_contents(ctx, &pr->super, pat->document, pat->resources, pat->contents);
  } catch (const gf_error& e) {
    pdf_grestore(ctx, pr);
    gf_rethrow_error(ctx, e);
  }
  pdf_grestore(ctx, pr);
}

// Takes the area into pattern space and measures it in steps from the cell's corner. More than one
// step in either direction goes to the device as a tile to repeat; a smaller area has the one or
// two cells per side it touches run directly.
void paint_cells(gf_context* ctx, pdf_run_processor* pr, pdf_pattern* pat, const gf_matrix& ptm,
                 const gf_matrix& invptm, const gf_rect& area, int id) {
  gf_rect a = area;
  gf_transform_rect(&a, &invptm);
  double x0 = (a.x0 - pat->bbox.x0) / static_cast<double>(pat->xstep);
  double x1 = (a.x1 - pat->bbox.x0) / static_cast<double>(pat->xstep);
  double y0 = (a.y0 - pat->bbox.y0) / static_cast<double>(pat->ystep);
  double y1 = (a.y1 - pat->bbox.y0) / static_cast<double>(pat->ystep);
  // A negative step turns the ends of the range round.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);

  // Checked apart from the spans, since comparisons with NaN are false and would let such a range
  // through to the loops below.
  bool finite = !gf_is_infinite_rect(a) && std::isfinite(x0) && std::isfinite(x1) &&
                std::isfinite(y0) && std::isfinite(y1);
  if (!finite || x1 - x0 > 1 || y1 - y0 > 1) {
    // On a nonzero result the cell's contents are not run, but the tile still has to be ended.
    if (gf_begin_tile(ctx, pr->dev, &a, &pat->bbox, pat->xstep, pat->ystep, &ptm, id)) {
      gf_end_tile(ctx, pr->dev);
      return;
    }
    pr->stack[pr->gtop].ctm = ptm;
    try {
      gf_try_scope guard(ctx);
      run_cell(ctx, pr, pat);
    } catch (const gf_error& e) {
      gf_end_tile(ctx, pr->dev);
      gf_rethrow_error(ctx, e);
    }
    gf_end_tile(ctx, pr->dev);
    return;
  }

  // With a step of 10 and a corner at 0, an area from 8 to 13 gives 0.8 to 1.3, hence cells 0 and
  // 1. The tolerance leaves out a cell that is touched by a rounding error only: 0.9995 to 1.5
  // runs cell 1 alone.
  double ix0 = std::floor(x0 + 0.001), iy0 = std::floor(y0 + 0.001);
  double ix1 = std::ceil(x1 - 0.001), iy1 = std::ceil(y1 - 0.001);
  // The tolerance can close a very thin range: 0.9995 to 1.0005 gives 1 for both ends. One cell is
  // still run, so that thin shapes do not vanish.
  if (x0 < x1 && ix0 == ix1) ix1 = ix0 + 1;
  if (y0 < y1 && iy0 == iy1) iy1 = iy0 + 1;
  if (ix1 - ix0 > kMaxCellsPerSide) ix1 = ix0 + kMaxCellsPerSide;
  if (iy1 - iy0 > kMaxCellsPerSide) iy1 = iy0 + kMaxCellsPerSide;
  for (double y = iy0; y < iy1; y++) {
    for (double x = ix0; x < ix1; x++) {
      gf_matrix cell = {1, 0, 0, 1, static_cast<float>(x * pat->xstep), static_cast<float>(y * pat->ystep)};
      // The shift is applied in pattern space, before ptm: cell 1 with a step of 10 under a scale
      // of 2 moves by 20 device units. The entry is indexed anew for each cell, as the run before
      // may have moved the stack.
      gf_concat(&pr->stack[pr->gtop].ctm, &cell, &ptm);
      run_cell(ctx, pr, pat);
    }
  }
}

}  // namespace

void pdf_run_init_color_ops(pdf_run_processor* pr, gf_device* dev) {
  pdf_processor* p = &pr->super;
  p->op_CS = color_CS<true>;
  p->op_cs = color_CS<false>;
  p->op_SC_color = color_SC<true>;
  p->op_sc_color = color_SC<false>;
  p->op_SC_pattern = color_SC_pattern<true>;
  p->op_sc_pattern = color_SC_pattern<false>;
  p->op_SC_shade = color_SC_shade<true>;
  p->op_sc_shade = color_SC_shade<false>;
  p->op_G = color_G<true>;
  p->op_g = color_G<false>;
  p->op_RG = color_RG<true>;
  p->op_rg = color_RG<false>;
  p->op_K = color_K<true>;
  p->op_k = color_K<false>;
  p->op_sh = run_sh;
  // A device that takes no kind of image gets no image operators from here.
  if (dev->fill_image || dev->fill_image_mask || dev->clip_image_mask) {
    p->op_BI = run_BI;
    p->op_Do_image = run_Do_image;
  }
}

void pdf_init_material(gf_context* ctx, pdf_run_material* mat) {
  // Overwrites without dropping, so this is for fresh memory only; a material in use needs
  // pdf_drop_material first.
  std::memset(static_cast<void*>(mat), 0, sizeof *mat);
  mat->kind = PDF_MAT_COLOR;
  mat->colorspace = gf_keep_colorspace(ctx, gf_device_gray(ctx));
  mat->color_params = gf_default_color_params;
  mat->alpha = 1;
}

// Each "q" and "Q" keeps and drops both materials, which mostly hold a
// colour alone, mostly in a standard space: the members they lack, and a
// standard space, which takes no count, cost no call.
void pdf_keep_material(gf_context* ctx, pdf_run_material* mat) {
  if (counted(mat->colorspace)) gf_keep_colorspace(ctx, mat->colorspace);
  if (mat->pattern) pdf_keep_pattern(ctx, mat->pattern);
  if (mat->shade) gf_keep_shade(ctx, mat->shade);
}

void pdf_drop_material(gf_context* ctx, pdf_run_material* mat) {
  if (counted(mat->colorspace)) gf_drop_colorspace(ctx, mat->colorspace);
  if (mat->pattern) pdf_release_pattern(ctx, mat->pattern);
  if (mat->shade) gf_drop_shade(ctx, mat->shade);
  // Cleared so that a second drop does nothing.
  mat->colorspace = nullptr;
  mat->pattern = nullptr;
  mat->shade = nullptr;
}

// Most painting has no soft mask: its save, which holds none, is pushed
// and popped in place, as begin_softmask and end_softmask would.
void pdf_begin_transparency(gf_context* ctx, pdf_run_processor* pr, const gf_rect* bbox) {
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  if (!gs->softmask && pr->softmask_saves_len < pr->softmask_saves_cap)
    pr->softmask_saves[pr->softmask_saves_len++] = {pr->gtop, PDF_NULL, PDF_NULL, gs->softmask_ctm};
  else
    begin_softmask(ctx, pr);
  // The soft mask's group may have moved the stack. The blend group is opened inside the mask, so
  // the mask applies to the blended result and pdf_end_transparency closes the two in reverse
  // order.
  gs = &pr->stack[pr->gtop];
  if (gs->blendmode) gf_begin_group(ctx, pr->dev, bbox, nullptr, 0, 0, gs->blendmode, 1);
}

void pdf_end_transparency(gf_context* ctx, pdf_run_processor* pr) {
  // The blend mode is read again here, so the painting in between has to leave this entry's mode
  // as it found it, or groups would not pair up.
  if (pr->stack[pr->gtop].blendmode) gf_end_group(ctx, pr->dev);
  const int n = pr->softmask_saves_len;
  // A save of a higher entry left on top fails this test and goes to end_softmask, which discards
  // it.
  if (n > 0 && pr->softmask_saves[n - 1].gtop == pr->gtop && !pr->softmask_saves[n - 1].softmask) {
    pr->softmask_saves_len = n - 1;
    return;
  }
  end_softmask(ctx, pr);
}

// The soft mask alone, without the blend group that pdf_begin_transparency would add.
void pdf_begin_form_softmask(gf_context* ctx, pdf_run_processor* pr) { begin_softmask(ctx, pr); }

void pdf_end_form_softmask(gf_context* ctx, pdf_run_processor* pr) { end_softmask(ctx, pr); }

// Releases the references of saves whose painting never reached its end, and leaves a list that
// push_save can start again.
void pdf_drop_softmask_saves(gf_context* ctx, pdf_run_processor* pr) {
  for (int i = 0; i < pr->softmask_saves_len; i++) drop_save(ctx, &pr->softmask_saves[i]);
  gf_free(ctx, pr->softmask_saves);
  pr->softmask_saves = nullptr;
  pr->softmask_saves_len = pr->softmask_saves_cap = 0;
}

void pdf_show_pattern(gf_context* ctx, pdf_run_processor* pr, pdf_run_material* mat,
                      const gf_rect* area, int what_stroke) {
  // A reference of its own keeps the pattern alive while its cell runs, when the operators of the
  // cell may replace the material's pattern.
  pdf_pattern_holder pat(ctx, pdf_keep_pattern(ctx, mat->pattern));
  if (!pat) return;
  // paint_cells divides by both steps, so zero, infinite and NaN steps are turned away here.
  if (!(pat->xstep != 0 && pat->ystep != 0 && std::isfinite(pat->xstep) && std::isfinite(pat->ystep))) {
    gf_warn(ctx, "ignoring tiling pattern without a step");
    return;
  }
  // A pattern whose cell paints with the pattern again is drawn once.
  pdf_mark_scope running(ctx, pat->contents);
  if (running.already_marked()) {
    gf_warn(ctx, "ignoring recursive tiling pattern");
    return;
  }

  int index = mat->gstate_index;  // mat may move when the stack grows
  // An entry that is no longer on the stack is replaced by the bottom one.
  if (index < 0 || index > pr->gtop) index = 0;
  const gf_rect region = *area;

  // Producers scale patterns down by thousands, past what a float inverse
  // tells from singular; a matrix without an inverse squeezes every cell
  // into a line, which paints nothing.
  gf_matrix ptm, invptm;
  // PDF defines the pattern matrix relative to the content stream that uses the pattern, not to
  // the matrix at painting time, so it is joined to the matrix of the recorded entry.
  gf_concat(&ptm, &pat->matrix, &pr->stack[index].ctm);
  if (gf_try_invert_matrix(&invptm, &ptm)) {
    gf_warn(ctx, "ignoring tiling pattern of a singular matrix");
    return;
  }

  pdf_gsave(ctx, pr);
  // Both pointers are taken after the gsave, which may have moved the stack. The cell is to start
  // from the state of the recorded entry, so matrix, stroke settings and font come from there.
  pdf_run_gstate* gs = &pr->stack[pr->gtop];
  const pdf_run_gstate* ps = &pr->stack[index];
  gs->ctm = ps->ctm;
  pdf_drop_gstate_stroke(ctx, gs);
  gs->stroke_state = gf_keep_stroke_state(ctx, ps->stroke_state);
  pdf_drop_gstate_font(ctx, gs);
  gs->font = ps->font;
  pdf_keep_gstate_font(ctx, gs);
  // Patterns are painted without the state's soft mask.
  pdf_drop_object(ctx, gs->softmask);
  gs->softmask = PDF_NULL;

  int id;
  // The cell of an uncoloured pattern gives shapes only, so both fill and stroke take the material
  // being painted with. Its look changes with that colour, so it goes without the pattern's own
  // id, which would stand for the cell in every colour. A coloured cell sets its own colours, and
  // only the material holding this pattern is reverted.
  if (pat->ismask) {
    revert_to_color(ctx, &gs->stroke);
    revert_to_color(ctx, &gs->fill);
    if (what_stroke)
      copy_material(ctx, &gs->fill, &gs->stroke);
    else
      copy_material(ctx, &gs->stroke, &gs->fill);
    id = 0;
  } else {
    revert_to_color(ctx, what_stroke ? &gs->stroke : &gs->fill);
    id = pat->id;
  }

  const int saved_gparent = pr->gparent;
  // Patterns set inside the cell record gparent as their entry. It is pointed at the entry below
  // the new one, whose matrix becomes ptm for the duration, so nested patterns are placed relative
  // to this pattern's space.
  pr->gparent = pr->gtop - 1;
  const gf_matrix saved_ctm = pr->stack[pr->gparent].ctm;
  pr->stack[pr->gparent].ctm = ptm;
  auto restore = [&] {
    // The matrix goes back first, while gparent still names the borrowed entry; then gparent, then
    // the entry pushed above it.
    pr->stack[pr->gparent].ctm = saved_ctm;
    pr->gparent = saved_gparent;
    pdf_grestore(ctx, pr);
  };
  try {
    gf_try_scope guard(ctx);
    paint_cells(ctx, pr, pat.get(), ptm, invptm, region, id);
  } catch (const gf_error& e) {
    // The stack is put right before anything is thrown on or swallowed, so the caller goes on with
    // its own state either way.
    restore();
    // A pattern whose cell cannot be opened paints nothing; the operation
    // that paints with it and the rest of the stream go on.
    if (e.code() != GF_ERROR_GENERIC && e.code() != GF_ERROR_OUT_OF_MEMORY) gf_rethrow_error(ctx, e);
    gf_warn(ctx, "cannot draw tiling pattern; ignoring it");
    return;
  }
  restore();
}
