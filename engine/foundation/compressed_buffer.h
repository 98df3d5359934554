// Image data kept compressed with its decode parameters, and the decoder
// chains that turn it, or any stream with an image filter, into samples.
#pragma once

#include "engine/foundation/buffer.h"
#include "engine/foundation/stream.h"

struct gf_jbig2_globals;

enum gf_compression_type {
  GF_IMAGE_UNKNOWN = 0,
  GF_IMAGE_RAW = 1,
  GF_IMAGE_FAX = 2,
  GF_IMAGE_FLATE = 3,
  GF_IMAGE_LZW = 4,
  GF_IMAGE_RLD = 5,
  GF_IMAGE_BMP = 6,
  GF_IMAGE_GIF = 7,
  GF_IMAGE_JBIG2 = 8,
  GF_IMAGE_JPEG = 9,
  GF_IMAGE_JPX = 10,
  GF_IMAGE_JXR = 11,
  GF_IMAGE_PNG = 12,
  GF_IMAGE_PNM = 13,
  GF_IMAGE_TIFF = 14,
};

struct gf_compression_params {
  int type;
  union {
    struct {
      int columns, rows, k, end_of_line, encoded_byte_align, end_of_block, black_is_1;
    } fax;
    struct {
      int columns, colors, predictor, bpc;
    } flate;
    struct {
      int columns, colors, predictor, bpc, early_change;
    } lzw;
    struct {
      gf_jbig2_globals* globals;  // counted reference, or null
    } jbig2;
    struct {
      int color_transform;  // -1 when not given
    } jpeg;
  } u;
};

// One owner; freed with gf_drop_compressed_buffer.
struct gf_compressed_buffer {
  gf_compression_params params;
  gf_buffer* buffer;
};

// Puts the decoder the parameters name on top of chain (which it keeps).
// l2factor (may be null) is the subsampling asked for, as log2; a decoder
// that reduces by itself takes part of it and leaves the rest in *l2factor.
// Types decoded whole by the image layer give chain itself, kept once more.
gf_stream* gf_open_image_decode_stream(gf_context* ctx, gf_stream* chain, const gf_compression_params* params,
                                       int* l2factor);
// The same over the buffer's own bytes.
gf_stream* gf_open_compressed_buffer(gf_context* ctx, const gf_compressed_buffer* buffer, int* l2factor);
// Drops the JBIG2 globals and the data; null is ignored.
void gf_drop_compressed_buffer(gf_context* ctx, gf_compressed_buffer* buffer);
