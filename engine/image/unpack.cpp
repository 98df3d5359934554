// Sample unpacking and decode arrays.
#include "engine/image/unpack.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/image/pixmap.h"

namespace {

// Eight 1-bit samples of a byte expanded, most significant first: to 0/1
// and 0/255, each without and with an alpha byte after every sample.
struct unpack_tables {
  // The first index is the source byte, the second the output position: byte 0xA0 gives 1, 0, 1,
  // 0, 0, 0, 0, 0 in bits01 and 255, 0, 255 and then zeros in bits255.
  unsigned char bits01[256][8];
  unsigned char bits01_alpha[256][16];
  unsigned char bits255[256][8];
  unsigned char bits255_alpha[256][16];
  unpack_tables() {
    for (int b = 0; b < 256; b++) {
      for (int k = 0; k < 8; k++) {
        const int bit = (b >> (7 - k)) & 1;
        bits01[b][k] = static_cast<unsigned char>(bit);
        bits255[b][k] = static_cast<unsigned char>(bit * 255);
        bits01_alpha[b][2 * k] = static_cast<unsigned char>(bit);
        bits01_alpha[b][2 * k + 1] = 255;
        bits255_alpha[b][2 * k] = static_cast<unsigned char>(bit * 255);
        bits255_alpha[b][2 * k + 1] = 255;
      }
    }
  }
};

const unpack_tables& tables() {
  static const unpack_tables t;  // built once, thread-safe
  return t;
}

// The row offset is multiplied in 64 bits, so that a tall pixmap with long rows does not overflow
// an int.
inline unsigned char* row_of(gf_pixmap* pix, int y) { return pix->samples + static_cast<int64_t>(y) * pix->stride; }

// One 1-bit component, expanded a source byte at a time.
template <int Out>
void unpack_bits(const unsigned char (*table)[Out], unsigned char* d, const unsigned char* s, int w) {
  // Out is 8 for the plain tables and 16 for those with alpha, so a pixel takes one or two output
  // bytes.
  constexpr int per_pixel = Out / 8;
  int x = 0;
  for (; x + 8 <= w; x += 8, d += Out) std::memcpy(d, table[*s++], Out);
  // The last source byte is read only when pixels remain, and only their share of its entry is
  // copied: w = 10 takes eight pixels from the first byte and two from the second.
  if (x < w) std::memcpy(d, table[*s], static_cast<size_t>(w - x) * per_pixel);
}

// Sample k of a row of depth-bit samples, scaled.
inline int sample(const unsigned char* s, size_t k, int depth, int scale) {
  // k counts samples, not bytes, from the start of the row. With depth 2, k = 5 reads byte 1
  // shifted right by 4. From 8 bits up scale is not applied, and a wider sample is cut to its
  // first byte.
  switch (depth) {
    case 1: return (s[k >> 3] >> (7 - (k & 7))) & 1 ? scale : 0;
    case 2: return scale * ((s[k >> 2] >> (6 - 2 * (k & 3))) & 3);
    case 4: return scale * ((s[k >> 1] >> ((k & 1) ? 0 : 4)) & 15);
    case 8: return s[k];
    case 16: return s[2 * k];
    case 24: return s[3 * k];
    default: return s[4 * k];
  }
}

// A decode array bound taken to fixed point without overflow, whatever
// float a file gave.
inline int64_t fixed(float v, float unit) {
  const float x = v * unit;
  // The comparisons are negated so that a NaN fails the first one and becomes the lower bound;
  // casting a NaN or an out-of-range float to an integer is undefined.
  if (!(x > -16777216.0f)) return -16777216;
  if (!(x < 16777216.0f)) return 16777216;
  return static_cast<int64_t>(x);
}

inline unsigned char clamp_byte(int64_t v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Applies one 256-entry table per component to the first cn components.
void apply_tables(gf_pixmap* pix, const unsigned char (*lut)[256], int cn) {
  // The step is the whole pixel, while only cn components are looked up, so an alpha after them
  // keeps its value.
  const int n = pix->n;
  for (int y = 0; y < pix->h; y++) {
    unsigned char* d = row_of(pix, y);
    for (int x = 0; x < pix->w; x++, d += n)
      for (int c = 0; c < cn; c++) d[c] = lut[c][d[c]];
  }
}

}  // namespace

void gf_unpack_tile(gf_context* ctx, gf_pixmap* dst, const unsigned char* src, int n, int depth, size_t stride,
                    int scale) {
  const int w = dst->w, h = dst->h;
  if (w <= 0 || h <= 0) return;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
    gf_throw(ctx, GF_ERROR_GENERIC, "UNP195:couldn't unpack tile with %d bpc", depth);
  const int dn = dst->n;
  const int pad = dn > n ? 1 : 0;
  const int keep = std::min(n, dn);  // components written per pixel
  // The factors are 255 divided by the largest sample, 255 / 3 = 85 and 255 / 15 = 17, so a 2-bit
  // sample of 2 becomes 170.
  if (scale == 0) scale = depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1;

  // The tables hold only the scales 1 and 255; a 1-bit tile with another scale goes through the
  // general loop below.
  if (depth == 1 && n == 1 && dn <= 2 && (scale == 1 || scale == 255)) {
    const unpack_tables& t = tables();
    for (int y = 0; y < h; y++) {
      const unsigned char* s = src + y * stride;
      unsigned char* d = row_of(dst, y);
      if (pad)
        unpack_bits<16>(scale == 1 ? t.bits01_alpha : t.bits255_alpha, d, s, w);
      else
        unpack_bits<8>(scale == 1 ? t.bits01 : t.bits255, d, s, w);
    }
    return;
  }
  // Samples of 8 bits are never scaled, so whole rows can be copied. A dst with fewer components
  // needs the general loop, which can skip some.
  if (depth == 8 && dn >= n) {
    for (int y = 0; y < h; y++) {
      const unsigned char* s = src + y * stride;
      unsigned char* d = row_of(dst, y);
      if (!pad) {
        std::memcpy(d, s, static_cast<size_t>(w) * n);
        continue;
      }
      for (int x = 0; x < w; x++, s += n, d += n + 1) {
        std::memcpy(d, s, n);
        d[n] = 255;
      }
    }
    return;
  }
  for (int y = 0; y < h; y++) {
    const unsigned char* s = src + y * stride;
    unsigned char* d = row_of(dst, y);
    // k restarts with each row, because rows begin at stride and not where the last sample ended.
    size_t k = 0;
    for (int x = 0; x < w; x++) {
      for (int c = 0; c < keep; c++) *d++ = static_cast<unsigned char>(sample(s, k++, depth, scale));
      k += n - keep;
      if (pad) *d++ = 255;
    }
  }
}

void gf_decode_tile(gf_pixmap* pix, const float* decode) {
  // A pixmap of alpha alone would count zero colour components, so its single component is decoded
  // instead.
  const int cn = pix->n == 1 && pix->alpha ? 1 : pix->n - pix->alpha;
  unsigned char lut[32][256];
  for (int c = 0; c < cn && c < 32; c++) {
    const int64_t add = fixed(decode[2 * c], 255);
    const int64_t mul = fixed(decode[2 * c + 1], 255) - add;
    for (int v = 0; v < 256; v++) {
      // Divides mul * v by 255 with rounding, using shifts. For the pair 1, 0, add is 255 and mul
      // is -255, so v = 100 gives 255 - 100 = 155.
      const int64_t x = mul * v + 128;
      lut[c][v] = clamp_byte(add + ((x + (x >> 8)) >> 8));
    }
  }
  apply_tables(pix, lut, std::min(cn, 32));
}

void gf_decode_indexed_tile(gf_pixmap* pix, const float* decode, int maxval) {
  // Keeps the division by maxval below from dividing by zero.
  if (maxval < 1) maxval = 1;
  const int cn = std::min(pix->n - pix->alpha, 32);
  int64_t add[32], mul[32];
  bool identity = true;
  for (int c = 0; c < cn; c++) {
    add[c] = fixed(decode[2 * c], 256);
    const int64_t high = fixed(decode[2 * c + 1], 256);
    // The change per index step in 1/256 units. For the pair 15, 0 and maxval 15, add is 3840 and
    // mul is -256, so index 3 becomes (3840 - 768) >> 8 = 12.
    mul[c] = (high - add[c]) / maxval;
    // A pair of 0 and maxval maps each index to itself; when that holds for all components the
    // pixels are left untouched.
    if (add[c] != 0 || high != static_cast<int64_t>(maxval) * 256) identity = false;
  }
  if (identity) return;
  unsigned char lut[32][256];
  for (int c = 0; c < cn; c++)
    for (int v = 0; v < 256; v++) lut[c][v] = clamp_byte((add[c] + ((v * 256) * mul[c] >> 8)) >> 8);
  apply_tables(pix, lut, cn);
}
