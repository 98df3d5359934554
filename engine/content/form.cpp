/*
 * Draws form XObjects through the run processor and creates empty new ones. A Do operator passes a
 * limit on runs and then reaches the central routine, which saves the graphics state, applies the
 * form's matrix, opens a transparency group if asked for, clips to the box and processes the
 * contents. That routine records how far it got, so that after success or an error it can undo
 * just those steps in reverse order. The small queries on the Group dictionary supply the group's
 * settings.
 */
#include "engine/content/form.h"

#include <cstdio>

#include "engine/content/pdf_colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/page.h"
#include "engine/pdf/xref.h"
#include "engine/text/device.h"
#include "engine/text/path.h"

namespace {

// Null when Group is missing or not a dictionary, so the queries below answer no for an ordinary
// form.
pdf_object group_entry(gf_context* ctx, pdf_object xobject, pdf_object key) {
  pdf_object group = pdf_dict_get(ctx, xobject, PDF_NAME(Group));
  return pdf_is_dict(ctx, group) ? pdf_dict_get(ctx, group, key) : PDF_NULL;
}

bool is_true(gf_context* ctx, pdf_object obj) { return pdf_resolve_indirect(ctx, obj) == PDF_TRUE; }

// More form runs than any real page makes (a page of this many small forms
// takes seconds); past it the rest of the page's forms are left out.
constexpr int64_t kMaxFormRuns = 200000;

void form_Do(gf_context* ctx, pdf_processor* proc, const char*, pdf_object xobject,
             pdf_object resources) {
  pdf_run_processor* pr = pdf_run(proc);
  if (pr->form_runs >= kMaxFormRuns) {
    // The counter goes one past the limit on the first refused form, so the comparison holds once
    // and the warning is not repeated. Nested forms run by the same processor share the count.
    if (pr->form_runs++ == kMaxFormRuns) gf_warn(ctx, "too many form runs; ignoring the rest");
    return;
  }
  pr->form_runs++;
  // Pending text has to go out first, or it could be painted after the form and cover it.
  pdf_flush_text(ctx, pr);
  pdf_run_form_xobject(ctx, pr, xobject, resources, 0);
}

// Errors of the clean-up steps, kept until the clean-up is done.
struct held_errors {
  gf_context* ctx;
  bool held = false;
  char message[GF_ERROR_MESSAGE_SIZE] = {};

  // Lets the remaining clean-up go on after a step throws. The latest message is kept; one held
  // before it is given out as a warning.
  template <class F>
  void run(F step) {
    try {
      gf_try_scope guard(ctx);
      step();
    } catch (const gf_error& e) {
      if (held) gf_warn(ctx, "%s", message);
      std::snprintf(message, sizeof message, "%s", e.what());
      held = true;
    }
  }
};

}  // namespace

int pdf_xobject_is_isolated(gf_context* ctx, pdf_object xobject) {
  return is_true(ctx, group_entry(ctx, xobject, PDF_NAME(I)));
}

int pdf_xobject_is_knockout(gf_context* ctx, pdf_object xobject) {
  return is_true(ctx, group_entry(ctx, xobject, PDF_NAME(K)));
}

int pdf_xobject_is_transparency_group(gf_context* ctx, pdf_object xobject) {
  return pdf_resolve_indirect(ctx, group_entry(ctx, xobject, PDF_NAME(S))) == PDF_NAME(Transparency);
}

// A color space that fails to load costs only a warning: the group is then opened without one,
// instead of the form being lost. The caller owns the result.
gf_colorspace* pdf_xobject_colorspace(gf_context* ctx, pdf_object xobject) {
  pdf_object cs = group_entry(ctx, xobject, PDF_NAME(CS));
  if (!cs) return nullptr;
  try {
    gf_try_scope guard(ctx);
    return pdf_load_colorspace(ctx, cs);
  } catch (const gf_error&) {
    gf_warn(ctx, "cannot load xobject colorspace");
  }
  return nullptr;
}

void pdf_run_init_form_ops(pdf_run_processor* pr) { pr->super.op_Do_form = form_Do; }

