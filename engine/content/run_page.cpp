#include <cstring>

#include "engine/content/run_processor.h"
#include "engine/foundation/memory.h"

namespace {

// Runs body with the processor, closes it on success and frees it on every
// path; an error goes on after the release.
template <class F>
void run_with(gf_context* ctx, pdf_processor* proc, F body) {
  try {
    gf_try_scope guard(ctx);
    body();
    if (proc->close) {
      proc->close(ctx, proc);
      proc->close = nullptr;
    }
  } catch (const gf_error& e) {
    pdf_free_run_processor(ctx, proc);
    gf_rethrow_error(ctx, e);
  }
  pdf_free_run_processor(ctx, proc);
}

}  // namespace

void pdf_run_type3_glyph(gf_context* ctx, void* doc, pdf_object resources, gf_buffer* contents,
                         gf_device* dev, const gf_matrix* ctm, void* gstate, int nested,
                         void* shared) {
  if (nested > 10) gf_throw(ctx, GF_ERROR_GENERIC, "RUN372:Type3 glyphsネスト過多");
  pdf_processor* proc =
      pdf_new_run_processor(ctx, dev, ctm, "View", static_cast<const pdf_run_gstate*>(gstate),
                            nested + 1, static_cast<gf_default_colorspaces*>(shared));
  run_with(ctx, proc, [&] {
    pdf_process_glyph(ctx, proc, static_cast<pdf_document*>(doc), resources, contents);
  });
}
