// The pixmap scaler.
//
// Each direction's weights are built once per scaling (or taken from a
// cache): for every destination pixel an entry of integer taps over a run of
// source pixels. Mirroring is folded into the weights: a horizontally
// mirrored scaling gets entries over the source pixels in reverse, and a
// vertically mirrored one reads the source rows from the bottom, so the
// destination is always written left to right and top to bottom.
#include "engine/image/scale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/image/pixmap.h"

namespace {

// Resamples a pixmap with separate horizontal and vertical weights, held as integers in units of
// 1/256 and derived from a cubic that falls from 1 at distance 0 to 0 at distance 1.
// gf_scale_pixmap turns the target rectangle into whole pixels, clips it and has make_taps build
// or reuse the weights of each direction in which the source has more than one pixel. Which
// weights exist selects the path: source rows scaled into a ring and then combined, or a shortcut
// for a source one pixel wide or high. Weights belong to the caller's gf_scale_cache if one is
// given, otherwise to a taps_owner.
float smooth(const gf_scaling_kernel*, float t) { return t < 1 ? (2 * t - 3) * t * t + 1 : 0; }

}  // namespace

// The support of 1 must match the distance at which smooth reaches 0, because make_taps sizes its
// source window from it.
const gf_scaling_kernel gf_smooth_filter = {1, smooth};

// Header, then index[count + 1] (each entry's offset from the start of
// index), then the entries: first source pixel, tap count, weights.
struct gf_scale_taps {
  int flip;
  // Number of finished entries. While make_taps is filling the table it is the position of the
  // current entry, starting from -1.
  int count;
  // Upper bound for the taps of one entry; for vertical weights also the number of rows in the
  // ring.
  int max_len;
  int n;
  // Nonzero until the current entry has received its first tap.
  int new_entry;
  int first;
  // Runs on past the struct: make_taps allocates room for the remaining offsets and all entries
  // behind it.
  int index[1];
};

