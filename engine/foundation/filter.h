// Decoding filters: streams over a source stream, which each holds by its own
// reference and drops when it is closed. None can seek.
//
// Decoding faults are thrown with code 2 and a coded message; the stream
// readers turn them into the end of the stream with a warning. A fault met
// after some bytes of a call were decoded is held back until those bytes are
// handed out, so a corrupt stream yields everything decoded before it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/stream.h"

struct gf_range {
  int64_t offset;
  int64_t length;
};

// The source's bytes within each range, in array order (the array is copied).
gf_stream* gf_open_byte_range_filter(gf_context* ctx, gf_stream* chain, const gf_range* ranges, int nranges);

// Concatenation of up to capacity parts; with pad, a space follows each part.
gf_stream* gf_open_concat(gf_context* ctx, int capacity, int pad);
// Takes over the caller's reference to the part.
void gf_concat_push(gf_context* ctx, gf_stream* concat, gf_stream* part);

gf_stream* gf_open_asciihex_decode(gf_context* ctx, gf_stream* chain);
gf_stream* gf_open_ascii85_decode(gf_context* ctx, gf_stream* chain);
// RunLengthDecode, also TIFF PackBits.
gf_stream* gf_open_runlength_decode(gf_context* ctx, gf_stream* chain);
gf_stream* gf_open_rc4_filter(gf_context* ctx, gf_stream* chain, const unsigned char* key, size_t keylen);
// AES-CBC with the vector in the first 16 bytes and padding in the last block.
gf_stream* gf_open_aes_decode(gf_context* ctx, gf_stream* chain, const unsigned char* key, size_t keylen);

// zlib-format data: inflated whole by libdeflate when the stream is the only
// reader of its source and the data is sound, else through zlib's inflate,
// with the same bytes and warnings either way.
gf_stream* gf_open_flate_decode(gf_context* ctx, gf_stream* chain);
// For a reader that takes the whole of a Flate stream nothing has read yet:
// the stream inflated whole by libdeflate into one block of at most max
// bytes, *data (gf_free it; null when empty) of *len bytes, and the stream
// at its end. False where it cannot be done so (another stream, a shared
// source, broken data, a longer stream, no memory to spare): the stream
// then reads as it would have, through zlib.
bool gf_read_flate_whole(gf_context* ctx, gf_stream* stm, size_t max, unsigned char** data, size_t* len);
// For a reader that takes only the start of a Flate stream nothing has read
// yet: the stream goes through zlib from the start, rather than inflating
// first as much of it as the bounds of a whole inflate allow. Nothing for
// any other stream.
void gf_read_flate_start(gf_stream* stm);
// PDF: (early, 9, 0, 0); GIF: (0, code size + 1, 1, 1); old TIFF: (0, 9, 1, 1).
gf_stream* gf_open_lzw_decode(gf_context* ctx, gf_stream* chain, int early_change, int min_bits,
                              int reverse_bits, int old_tiff);
// Predictor 1 (none), 2 (TIFF) or 10 to 15 (PNG row filters).
gf_stream* gf_open_predictor(gf_context* ctx, gf_stream* chain, int predictor, int columns, int colors,
                             int bpc);

// For filter implementations: how much one call may decode for a request of
// max bytes into a buffer of cap bytes.
inline size_t gf_filter_limit(size_t max, size_t cap) { return max && max < cap ? max : cap; }

// Points the stream's window at the decoded bytes and gives the first, or -1
// when there are none.
inline int gf_filter_hand_out(gf_stream* stm, unsigned char* start, unsigned char* end) {
  if (start == end) return GF_EOF;
  stm->rp = start;
  stm->wp = end;
  stm->pos += end - start;
  return *stm->rp++;
}

// For a stream made of parts: the part's next window handed out as the
// stream's own, without a copy, and its first byte given, or -1 when the part
// has no more (its error flag then says whether it failed). The bytes of the
// window handed out before, when they came from this part, are consumed first.
int gf_filter_hand_out_part(gf_context* ctx, gf_stream* stm, gf_stream* part, size_t max);
