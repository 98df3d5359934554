// TIFF's SGI LogL, LogLuv (32- and 24-bit) and ThunderScan codings, each a
// stream over the bytes of one strip that hands out one row at a time.
#include <cmath>
#include <cstring>

#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"
#include "engine/foundation/logluv_uv.h"
#include "engine/foundation/memory.h"

namespace {

// The display curve: square root of the linear value, clipped.
unsigned char display(double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 255;
  // The input is below 1 here, so the product stays under 256 and fits a byte: 0.25 gives 0.5 x
  // 256 = 128.
  return static_cast<unsigned char>(std::sqrt(x) * 256);
}

// Recovers X and Z from the chromaticity pair and luminance y, then applies a 3 x 3 matrix. v is a
// divisor, so it must not be zero; out-of-range channels are clipped by display.
void xyz_to_rgb(double u, double v, double y, unsigned char* rgb) {
  const double x = 9 * u / (4 * v) * y;
  const double z = (12 - 3 * u - 20 * v) / (4 * v) * y;
  rgb[0] = display(2.69 * x - 1.276 * y - 0.414 * z);
  rgb[1] = display(-1.022 * x + 1.978 * y + 0.044 * z);
  rgb[2] = display(0.061 * x - 0.224 * y + 1.163 * z);
}

// The run-length byte planes of LogL and LogLuv 32-bit rows.
struct sgilog_state {
  gf_stream* chain;
  int run;       // the last header byte; -1 after an error
  int left;      // bytes left in the run
  int repeated;  // the byte a run repeats
  int width;
  int planes;     // 2 or 4
  uint32_t* values;  // width
  unsigned char* out;  // width (LogL) or width x 3
  // Texts for the three places where plane_byte can run out of source; open_sgilog picks them by
  // coding.
  const char* no_header;
  const char* no_repeated;
  const char* no_literal;
};

// Returns the next unpacked byte, reading a new header only when the current run is used up. The
// run lives in the state, so it may carry on across a plane or row boundary.
int plane_byte(gf_context* ctx, sgilog_state* st) {
  while (st->left == 0) {
    const int h = gf_read_byte(ctx, st->chain);
    if (h == GF_EOF) gf_throw(ctx, GF_ERROR_GENERIC, "%s", st->no_header);
    st->run = h;
    if (h >= 128) {
      // Repeat lengths go from 2 (header 128) to 129 (header 255). Header 130 followed by 7 yields
      // four 7s.
      st->left = h - 126;
      st->repeated = gf_read_byte(ctx, st->chain);
      if (st->repeated == GF_EOF) gf_throw(ctx, GF_ERROR_GENERIC, "%s", st->no_repeated);
    } else {
      // A header below 128 counts literal bytes. Zero leaves nothing to hand out, so the loop goes
      // on to another header.
      st->left = h;
    }
  }
  st->left--;
  if (st->run >= 128) return st->repeated;
  const int c = gf_read_byte(ctx, st->chain);
  if (c == GF_EOF) gf_throw(ctx, GF_ERROR_GENERIC, "%s", st->no_literal);
  return c;
}

// Code 0 is exact black; other codes are logarithmic, taken at the middle of their step. With
// scale 256 and bias 64, code 15872 gives 2^-1.998, about 0.25, which display turns into 128.
double luminance(int l, double scale, double bias) { return l == 0 ? 0 : std::exp2((l + 0.5) / scale - bias); }

// Decodes one whole row whatever size was asked for. All planes of the row must be read before any
// pixel can be made, since each plane holds one byte of every pixel.
int next_sgilog(gf_context* ctx, gf_stream* stm, size_t) {
  auto* st = static_cast<sgilog_state*>(stm->state);
  if (st->run < 0) return GF_EOF;
  // Nothing left where a row would start: the strip is done.
  if (st->left == 0 && gf_peek_byte(ctx, st->chain) == GF_EOF) return GF_EOF;
  try {
    gf_try_scope guard(ctx);
    // The planes are ORed in below, so bits of the previous row have to be cleared first.
    std::memset(st->values, 0, sizeof(uint32_t) * st->width);
    for (int p = 0; p < st->planes; p++) {
      // The most significant plane comes first: four planes use shifts 24, 16, 8 and 0.
      const int shift = 8 * (st->planes - 1 - p);
      for (int i = 0; i < st->width; i++) st->values[i] |= static_cast<uint32_t>(plane_byte(ctx, st)) << shift;
    }
  } catch (const gf_error&) {
    // Marks the stream as finished before passing the error on, so a later call returns GF_EOF
    // instead of decoding from the middle of a broken row.
    st->run = -1;
    gf_rethrow(ctx);
  }
  unsigned char* d = st->out;
  for (int i = 0; i < st->width; i++) {
    const uint32_t v = st->values[i];
    if (st->planes == 2) {
      // The low 15 bits are the log luminance and the top bit is its sign; a negative value is
      // shown as 0.
      const double y = luminance(v & 0x7FFF, 256, 64);
      *d++ = display(v & 0x8000 ? -y : y);
      continue;
    }
    // The top bit is the sign of the luminance, and negative pixels become black without any
    // chromaticity work.
    if (v & 0x80000000u) {
      d[0] = d[1] = d[2] = 0;
    } else {
      const double y = luminance((v >> 16) & 0x7FFF, 256, 64);
      // The bytes below the luminance are u and v in steps of 1/410. The added half keeps v above
      // zero even for byte 0, which the division in xyz_to_rgb needs.
      xyz_to_rgb((((v >> 8) & 0xFF) + 0.5) / 410, ((v & 0xFF) + 0.5) / 410, y, d);
    }
    d += 3;
  }
  return gf_filter_hand_out(stm, st->out, d);
}

void close_sgilog(gf_context* ctx, void* state) {
  auto* st = static_cast<sgilog_state*>(state);
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st->values);
  gf_free(ctx, st->out);
  gf_free(ctx, st);
}