namespace {

// Offsets count ints, not bytes. In the entry, e[0] is the first source pixel, e[1] the tap count
// and e[2] onwards the weights.
inline int* entry_of(gf_scale_taps* taps, int j) { return taps->index + taps->index[j]; }
inline const int* entry_of(const gf_scale_taps* taps, int j) { return taps->index + taps->index[j]; }

void add_tap(gf_scale_taps* taps, int* e, int i, const gf_scaling_kernel* kernel, float pos, float F, float G, int s,
             float d) {
  // Distance between the destination pixel's centre and the source pixel's centre, both in
  // destination units. G turns it into source units when enlarging and is 1 when reducing.
  const float dist = std::fabs((pos - (i + 0.5f) * d / s) * G);
  const float f = kernel->filter(kernel, dist) * F;
  // Rounds to 1/256. Reducing 100 pixels to 50, destination pixel 1 gets 20, 108, 108 and 20 from
  // source pixels 1 to 4, 256 in all.
  int weight = static_cast<int>(256 * f + 0.5f);
  if (i < 0 || i >= s) return;
  if (weight == 0) {
    // An extreme reduction still keeps one source pixel.
    if (!(taps->new_entry && f > 0)) return;
    // Reducing by 1000, every weight would round to 0. The first pixel with some influence gets 1
    // instead, and normalise lifts it to 256 in interior entries.
    weight = 1;
  }
  if (taps->new_entry) {
    taps->new_entry = 0;
    e[0] = i;
    e[1] = 0;
  }
  int* w = e + 2;
  if (i < e[0]) {
    // A tap in front of the entry's first pixel moves the stored weights up and fills the gap with
    // zeros, provided the longer entry still fits in max_len.
    const int shift = e[0] - i;
    if (e[1] + shift > taps->max_len) return;
    std::memmove(w + shift, w, sizeof(int) * e[1]);
    std::fill(w, w + shift, 0);
    e[0] = i;
    e[1] += shift;
  }
  const int t = i - e[0];
  // Keeps the write inside the max_len weights that make_taps reserved for each entry.
  if (t >= taps->max_len) return;
  while (e[1] <= t) w[e[1]++] = 0;
  w[t] += weight;
}

// Interior pixels sum to 256; partly covered border pixels keep their
// coverage.
void normalise(int* e, int j, int dst_pixels, float frac, float d) {
  int* w = e + 2;
  int sum = 0, largest = 0;
  for (int t = 0; t < e[1]; t++) {
    sum += w[t];
    if (w[t] > w[largest]) largest = t;
  }
  // j counts from the edge of the unclipped image, so an edge made by the clip is not treated as
  // partly covered.
  const bool partial_first = j == 0 && (frac >= 0.0001f || sum == 256);
  const bool partial_last = j == dst_pixels - 1 && (dst_pixels - frac - d >= 0.0001f || sum == 256);
  if (sum <= 256 && (partial_first || partial_last)) return;
  // The difference goes to the largest weight, where it changes the proportions least. Reducing
  // 100 to 50, destination pixel 0 gets 108, 108 and 20, so the first 108 becomes 128. A sum above
  // 256 is brought down even at a border, which keeps results within a byte.
  w[largest] += 256 - sum;
}

// Pads the entry to max_len taps inside the source and moves each weight to
// the ring slot of its source row (row mod max_len).
void rotate(int* e, int s, int max_len, int* scratch) {
  int* w = e + 2;
  // The old start is kept because e[0] may move back below, while the slots depend on the rows the
  // weights were made for.
  const int start = e[0], len = e[1];
  std::memcpy(scratch, w, sizeof(int) * len);
  // Cannot go negative: max_len is at most s when reducing and 2 when enlarging, and vertical
  // weights are made only for sources of two rows or more.
  if (e[0] + max_len > s) e[0] = s - max_len;
  e[1] = max_len;
  std::fill(w, w + max_len, 0);
  // With max_len 4, weights for rows 6, 7 and 8 land in slots 2, 3 and 0, the slots where
  // gf_scale_pixmap stores those rows.
  for (int t = 0; t < len; t++) w[(start + t) % max_len] = scratch[t];
}

// Entries over mirrored source pixels turned into entries over the source.
void unmirror(int* e, int s) {
  int* w = e + 2;
  std::reverse(w, w + e[1]);
  // In a source of 10, an entry over mirrored pixels 2 to 4 becomes one over pixels 5 to 7: 10 - 2
  // - 3 = 5.
  e[0] = s - e[0] - e[1];
}

// The position is compared only by its fraction, so moving an image by whole pixels reuses the
// weights as long as the clipped range stays the same. A cache without taps matches nothing.
bool same_parameters(const gf_scale_cache* c, int s, float frac, float d, const gf_scaling_kernel* kernel,
                     int vertical, int dst_pixels, int patch_l, int patch_r, int n, int flip) {
  return c->taps && c->src_w == s && c->x == frac && c->dst_w == d && c->kernel == kernel && c->vertical == vertical &&
         c->dst_w_int == dst_pixels && c->patch_l == patch_l && c->patch_r == patch_r && c->n == n && c->flip == flip;
}

gf_scale_taps* make_taps(gf_context* ctx, int s, float frac, float d, const gf_scaling_kernel* kernel, int vertical,
                         int dst_pixels, int patch_l, int patch_r, int n, int flip, gf_scale_cache* cache) {
  if (cache) {
    if (same_parameters(cache, s, frac, d, kernel, vertical, dst_pixels, patch_l, patch_r, n, flip)) return cache->taps;
    // The parameters are replaced and taps set to null before anything can throw, so a failed
    // build leaves an empty cache and not a freed pointer.
    gf_free(ctx, cache->taps);
    *cache = {s, frac, d, kernel, vertical, dst_pixels, patch_l, patch_r, n, flip, nullptr};
  }
  const int support = kernel->support;
  int max_len;
  // The window is 2 * support destination pixels wide, measured in source pixels: 100 to 30 gives
  // ceil(200 / 30) = 7. It is capped at s while still a float, so the cast stays in range.
  if (d < s) {
    const float m = std::ceil(static_cast<float>(s) * support * 2 / d);
    max_len = m < static_cast<float>(s) ? static_cast<int>(m) : s;
  } else {
    max_len = 2 * support;
  }
  const int count = patch_r - patch_l;
  // Enough for count + 1 offsets and count entries of two header ints and up to max_len weights.
  const size_t ints = (static_cast<size_t>(max_len) + 3) * (static_cast<size_t>(count) + 1);
  const size_t bytes = sizeof(gf_scale_taps) + ints * sizeof(int);
  // The unsigned size above may have wrapped; this test throws before it is used.
  if (ints > (SIZE_MAX - sizeof(gf_scale_taps)) / sizeof(int))
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", SIZE_MAX);
  auto* taps = static_cast<gf_scale_taps*>(gf_malloc_no_throw(ctx, bytes));
  if (!taps) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", bytes);
  gf_block_guard taps_guard(ctx, taps);
  int* scratch = vertical ? gf_malloc_array_of<int>(ctx, max_len) : nullptr;
  gf_block_guard scratch_guard(ctx, scratch);

  taps->flip = flip;
  taps->count = -1;
  taps->max_len = max_len;
  taps->n = n;
  taps->first = patch_l;
  // When reducing, more source pixels fall under the kernel, and F shrinks each weight so that
  // they still add up to about 1.
  const float F = d >= s ? 1.0f : d / s;
  const float G = d >= s ? static_cast<float>(s) / d : 1.0f;
  int offset = count + 1;
  for (int j = patch_l; j < patch_r; j++) {
    // pos is the pixel's centre measured from the image's fractional start, and centre the same
    // point as a source index. For 100 to 50, pixel 0 has pos 0.5 and centre 0.5, and its window
    // runs from -1 to 2, cut to 0 to 2.
    const float pos = j - frac + 0.5f;
    const float centre = pos * s / d - 0.5f;
    taps->count++;
    taps->index[taps->count] = offset;
    int* e = taps->index + offset;
    e[0] = 0;
    e[1] = 0;
    taps->new_entry = 1;
    const int lo = gf_saturate_cast<int>(std::ceil(centre - support / F));
    const int hi = gf_saturate_cast<int>(std::floor(centre + support / F));
    for (int i = std::max(lo, 0); i <= hi && i < s; i++) add_tap(taps, e, i, kernel, pos, F, G, s, d);
    if (e[1] == 0) {  // no weight at all: one zero tap keeps the entry well formed
      e[0] = std::clamp(gf_saturate_cast<int>(std::floor(centre + 0.5f)), 0, s - 1);
      e[1] = 1;
      e[2] = 0;
    }
    normalise(e, j, dst_pixels, frac, d);
    // Vertical mirroring is left to src_row, which reads the rows from the bottom, so only
    // horizontal entries are turned round here.
    if (vertical)
      rotate(e, s, max_len, scratch);
    else if (flip)
      unmirror(e, s);
    offset += 2 + e[1];
  }
  taps->count++;
  taps_guard.release();
  // From here the cache owns the weights, and the caller must mark its taps_owner as cached.
  if (cache) cache->taps = taps;
  return taps;
}

// Weights made without a cache are freed on scope exit.
struct taps_owner {
  gf_context* ctx;
  gf_scale_taps* taps = nullptr;
  // Set when a gf_scale_cache owns the weights and keeps them for a later scaling.
  bool cached = false;
  ~taps_owner() {
    if (!cached) gf_free(ctx, taps);
  }
};

// A nonzero N fixes the component count at compile time for the inner loops; N = 0 takes it from
// runtime_n, which may be at most 34.
template <int N>
void scale_row(unsigned char* dst, const unsigned char* src, const gf_scale_taps* taps, int runtime_n) {
  const int n = N ? N : runtime_n;
  int acc[N ? N : 34];
  for (int j = 0; j < taps->count; j++) {
    const int* e = entry_of(taps, j);
    const unsigned char* s = src + static_cast<size_t>(e[0]) * n;
    const int* w = e + 2;
    // Starting at 128, half of 256, makes the shift by 8 round to nearest. With weights adding up
    // to 256, a constant 200 gives 51328 >> 8 = 200.
    for (int c = 0; c < n; c++) acc[c] = 128;
    for (int t = 0; t < e[1]; t++, s += n)
      for (int c = 0; c < n; c++) acc[c] += s[c] * w[t];
    for (int c = 0; c < n; c++) *dst++ = static_cast<unsigned char>(acc[c] >> 8);
  }
}

void scale_row_any(unsigned char* dst, const unsigned char* src, const gf_scale_taps* taps, int n) {
  switch (n) {
    case 1: scale_row<1>(dst, src, taps, 1); break;
    case 2: scale_row<2>(dst, src, taps, 2); break;
    case 3: scale_row<3>(dst, src, taps, 3); break;
    case 4: scale_row<4>(dst, src, taps, 4); break;
    default: scale_row<0>(dst, src, taps, n); break;
  }
}

// One destination row from the ring of horizontally scaled source rows.
void combine_rows(unsigned char* dst, const unsigned char* ring, const int* e, int w, int n, bool add_alpha) {
  // Weight t belongs to ring slot t, not to the t-th row of the window; rotate arranged the
  // weights that way.
  const int* wt = e + 2;
  const int taps = e[1];
  const size_t row = static_cast<size_t>(w) * n;
  for (int x = 0; x < w; x++) {
    for (int c = 0; c < n; c++) {
      const size_t at = static_cast<size_t>(x) * n + c;
      int acc = 128;
      for (int t = 0; t < taps; t++) acc += ring[t * row + at] * wt[t];
      *dst++ = static_cast<unsigned char>(acc >> 8);
    }
    // A placeholder: set_edge_alpha overwrites the alpha once all rows are written.
    if (add_alpha) *dst++ = 255;
  }
}

// Gives 256 for a fully covered pixel and less for a partly covered border pixel.
inline int entry_sum(const int* e) {
  int sum = 0;
  for (int t = 0; t < e[1]; t++) sum += e[2 + t];
  return sum;
}

// Alpha of the border pixels from the coverage of the border entries.
void set_edge_alpha(gf_pixmap* dst, const gf_scale_taps* vt, const gf_scale_taps* ht) {
  const int top = entry_sum(entry_of(vt, 0));
  const int bottom = vt->count >= 2 ? entry_sum(entry_of(vt, vt->count - 1)) : top;
  const int left = entry_sum(entry_of(ht, 0));
  const int right = ht->count >= 2 ? entry_sum(entry_of(ht, ht->count - 1)) : left;
  // Turns the coverage into 0..255: 256 gives 255 and 128 gives 128. A corner half covered both
  // ways ends with (128 * 128 + 128) >> 8 = 64. The colours were already reduced by the same
  // weights, so they are premultiplied to match.
  const int L = (left * 255 + 128) >> 8;
  const int R = (right * 255 + 128) >> 8;
  const int n = dst->n, w = dst->w, h = dst->h;
  for (int y = 0; y < h; y++) {
    // Rows between the top and bottom ones are fully covered vertically.
    const int v = y == 0 ? top : y == h - 1 ? bottom : 256;
    unsigned char* a = dst->samples + static_cast<int64_t>(y) * dst->stride + (n - 1);
    for (int x = 0; x < w; x++, a += n) {
      const int across = x == 0 ? L : (x == w - 1 ? R : 255);
      *a = static_cast<unsigned char>((v * across + 128) >> 8);
    }
  }
}

// i counts rows from the top of the image as drawn. The offset is formed in 64 bits, so a large
// pixmap does not overflow int.
inline const unsigned char* src_row(const gf_pixmap* src, int i, bool flip_y) {
  return src->samples + static_cast<int64_t>(flip_y ? src->h - 1 - i : i) * src->stride;
}

inline unsigned char* dst_row(gf_pixmap* dst, int j) { return dst->samples + static_cast<int64_t>(j) * dst->stride; }

void fill_rows_from_first(gf_pixmap* dst) {
  const size_t bytes = static_cast<size_t>(dst->w) * dst->n;
  for (int j = 1; j < dst->h; j++) std::memcpy(dst_row(dst, j), dst_row(dst, 0), bytes);
}

void fill_row_from_pixel(gf_pixmap* dst, int j, const unsigned char* pixel) {
  unsigned char* d = dst_row(dst, j);
  for (int x = 0; x < dst->w; x++, d += dst->n) std::memcpy(d, pixel, dst->n);
}

void scale_from_one_pixel(gf_pixmap* dst, const gf_pixmap* src, bool add_alpha) {
  // Room for the 33 components gf_scale_pixmap admits and an added alpha.
  unsigned char pixel[34];
  std::memcpy(pixel, src->samples, src->n);
  if (add_alpha) pixel[src->n] = 255;
  for (int j = 0; j < dst->h; j++) fill_row_from_pixel(dst, j, pixel);
}

// For a source one row high: the first destination row is scaled and then copied to the others, as
// there is nothing to blend vertically.
void scale_from_one_row(gf_pixmap* dst, const gf_pixmap* src, const gf_scale_taps* ht, bool add_alpha) {
  const int n = src->n;
  unsigned char* d = dst_row(dst, 0);
  for (int j = 0; j < ht->count; j++) {
    const int* e = entry_of(ht, j);
    const unsigned char* s = src->samples + static_cast<size_t>(e[0]) * n;
    int acc[34];
    std::fill(acc, acc + n + 1, 128);
    for (int t = 0; t < e[1]; t++, s += n) {
      for (int c = 0; c < n; c++) acc[c] += s[c] * e[2 + t];
      // Treats the source as opaque, so the extra sum becomes the coverage: weights adding up to
      // 128 give alpha 128. It is written only with add_alpha.
      acc[n] += 255 * e[2 + t];
    }
    for (int c = 0; c < n + (add_alpha ? 1 : 0); c++) *d++ = static_cast<unsigned char>(acc[c] >> 8);
  }
  fill_rows_from_first(dst);
}

void scale_from_one_column(gf_pixmap* dst, const gf_pixmap* src, const gf_scale_taps* vt, bool add_alpha,
                           bool flip_y) {
  const int n = src->n;
  const int max_len = vt->max_len;
  for (int j = 0; j < vt->count; j++) {
    const int* e = entry_of(vt, j);
    int acc[34];
    std::fill(acc, acc + n + 1, 128);
    for (int t = 0; t < e[1]; t++) {
      const int p = e[0] + t;
      // The weights are in ring order even though no ring is used here, so row p finds its weight
      // at p mod max_len.
      const int wt = e[2 + p % max_len];
      const unsigned char* s = src_row(src, p, flip_y);
      for (int c = 0; c < n; c++) acc[c] += s[c] * wt;
      acc[n] += 255 * wt;
    }
    unsigned char pixel[34];
    for (int c = 0; c < n + (add_alpha ? 1 : 0); c++) pixel[c] = static_cast<unsigned char>(acc[c] >> 8);
    fill_row_from_pixel(dst, j, pixel);
  }
}

// Whole-pixel placement of one direction: start, fraction and pixel count.
struct placement {
  int start;
  float frac;
  int pixels;
};

// For x = 2.25 and w = 3.5 the start is 2, the fraction 0.25 and the count ceil(3.75) = 4. w must
// not be negative.
placement place(float x, float w) {
  const float start = std::floor(x);
  const float frac = x - start;
  return {static_cast<int>(start), frac, static_cast<int>(std::ceil(frac + w))};
}

}  // namespace

