// Colour converters.
#include "engine/image/color_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/hash.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/image/colorspace.h"
#include "engine/image/icc_link.h"
#include "engine/image/pixmap.h"

// Converts single colours and whole pixmaps between colour spaces: gray, RGB, BGR and CMYK by
// fixed formulas, other pairs through a colour-management link or by way of RGB.
// gf_pick_color_converter fills in a record whose convert callback handles one colour as floats,
// and gf_find_pixmap_converter gives a function for pixmaps of bytes. Both recognise the device
// spaces by pointer and fall back to generic code, whose pixmap version picks a colour converter
// itself and remembers results. A cached converter wraps a picked one with a hash table and must
// be ended with gf_fin_cached_color_converter, which releases both.
const gf_color_params gf_default_color_params = {1, 1, 0, 0};

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Single colours.

void convert_gray_to_rgb(gf_context*, gf_color_converter*, float* out, const float* in) {
  // Three equal components read the same in either order, so this serves BGR as well.
  out[0] = out[1] = out[2] = in[0];
}

void convert_gray_to_cmyk(gf_context*, gf_color_converter*, float* out, const float* in) {
  // Gray is printed with black ink alone; ink runs opposite to light, so gray 0.25 gives K = 0.75.
  out[0] = out[1] = out[2] = 0;
  out[3] = 1 - in[0];
}

// The weights add up to 1, so white stays 1 and equal components keep their value.
float rgb_gray(float r, float g, float b) { return 0.3f * r + 0.59f * g + 0.11f * b; }

void convert_rgb_to_gray(gf_context*, gf_color_converter*, float* out, const float* in) {
  out[0] = rgb_gray(in[0], in[1], in[2]);
}

void convert_bgr_to_gray(gf_context*, gf_color_converter*, float* out, const float* in) {
  out[0] = rgb_gray(in[2], in[1], in[0]);
}

void convert_rgb_to_bgr(gf_context*, gf_color_converter*, float* out, const float* in) {
  // All three are read before any is written, so out and in may be the same array. The swap is its
  // own inverse and therefore also turns BGR into RGB.
  float r = in[0], g = in[1], b = in[2];
  out[0] = b;
  out[1] = g;
  out[2] = r;
}

// Moves the ink common to all three colours into K. RGB (0.2, 0.4, 0.6) has inks 0.8, 0.6 and 0.4,
// so K is 0.4 and C, M, Y become 0.4, 0.2 and 0. At least one of C, M and Y always ends at 0.
void rgb_cmyk(float r, float g, float b, float* out) {
  float c = 1 - r, m = 1 - g, y = 1 - b;
  float k = std::min(c, std::min(m, y));
  out[0] = c - k;
  out[1] = m - k;
  out[2] = y - k;
  out[3] = k;
}

void convert_rgb_to_cmyk(gf_context*, gf_color_converter*, float* out, const float* in) {
  rgb_cmyk(in[0], in[1], in[2], out);
}

void convert_bgr_to_cmyk(gf_context*, gf_color_converter*, float* out, const float* in) {
  rgb_cmyk(in[2], in[1], in[0], out);
}

void convert_cmyk_to_gray(gf_context*, gf_color_converter*, float* out, const float* in) {
  // Coloured inks darken by the gray weights and K by its full amount. The sum can reach 2, so it
  // is cut to 1 to keep gray from going negative.
  float v = 0.3f * in[0] + 0.59f * in[1] + 0.11f * in[2] + in[3];
  out[0] = 1 - std::min(1.0f, v);
}

// The corners of the CMYK unit cube in RGB, by C M Y (C the high bit), for
// K = 0 and K = 1.
const float k_corners[2][8][3] = {
    {{1, 1, 1},
     {1, 0.949f, 0},
     {0.9255f, 0, 0.549f},
     {0.9294f, 0.1098f, 0.1412f},
     {0, 0.6784f, 0.9373f},
     {0, 0.651f, 0.3137f},
     {0.1804f, 0.1922f, 0.5725f},
     {0.2118f, 0.2119f, 0.2235f}},
    {{0.1373f, 0.1216f, 0.1255f},
     {0.1098f, 0.102f, 0},
     {0.1412f, 0, 0},
     {0.1333f, 0, 0},
     {0, 0.0588f, 0.1412f},
     {0, 0.0745f, 0},
     {0, 0, 0.0078f},
     {0, 0, 0}}};

