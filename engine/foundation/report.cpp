// Provisional: no report record exists yet, so nothing is written.
#include "engine/foundation/report.h"

void qm_report_printf(gf_context*, const char*, ...) {}
