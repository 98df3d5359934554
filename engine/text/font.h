// Font records over FreeType and the font context.
#pragma once

#include "engine/foundation/context.h"

void gf_new_font_context(gf_context* ctx);
gf_font_context* gf_keep_font_context(gf_context* ctx);
void gf_drop_font_context(gf_context* ctx);