// Interpolates between the 16 corner colours. Each corner's weight is the product of the ink
// amounts it has and the complements of those it lacks, and the weights add up to 1. Pure cyan
// gives corner 4 of the K = 0 table all the weight, so the result is (0, 0.6784, 0.9373).
void cmyk_rgb(const float* in, float* rgb) {
  float c = in[0], m = in[1], y = in[2], k = in[3];
  float r = 0, g = 0, b = 0;
  for (int K = 0; K < 2; ++K) {
    float wk = K ? k : 1 - k;
    for (int corner = 0; corner < 8; ++corner) {
      // The bits of corner follow the order of k_corners: 4 for C, 2 for M, 1 for Y.
      float w = ((corner & 4) ? c : 1 - c) * ((corner & 2) ? m : 1 - m) *
                ((corner & 1) ? y : 1 - y) * wk;
      r += w * k_corners[K][corner][0];
      g += w * k_corners[K][corner][1];
      b += w * k_corners[K][corner][2];
    }
  }
  // Keeps rounding, or inks outside 0 to 1, from leaving the range.
  rgb[0] = clamp01(r);
  rgb[1] = clamp01(g);
  rgb[2] = clamp01(b);
}

void convert_cmyk_to_rgb(gf_context*, gf_color_converter*, float* out, const float* in) {
  cmyk_rgb(in, out);
}

void convert_cmyk_to_bgr(gf_context*, gf_color_converter*, float* out, const float* in) {
  // The result goes through a temporary because cmyk_rgb writes in RGB order.
  float rgb[3];
  cmyk_rgb(in, rgb);
  out[0] = rgb[2];
  out[1] = rgb[1];
  out[2] = rgb[0];
}

// The device space whose callbacks stand in for a space that lacks its own.
gf_colorspace* device_space_of_n(gf_context* ctx, int n) {
  // Chosen by component count alone; any count other than 1, 3 or 4 gives null, which callers must
  // handle.
  switch (n) {
    case 1: return gf_device_gray(ctx);
    case 3: return gf_device_rgb(ctx);
    case 4: return gf_device_cmyk(ctx);
    default: return nullptr;
  }
}

void convert_color_generic(gf_context* ctx, gf_color_converter* cc, float* out, const float* in) {
  gf_colorspace* ds = cc->ds;
  gf_colorspace* ss = cc->ss;
  // Equal spaces are copied without the trip through RGB, so the values come out exactly as they
  // went in.
  if (ds == ss) {
    std::memcpy(out, in, sizeof(float) * size_t(gf_colorspace_n(ss)));
    return;
  }
  float rgb[3];
  gf_colorspace_to_rgb(ctx, ss, in, rgb);
  gf_colorspace* via = ds->from_rgb ? ds : device_space_of_n(ctx, ds->n);
  if (!via) {
    // With no route from RGB the result is all zeros, so out is still fully written.
    std::fill(out, out + ds->n, 0.0f);
    return;
  }
  via->from_rgb(ctx, ds, rgb, out);
  for (int i = 0; i < ds->n; ++i) out[i] = clamp01(out[i]);
}

// The cached converter's inner record.
struct cached_converter {
  // Does the real conversion. Its convert is called with this record, not the outer one, because
  // its own ds, ss and link belong to it.
  gf_color_converter base;
  // Maps the raw bytes of the input floats to a block holding the converted floats. Null means
  // that each colour is converted afresh.
  gf_hash_table* hash;
};

// Handed to the hash table so that it can release the result blocks it holds.
void free_block(gf_context* ctx, void* block) { gf_free(ctx, block); }

// Looks the input up first and converts only on a miss, then stores a copy of the result. Keys are
// the floats' bytes, so inputs that differ in the last bit are separate entries.
void convert_color_cached(gf_context* ctx, gf_color_converter* cc, float* out, const float* in) {
  auto* cached = static_cast<cached_converter*>(cc->opaque);
  int dn = gf_colorspace_n(cc->ds);
  if (!cached->hash) {
    cached->base.convert(ctx, &cached->base, out, in);
    return;
  }
  if (auto* hit = static_cast<float*>(gf_hash_find(ctx, cached->hash, in))) {
    std::memcpy(out, hit, sizeof(float) * size_t(dn));
    return;
  }
  cached->base.convert(ctx, &cached->base, out, in);
  // At least one float is requested, so a space without components does not ask for an empty
  // block.
  auto* block = static_cast<float*>(gf_malloc(ctx, sizeof(float) * size_t(std::max(dn, 1))));
  std::memcpy(block, out, sizeof(float) * size_t(dn));
  // Until the insert succeeds the table does not hold the block, so a failure has to free it here
  // before the error goes on.
  try {
    gf_try_scope guard(ctx);
    gf_hash_insert(ctx, cached->hash, in, block);
  } catch (const gf_error&) {
    gf_free(ctx, block);
    gf_rethrow(ctx);
  }
}

