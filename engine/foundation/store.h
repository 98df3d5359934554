// The resource store: the context's cache of decoded and derived objects.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

void gf_new_store_context(gf_context* ctx, size_t limit);
gf_store* gf_keep_store_context(gf_context* ctx);
void gf_drop_store_context(gf_context* ctx);
void gf_empty_store(gf_context* ctx);
// Frees memory for the allocator; runs with lock 0 held and advances the
// phase. Gives 1 when anything was freed.
int gf_store_scavenge(gf_context* ctx, size_t size, int* phase);
