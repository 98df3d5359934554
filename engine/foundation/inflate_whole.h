// Whole zlib streams inflated at once by libdeflate, about twice as fast as
// zlib's inflate but only over a stream whose bytes are all at hand, into
// room made for all it gives.
//
// It is a faster way only: its memory is taken when the heap has it to
// spare (the store is not scavenged for it, and a refusal is not counted as
// memory that ran out), for a caller that has zlib to fall back on.
#pragma once

#include <cstddef>

#include "engine/foundation/context.h"

enum gf_inflate_whole_result {
  GF_INFLATE_WHOLE_DONE,       // a whole sound stream, its check right
  GF_INFLATE_WHOLE_TOO_SMALL,  // sound so far, but it gives more than the room
  GF_INFLATE_WHOLE_FAILED,     // broken or cut short, or no memory
};

// Inflates the zlib stream at the start of in[0, n) into a block of at most
// room bytes, which on success is *out (gf_free it; null for an empty
// stream), *out_len bytes long, with *used the bytes of in the stream took.
gf_inflate_whole_result gf_inflate_whole(gf_context* ctx, const unsigned char* in, size_t n, size_t room,
                                         unsigned char** out, size_t* out_len, size_t* used);

// A block of the context's heap when it has one to spare, else null; nothing
// scavenged, no refusal counted. Freed with gf_free.
void* gf_malloc_if_spare(gf_context* ctx, size_t size);
void* gf_realloc_if_spare(gf_context* ctx, void* block, size_t size);