// Pixmaps.

// The frame shared by the fixed pixmap converters: checks, merged tight
// rows, then per pixel the colour, the spots and the alpha.
template <class Pixel>
void convert_fixed(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, int copy_spots,
                   const char* message, Pixel pixel) {
  // Spots can be copied only between equal counts, and a source alpha needs a place to go. The
  // check comes before any pixel is written.
  if ((copy_spots && dst->s != src->s) || (src->alpha && !dst->alpha))
    gf_throw(ctx, GF_ERROR_GENERIC, "%s", message);
  if (src->w < 0 || src->h < 0) return;
  // The loops follow the source's size, so dst must have at least as many rows and columns.
  int w = src->w, h = src->h;
  const int dn = dst->n, sn = src->n;
  // A pixel holds its colours, then its spots, then alpha. Taking the last two off n gives the
  // colour count, which is also the offset of the first spot.
  const int dc = dn - dst->s - dst->alpha, sc = sn - src->s - src->alpha;
  int64_t dstride = dst->stride, sstride = src->stride;
  // When neither pixmap pads its rows, the image is treated as one long row, which saves the
  // per-row work.
  if (dstride == int64_t(w) * dn && sstride == int64_t(w) * sn) {
    w *= h;
    h = 1;
  }
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = src->samples + y * sstride;
    unsigned char* d = dst->samples + y * dstride;
    for (int x = 0; x < w; ++x, s += sn, d += dn) {
      pixel(s, d);
      if (copy_spots) std::memcpy(d + dc, s + sc, src->s);
      // A source without alpha counts as opaque. If copy_spots is 0, the destination's spots are
      // left as they were.
      if (dst->alpha) d[dn - 1] = src->alpha ? s[sn - 1] : 255;
    }
  }
}

int mul255(int a, int w) {
  // Gives a * w / 255 rounded, without a division, for values from 0 to 255: 255 * 77 comes back
  // as exactly 77.
  int t = a * w + 128;
  return (t + (t >> 8)) >> 8;
}

// The braces given as the last argument become the body of a lambda that sees the pixels as s and
// d. The macro is variadic because commas in such a body would otherwise split it into several
// arguments.
#define FIXED_CONVERTER(name, message, ...)                                                  \
  void name(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, gf_colorspace*,                  \
            gf_default_colorspaces*, const gf_color_params*, int copy_spots) {                \
    convert_fixed(ctx, dst, src, copy_spots, message,                                         \
                  [&](const unsigned char* s, unsigned char* d) __VA_ARGS__);                        \
  }

// In the conversions to gray further down, the weights 77, 150 and 28 add up to 255, and adding
// 255 before the shift lets white stay white: (255 * 255 + 255) >> 8 = 255, while black gives 255
// >> 8 = 0.
FIXED_CONVERTER(convert_gray_pixmap_to_rgb, "CS987:不正な色空間変換", { d[0] = d[1] = d[2] = s[0]; })
FIXED_CONVERTER(convert_gray_pixmap_to_cmyk, "CS1123:不正な色空間変換", {
  d[0] = d[1] = d[2] = 0;
  d[3] = (unsigned char)(255 - s[0]);
})
FIXED_CONVERTER(convert_rgb_pixmap_to_gray, "CS1264:不正な色空間変換",
                { d[0] = (unsigned char)((77 * s[0] + 150 * s[1] + 28 * s[2] + 255) >> 8); })
FIXED_CONVERTER(convert_bgr_pixmap_to_gray, "CS1390:不正な色空間変換",
                { d[0] = (unsigned char)((77 * s[2] + 150 * s[1] + 28 * s[0] + 255) >> 8); })

