// Stand-in for Form XObjects until their runner and colour-space loading
// exist: "Do" on a form draws nothing, and no group has a colour space.
#include "engine/content/run_processor.h"

namespace {

void form_Do(gf_context*, pdf_processor*, const char*, pdf_object, pdf_object) {}

}  // namespace

void pdf_run_init_form_ops(pdf_run_processor* pr) { pr->super.op_Do_form = form_Do; }

gf_colorspace* pdf_xobject_colorspace(gf_context*, pdf_object) { return nullptr; }
