// FlateDecode over zlib's inflate.
#include <zlib.h>

#include <cstring>

#include "engine/foundation/filter.h"

namespace {

struct flate_state {
  gf_stream* chain;
  z_stream z;
  int fault;  // a data error held back until the bytes before it are out
  unsigned char buffer[4096];
};

// zlib calls these from inside its own frames: they never throw.
voidpf zalloc_flate(voidpf opaque, uInt items, uInt size) {
  return gf_malloc_array_no_throw(static_cast<gf_context*>(opaque), items, size);
}

void zfree_flate(voidpf opaque, voidpf address) { gf_free(static_cast<gf_context*>(opaque), address); }

int next_flate(gf_context* ctx, gf_stream* stm, size_t) {
  flate_state* st = static_cast<flate_state*>(stm->state);
  if (st->fault) gf_throw(ctx, GF_ERROR_GENERIC, "FL74:ZIP err");
  z_stream& z = st->z;
  z.opaque = ctx;  // allocate on the context that reads now
  gf_stream* chain = st->chain;
  z.next_out = st->buffer;
  z.avail_out = sizeof st->buffer;
  int fault = 0;
  for (;;) {
    z.avail_in = static_cast<uInt>(gf_stream_fill(ctx, chain, sizeof st->buffer));
    z.next_in = chain->rp;
    int code = inflate(&z, Z_NO_FLUSH);
    chain->rp = chain->wp - z.avail_in;
    if (code == Z_STREAM_END) break;
    if (code == Z_OK) {
      if (z.avail_out == 0) break;
      continue;
    }
    if (code == Z_BUF_ERROR) {
      gf_warn(ctx, "premature end of data in flate filter");
      break;
    }
    if (code == Z_DATA_ERROR && z.avail_in == 0) {
      gf_warn(ctx, "ignoring zlib error: %s", z.msg ? z.msg : "");
      break;
    }
    if (code == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "incorrect data check") == 0) {
      gf_warn(ctx, "ignoring zlib error: %s", z.msg);
      chain->rp = chain->wp;
      break;
    }
    fault = 1;
    break;
  }
  unsigned char* end = z.next_out;
  if (fault) {
    if (end == st->buffer) gf_throw(ctx, GF_ERROR_GENERIC, "FL74:ZIP err");
    st->fault = 1;
  }
  return gf_filter_hand_out(stm, st->buffer, end);
}

void close_flate(gf_context* ctx, void* state) {
  flate_state* st = static_cast<flate_state*>(state);
  st->z.opaque = ctx;
  if (inflateEnd(&st->z) != Z_OK) gf_warn(ctx, "zlib error: inflateEnd: %s", st->z.msg ? st->z.msg : "");
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st);
}

}  // namespace

gf_stream* gf_open_flate_decode(gf_context* ctx, gf_stream* chain) {
  flate_state* st = gf_malloc_struct<flate_state>(ctx);
  st->z.zalloc = zalloc_flate;
  st->z.zfree = zfree_flate;
  st->z.opaque = ctx;
  if (inflateInit2(&st->z, 15) != Z_OK) {
    gf_free(ctx, st);
    gf_throw(ctx, GF_ERROR_GENERIC, "FL121:ZIP失敗");
  }
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_flate, close_flate);
}
