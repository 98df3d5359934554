// Colour spaces and the colour-space context.
#pragma once

#include "engine/foundation/context.h"

void gf_new_colorspace_context(gf_context* ctx);
gf_colorspace_context* gf_keep_colorspace_context(gf_context* ctx);
void gf_drop_colorspace_context(gf_context* ctx);
