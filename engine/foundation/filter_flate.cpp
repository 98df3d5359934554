// FlateDecode over zlib's inflate.
#include <zlib.h>

#include <climits>
#include <cstddef>
#include <cstring>

#include "engine/foundation/filter.h"

namespace {

// Inflate runs on large pieces, which keeps it at zlib's own speed (4 KiB
// pieces cost about a sixth more time); the stream still hands out at most
// 4 KiB per refill. The piece buffer is made on the first read, so parts of a
// concatenation that are not read yet hold none.
constexpr ptrdiff_t FLATE_PIECE = 65536, FLATE_HAND_OUT = 4096;

struct flate_state {
  gf_stream* chain;
  z_stream z;
  int fault;           // a data error held back until the bytes before it are out
  unsigned char* buf;  // FLATE_PIECE bytes
  unsigned char* rp;   // inflated bytes not handed out yet
  unsigned char* wp;
};

// zlib calls these from inside its own frames: they never throw.
voidpf zalloc_flate(voidpf opaque, uInt items, uInt size) {
  return gf_malloc_array_no_throw(static_cast<gf_context*>(opaque), items, size);
}

void zfree_flate(voidpf opaque, voidpf address) { gf_free(static_cast<gf_context*>(opaque), address); }

// Inflates the next piece into the buffer; gives 1 on a data error that
// cannot be ignored.
int inflate_piece(gf_context* ctx, flate_state* st) {
  z_stream& z = st->z;
  z.opaque = ctx;  // allocate on the context that reads now
  gf_stream* chain = st->chain;
  z.next_out = st->buf;
  z.avail_out = FLATE_PIECE;
  for (;;) {
    size_t n = gf_stream_fill(ctx, chain, FLATE_HAND_OUT);
    z.avail_in = n < UINT_MAX ? static_cast<uInt>(n) : UINT_MAX;  // a memory window may be larger
    z.next_in = chain->rp;
    int code = inflate(&z, Z_NO_FLUSH);
    chain->rp = z.next_in;
    st->rp = st->buf;
    st->wp = z.next_out;
    if (code == Z_STREAM_END) return 0;
    if (code == Z_OK) {
      if (z.avail_out == 0) return 0;
      continue;
    }
    if (code == Z_BUF_ERROR) {
      gf_warn(ctx, "premature end of data in flate filter");
      return 0;
    }
    if (code == Z_DATA_ERROR && z.avail_in == 0) {
      gf_warn(ctx, "ignoring zlib error: %s", z.msg ? z.msg : "");
      return 0;
    }
    if (code == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "incorrect data check") == 0) {
      gf_warn(ctx, "ignoring zlib error: %s", z.msg);
      chain->rp = chain->wp;
      return 0;
    }
    return 1;
  }
}

int next_flate(gf_context* ctx, gf_stream* stm, size_t) {
  flate_state* st = static_cast<flate_state*>(stm->state);
  if (st->rp == st->wp) {
    if (st->fault) gf_throw(ctx, GF_ERROR_GENERIC, "FL74:ZIP err");
    if (!st->buf) st->buf = static_cast<unsigned char*>(gf_malloc(ctx, FLATE_PIECE));
    if (inflate_piece(ctx, st)) {
      if (st->rp == st->wp) gf_throw(ctx, GF_ERROR_GENERIC, "FL74:ZIP err");
      st->fault = 1;
    }
  }
  unsigned char* start = st->rp;
  st->rp += st->wp - st->rp < FLATE_HAND_OUT ? st->wp - st->rp : FLATE_HAND_OUT;
  return gf_filter_hand_out(stm, start, st->rp);
}

void close_flate(gf_context* ctx, void* state) {
  flate_state* st = static_cast<flate_state*>(state);
  st->z.opaque = ctx;
  if (inflateEnd(&st->z) != Z_OK) gf_warn(ctx, "zlib error: inflateEnd: %s", st->z.msg ? st->z.msg : "");
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st->buf);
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
