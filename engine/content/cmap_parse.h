// Reads the PostScript-like text of an embedded CMap (a Type0 font's
// encoding or a ToUnicode stream) into a new, flattened CMap. The caller
// applies the stream dictionary's WMode and UseCMap.
#pragma once

#include "engine/content/cmap.h"

struct gf_stream;

pdf_cmap* pdf_parse_cmap(gf_context* ctx, gf_stream* file);
