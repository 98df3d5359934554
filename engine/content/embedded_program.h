// The decoded program of an embedded font, with the Type 1 reader's reading
// of it, kept in the store under its stream: the font dictionaries that
// share one program (the subsets of a document often do, a dozen at times)
// decode and read it once.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/store.h"
#include "engine/pdf/object.h"

struct gf_buffer;
struct gf_type1_info;

struct pdf_embedded_program {
  gf_storable storable;
  gf_buffer* buffer;
  gf_type1_info* type1;  // null when the reader refused the program
};

// The program of the stream, decoded to the length its dictionary tells
// (`decoded`, 0 for none given), found in the store or loaded and stored.
// The caller holds the reference it gives.
pdf_embedded_program* pdf_load_embedded_program(gf_context* ctx, pdf_object stream, int64_t decoded);
void pdf_drop_embedded_program(gf_context* ctx, pdf_embedded_program* program);
