/*
 * Encodes a generated image to JPEG 2000 in memory with OpenJPEG. Sample values come from a
 * callback and go into the library's image, and the encoder's output reaches a growable string
 * through write, skip and seek callbacks. The library objects are released on success and failure
 * alike once encoding has been tried.
 */
#include "tests/support/jpx_support.h"

#include <openjpeg.h>

#include <cstring>

namespace jpx_support {

namespace {

// pos can lie before the end of bytes after a backward seek, so it is kept apart from the size.
struct sink {
  std::string bytes;
  size_t pos = 0;
};

OPJ_SIZE_T write_sink(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<sink*>(user);
  // Grows the string just when the write passes its end; otherwise existing bytes are overwritten,
  // as when a length is filled in later.
  if (s->bytes.size() < s->pos + n) s->bytes.resize(s->pos + n);
  std::memcpy(s->bytes.data() + s->pos, buffer, n);
  s->pos += n;
  return n;
}

OPJ_OFF_T skip_sink(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<sink*>(user);
  s->pos += n;
  // Skipped space beyond the end is filled with zeros.
  if (s->bytes.size() < s->pos) s->bytes.resize(s->pos);
  return n;
}

OPJ_BOOL seek_sink(OPJ_OFF_T pos, void* user) {
  auto* s = static_cast<sink*>(user);
  s->pos = static_cast<size_t>(pos);
  if (s->bytes.size() < s->pos) s->bytes.resize(s->pos);
  return OPJ_TRUE;
}

}  // namespace

std::string make_jpx(int w, int h, const std::vector<component>& comps,
                     const std::function<int(int k, int x, int y)>& value, bool jp2, bool sycc) {
  std::vector<opj_image_cmptparm_t> parms(comps.size());
  for (size_t k = 0; k < comps.size(); k++) {
    opj_image_cmptparm_t& p = parms[k];
    std::memset(&p, 0, sizeof p);
    p.dx = comps[k].dx;
    p.dy = comps[k].dy;
    // Rounds up so that a partial last cell keeps a sample: w = 5 with dx = 2 gives 3 columns.
    p.w = (w + comps[k].dx - 1) / comps[k].dx;
    p.h = (h + comps[k].dy - 1) / comps[k].dy;
    p.prec = comps[k].prec;
    p.sgnd = comps[k].sgnd;
  }
  // One or two components count as gray, so gray with alpha does too.
  OPJ_COLOR_SPACE space = sycc ? OPJ_CLRSPC_SYCC : comps.size() >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(comps.size()), parms.data(), space);
  image->x0 = image->y0 = 0;
  image->x1 = w;
  image->y1 = h;
  for (size_t k = 0; k < comps.size(); k++) {
    opj_image_comp_t& c = image->comps[k];
    c.alpha = comps[k].alpha;
    for (OPJ_UINT32 y = 0; y < c.h; y++)
      for (OPJ_UINT32 x = 0; x < c.w; x++) c.data[y * c.w + x] = value(static_cast<int>(k), x, y);
  }
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  // Rate 0 asks for no truncation, which with the default reversible transform keeps the samples
  // exact.
  params.tcp_rates[0] = 0;
  params.cp_disto_alloc = 1;
  params.numresolution = w >= 4 && h >= 4 ? 2 : 1;  // each level halves the smallest side
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &params, image);
  sink out;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_write_function(stream, write_sink);
  opj_stream_set_skip_function(stream, skip_sink);
  opj_stream_set_seek_function(stream, seek_sink);
  opj_stream_set_user_data(stream, &out, nullptr);
  // The chain stops at the first failing step, and the result is then an empty string.
  bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? out.bytes : std::string();
}

}  // namespace jpx_support
