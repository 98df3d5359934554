// The SDK's report log, to which every throw is written.
//
// The report record names the log file; nothing in this program names one,
// so nothing is written. Each call opens, appends and closes the file by
// itself, so any thread that throws may call it.
#pragma once

#include "engine/foundation/context.h"

struct qm_report_context {
  int refs;
  char* text1;
  char* text2;
  char* text3;
  char* file_name;  // the log file, or null
};

qm_report_context* qm_new_report_context(gf_context* ctx);
void qm_drop_report_context(gf_context* ctx);

// Appends one line formatted by the runtime's printf rules (not the engine
// formatter); nothing without a named file, and an open failure is ignored.
void qm_report_printf(gf_context* ctx, const char* fmt, ...);
