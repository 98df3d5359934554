// Predictor filter: TIFF horizontal differencing and the PNG row filters.
#include <cstdlib>
#include <cstring>

#include "engine/foundation/filter.h"

namespace {

// Turns rows of differences back into plain samples, one row at a time. Opening settles the
// parameters and sizes the row buffers; each read then takes a row into in, decodes it into out
// and copies it to the stream's buffer. What does not fit stays between rp and wp in out for the
// next call, so a row may span several reads. The PNG filters also need the row above, kept in
// ref, so rows must be decoded strictly in order.
struct predict_state {
  gf_stream* chain;
  int predictor;
  int columns;
  int colors;
  int bpc;
  int stride;
  int bpp;
  unsigned char* in;   // stride + 1 bytes
  unsigned char* out;  // stride bytes
  unsigned char* ref;  // the previous output row
  unsigned char* rp;
  unsigned char* wp;
  unsigned char buffer[4096];
};

// Samples are packed from the high bits down, and 16-bit ones have the high byte first. With bpc
// 2, sample 5 is in byte 1, shifted right by 4.
inline int get_sample(const unsigned char* row, int bpc, int i) {
  switch (bpc) {
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 2: return (row[i >> 2] >> ((3 - (i & 3)) << 1)) & 3;
    case 4: return (row[i >> 1] >> ((1 - (i & 1)) << 2)) & 15;
    case 8: return row[i];
    default: return row[i << 1] << 8 | row[(i << 1) + 1];
  }
}

// Below 8 bits the value is ORed in, so the row must be zeroed first and v must fit in bpc bits.
inline void put_sample(unsigned char* row, int bpc, int i, int v) {
  switch (bpc) {
    case 1: row[i >> 3] |= static_cast<unsigned char>(v << (7 - (i & 7))); break;
    case 2: row[i >> 2] |= static_cast<unsigned char>(v << ((3 - (i & 3)) << 1)); break;
    case 4: row[i >> 1] |= static_cast<unsigned char>(v << ((1 - (i & 1)) << 2)); break;
    case 8: row[i] = static_cast<unsigned char>(v); break;
    default:
      row[i << 1] = static_cast<unsigned char>(v >> 8);
      row[(i << 1) + 1] = static_cast<unsigned char>(v);
      break;
  }
}

void undo_tiff(predict_state* st, const unsigned char* in, unsigned char* out) {
  const int colors = st->colors, bpc = st->bpc;
  // Whole bytes need no unpacking: each adds the byte one pixel back, wrapping at 256, so 200 +
  // 100 gives 44.
  if (bpc == 8) {
    for (int i = 0; i < colors && i < st->stride; i++) out[i] = in[i];
    for (int i = colors; i < st->stride; i++) out[i] = static_cast<unsigned char>(in[i] + out[i - colors]);
    return;
  }
  // One running sum per colour, restarted for each row; the limit of 32 colours set on opening
  // keeps k inside the array.
  int run[32] = {};
  const int mask = (1 << bpc) - 1;
  if (bpc < 8) std::memset(out, 0, static_cast<size_t>(st->stride));
  for (int x = 0, i = 0; x < st->columns; x++) {
    for (int k = 0; k < colors; k++, i++) {
      run[k] = (run[k] + get_sample(in, bpc, i)) & mask;
      put_sample(out, bpc, i, run[k]);
    }
  }
}

// Here in starts with the row's filter type, and len counts only the bytes after it. Filters work
// on bytes, not samples: bpp is the distance to the byte on the left, and bytes before the row's
// start count as 0.
void undo_png(gf_context* ctx, predict_state* st, const unsigned char* in, unsigned char* out, int len) {
  const unsigned char* ref = st->ref;
  const int bpp = st->bpp;
  int type = in[0];
  in++;
  switch (type) {
    default:
      gf_warn(ctx, "unknown png predictor %d, treating as none", type);
      [[fallthrough]];
    case 0: std::memcpy(out, in, static_cast<size_t>(len)); break;
    case 1:
      for (int i = 0; i < len; i++) out[i] = static_cast<unsigned char>(in[i] + (i >= bpp ? out[i - bpp] : 0));
      break;
    case 2:
      for (int i = 0; i < len; i++) out[i] = static_cast<unsigned char>(in[i] + ref[i]);
      break;
    case 3:
      for (int i = 0; i < len; i++) {
        int a = i >= bpp ? out[i - bpp] : 0;
        out[i] = static_cast<unsigned char>(in[i] + (a + ref[i]) / 2);
      }
      break;
    case 4:
      for (int i = 0; i < len; i++) {
        int a = i >= bpp ? out[i - bpp] : 0;
        int b = ref[i];
        int c = i >= bpp ? ref[i - bpp] : 0;
        // These are the distances of a + b - c from a, b and c; the nearest wins, ties going to a,
        // then b. With a 10, b 20 and c 12 they are 8, 2 and 6, so b is the prediction.
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = static_cast<unsigned char>(in[i] + pred);
      }
      break;
  }
}

int next_predict(gf_context* ctx, gf_stream* stm, size_t max) {
  predict_state* st = static_cast<predict_state*>(stm->state);
  unsigned char* p = st->buffer;
  unsigned char* ep = p + gf_filter_limit(max, sizeof st->buffer);
  // Predictors 10 to 15 are handled alike, because each row names its own filter in an extra
  // leading byte.
  const bool png = st->predictor >= 10;
  while (st->rp < st->wp && p < ep) *p++ = *st->rp++;
  while (p < ep) {
    size_t want = static_cast<size_t>(st->stride) + (png ? 1 : 0);
    int n = static_cast<int>(gf_read(ctx, st->chain, st->in, want));
    if (n == 0) break;
    // A short last row: the samples past its end are decoded from zeros and
    // not handed out.
    if (static_cast<size_t>(n) < want) std::memset(st->in + n, 0, want - static_cast<size_t>(n));
    if (st->predictor == 1) {
      std::memcpy(st->out, st->in, static_cast<size_t>(n));
    } else if (st->predictor == 2) {
      undo_tiff(st, st->in, st->out);
    } else {
      // The type byte is not output. A row cut off right after it yields no bytes, and the next
      // read meets the end.
      n--;
      undo_png(ctx, st, st->in, st->out, n);
      // Copied rather than shared, as the next row overwrites out while still reading this one
      // through ref.
      std::memcpy(st->ref, st->out, static_cast<size_t>(n));
    }
    st->rp = st->out;
    st->wp = st->out + n;
    while (st->rp < st->wp && p < ep) *p++ = *st->rp++;
  }
  return gf_filter_hand_out(stm, st->buffer, p);
}

void close_predict(gf_context* ctx, void* state) {
  predict_state* st = static_cast<predict_state*>(state);
  gf_drop_stream(ctx, st->chain);
  gf_free(ctx, st->in);
  gf_free(ctx, st->out);
  gf_free(ctx, st->ref);
  gf_free(ctx, st);
}

}  // namespace