void rgb_cmyk_bytes(int r, int g, int b, unsigned char* d) {
  // The byte form of rgb_cmyk. RGB (200, 100, 50) has inks 55, 155 and 205, so K is 55 and C, M, Y
  // are 0, 100 and 150.
  int c = 255 - r, m = 255 - g, y = 255 - b;
  int k = std::min(c, std::min(m, y));
  d[0] = (unsigned char)(c - k);
  d[1] = (unsigned char)(m - k);
  d[2] = (unsigned char)(y - k);
  d[3] = (unsigned char)k;
}

FIXED_CONVERTER(convert_rgb_pixmap_to_cmyk, "CS1523:不正な色空間変換",
                { rgb_cmyk_bytes(s[0], s[1], s[2], d); })
FIXED_CONVERTER(convert_bgr_pixmap_to_cmyk, "CS1717:不正な色空間変換",
                { rgb_cmyk_bytes(s[2], s[1], s[0], d); })
FIXED_CONVERTER(convert_cmyk_pixmap_to_gray, "CS1878:不正な色空間変換", {
  int v = mul255(s[0], 77) + mul255(s[1], 150) + mul255(s[2], 28) + s[3];
  d[0] = (unsigned char)(255 - std::min(255, v));
})
FIXED_CONVERTER(convert_rgb_pixmap_to_bgr, "CS2660:不正な色空間変換", {
  unsigned char r = s[0], g = s[1], b = s[2];
  d[0] = b;
  d[1] = g;
  d[2] = r;
})

// CMYK to RGB with a memo of the last pixel, which starts as CMYK 0 (white).
template <bool Bgr>
void convert_cmyk_pixmap(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, int copy_spots,
                         const char* message) {
  // These two must agree from the start, because a first pixel of CMYK 0 takes rgb without any
  // conversion. White is also what gf_cmyk_to_rgb_fixed gives for it.
  unsigned char last[4] = {0, 0, 0, 0};
  unsigned char rgb[3] = {255, 255, 255};
  convert_fixed(ctx, dst, src, copy_spots, message, [&](const unsigned char* s, unsigned char* d) {
    // Neighbouring pixels are often equal, so the 16-corner sum is worked out only when the ink
    // changes. last is updated together with rgb.
    if (std::memcmp(s, last, 4) != 0) {
      std::memcpy(last, s, 4);
      gf_cmyk_to_rgb_fixed(s, rgb);
    }
    d[0] = rgb[Bgr ? 2 : 0];
    d[1] = rgb[1];
    d[2] = rgb[Bgr ? 0 : 2];
  });
}

void convert_cmyk_pixmap_to_rgb(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, gf_colorspace*,
                                gf_default_colorspaces*, const gf_color_params*, int copy_spots) {
  convert_cmyk_pixmap<false>(ctx, dst, src, copy_spots, "CS2348:不正な色空間変換");
}

void convert_cmyk_pixmap_to_bgr(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, gf_colorspace*,
                                gf_default_colorspaces*, const gf_color_params*, int copy_spots) {
  convert_cmyk_pixmap<true>(ctx, dst, src, copy_spots, "CS2507:不正な色空間変換");
}

void convert_pixmap_to_alpha(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, gf_colorspace*,
                             gf_default_colorspaces*, const gf_color_params*, int) {
  // Without an alpha channel the source is opaque everywhere, so the whole destination is set to
  // 255.
  if (!src->alpha) {
    gf_clear_pixmap_with_value(ctx, dst, 255);
    return;
  }
  for (int y = 0; y < src->h; ++y) {
    // Starts at the last component of the first pixel, which is alpha, and then steps by whole
    // pixels.
    const unsigned char* s = src->samples + y * src->stride + (src->n - 1);
    unsigned char* d = dst->samples + y * dst->stride;
    for (int x = 0; x < src->w; ++x, s += src->n, d += dst->n) *d = *s;
  }
}

struct hash_holder {
  gf_context* ctx;
  gf_hash_table* table = nullptr;
  // Drops the table on every way out, including a throw from a conversion or an insert.
  ~hash_holder() {
    if (table) gf_drop_hash_table(ctx, table);
  }
};