void pdf_run_form_xobject(gf_context* ctx, pdf_run_processor* pr, pdf_object xobject,
                          pdf_object caller_resources, int softmask_mode) {
  if (!xobject) return;
  // A form that draws itself, directly or through others, stops here.
  pdf_mark_scope running(ctx, xobject);
  // The mark lasts until this function returns, so the same form can be drawn again afterwards;
  // only nesting is cut off. Leaving here is harmless, as no state has been changed yet.
  if (running.already_marked()) return;

  const int saved_gparent = pr->gparent;
  pr->gparent = pr->gtop;
  const int saved_gtop = pr->gtop;
  const bool transparency = pdf_xobject_is_transparency_group(ctx, xobject);

  // Raised just before each opening call, not after it, so a begin that throws still gets its
  // matching end: 1 for the soft mask, 2 for the group, 3 for the inner graphics state.
  int stage = 0;
  bool caller_ctm_saved = false;
  gf_matrix caller_ctm = gf_identity;
  int saved_gbot = -1;
  gf_colorspace_holder group_cs;
  gf_default_colorspaces* saved_cs = nullptr;  // the caller's, while the form has its own
  bool failed = false;
  gf_error error(0, "");

  try {
    gf_try_scope guard(ctx);
    pdf_gsave(ctx, pr);
    pdf_run_gstate* gs = &pr->stack[pr->gtop];
    gf_rect bbox = pdf_to_rect(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(BBox)));
    gf_matrix matrix = pdf_to_matrix(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Matrix)));
    // The form's matrix applies first, then the caller's, taking form space to device space.
    gf_concat(&gs->ctm, &matrix, &gs->ctm);
    // Patterns and shadings set inside the form are placed in its space.
    caller_ctm = pr->stack[pr->gparent].ctm;
    caller_ctm_saved = true;
    pr->stack[pr->gparent].ctm = gs->ctm;

    if (transparency) {
      stage = 1;
      pdf_begin_form_softmask(ctx, pr);
      stage = 2;
      int isolated = pdf_xobject_is_isolated(ctx, xobject);
      if (isolated) group_cs.reset(ctx, pdf_xobject_colorspace(ctx, xobject));
      // Fetched again, since beginning the soft mask may have changed the top of the stack.
      gs = &pr->stack[pr->gtop];
      gf_rect area = bbox;
      gf_transform_rect(&area, &gs->ctm);
      gf_begin_group(ctx, pr->dev, &area, group_cs.get(), softmask_mode ? 1 : isolated,
                     pdf_xobject_is_knockout(ctx, xobject), gs->blendmode, gs->fill.alpha);
      // The group carries the blend mode and alpha; its contents do not.
      gs->blendmode = 0;
      gs->stroke.alpha = 1;
      gs->fill.alpha = 1;
    }

    stage = 3;
    // This second save holds the clip, so the clean-up can remove it before the group is closed.
    pdf_gsave(ctx, pr);
    gf_path* path = pr->path;
    gf_moveto(ctx, path, bbox.x0, bbox.y0);
    gf_lineto(ctx, path, bbox.x1, bbox.y0);
    gf_lineto(ctx, path, bbox.x1, bbox.y1);
    gf_lineto(ctx, path, bbox.x0, bbox.y1);
    gf_closepath(ctx, path);
    pr->clip = 1;
    pdf_show_path(ctx, pr, 0, 0, 0, pr->clip_even_odd);

    pdf_object resources = pdf_dict_get(ctx, xobject, PDF_NAME(Resources));
    if (!resources) resources = caller_resources;

    if (pr->default_cs) {
      gf_default_colorspaces* updated = pdf_update_default_colorspaces(ctx, pr->default_cs, resources);
      // Set only after the update has succeeded, since a non-null saved_cs tells the clean-up to
      // drop the processor's current set. That drop happens even if the update returned the same
      // set, so the result must carry its own reference.
      saved_cs = pr->default_cs;
      pr->default_cs = updated;
      if (pr->default_cs != saved_cs && pr->dev->set_default_colorspaces)
        gf_set_default_colorspaces(ctx, pr->dev, pr->default_cs);
    }

    saved_gbot = pr->gbot;
    // Marks the floor for the form's contents. States they saved and did not restore lie above it
    // and are popped in the clean-up.
    pr->gbot = pr->gtop;
    pdf_process_contents(ctx, &pr->super, pdf_object_document(ctx, xobject), resources, xobject);
  } catch (const gf_error& e) {
    failed = true;
    error = e;
  }

  held_errors held{ctx};
  group_cs.reset();
  if (saved_cs) {
    bool changed = pr->default_cs != saved_cs;
    gf_drop_default_colorspaces(ctx, pr->default_cs);
    pr->default_cs = saved_cs;
    if (changed && pr->dev->set_default_colorspaces)
      held.run([&] { gf_set_default_colorspaces(ctx, pr->dev, saved_cs); });
  }
  if (saved_gbot >= 0) {
    while (pr->gbot < pr->gtop) pdf_grestore(ctx, pr);
    pr->gbot = saved_gbot;
  }
  if (stage > 2) pdf_grestore(ctx, pr);
  if (transparency) {
    if (stage > 1) held.run([&] { gf_end_group(ctx, pr->dev); });
    if (stage > 0) held.run([&] { pdf_end_form_softmask(ctx, pr); });
  }
  // Must come before gparent is put back, because gparent still gives the index of the state whose
  // matrix was replaced.
  if (caller_ctm_saved) pr->stack[pr->gparent].ctm = caller_ctm;
  pr->gparent = saved_gparent;
  while (pr->gtop > saved_gtop) pdf_grestore(ctx, pr);

  // An error from the drawing itself takes precedence over those held during clean-up.
  if (failed) gf_rethrow_error(ctx, error);
  if (held.held) gf_throw(ctx, GF_ERROR_GENERIC, "OP1429");
}

pdf_object pdf_new_form_xobject(gf_context* ctx, pdf_document* doc, gf_rect bbox, gf_matrix matrix) {
  pdf_holder dict(ctx, pdf_new_dict(ctx, doc, 8));
  pdf_dict_put_drop(ctx, dict.get(), PDF_NAME(BBox), pdf_new_rect_array(ctx, doc, bbox));
  pdf_dict_put_int(ctx, dict.get(), PDF_NAME(FormType), 1);
  pdf_dict_put_int(ctx, dict.get(), PDF_NAME(Length), 0);
  pdf_dict_put_drop(ctx, dict.get(), PDF_NAME(Matrix), pdf_new_matrix_array(ctx, doc, matrix));
  pdf_object resources = pdf_new_dict(ctx, doc, 1);
  // The dictionary takes over the reference; resources stays usable below because the dictionary
  // keeps it alive.
  pdf_dict_put_drop(ctx, dict.get(), PDF_NAME(Resources), resources);
  pdf_object procset = pdf_dict_put_new_array(ctx, resources, PDF_NAME(ProcSet), 2);
  pdf_array_push(ctx, procset, PDF_NAME(PDF));
  pdf_array_push(ctx, procset, PDF_NAME(Text));
  pdf_dict_put(ctx, dict.get(), PDF_NAME(Subtype), PDF_NAME(Form));
  pdf_dict_put(ctx, dict.get(), PDF_NAME(Type), PDF_NAME(XObject));
  return pdf_add_object(ctx, doc, dict.get());
}