gf_stream* gf_open_predictor(gf_context* ctx, gf_stream* chain, int predictor, int columns, int colors, int bpc) {
  if (bpc <= 0) bpc = 8;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
    gf_throw(ctx, GF_ERROR_GENERIC, "FP24:ビット数/画素 不正: %d", bpc);
  if (colors <= 0) colors = 1;
  if (colors > 32) gf_throw(ctx, GF_ERROR_GENERIC, "FP245:色数過多 (%d > %d)", colors, 32);
  if (columns <= 0) columns = 1;
  // Keeps the bits of a row within an int, so the stride and the extra type byte fit too.
  if (columns >= 0x7FFFFFFF / (bpc * colors))
    gf_throw(ctx, GF_ERROR_GENERIC, "FP248:列過多(オーバーフロー) (%d)", columns);
  if (predictor <= 0) predictor = 1;
  if (predictor > 2 && (predictor < 10 || predictor > 15)) {
    gf_warn(ctx, "invalid predictor: %d", predictor);
    predictor = 1;
  }

  predict_state* st = gf_malloc_struct<predict_state>(ctx);
  st->predictor = predictor;
  st->columns = columns;
  st->colors = colors;
  st->bpc = bpc;
  st->stride = static_cast<int>((int64_t(bpc) * colors * columns + 7) / 8);
  // Rounded up to at least 1: three 4-bit colours give 2, a single 1-bit colour gives 1.
  st->bpp = (bpc * colors + 7) / 8;
  try {
    gf_try_scope guard(ctx);
    size_t stride = static_cast<size_t>(st->stride);
    st->in = static_cast<unsigned char*>(gf_malloc(ctx, stride + 1));
    st->out = static_cast<unsigned char*>(gf_malloc(ctx, stride));
    st->ref = static_cast<unsigned char*>(gf_malloc(ctx, stride));
    // The first row has nothing above it, so its filters must see zeros there.
    std::memset(st->ref, 0, stride);
  } catch (const gf_error& e) {
    // ref is missing here because it is allocated last: if anything above threw, it was never
    // obtained.
    gf_free(ctx, st->in);
    gf_free(ctx, st->out);
    gf_free(ctx, st);
    gf_rethrow_error(ctx, e);
  }
  // Equal pointers mean no decoded bytes are waiting, so the first read goes straight to the
  // source.
  st->rp = st->wp = st->out;
  st->chain = gf_keep_stream(ctx, chain);
  return gf_new_stream(ctx, st, next_predict, close_predict);
}
