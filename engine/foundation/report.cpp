/*
 * Keeps the log record in the report slot of the context's tree through the shared sub-context
 * helpers, and appends formatted text to the file which that record names.
 */
#include "engine/foundation/report.h"

#include <cstdarg>
#include <cstdio>

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"

qm_report_context* qm_new_report_context(gf_context* ctx) {
  return qm_new_sub_context(ctx, &qm_context::report, "qm_new_report_context: メモリーエラー");
}

void qm_drop_report_context(gf_context* ctx) {
  qm_report_context* r = qm_unhook_sub_context(ctx, &qm_context::report);
  if (!r) return;
  // The four strings belong to the record, so they are freed before it. The unhook gives the
  // record to the last holder alone; earlier drops stop at the null test.
  gf_free(ctx, r->text1);
  gf_free(ctx, r->text2);
  gf_free(ctx, r->text3);
  gf_free(ctx, r->file_name);
  gf_free(ctx, r);
}

void qm_report_printf(gf_context* ctx, const char* fmt, ...) {
  qm_context* tree = qm_tree(ctx);
  qm_report_context* r = tree ? tree->report : nullptr;
  if (!r || !r->file_name || !r->file_name[0] || !fmt || !fmt[0]) return;
  std::FILE* f = std::fopen(r->file_name, "a");
  if (!f) return;
  va_list args;
  va_start(args, fmt);
  std::vfprintf(f, fmt, args);
  va_end(args);
  std::fclose(f);
}
