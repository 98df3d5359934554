// FlateDecode over zlib's inflate.
#include <zlib.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/foundation/filter.h"

namespace {

constexpr uint32_t ADLER_BASE = 65521;
// Bytes summed before the scalar sums must be reduced: 255 * n * (n + 1) / 2
// + (n + 1) * (ADLER_BASE - 1) stays below 2^32.
constexpr size_t ADLER_RUN = 5552;

// The Adler-32 sums of the bytes, going on from adler: zlib's own sums run
// a byte at a time, these sixteen at a time.
uint32_t adler_update(uint32_t adler, const unsigned char* p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
#if defined(__SSE2__)
  // Over k rows of 16 bytes x[j][i]: a gains every byte, b gains 16 a for
  // each row, 16 times the bytes of the rows before each row, and each
  // byte times 16 - i.
  const __m128i zero = _mm_setzero_si128();
  const __m128i weight_lo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i weight_hi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  while (n >= 16) {
    const size_t rows = (n < ADLER_RUN ? n : ADLER_RUN) / 16;
    __m128i sum = zero, before = zero, weighted = zero;
    for (size_t j = 0; j < rows; j++, p += 16) {
      const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      before = _mm_add_epi32(before, sum);
      sum = _mm_add_epi32(sum, _mm_sad_epu8(row, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(row, zero), weight_lo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(row, zero), weight_hi));
    }
    n -= rows * 16;
    alignas(16) uint32_t lanes[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), before);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
    uint64_t total[3] = {};
    for (int v = 0; v < 3; v++)
      for (int l = 0; l < 4; l++) total[v] += lanes[v][l];
    const uint64_t b_wide = b + uint64_t(rows) * 16 * a + 16 * total[1] + total[2];
    a = uint32_t((a + total[0]) % ADLER_BASE);
    b = uint32_t(b_wide % ADLER_BASE);
  }
#endif
  while (n > 0) {
    const size_t run = n < ADLER_RUN ? n : ADLER_RUN;
    for (size_t i = 0; i < run; i++) {
      a += p[i];
      b += a;
    }
    p += run;
    n -= run;
    a %= ADLER_BASE;
    b %= ADLER_BASE;
  }
  return b << 16 | a;
}

// Inflate runs on large pieces, which keeps it at zlib's own speed (4 KiB
// pieces cost about a sixth more time); the stream still hands out at most
// 4 KiB per refill. The piece buffer is made on the first read, so parts of a
// concatenation that are not read yet hold none.
constexpr ptrdiff_t FLATE_PIECE = 65536, FLATE_HAND_OUT = 4096;

// zlib is told not to check the Adler-32 trailer: the filter sums the bytes
// itself, faster, and tells a wrong trailer the way zlib does.
struct flate_state {
  gf_stream* chain;
  z_stream z;
  int fault;           // a data error held back until the bytes before it are out
  unsigned char* buf;  // FLATE_PIECE bytes
  unsigned char* rp;   // inflated bytes not handed out yet
  unsigned char* wp;
  uint32_t adler;      // of the bytes inflated so far
  uint32_t last_in;    // the last four bytes inflate took, the trailer at the end
  bool bad_check;      // the trailer was wrong: zlib's "incorrect data check" from then on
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
    unsigned char* out = z.next_out;
    int code = Z_DATA_ERROR;
    if (!st->bad_check) {
      code = inflate(&z, Z_NO_FLUSH);
      const unsigned char* q = z.next_in - (z.next_in - chain->rp < 4 ? z.next_in - chain->rp : 4);
      for (; q != z.next_in; q++) st->last_in = st->last_in << 8 | *q;
      st->adler = adler_update(st->adler, out, size_t(z.next_out - out));
      if (code == Z_STREAM_END && st->last_in != st->adler) {
        st->bad_check = true;
        code = Z_DATA_ERROR;
      }
    }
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
    // zlib could not get its window: memory ran out, the data is sound.
    if (code == Z_MEM_ERROR) gf_throw_memory_refused(ctx);
    const char* message = st->bad_check ? "incorrect data check" : z.msg;
    if (code == Z_DATA_ERROR && z.avail_in == 0) {
      gf_warn(ctx, "ignoring zlib error: %s", message ? message : "");
      return 0;
    }
    if (code == Z_DATA_ERROR && message && std::strcmp(message, "incorrect data check") == 0) {
      gf_warn(ctx, "ignoring zlib error: %s", message);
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
  if (int code = inflateInit2(&st->z, 15); code != Z_OK) {
    gf_free(ctx, st);
    if (code == Z_MEM_ERROR) gf_throw_memory_refused(ctx);
    gf_throw(ctx, GF_ERROR_GENERIC, "FL121:ZIP失敗");
  }
  inflateValidate(&st->z, 0);
  st->adler = 1;
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_flate, close_flate);
}