// A width of at least 1 keeps every row handing out something.
int row_width(int width) { return width < 1 ? 1 : width; }

// Shared set-up for both run-length codings: 2 planes give one grey byte a pixel, 4 planes give
// three RGB bytes.
gf_stream* open_sgilog(gf_context* ctx, gf_stream* chain, int width, int planes) {
  width = row_width(width);
  auto* st = gf_malloc_struct<sgilog_state>(ctx);
  try {
    gf_try_scope guard(ctx);
    st->width = width;
    st->planes = planes;
    st->values = gf_malloc_array_of<uint32_t>(ctx, static_cast<size_t>(width));
    const size_t out = static_cast<size_t>(width) * (planes == 2 ? 1 : 3);
    st->out = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, out));
    if (!st->out) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", out);
  } catch (const gf_error&) {
    gf_free(ctx, st->values);
    gf_free(ctx, st);
    gf_rethrow(ctx);
  }
  if (planes == 2) {
    st->no_header = "FS242:RunLengthデコード不正終了";
    st->no_repeated = "FS254:RunLengthデコード不正終了";
    st->no_literal = "FS268:RunLengthデコード不正終了";
  } else {
    st->no_header = "FS589:RunLengthデコード不正終了";
    st->no_repeated = "FS601:RunLengthデコード不正終了";
    st->no_literal = "FS615:RunLengthデコード不正終了";
  }
  // The chain is kept only after the buffers exist, so the failure path above has no reference to
  // drop. close_sgilog drops this one.
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_sgilog, close_sgilog);
}

// LogLuv 24-bit: three bytes a pixel, uncompressed.
struct sgilog24_state {
  gf_stream* chain;
  // Set when a row is cut short; later calls then report the end.
  int error;
  int width;
  unsigned char* out;  // width x 3
};

// Ends quietly if the source is exhausted at a row start, but throws if it stops inside a row.
int next_sgilog24(gf_context* ctx, gf_stream* stm, size_t) {
  auto* st = static_cast<sgilog24_state*>(stm->state);
  if (st->error || gf_peek_byte(ctx, st->chain) == GF_EOF) return GF_EOF;
  unsigned char* d = st->out;
  for (int i = 0; i < st->width; i++, d += 3) {
    uint32_t v = 0;
    for (int k = 0; k < 3; k++) {
      const int c = gf_read_byte(ctx, st->chain);
      if (c == GF_EOF) {
        st->error = 1;
        gf_throw(ctx, GF_ERROR_GENERIC, "FS459:RunLengthデコード不正終了");
      }
      v = v << 8 | static_cast<uint32_t>(c);
    }
    // The top 10 of the 24 bits are the log luminance and the low 14 the chromaticity index. Code
    // 640 gives 2^(640.5 / 64 - 12), about 0.25.
    const int l = static_cast<int>(v >> 14) & 0x3FF;
    const double y = std::exp2((l + 0.5) / 64 - 12);
    if (l == 0 || y <= 0) {
      d[0] = d[1] = d[2] = 0;
      continue;
    }
    double u, vv;
    gf_logluv_chroma(static_cast<int>(v & 0x3FFF), &u, &vv);
    xyz_to_rgb(u, vv, y, d);
  }
  return gf_filter_hand_out(stm, st->out, d);
}

void close_sgilog24(gf_context* ctx, void* state) {
  auto* st = static_cast<sgilog24_state*>(state);
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st->out);
  gf_free(ctx, st);
}

// ThunderScan 4-bit: runs, 2- and 3-bit deltas and raw pixels. Rows are
// whole bytes: an odd width ends each row with a zero low nibble.
struct thunder_state {
  gf_stream* chain;
  int last;      // the last pixel made
  int queued;    // pixels waiting, handed out from the end
  // Filled only when empty, and a single source byte makes at most 63 pixels, so 64 entries are
  // enough.
  int queue[64];
  int width;
  int column;    // pixels handed out in the current row
  int row_bytes;  // (width + 1) / 2
  unsigned char* out;
};