// Handles any pair of spaces by calling a picked colour converter. To avoid repeating costly
// conversions it uses a full table for one-component sources and a hash for wider ones, and leaves
// small images to direct conversion.
void convert_pixmap_generic(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, gf_colorspace* prf,
                            gf_default_colorspaces*, const gf_color_params* params,
                            int copy_spots) {
  if (!params) params = &gf_default_color_params;
  gf_color_converter_scope scope(ctx, prf, dst->colorspace, src->colorspace, params);
  gf_color_converter& cc = scope.cc;
  // Placed after the converter is picked, so an error in picking is reported even for an image of
  // negative size.
  if (src->w < 0 || src->h < 0) return;

  const int sc = gf_colorspace_n(src->colorspace);
  const int dc = gf_colorspace_n(dst->colorspace);
  const int sn = src->n, dn = dst->n;
  int w = src->w, h = src->h;
  if (dst->stride == int64_t(w) * dn && src->stride == int64_t(w) * sn) {
    w *= h;
    h = 1;
  }
  // Lab bytes need their own scaling, and the table would fill in with plain i / 255, so Lab is
  // converted pixel by pixel.
  const bool lab = gf_colorspace_type(src->colorspace) == GF_COLORSPACE_LAB && sc == 3;
  // Taken from the pixmap in 64 bits, since w and h may just have been merged into one row.
  const int64_t pixels = int64_t(src->w) * src->h;

  float in[GF_MAX_COLORS] = {}, out[GF_MAX_COLORS] = {};
  // in and out are shared by every conversion in this call: the caller fills in, and this writes
  // dc bytes. The saturating cast keeps values outside 0 to 1 from wrapping round in a byte.
  auto convert_in = [&](unsigned char* d) {
    cc.convert(ctx, &cc, out, in);
    for (int k = 0; k < dc; ++k) d[k] = gf_saturate_cast<unsigned char>(out[k] * 255);
  };
  auto convert = [&](const unsigned char* s, unsigned char* d) {
    if (lab) {
      // L runs over 0 to 100, while a and b are stored shifted by 128, so byte 128 means 0.
      in[0] = s[0] / 255.0f * 100;
      in[1] = float(s[1] - 128);
      in[2] = float(s[2] - 128);
    } else {
      for (int k = 0; k < sc; ++k) in[k] = s[k] / 255.0f;
    }
    convert_in(d);
  };
  // Spots travel with their pixel when both pixmaps have the same ones.
  const bool spots = copy_spots && src->s && dst->s == src->s;
  // Kept apart from the colour conversion because remembered results cover colour bytes only; two
  // pixels of one colour may still differ in spots or alpha.
  auto set_alpha = [&](const unsigned char* s, unsigned char* d) {
    if (spots) std::memcpy(d + dc, s + sc, src->s);
    if (dst->alpha) d[dn - 1] = src->alpha ? s[sn - 1] : 255;
  };

  enum { EACH, TABLE, HASH } mode = EACH;
  // Filling the table costs 256 conversions, so it pays only for images with at least that many
  // pixels. The hash is used only when a pixel's colour bytes fit into a key.
  if (!lab && pixels > 255) mode = sc == 1 ? TABLE : (sc >= 1 && sc <= GF_HASH_MAX_KEY ? HASH : EACH);

  // The table is filled from the values themselves, not through convert's
  // byte pointer: a one-byte sample there would look to the compiler as if
  // the Lab branch could read past it.
  unsigned char table[256][GF_MAX_COLORS];
  if (mode == TABLE) {
    for (int i = 0; i < 256; ++i) {
      in[0] = i / 255.0f;
      convert_in(table[i]);
    }
  }
  hash_holder hash{ctx};
  // The key is a pixel's sc colour bytes. No release callback is given because the stored values
  // point into dst's samples, which the table does not own.
  if (mode == HASH) hash.table = gf_new_hash_table(ctx, 509, sc, -1, nullptr);

  const unsigned char* prev_s = nullptr;
  const unsigned char* prev_d = nullptr;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = src->samples + y * src->stride;
    unsigned char* d = dst->samples + y * dst->stride;
    for (int x = 0; x < w; ++x, s += sn, d += dn) {
      if (mode == TABLE) {
        std::memcpy(d, table[s[0]], size_t(dc));
      } else if (mode == HASH) {
        // The previous pixel is compared first, which spares runs of one colour the lookup.
        if (prev_s && std::memcmp(s, prev_s, size_t(sc)) == 0) {
          std::memcpy(d, prev_d, size_t(dc));
        } else if (auto* seen = static_cast<unsigned char*>(gf_hash_find(ctx, hash.table, s))) {
          std::memcpy(d, seen, size_t(dc));
        } else {
          convert(s, d);
          // Stores the address of the converted pixel rather than a copy. This holds only because
          // the loop does not change a pixel's colour bytes again once they are written.
          gf_hash_insert(ctx, hash.table, s, d);
        }
        // Updated after hits as well, so that the next comparison is always with the direct
        // neighbour.
        prev_s = s;
        prev_d = d;
      } else {
        convert(s, d);
      }
      set_alpha(s, d);
    }
  }
}

}  // namespace

