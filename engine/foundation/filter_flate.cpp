// FlateDecode: a stream that its filter alone reads is inflated whole by
// libdeflate, twice as fast as zlib; zlib's inflate takes every other
// stream, and every stream libdeflate cannot take whole and sound, from its
// start, so that broken data gives what it always gave. libdeflate is the
// laxer in a few things zlib refuses (length codes 286 and 287, more than
// 286 length or 30 distance codes, a repeat past the code lengths): a
// stream with one of them whose Adler-32 trailer is right now inflates.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/foundation/filter.h"
#include "engine/foundation/inflate_whole.h"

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

// A stream inflated whole is at most this long: a longer one goes to zlib,
// which holds 64 KiB of it at a time. Its source is gathered up to the
// other bound. A reader that takes the whole stream at once
// (gf_read_flate_whole) sets its own bounds, as it holds all of it anyway.
constexpr size_t WHOLE_OUT_MAX = 4 << 20, WHOLE_IN_MAX = 1 << 20;
// The first room tried for a whole stream, as a multiple of its source's
// bytes; a stream that does not fit is tried once more in the most room.
constexpr size_t WHOLE_FIRST_ROOM = 16, WHOLE_MIN_ROOM = 65536;

enum flate_mode {
  FLATE_UNDECIDED,  // nothing read yet
  FLATE_GATHER,     // gathering the source to inflate it whole
  FLATE_HELD,       // inflated whole: handing out the held bytes
  FLATE_ZLIB,       // through zlib, piece by piece
};

// Windows of the same size, one after another. A source that gives windows
// of more sizes than the bound is not gathered further.
struct window_run {
  uint32_t size;
  uint32_t count;
};
constexpr size_t WHOLE_RUNS_MAX = 4096;

// zlib is told not to check the Adler-32 trailer: the filter sums the bytes
// itself, faster, and tells a wrong trailer the way zlib does.
struct flate_state {
  gf_stream* chain;
  flate_mode mode;
  // The source's bytes taken while gathering, and the sizes of the windows
  // they came in, so that zlib can be given them as the source gave them.
  unsigned char* gathered;
  size_t gathered_len, gathered_room;
  window_run* runs;
  size_t nruns, runs_room;
  unsigned char* held;  // the stream inflated whole, handed out from rp to wp
  size_t out_max, in_max;  // the bounds of inflating whole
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

size_t first_room(size_t in, size_t out_max) {
  const size_t room = in < out_max / WHOLE_FIRST_ROOM ? in * WHOLE_FIRST_ROOM : out_max;
  return room < WHOLE_MIN_ROOM ? WHOLE_MIN_ROOM : room;
}

// Inflates in[0, n) whole into the held bytes; on success *used is the
// bytes of in it took.
gf_inflate_whole_result inflate_held(gf_context* ctx, flate_state* st, const unsigned char* in, size_t n,
                                     size_t* used) {
  unsigned char* out;
  size_t len;
  for (size_t room = first_room(n, st->out_max);; room = st->out_max) {
    const gf_inflate_whole_result r = gf_inflate_whole(ctx, in, n, room, &out, &len, used);
    if (r == GF_INFLATE_WHOLE_DONE) break;
    if (r == GF_INFLATE_WHOLE_FAILED || room >= st->out_max) return r;
  }
  st->held = out;
  st->rp = out;
  st->wp = out + len;
  st->mode = FLATE_HELD;
  return GF_INFLATE_WHOLE_DONE;
}

// Takes the source's window into the gathered bytes; false when they would
// outgrow their bounds or the memory is not to be had.
bool gather_window(gf_context* ctx, flate_state* st, size_t n) {
  if (n > st->in_max - st->gathered_len) return false;
  window_run* last = st->nruns ? &st->runs[st->nruns - 1] : nullptr;
  if (!last || last->size != n || last->count == UINT32_MAX) {
    if (st->nruns == WHOLE_RUNS_MAX) return false;
    if (st->nruns == st->runs_room) {
      const size_t room = st->runs_room ? st->runs_room * 4 : 16;
      void* grown = gf_realloc_if_spare(ctx, st->runs, room * sizeof *st->runs);
      if (!grown) return false;
      st->runs = static_cast<window_run*>(grown);
      st->runs_room = room;
    }
    st->runs[st->nruns++] = {uint32_t(n), 0};
  }
  if (st->gathered_len + n > st->gathered_room) {
    size_t room = st->gathered_room ? st->gathered_room * 2 : 65536;
    while (room < st->gathered_len + n) room *= 2;
    if (room > st->in_max) room = st->in_max;
    void* grown = gf_realloc_if_spare(ctx, st->gathered, room);
    if (!grown) {
      if (st->runs[st->nruns - 1].count == 0) st->nruns--;
      return false;
    }
    st->gathered = static_cast<unsigned char*>(grown);
    st->gathered_room = room;
  }
  st->runs[st->nruns - 1].count++;
  std::memcpy(st->gathered + st->gathered_len, st->chain->rp, n);
  st->gathered_len += n;
  st->chain->rp += n;
  return true;
}

// The gathered bytes in their windows, then the rest of the source: zlib
// reads them as it would have read the source, where a fault met at the end
// of a window ends the stream without an error.
struct replay_state {
  gf_stream* chain;
  const unsigned char* data;  // the gathered bytes, which the filter keeps
  const window_run* runs;
  size_t nruns, run, in_run, at;
};

int next_replay(gf_context* ctx, gf_stream* stm, size_t max) {
  replay_state* st = static_cast<replay_state*>(stm->state);
  if (st->run == st->nruns) return gf_filter_hand_out_part(ctx, stm, st->chain, max);
  unsigned char* start = const_cast<unsigned char*>(st->data + st->at);
  st->at += st->runs[st->run].size;
  if (++st->in_run == st->runs[st->run].count) {
    st->run++;
    st->in_run = 0;
  }
  return gf_filter_hand_out(stm, start, start + (st->data + st->at - start));
}

void close_replay(gf_context* ctx, void* state) {
  replay_state* st = static_cast<replay_state*>(state);
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st);
}

