// The glyph cache shared by all threads under lock 2.
#pragma once

#include "engine/foundation/context.h"

void gf_new_glyph_cache_context(gf_context* ctx);
// Shares the cache with a clone: its count grows under lock 2.
gf_glyph_cache* gf_keep_glyph_cache(gf_context* ctx);
void gf_drop_glyph_cache_context(gf_context* ctx);
