// Form XObjects: the runner the run processor uses for "Do" on a form, for
// annotation appearances and for soft-mask groups; the accessors of a form's
// transparency group; and a new, empty form for appearance synthesis.
#pragma once

#include "engine/content/run_processor.h"
#include "engine/foundation/geometry.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

int pdf_xobject_is_isolated(gf_context* ctx, pdf_object xobject);
int pdf_xobject_is_knockout(gf_context* ctx, pdf_object xobject);
int pdf_xobject_is_transparency_group(gf_context* ctx, pdf_object xobject);

// Runs the form's content in its own entry, box, matrix and resources (the
// caller's when it has none). A form already running further up does
// nothing. In soft-mask mode the group is isolated.
void pdf_run_form_xobject(gf_context* ctx, pdf_run_processor* pr, pdf_object xobject,
                          pdf_object caller_resources, int softmask_mode);

// A new indirect Form XObject with the box and matrix and an empty content
// stream; the caller writes its data.
pdf_object pdf_new_form_xobject(gf_context* ctx, pdf_document* doc, gf_rect bbox, gf_matrix matrix);

// The soft mask of the top entry around a transparency group (run_color.cpp).
void pdf_begin_form_softmask(gf_context* ctx, pdf_run_processor* pr);
void pdf_end_form_softmask(gf_context* ctx, pdf_run_processor* pr);