// Callbacks of the standard spaces.

void gf_gray_to_rgb(gf_context* ctx, gf_colorspace*, const float* in, float* out) {
  // These callbacks take in before out, the converters out before in, hence the swapped arguments.
  // The converter may be null because the fixed formulas do not use it.
  convert_gray_to_rgb(ctx, nullptr, out, in);
}
void gf_rgb_to_gray(gf_context* ctx, gf_colorspace*, const float* in, float* out) {
  convert_rgb_to_gray(ctx, nullptr, out, in);
}
void gf_rgb_to_rgb(gf_context*, gf_colorspace*, const float* in, float* out) {
  // memmove, so that in and out may be the same array.
  std::memmove(out, in, sizeof(float) * 3);
}
void gf_bgr_to_rgb(gf_context* ctx, gf_colorspace*, const float* in, float* out) {
  // Swapping the first and third components works in both directions.
  convert_rgb_to_bgr(ctx, nullptr, out, in);
}
void gf_cmyk_to_rgb(gf_context*, gf_colorspace*, const float* in, float* out) {
  cmyk_rgb(in, out);
}
void gf_rgb_to_cmyk(gf_context*, gf_colorspace*, const float* in, float* out) {
  rgb_cmyk(in[0], in[1], in[2], out);
}

void gf_lab_to_rgb(gf_context*, gf_colorspace*, const float* in, float* out) {
  // Undoes the Lab encoding to X, Y and Z, each relative to white, then applies a matrix for
  // linear RGB. L is expected in 0 to 100.
  float fy = (in[0] + 16) / 116;
  float fx = in[1] / 500 + fy;
  float fz = fy - in[2] / 200;
  // The cube applies above the threshold and a straight line below it; the two meet there.
  auto f = [](float t) { return t >= 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841855f; };
  float X = f(fx), Y = f(fy), Z = f(fz);
  // The factor after each row scales white to 1: for L = 100 and a = b = 0, X, Y and Z are 1, the
  // red row adds up to 1.204782, and times 0.830026 that is 1.
  float r = (3.240449f * X - 1.537136f * Y - 0.498531f * Z) * 0.830026f;
  float g = (-0.969265f * X + 1.876011f * Y + 0.041556f * Z) * 1.05452f;
  float b = (0.055643f * X - 0.204026f * Y + 1.057229f * Z) * 1.1003f;
  // The square root serves as the gamma curve. Clamping first keeps colours outside RGB from
  // reaching it as negative numbers.
  out[0] = std::sqrt(clamp01(r));
  out[1] = std::sqrt(clamp01(g));
  out[2] = std::sqrt(clamp01(b));
}

void gf_rgb_to_lab(gf_context* ctx, gf_colorspace*, const float* in, float* out) {
  gf_warn(ctx, "cannot convert into L*a*b colorspace");
  std::memmove(out, in, sizeof(float) * 3);
}

void gf_colorspace_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* rgb) {
  // A space's own callback comes first; one without it is read as the device space with the same
  // number of components.
  if (cs && cs->to_rgb) {
    cs->to_rgb(ctx, cs, in, rgb);
    return;
  }
  gf_colorspace* via = device_space_of_n(ctx, gf_colorspace_n(cs));
  if (via) {
    via->to_rgb(ctx, via, in, rgb);
    return;
  }
  rgb[0] = rgb[1] = rgb[2] = 0;
}

