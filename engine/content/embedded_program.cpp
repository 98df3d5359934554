/*
 * Loads an embedded font program and shares it through the store, keyed by its stream. A miss
 * decodes the stream, reads its Type 1 data and stores both as one counted record, whose reference
 * the caller gives back with the drop function.
 */
#include "engine/content/embedded_program.h"

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/store_keys.h"
#include "engine/text/type1_reader.h"

namespace {

void free_program(gf_context* ctx, gf_storable* value) {
  auto* program = reinterpret_cast<pdf_embedded_program*>(value);
  gf_drop_buffer(ctx, program->buffer);
  gf_drop_type1(ctx, program->type1);
  gf_free(ctx, program);
}

}  // namespace

pdf_embedded_program* pdf_load_embedded_program(gf_context* ctx, pdf_object stream, int64_t decoded) {
  if (void* found = gf_find_item(ctx, free_program, stream, &pdf_object_store_key_type))
    return static_cast<pdf_embedded_program*>(found);
  gf_holder<gf_buffer, gf_drop_buffer> buffer(ctx, pdf_load_stream_of_length(ctx, stream, decoded));
  gf_holder<gf_type1_info, gf_drop_type1> type1(ctx, gf_read_type1(ctx, buffer->data, buffer->len));
  // Allocated while the holders still own both parts, so a throw here frees them.
  auto* program = gf_malloc_struct<pdf_embedded_program>(ctx);
  program->storable = {1, free_program};
  program->buffer = buffer.release();
  program->type1 = type1.release();
  // The fonts hold the same buffer: the store counts it once with them.
  if (void* existing = gf_store_item(ctx, stream, program, sizeof *program, &pdf_object_store_key_type))
    gf_drop_storable(ctx, static_cast<gf_storable*>(existing));
  // If the store already held a record for this stream, that one is released above and the caller
  // still gets the new one.
  return program;
}

void pdf_drop_embedded_program(gf_context* ctx, pdf_embedded_program* program) {
  gf_drop_storable(ctx, reinterpret_cast<gf_storable*>(program));
}
