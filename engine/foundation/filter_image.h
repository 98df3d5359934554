// Image decoding filters: CCITT fax (T.4 / T.6), DCT (JPEG through libjpeg),
// JBIG2 (through jbig2dec) and a pass-through that keeps a copy of what it
// reads. Like every filter, each holds its source by its own reference and
// drops it on close; decoding faults are thrown with code 2 and end the
// stream through the byte readers.
#pragma once

#include <cstdint>

#include "engine/foundation/store.h"
#include "engine/foundation/stream.h"

struct gf_buffer;

// Packed rows of one bit per pixel, most significant first, each row padded
// to a whole byte; black is 0 unless black_is_1. Columns above the widest
// row the decoder accepts (negative values included) throw
// "FF792:列過多(整数オーバーフロー)"; Columns 0 throws "FF791:列数不正(0)".
gf_stream* gf_open_fax_decode(gf_context* ctx, gf_stream* chain, int k, int end_of_line, int encoded_byte_align,
                              int columns, int rows, int end_of_block, int black_is_1);

// JPEG through libjpeg. color_transform -1 (unset), 0 or 1; l2factor 0 to 3
// halves the size that many times; jpegtables (may be null) is read for its
// tables before the data. Nothing is decoded before the first read.
gf_stream* gf_open_dct_decode(gf_context* ctx, gf_stream* chain, int color_transform, int l2factor,
                              gf_stream* jpegtables);

struct jpeg_common_struct;
// What libjpeg's standard message routines would print on standard error
// (its warnings on corrupt data: the first of each coder, at trace level 0)
// as a library message of the context, with its line end.
void gf_jpeg_output_message(gf_context* ctx, jpeg_common_struct* cinfo);

// Global segments shared by the JBIG2 streams of one document.
struct gf_jbig2_globals;
// Feeds the bytes of a JBIG2Globals stream to a new decoder at once.
gf_jbig2_globals* gf_load_jbig2_globals(gf_context* ctx, gf_buffer* buf);
gf_jbig2_globals* gf_keep_jbig2_globals(gf_context* ctx, gf_jbig2_globals* globals);
void gf_drop_jbig2_globals(gf_context* ctx, gf_jbig2_globals* globals);

// One JBIG2 page with black as 0. Takes over the caller's reference to the
// globals (also when it throws).
gf_stream* gf_open_jbig2_decode(gf_context* ctx, gf_stream* chain, gf_jbig2_globals* globals);

// jbig2dec's message callback (data is the engine context): fatal errors and
// warnings become engine warnings, lesser messages are dropped.
void gf_jbig2_error_callback(void* data, const char* msg, int severity, uint32_t segment);

// TIFF's SGI log and ThunderScan codings, each turning one strip row of
// width pixels into display values: LogL 16-bit to width bytes of grey,
// LogLuv 32-bit and 24-bit to width x 3 bytes of RGB, ThunderScan to 4-bit
// pixels, two a byte, the first in the high nibble.
gf_stream* gf_open_sgilog16_decode(gf_context* ctx, gf_stream* chain, int width);
gf_stream* gf_open_sgilog32_decode(gf_context* ctx, gf_stream* chain, int width);
gf_stream* gf_open_sgilog24_decode(gf_context* ctx, gf_stream* chain, int width);
gf_stream* gf_open_thunder_decode(gf_context* ctx, gf_stream* chain, int width);

// The source's bytes unchanged; every byte read is appended to buf.
gf_stream* gf_open_copy_to_buffer(gf_context* ctx, gf_stream* chain, gf_buffer* buf);
