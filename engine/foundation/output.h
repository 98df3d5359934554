// Output streams and the context's standard outputs.
#pragma once

#include "engine/foundation/context.h"

void gf_new_output_context(gf_context* ctx);
gf_output_context* gf_keep_output_context(gf_context* ctx);
void gf_drop_output_context(gf_context* ctx);
