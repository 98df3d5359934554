// The SDK's report log, to which every throw is written.
#pragma once

#include "engine/foundation/context.h"

void qm_report_printf(gf_context* ctx, const char* fmt, ...);
