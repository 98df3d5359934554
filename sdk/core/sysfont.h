// System-font substitution: the SDK's hooks in the engine's font context for
// PDF fonts that do not embed their program.
//
// They choose an installed face (the substitution table's entry, the face
// the installed-font tables give for the name or the descriptor's family,
// else the default font), read its whole font file through the font
// provider into the SDK's font-data cache, where the bytes stay until the
// document is closed, and make an engine font over them. An error inside
// them counts as no font (the engine's wrappers catch it). Messages go to
// the substitution table's message callback only.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"
#include "platform/font_provider.h"

struct gf_font;
struct pdf_font_desc;

// The system-font hook: none for a standard-font name that the table does
// not hold (the built-in fonts serve it), else qm_load_system_font.
gf_font* qm_system_font_callback(gf_context* ctx, const char* name, int bold, int italic,
                                 int needs_exact_metrics, pdf_font_desc* desc);
// The CJK-font hook; the two middle values (ordering and serif, or bold and
// italic) are not used.
gf_font* qm_load_system_font(gf_context* ctx, const char* name, int unused1, int unused2,
                             pdf_font_desc* desc);

// Font-data cache entries keyed by the font request or by a file path: 0
// and the index of a new entry (its bytes allocated, not filled), or 0 and
// the complement (~i) of the entry i that holds the key already; -1 when
// the cache is missing or cannot grow.
int qm_fontdata_find_or_add(gf_context* ctx, const plat::font_request& request, size_t size,
                            int* index);
int qm_fontdata_add_file(gf_context* ctx, const char* path, size_t size, int* index);
