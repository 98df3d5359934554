// Compressed image buffers and their decoder chains.
#include "engine/foundation/compressed_buffer.h"

#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"

gf_stream* gf_open_image_decode_stream(gf_context* ctx, gf_stream* chain, const gf_compression_params* params,
                                       int* l2factor) {
  const auto& u = params->u;
  switch (params->type) {
    case GF_IMAGE_FAX:
      return gf_open_fax_decode(ctx, chain, u.fax.k, u.fax.end_of_line, u.fax.encoded_byte_align, u.fax.columns,
                                u.fax.rows, u.fax.end_of_block, u.fax.black_is_1);
    case GF_IMAGE_FLATE:
    case GF_IMAGE_LZW: {
      const bool flate = params->type == GF_IMAGE_FLATE;
      gf_stream_holder head(ctx, flate ? gf_open_flate_decode(ctx, chain)
                                       : gf_open_lzw_decode(ctx, chain, u.lzw.early_change, 9, 0, 0));
      const int predictor = flate ? u.flate.predictor : u.lzw.predictor;
      // A predictor below 2 means no prediction was applied, so the bare decoder is handed over;
      // release gives up the holder's claim on it.
      if (predictor < 2) return head.release();
      if (flate) return gf_open_predictor(ctx, head.get(), predictor, u.flate.columns, u.flate.colors, u.flate.bpc);
      return gf_open_predictor(ctx, head.get(), predictor, u.lzw.columns, u.lzw.colors, u.lzw.bpc);
    }
    case GF_IMAGE_RLD:
      return gf_open_runlength_decode(ctx, chain);
    case GF_IMAGE_JBIG2:
      // The decoder receives a reference of its own, so the one in params stays valid until
      // gf_drop_compressed_buffer drops it.
      return gf_open_jbig2_decode(ctx, chain, gf_keep_jbig2_globals(ctx, u.jbig2.globals));
    case GF_IMAGE_JPEG: {
      int reduce = 0;
      if (l2factor) {
        // The JPEG decoder shrinks by at most 2^3. A request of 5 gives reduce 3 and leaves 2 for
        // the caller; a request of -1 gives reduce 0 and stays as it was.
        reduce = *l2factor < 3 ? *l2factor : 3;
        if (reduce < 0) reduce = 0;
        *l2factor -= reduce;
      }
      return gf_open_dct_decode(ctx, chain, u.jpeg.color_transform, reduce, nullptr);
    }
    default:
      // The extra reference lets the caller drop the result and chain separately, as with a real
      // decoder.
      return gf_keep_stream(ctx, chain);
  }
}

gf_stream* gf_open_compressed_buffer(gf_context* ctx, const gf_compressed_buffer* buffer, int* l2factor) {
  gf_stream_holder head(ctx, gf_open_buffer(ctx, buffer->buffer));
  return gf_open_image_decode_stream(ctx, head.get(), &buffer->params, l2factor);
}

void gf_drop_compressed_buffer(gf_context* ctx, gf_compressed_buffer* buffer) {
  if (!buffer) return;
  // The globals pointer shares the union's storage with the other types' numbers, so it may be
  // read only when the type is JBIG2.
  if (buffer->params.type == GF_IMAGE_JBIG2) gf_drop_jbig2_globals(ctx, buffer->params.u.jbig2.globals);
  gf_drop_buffer(ctx, buffer->buffer);
  gf_free(ctx, buffer);
}