gf_scale_cache* gf_new_scale_cache(gf_context* ctx) {
  auto* cache = static_cast<gf_scale_cache*>(gf_malloc_no_throw(ctx, sizeof(gf_scale_cache)));
  if (!cache) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M133:領域確保失敗(%zu x %zu)", size_t{1}, sizeof(gf_scale_cache));
  // Zeroing leaves taps null, so the first scaling finds no match and builds its weights.
  std::memset(cache, 0, sizeof *cache);
  return cache;
}

// Also frees the weights, which must not be in use by a scaling at that time.
void gf_drop_scale_cache(gf_context* ctx, gf_scale_cache* cache) {
  if (!cache) return;
  gf_free(ctx, cache->taps);
  gf_free(ctx, cache);
}

// Returns null for a rectangle or source it refuses and for an empty result. cache_x and cache_y
// must be different caches: building the vertical weights would free the horizontal ones still
// needed.
gf_pixmap* gf_scale_pixmap(gf_context* ctx, gf_pixmap* src, float x, float y, float w, float h, const gf_irect* clip,
                           gf_scale_cache* cache_x, gf_scale_cache* cache_y) {
  constexpr float kMax = 16777216.0f;
  // Written as a negated test so that NaN, which fails every comparison, is refused as well. Up to
  // this limit a float holds every whole number exactly.
  if (!(std::fabs(x) <= kMax && std::fabs(y) <= kMax && std::fabs(w) <= kMax && std::fabs(h) <= kMax))
    return nullptr;
  if (!src || src->w <= 0 || src->h <= 0 || !src->samples || src->n > 33) return nullptr;
  // The destination is at least one pixel.
  if (w > -1 && w < 0) w = -1;
  if (w >= 0 && w < 1) w = 1;
  if (h > -1 && h < 0) h = -1;
  if (h >= 0 && h < 1) h = 1;
  // An opaque source needs alpha only if the rectangle is not on whole pixels, because its border
  // pixels are then partly covered.
  const bool add_alpha =
      !src->alpha && (x != std::floor(x) || y != std::floor(y) || w != std::floor(w) || h != std::floor(h));
  const bool flip_x = w < 0, flip_y = h < 0;
  // Moves the origin to the other end: x = 40 with w = -30 becomes x = 10 with w = 30, covering
  // the same span.
  if (flip_x) x += w, w = -w;
  if (flip_y) y += h, h = -h;
  placement px = place(x, w), py = place(y, h);

  gf_irect patch = {0, 0, px.pixels, py.pixels};
  if (clip && !gf_is_infinite_irect(*clip)) {
    // The right edge goes first because it needs the unclipped start. Start 10 with 50 pixels and
    // a clip of 20 to 40 gives the patch 10 to 30 and a new start of 20.
    if (px.start + px.pixels > clip->x1) patch.x1 = clip->x1 - px.start;
    if (px.start < clip->x0) {
      patch.x0 = clip->x0 - px.start;
      px.start = clip->x0;
    }
    if (py.start + py.pixels > clip->y1) patch.y1 = clip->y1 - py.start;
    if (py.start < clip->y0) {
      patch.y0 = clip->y0 - py.start;
      py.start = clip->y0;
    }
  }
  if (patch.x1 <= patch.x0 || patch.y1 <= patch.y0) return nullptr;
  const int n = src->n;
  const int pw = patch.x1 - patch.x0, ph = patch.y1 - patch.y0;
  // A destination that could not be held is refused like an empty one.
  if (static_cast<int64_t>(pw) * ph * (n + 1) > INT_MAX) return nullptr;

  taps_owner ht{ctx}, vt{ctx};
  // A direction with a single source pixel gets no weights, and the null taps select the matching
  // shortcut below.
  if (src->w > 1) {
    ht.taps = make_taps(ctx, src->w, px.frac, w, &gf_smooth_filter, 0, px.pixels, patch.x0, patch.x1, n, flip_x,
                        cache_x);
    ht.cached = cache_x != nullptr;
  }
  if (src->h > 1) {
    vt.taps = make_taps(ctx, src->h, py.frac, h, &gf_smooth_filter, 1, py.pixels, patch.y0, patch.y1, n, flip_y,
                        cache_y);
    vt.cached = cache_y != nullptr;
  }
  gf_pixmap_holder dst(ctx, gf_new_pixmap(ctx, src->colorspace, pw, ph, src->seps, src->alpha || add_alpha));
  dst->x = px.start;
  dst->y = py.start;

  if (ht.taps && vt.taps) {
    const int max_len = vt.taps->max_len;
    const int64_t ring_bytes = static_cast<int64_t>(max_len) * pw * n;
    // Rows that would not fit are not scaled, so nothing is returned.
    if (ring_bytes > INT_MAX) return nullptr;
    auto* ring = static_cast<unsigned char*>(gf_calloc(ctx, static_cast<size_t>(ring_bytes), 1));
    gf_block_guard ring_guard(ctx, ring);
    const size_t row_bytes = static_cast<size_t>(pw) * n;
    // First source row not yet scaled. Windows move down the source, so each row is scaled at most
    // once. With max_len 4, going from rows 2 to 5 to rows 5 to 8 scales only 6, 7 and 8, and row
    // 5 stays in slot 1.
    int next = 0;
    for (int j = 0; j < ph; j++) {
      const int* e = entry_of(vt.taps, j);
      const int end = e[0] + max_len;
      next = std::max(next, end - max_len);  // rows before the window would be overwritten unused
      for (; next < end; next++)
        scale_row_any(ring + (next % max_len) * row_bytes, src_row(src, next, flip_y), ht.taps, n);
      combine_rows(dst_row(dst.get(), j), ring, e, pw, n, add_alpha);
    }
    // Must follow the loop, since combine_rows writes 255 into every alpha.
    if (add_alpha) set_edge_alpha(dst.get(), vt.taps, ht.taps);
  } else if (vt.taps) {
    scale_from_one_column(dst.get(), src, vt.taps, add_alpha, flip_y);
  } else if (ht.taps) {
    scale_from_one_row(dst.get(), src, ht.taps, add_alpha);
  } else {
    scale_from_one_pixel(dst.get(), src, add_alpha);
  }
  return dst.release();
}