// From here on zlib inflates the stream from its start.
void give_to_zlib(gf_context* ctx, flate_state* st) {
  if (st->gathered_len > 0) {
    replay_state* r = gf_malloc_struct<replay_state>(ctx);
    r->chain = gf_keep_stream(ctx, st->chain);
    r->data = st->gathered;
    r->runs = st->runs;
    r->nruns = st->nruns;
    gf_stream* replay = gf_new_stream(ctx, r, next_replay, close_replay);
    gf_drop_stream(ctx, st->chain);
    st->chain = replay;
  }
  st->mode = FLATE_ZLIB;
}

// Inflates the stream whole where that can be done, else hands it to zlib.
// Only the filter's own source is read ahead to its end: another reader of
// a shared one (the content stream under an inline image) goes on from
// where zlib leaves it. A source that cannot be read on (try later, memory)
// leaves the gathering to go on at the next read.
void inflate_whole_or_not(gf_context* ctx, flate_state* st) {
  gf_stream* chain = st->chain;
  size_t used = 0, tried = 0;
  if (st->mode == FLATE_UNDECIDED) {
    if (chain->refs != 1) {
      st->mode = FLATE_ZLIB;
      return;
    }
    st->mode = FLATE_GATHER;
    // A window that holds more or less than a refill's worth likely holds
    // the whole stream (a buffer, a short stream): it is inflated where it
    // lies, and only as much of it is taken as the stream takes.
    const size_t n = gf_stream_fill(ctx, chain, FLATE_HAND_OUT);
    if (n != 0 && n != size_t(FLATE_HAND_OUT)) {
      const gf_inflate_whole_result r = inflate_held(ctx, st, chain->rp, n, &used);
      if (r == GF_INFLATE_WHOLE_DONE) {
        chain->rp += used;
        return;
      }
      if (r == GF_INFLATE_WHOLE_TOO_SMALL) return give_to_zlib(ctx, st);
      tried = n;
    }
  }
  for (;;) {
    const size_t n = gf_stream_fill(ctx, chain, FLATE_HAND_OUT);
    if (n == 0) break;
    if (!gather_window(ctx, st, n)) return give_to_zlib(ctx, st);
  }
  // The window tried where it lay was all there was: it fails again.
  if (st->gathered_len == tried || inflate_held(ctx, st, st->gathered, st->gathered_len, &used) !=
                                       GF_INFLATE_WHOLE_DONE)
    return give_to_zlib(ctx, st);
  gf_free(ctx, st->gathered);
  gf_free(ctx, st->runs);
  st->gathered = nullptr;
  st->runs = nullptr;
  st->gathered_len = st->gathered_room = st->nruns = st->runs_room = 0;
}

int next_flate(gf_context* ctx, gf_stream* stm, size_t) {
  flate_state* st = static_cast<flate_state*>(stm->state);
  if (st->mode == FLATE_UNDECIDED || st->mode == FLATE_GATHER) inflate_whole_or_not(ctx, st);
  if (st->mode == FLATE_HELD) {
    if (st->rp == st->wp) {
      gf_free(ctx, st->held);
      st->held = st->rp = st->wp = nullptr;
      return GF_EOF;
    }
    unsigned char* start = st->rp;
    st->rp += st->wp - st->rp < FLATE_HAND_OUT ? st->wp - st->rp : FLATE_HAND_OUT;
    return gf_filter_hand_out(stm, start, st->rp);
  }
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
  gf_free(ctx, st->gathered);
  gf_free(ctx, st->runs);
  gf_free(ctx, st->held);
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
  st->out_max = WHOLE_OUT_MAX;
  st->in_max = WHOLE_IN_MAX;
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_flate, close_flate);
}

void gf_read_flate_start(gf_stream* stm) {
  if (stm->next != next_flate || stm->rp != stm->wp) return;
  flate_state* st = static_cast<flate_state*>(stm->state);
  if (st->mode == FLATE_UNDECIDED) st->mode = FLATE_ZLIB;
}

bool gf_read_flate_whole(gf_context* ctx, gf_stream* stm, size_t max, unsigned char** data, size_t* len) {
  *data = nullptr;
  *len = 0;
  if (stm->next != next_flate || stm->rp != stm->wp) return false;
  flate_state* st = static_cast<flate_state*>(stm->state);
  if (st->mode != FLATE_UNDECIDED) return false;
  st->out_max = std::max(max, WHOLE_OUT_MAX);
  st->in_max = std::max(max, WHOLE_IN_MAX);
  inflate_whole_or_not(ctx, st);
  if (st->mode != FLATE_HELD) return false;
  // The held bytes become the reader's: the stream is at its end.
  *data = st->held;
  *len = static_cast<size_t>(st->wp - st->held);
  stm->pos += static_cast<int64_t>(*len);
  st->held = st->rp = st->wp = nullptr;
  return true;
}