void gf_cmyk_to_rgb_fixed(const unsigned char cmyk[4], unsigned char rgb[3]) {
  // Corner values of k_corners x 256, rounded.
  static const uint32_t corner[3][2][8] = {
      {{256, 256, 237, 238, 0, 0, 46, 54}, {35, 28, 36, 34, 0, 0, 0, 0}},
      {{256, 243, 0, 28, 174, 167, 49, 54}, {31, 26, 0, 0, 15, 19, 0, 0}},
      {{256, 0, 141, 36, 240, 80, 147, 57}, {32, 0, 0, 0, 36, 0, 2, 0}}};
  uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
  // Full black goes straight to 0 and skips the sum, whatever the other inks are.
  if (k == 255) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return;
  }
  if (c == 0 && m == 0 && y == 0 && k == 0) {
    rgb[0] = rgb[1] = rgb[2] = 255;
    return;
  }
  // Stretches 0 to 255 into 0 to 256, so that full ink leaves a complement of exactly 0: 255
  // becomes 256, while 127 stays 127.
  uint32_t C = c + (c >> 7), M = m + (m >> 7), K = k + (k >> 7);
  // Y is halved to 0 to 128 so that all 16 weights together make 256 * 256 * 128 * 256 = 2^31,
  // which fits into 32 bits.
  uint32_t Y = (y + (y >> 7)) >> 1;
  uint32_t sum[3] = {0, 0, 0};
  for (int kk = 0; kk < 2; ++kk) {
    uint32_t F = kk ? K : 256 - K;
    for (int i = 0; i < 8; ++i) {
      uint32_t P = ((i & 4) ? C : 256 - C) * ((i & 2) ? M : 256 - M) * ((i & 1) ? Y : 128 - Y);
      uint32_t PF = P * F;
      for (int ch = 0; ch < 3; ++ch) {
        uint32_t v = corner[ch][kk][i];
        // 256 stands for 1.0 and adds the whole weight. Other corners shift the weight down before
        // multiplying, since PF * v could overflow 32 bits.
        if (v == 256) sum[ch] += PF;
        else if (v) sum[ch] += (PF >> 8) * v;
      }
    }
  }
  // Scales 2^31 to 255: (2^31 - 2^23) >> 23 = 255. Full cyan gives green a sum of 174 * 2^23,
  // which comes out as 173.
  for (int ch = 0; ch < 3; ++ch) rgb[ch] = (unsigned char)((sum[ch] - (sum[ch] >> 8)) >> 23);
}

// Picking converters.

void gf_pick_color_converter(gf_context* ctx, gf_color_converter* cc, gf_colorspace* is,
                             gf_colorspace* ds, gf_colorspace* ss, const gf_color_params* params) {
  gf_colorspace* gray = gf_device_gray(ctx);
  gf_colorspace* rgb = gf_device_rgb(ctx);
  gf_colorspace* bgr = gf_device_bgr(ctx);
  gf_colorspace* cmyk = gf_device_cmyk(ctx);
  // A missing space counts as gray. This comes before the fields are stored, so the converter's ds
  // and ss are not null.
  if (!ds) ds = gray;
  if (!ss) ss = gray;
  cc->ds = ds;
  cc->ss = ss;
  cc->is = is;
  cc->opaque = nullptr;
  cc->link = nullptr;
  cc->link_n = 0;
  // The default for every pair that no branch below matches, equal spaces included, which the
  // generic converter copies.
  cc->convert = convert_color_generic;
  // Without a colour-management engine no pair gets a link, so every pair
  // but the fixed ones ends in the generic converter.
  if (gf_icc_pair(ctx, ds, ss)) {
    gf_pick_icc_color_converter(ctx, cc, is, ds, ss, params);
    return;
  }
  // Compared by pointer: a space that merely resembles a device space does not match and keeps the
  // generic converter.
  if (ss == gray) {
    if (ds == rgb || ds == bgr) cc->convert = convert_gray_to_rgb;
    else if (ds == cmyk) cc->convert = convert_gray_to_cmyk;
  } else if (ss == rgb) {
    if (ds == gray) cc->convert = convert_rgb_to_gray;
    else if (ds == bgr) cc->convert = convert_rgb_to_bgr;
    else if (ds == cmyk) cc->convert = convert_rgb_to_cmyk;
  } else if (ss == bgr) {
    if (ds == gray) cc->convert = convert_bgr_to_gray;
    else if (ds == rgb) cc->convert = convert_rgb_to_bgr;
    else if (ds == cmyk) cc->convert = convert_bgr_to_cmyk;
  } else if (ss == cmyk) {
    if (ds == gray) cc->convert = convert_cmyk_to_gray;
    else if (ds == rgb) cc->convert = convert_cmyk_to_rgb;
    else if (ds == bgr) cc->convert = convert_cmyk_to_bgr;
  }
}

void gf_drop_color_converter(gf_context* ctx, gf_color_converter* cc) {
  gf_drop_icc_link(ctx, static_cast<gf_icc_link*>(cc->link));
  // Cleared so that a second drop does not release the link again. The pointer is also null
  // whenever picking made no link.
  cc->link = nullptr;
}