// The next pixel, or -1 at the end of the source.
int thunder_pixel(gf_context* ctx, thunder_state* st) {
  // Indexed by the delta code. Entry 2 here and entry 4 below are placeholders, because those
  // codes make no pixel and are skipped.
  static const int kDelta2[4] = {0, 1, 0, -1};
  static const int kDelta3[8] = {0, 1, 2, 3, 0, -3, -2, -1};
  while (st->queued == 0) {
    const int c = gf_read_byte(ctx, st->chain);
    if (c == GF_EOF) return -1;
    // The top two bits select the coding. A byte may make no pixels, such as a run of length 0,
    // and then the loop reads another.
    switch (c >> 6) {
      case 0:
        // Runs keep their order whatever it is: every pixel is the same.
        for (int i = 0; i < (c & 63); i++) st->queue[st->queued++] = st->last;
        break;
      case 1: {
        int made[3], n = 0;
        for (int shift = 4; shift >= 0; shift -= 2) {
          const int code = (c >> shift) & 3;
          if (code == 2) continue;
          // The mask wraps the sum to 4 bits: 15 + 1 becomes 0, and 0 - 1 becomes 15.
          st->last = (st->last + kDelta2[code]) & 15;
          made[n++] = st->last;
        }
        for (int i = 0; i < n; i++) st->queue[st->queued++] = made[i];
        break;
      }
      case 2: {
        int made[2], n = 0;
        for (int shift = 3; shift >= 0; shift -= 3) {
          const int code = (c >> shift) & 7;
          if (code == 4) continue;
          st->last = (st->last + kDelta3[code]) & 15;
          made[n++] = st->last;
        }
        for (int i = 0; i < n; i++) st->queue[st->queued++] = made[i];
        break;
      }
      default:
        // A raw pixel also becomes the base for later deltas and runs.
        st->last = c & 15;
        st->queue[st->queued++] = st->last;
        break;
    }
  }
  return st->queue[--st->queued];
}

// Packs two pixels a byte, the first in the high nibble. It may stop inside a row; column
// remembers where the next call resumes.
int next_thunder(gf_context* ctx, gf_stream* stm, size_t max) {
  auto* st = static_cast<thunder_state*>(stm->state);
  // Offers no more than the rest of the current row. With width 5 a row has 3 bytes, and after 2
  // pixels 2 bytes remain.
  const size_t room = gf_filter_limit(max, static_cast<size_t>(st->row_bytes - st->column / 2));
  unsigned char* d = st->out;
  unsigned char* end = d + room;
  while (d < end) {
    const int hi = thunder_pixel(ctx, st);
    if (hi < 0) break;
    st->column++;
    int lo = 0;
    // At the last pixel of an odd width no second pixel is read, as it would belong to the next
    // row.
    if (st->column < st->width) {
      lo = thunder_pixel(ctx, st);
      if (lo >= 0) st->column++;
    }
    *d++ = static_cast<unsigned char>(hi << 4 | (lo < 0 ? 0 : lo));
    if (st->column >= st->width) st->column = 0;
    // The source ended between the two pixels; the byte already stored keeps the first one.
    if (lo < 0) break;
  }
  return gf_filter_hand_out(stm, st->out, d);
}

void close_thunder(gf_context* ctx, void* state) {
  auto* st = static_cast<thunder_state*>(state);
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st->out);
  gf_free(ctx, st);
}

}  // namespace

gf_stream* gf_open_sgilog16_decode(gf_context* ctx, gf_stream* chain, int width) {
  return open_sgilog(ctx, chain, width, 2);
}

gf_stream* gf_open_sgilog32_decode(gf_context* ctx, gf_stream* chain, int width) {
  return open_sgilog(ctx, chain, width, 4);
}

gf_stream* gf_open_sgilog24_decode(gf_context* ctx, gf_stream* chain, int width) {
  width = row_width(width);
  auto* st = gf_malloc_struct<sgilog24_state>(ctx);
  const size_t out = static_cast<size_t>(width) * 3;
  st->width = width;
  // The non-throwing allocation lets the state be freed before the error is raised. The chain is
  // not held yet, so nothing else needs undoing.
  st->out = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, out));
  if (!st->out) {
    gf_free(ctx, st);
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", out);
  }
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_sgilog24, close_sgilog24);
}

gf_stream* gf_open_thunder_decode(gf_context* ctx, gf_stream* chain, int width) {
  width = row_width(width);
  auto* st = gf_malloc_struct<thunder_state>(ctx);
  st->width = width;
  // Rounds up so that an odd last pixel gets its own byte: width 5 gives 3.
  st->row_bytes = (width + 1) / 2;
  st->out = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, static_cast<size_t>(st->row_bytes)));
  if (!st->out) {
    gf_free(ctx, st);
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", static_cast<size_t>(st->row_bytes));
  }
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_thunder, close_thunder);
}