void gf_init_cached_color_converter(gf_context* ctx, gf_color_converter* cc, gf_colorspace* ds,
                                    gf_colorspace* ss, const gf_color_params* params) {
  // hash is assigned only when the key fits, so the other case counts on the record starting out
  // cleared.
  auto* cached = gf_malloc_struct<cached_converter>(ctx);
  try {
    gf_try_scope guard(ctx);
    gf_pick_color_converter(ctx, &cached->base, nullptr, ds, ss, params);
    // Uses the picked converter's ss, in which a null space has already been replaced by gray.
    size_t keylen = sizeof(float) * size_t(gf_colorspace_n(cached->base.ss));
    // A key longer than the table takes converts without a memo.
    if (keylen > 0 && keylen <= GF_HASH_MAX_KEY)
      cached->hash = gf_new_hash_table(ctx, 256, int(keylen), -1, free_block);
  } catch (const gf_error&) {
    // Undoes the steps so far, the picked converter before the record that contains it. The null
    // opaque then makes gf_fin_cached_color_converter do nothing.
    gf_drop_color_converter(ctx, &cached->base);
    gf_free(ctx, cached);
    cc->opaque = nullptr;
    gf_rethrow(ctx);
  }
  cc->convert = convert_color_cached;
  // Replaces null here too, since convert_color_cached takes the number of output components from
  // this field.
  cc->ds = ds ? ds : gf_device_gray(ctx);
  cc->ss = ss;
  cc->is = nullptr;
  cc->opaque = cached;
  // Any link belongs to the inner converter, so the outer record has none to drop.
  cc->link = nullptr;
  cc->link_n = 0;
}

void gf_fin_cached_color_converter(gf_context* ctx, gf_color_converter* cc) {
  auto* cached = static_cast<cached_converter*>(cc->opaque);
  // Null after a failed start or an earlier call, so finishing twice does no harm.
  if (!cached) return;
  // The table releases its result blocks through free_block, and the record goes last because both
  // the table and the inner converter are reached through it.
  if (cached->hash) gf_drop_hash_table(ctx, cached->hash);
  gf_drop_color_converter(ctx, &cached->base);
  gf_free(ctx, cached);
  cc->opaque = nullptr;
}

gf_pixmap_converter gf_find_pixmap_converter(gf_context* ctx, gf_colorspace* ds,
                                             gf_colorspace* ss) {
  // A destination without a colour space holds only coverage, so just the alpha is carried over.
  if (!ds) return convert_pixmap_to_alpha;
  gf_colorspace* gray = gf_device_gray(ctx);
  gf_colorspace* rgb = gf_device_rgb(ctx);
  gf_colorspace* bgr = gf_device_bgr(ctx);
  gf_colorspace* cmyk = gf_device_cmyk(ctx);
  // The same order of choice as for single colours: fixed device pairs by pointer, then colour
  // management, then the generic code.
  if (ss == gray) {
    if (ds == rgb || ds == bgr) return convert_gray_pixmap_to_rgb;
    if (ds == cmyk) return convert_gray_pixmap_to_cmyk;
  } else if (ss == rgb) {
    if (ds == gray) return convert_rgb_pixmap_to_gray;
    if (ds == cmyk) return convert_rgb_pixmap_to_cmyk;
    if (ds == bgr) return convert_rgb_pixmap_to_bgr;
  } else if (ss == bgr) {
    if (ds == gray) return convert_bgr_pixmap_to_gray;
    if (ds == cmyk) return convert_bgr_pixmap_to_cmyk;
    // The red and blue swap is symmetrical, so the RGB to BGR function is used again.
    if (ds == rgb) return convert_rgb_pixmap_to_bgr;
  } else if (ss == cmyk) {
    if (ds == gray) return convert_cmyk_pixmap_to_gray;
    if (ds == rgb) return convert_cmyk_pixmap_to_rgb;
    if (ds == bgr) return convert_cmyk_pixmap_to_bgr;
  }
  if (gf_icc_pair(ctx, ds, ss))
    return ss->flags & (GF_COLORSPACE_IS_ICC | GF_COLORSPACE_IS_CAL) ? gf_convert_pixmap_with_link
                                                                     : gf_convert_pixmap_via_icc_base;
  // Takes what is left, such as equal spaces or pairs for which gf_icc_pair gives false.
  return convert_pixmap_generic;
}
