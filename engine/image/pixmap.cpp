// Pixmaps.
#include "engine/image/pixmap.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/saturate.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/separation.h"

namespace {

// y counts from the pixmap's own top row, not in device coordinates. The stride is 64 bits wide,
// so the product is too, and a negative stride walks towards lower addresses.
unsigned char* row(const gf_pixmap* pix, int y) { return pix->samples + y * pix->stride; }

bool tight(const gf_pixmap* pix) { return pix->stride == int64_t(pix->w) * pix->n; }

// Rows that abut are filled with one memset. With padding between rows or a negative stride, each
// row is filled alone, so bytes outside the pixmap's width stay untouched.
void fill_rows(gf_pixmap* pix, int value) {
  size_t len = size_t(pix->w) * pix->n;
  if (tight(pix)) {
    if (len && pix->h) std::memset(pix->samples, value, len * pix->h);
    return;
  }
  for (int y = 0; y < pix->h; ++y) std::memset(row(pix, y), value, len);
}

// The rectangle clipped to the pixmap; an infinite one stands for it whole.
gf_irect clip_to(const gf_pixmap* pix, gf_irect r) {
  gf_irect b = gf_pixmap_bbox(pix);
  // The infinite rectangle is answered before the intersection, so callers get finite bounds to
  // loop over.
  if (gf_is_infinite_irect(r)) return b;
  gf_intersect_irect(&r, &b);
  return r;
}

bool empty(const gf_irect& r) { return r.x0 >= r.x1 || r.y0 >= r.y1; }

}  // namespace

// Copies the record without taking references and moves samples to the rectangle's first pixel,
// keeping the parent's stride. For a pixmap at (10, 20) with stride 40 and n 4, a rectangle
// starting at (12, 21) begins 1 * 40 + 2 * 4 = 48 bytes in. Nothing is checked here, so callers
// clip or test the rectangle first.
gf_pixmap gf_pixmap_view(const gf_pixmap* pix, const gf_irect& r) {
  gf_pixmap v = *pix;
  v.samples = pix->samples + (r.y0 - pix->y) * pix->stride + int64_t(r.x0 - pix->x) * pix->n;
  v.x = r.x0;
  v.y = r.y0;
  v.w = r.x1 - r.x0;
  v.h = r.y1 - r.y0;
  return v;
}

// Samples passed in are used where they lie and are not freed with the pixmap; with null samples a
// buffer of h * stride bytes is allocated and owned. The colour space and separations each gain a
// reference.
gf_pixmap* gf_new_pixmap_with_data(gf_context* ctx, gf_colorspace* cs, int w, int h,
                                   gf_separations* seps, int alpha, int stride,
                                   unsigned char* samples) {
  if (w < 0 || h < 0) gf_throw(ctx, GF_ERROR_GENERIC, "PIX47:サイズ不正 %d %d", w, h);
  const int spots = gf_count_active_separations(ctx, seps);
  int n = gf_colorspace_n(cs) + spots + (alpha ? 1 : 0);
  // The component count is a byte: a space of more components cannot be
  // described.
  if (n > UINT8_MAX) gf_throw(ctx, GF_ERROR_GENERIC, "PIX55:指定不正");
  int64_t line = int64_t(w) * n;
  // Rows may run either way but may not overlap: with a line of 30 bytes, strides of 30 and -30
  // pass while 29 and -29 are refused.
  if (stride < line && stride > -line) gf_throw(ctx, GF_ERROR_GENERIC, "PIX52:行サイズ不正");
  // A buffer allocated here is addressed from its start, so it needs a positive direction as well
  // as room for a line.
  if (!samples && stride < line) gf_throw(ctx, GF_ERROR_GENERIC, "PIX55:指定不正");

  auto* pix = gf_malloc_struct<gf_pixmap>(ctx);
  pix->storable = {1, gf_drop_pixmap_imp};
  pix->w = w;
  pix->h = h;
  pix->alpha = alpha ? 1 : 0;
  pix->flags = GF_PIXMAP_FLAG_INTERPOLATE;
  pix->xres = pix->yres = 96;
  pix->n = uint8_t(n);
  pix->s = uint8_t(spots);
  pix->seps = gf_keep_separations(ctx, seps);
  pix->colorspace = gf_keep_colorspace(ctx, cs);
  pix->stride = stride;
  pix->samples = samples;
  if (samples) return pix;

  // From here a throw drops the half-built pixmap and its two references. The flag for owned
  // samples is still clear, so the drop does not try to free a buffer that was never obtained.
  gf_pixmap_holder held(ctx, pix);
  if (n > 0 && int64_t(stride) - 1 > INT_MAX / n)
    gf_throw(ctx, GF_ERROR_GENERIC, "PIX89:画像オーバレイ不正");
  pix->samples = static_cast<unsigned char*>(gf_malloc_array(ctx, size_t(h), size_t(stride)));
  pix->flags |= GF_PIXMAP_FLAG_FREE_SAMPLES;
  return held.release();
}

gf_pixmap* gf_new_pixmap(gf_context* ctx, gf_colorspace* cs, int w, int h, gf_separations* seps,
                         int alpha) {
  // With neither colour nor spots the alpha is forced on, so a mask has one component per pixel
  // and never zero.
  if (!cs && gf_count_active_separations(ctx, seps) == 0) alpha = 1;
  int n = gf_colorspace_n(cs) + gf_count_active_separations(ctx, seps) + (alpha ? 1 : 0);
  // The row length is computed in 64 bits: a width that would wrap a 32-bit
  // product is refused rather than given a short stride.
  int64_t line = int64_t(std::max(w, 0)) * n;
  // With n 4, a width of 536870911 gives 2147483644 and fits an int; one pixel more gives
  // 2147483648 and is refused. A negative width counts as 0 here and is refused by
  // gf_new_pixmap_with_data.
  if (line > INT_MAX) gf_throw(ctx, GF_ERROR_GENERIC, "PIX89:画像オーバレイ不正");
  return gf_new_pixmap_with_data(ctx, cs, w, h, seps, alpha, int(line), nullptr);
}

gf_pixmap* gf_new_pixmap_from_pixmap(gf_context* ctx, gf_pixmap* pix, const gf_irect* rect) {
  if (!pix) return nullptr;
  gf_irect r = rect ? *rect : gf_pixmap_bbox(pix);
  // Only a rectangle given by the caller needs this test; the default one is the pixmap's own
  // bounds.
  if (rect && (r.x0 < pix->x || r.y0 < pix->y || r.x1 > pix->x + pix->w || r.y1 > pix->y + pix->h))
    gf_throw(ctx, GF_ERROR_GENERIC, "PIX157:指定領域不正");
  auto* sub = static_cast<gf_pixmap*>(gf_malloc_no_throw(ctx, sizeof(gf_pixmap)));
  if (!sub)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M133:領域確保失敗(%zu x %zu)", size_t(1),
             sizeof(gf_pixmap));
  {
    // The copy reads the count, which threads viewing the same pixmap
    // change under lock 0.
    gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
    *sub = gf_pixmap_view(pix, r);
  }
  // The copied record carries the parent's count and borrowed pointers. It gets a count of its
  // own, and each pointer that gf_drop_pixmap_imp will drop gets a reference of its own.
  sub->storable.refs = 1;
  // This reference keeps the shared samples alive for as long as the sub-pixmap exists, even if
  // the caller drops the parent first.
  sub->underlying = gf_keep_pixmap(ctx, pix);
  sub->colorspace = gf_keep_colorspace(ctx, pix->colorspace);
  sub->seps = gf_keep_separations(ctx, pix->seps);
  // The parent owns the samples; leaving the flag set would free them twice.
  sub->flags &= ~GF_PIXMAP_FLAG_FREE_SAMPLES;
  return sub;
}

namespace {

// No colour space means n is 1 and the stride equals w, so callers can write one byte per pixel.
gf_pixmap* new_mask_at(gf_context* ctx, int x, int y, int w, int h) {
  gf_pixmap* pix = gf_new_pixmap(ctx, nullptr, w, h, nullptr, 1);
  pix->x = x;
  pix->y = y;
  return pix;
}

}  // namespace

gf_pixmap* gf_new_pixmap_from_8bpp_data(gf_context* ctx, int x, int y, int w, int h,
                                        const unsigned char* data, int span) {
  gf_pixmap* pix = new_mask_at(ctx, x, y, w, h);
  // Rows of no columns may come without data (FreeType's empty bitmaps).
  if (w > 0)
    for (int j = 0; j < h; ++j) std::memcpy(row(pix, j), data + int64_t(j) * span, size_t(w));
  return pix;
}

gf_pixmap* gf_new_pixmap_from_1bpp_data(gf_context* ctx, int x, int y, int w, int h,
                                        const unsigned char* data, int span) {
  gf_pixmap* pix = new_mask_at(ctx, x, y, w, h);
  for (int j = 0; j < h; ++j) {
    const unsigned char* s = data + int64_t(j) * span;
    unsigned char* d = row(pix, j);
    // The leftmost pixel is the top bit of its byte: i = 10 reads byte 1 with mask 0x80 >> 2 =
    // 0x20. A set bit becomes full coverage, 255.
    for (int i = 0; i < w; ++i) d[i] = (s[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0;
  }
  return pix;
}

gf_pixmap* gf_keep_pixmap(gf_context* ctx, gf_pixmap* pix) {
  // The cast back from the storable works because it is the first member of gf_pixmap; it must
  // stay there.
  return static_cast<gf_pixmap*>(gf_keep_storable(ctx, pix ? &pix->storable : nullptr));
}

void gf_drop_pixmap(gf_context* ctx, gf_pixmap* pix) {
  if (pix) gf_drop_storable(ctx, &pix->storable);
}

// The drop function stored in the pixmap's storable. A sub-pixmap skips freeing the samples and
// instead lets go of its parent, which may in turn free them; other pixmaps have no parent and
// gf_drop_pixmap ignores the null.
void gf_drop_pixmap_imp(gf_context* ctx, gf_storable* value) {
  auto* pix = reinterpret_cast<gf_pixmap*>(value);
  gf_drop_colorspace(ctx, pix->colorspace);
  gf_drop_separations(ctx, pix->seps);
  if (pix->flags & GF_PIXMAP_FLAG_FREE_SAMPLES) gf_free(ctx, pix->samples);
  gf_drop_pixmap(ctx, pix->underlying);
  gf_free(ctx, pix);
}

gf_irect gf_pixmap_bbox(const gf_pixmap* pix) {
  // The right and bottom edges are exclusive, so a width or height of 0 gives an empty rectangle.
  return {pix->x, pix->y, pix->x + pix->w, pix->y + pix->h};
}

size_t gf_pixmap_size(gf_context*, const gf_pixmap* pix) {
  if (!pix) return 0;
  // Row padding is not counted, and a sub-pixmap counts the samples it shares as if they were its
  // own.
  return size_t(pix->w) * size_t(pix->h) * pix->n + sizeof(gf_pixmap);
}

void gf_clear_pixmap(gf_context*, gf_pixmap* pix) {
  int type = gf_colorspace_type(pix->colorspace);
  // Zero means transparent where there is alpha and no ink in CMYK or separation spaces; the other
  // opaque spaces are cleared to 255.
  bool zero = pix->alpha || type == GF_COLORSPACE_CMYK || type == GF_COLORSPACE_SEPARATION;
  fill_rows(pix, zero ? 0 : 255);
}

// The value is a lightness, 255 being white. Four-component colour spaces hold ink, so they store
// 255 - value: white gives no ink, and 0 gives full black in the fourth component. Alpha becomes
// opaque.
void gf_clear_pixmap_with_value(gf_context*, gf_pixmap* pix, int value) {
  if (pix->w < 0 || pix->h < 0) return;
  int n = pix->n;
  if (gf_colorspace_n(pix->colorspace) == 4) {
    for (int y = 0; y < pix->h; ++y) {
      unsigned char* d = row(pix, y);
      for (int x = 0; x < pix->w; ++x) {
        if (pix->s == 0) {
          d[0] = d[1] = d[2] = 0;
          d[3] = (unsigned char)(255 - value);
        } else {
          std::memset(d, 255 - value, 4 + pix->s);
        }
        if (pix->alpha) d[n - 1] = 255;
        d += n;
      }
    }
    return;
  }
  // At 255 colour and alpha take the same byte, so the plain fill below serves; other values need
  // the alpha written separately.
  if (pix->alpha && value != 255) {
    for (int y = 0; y < pix->h; ++y) {
      unsigned char* d = row(pix, y);
      for (int x = 0; x < pix->w; ++x, d += n) {
        std::memset(d, value, n - 1);
        d[n - 1] = 255;
      }
    }
    return;
  }
  fill_rows(pix, value);
}

void gf_clear_pixmap_with_color(gf_context* ctx, gf_pixmap* pix, gf_colorspace* cs,
                                const float* color, const gf_color_params* params) {
  int cn = gf_colorspace_n(pix->colorspace);
  float out[GF_MAX_COLORS] = {};
  gf_color_converter cc;
  gf_pick_color_converter(ctx, &cc, nullptr, pix->colorspace, cs, params);
  cc.convert(ctx, &cc, out, color);
  gf_drop_color_converter(ctx, &cc);
  // One pixel is built and then copied everywhere. The array holds the largest n a byte can
  // describe, and spot components keep the 0 set here, meaning no ink.
  unsigned char px[256] = {};
  for (int k = 0; k < cn; ++k) px[k] = gf_saturate_cast<unsigned char>(out[k] * 255);
  if (pix->alpha) px[pix->n - 1] = 255;
  for (int y = 0; y < pix->h; ++y) {
    unsigned char* d = row(pix, y);
    for (int x = 0; x < pix->w; ++x, d += pix->n) std::memcpy(d, px, pix->n);
  }
}

void gf_clear_pixmap_rect_white(gf_context*, gf_pixmap* pix, gf_irect rect) {
  gf_irect r = clip_to(pix, rect);
  // The view needs a rectangle inside the pixmap, and an empty intersection would give it a zero
  // or negative size.
  if (empty(r)) return;
  gf_pixmap v = gf_pixmap_view(pix, r);
  if (gf_colorspace_n(pix->colorspace) == 4) {
    // CMYK white: no ink; an alpha byte becomes opaque.
    for (int y = 0; y < v.h; ++y) {
      unsigned char* d = row(&v, y);
      for (int x = 0; x < v.w; ++x, d += v.n) {
        std::memset(d, 0, v.n);
        if (v.alpha) d[v.n - 1] = 255;
      }
    }
    return;
  }
  for (int y = 0; y < v.h; ++y) std::memset(row(&v, y), 255, size_t(v.w) * v.n);
}

void gf_copy_pixmap_rect(gf_context* ctx, gf_pixmap* dst, gf_pixmap* src, gf_irect rect,
                         gf_default_colorspaces* default_cs) {
  gf_irect r = clip_to(dst, rect);
  if (empty(r)) return;
  // Clipping to both pixmaps in turn leaves the area they share, so the two views have equal sizes
  // and the same device position.
  r = clip_to(src, r);
  if (empty(r)) return;
  gf_pixmap dv = gf_pixmap_view(dst, r);
  gf_pixmap sv = gf_pixmap_view(src, r);
  // Equal component counts alone select the raw byte copy; the colour spaces are not compared.
  if (dst->n == src->n) {
    for (int y = 0; y < sv.h; ++y) std::memcpy(row(&dv, y), row(&sv, y), size_t(sv.w) * sv.n);
    return;
  }
  gf_pixmap_converter convert = gf_find_pixmap_converter(ctx, dst->colorspace, src->colorspace);
  convert(ctx, &dv, &sv, nullptr, default_cs, &gf_default_color_params, 0);
}

gf_pixmap* gf_convert_pixmap(gf_context* ctx, gf_pixmap* pix, gf_colorspace* ds,
                             gf_colorspace* prf, gf_default_colorspaces* default_cs,
                             const gf_color_params* params, int keep_alpha) {
  // Without a destination colour space the result consists of alpha, so dropping it would leave
  // nothing to convert to.
  if (!ds && !keep_alpha) gf_throw(ctx, GF_ERROR_GENERIC, "PIX897:アルファ指定不正");
  gf_pixmap_holder out(ctx, gf_new_pixmap(ctx, ds, pix->w, pix->h, pix->seps, keep_alpha && pix->alpha));
  out->xres = pix->xres;
  out->yres = pix->yres;
  out->x = pix->x;
  out->y = pix->y;
  // Only the interpolation flag follows the source. The flag for owned samples describes the new
  // buffer and must stay as gf_new_pixmap set it.
  out->flags = (out->flags & ~GF_PIXMAP_FLAG_INTERPOLATE) |
               (pix->flags & GF_PIXMAP_FLAG_INTERPOLATE);
  gf_pixmap_converter convert = gf_find_pixmap_converter(ctx, ds, pix->colorspace);
  convert(ctx, out.get(), pix, prf, default_cs, params ? params : &gf_default_color_params, 1);
  return out.release();
}

// Multiplies each component before the alpha, spots included, by alpha / 255. A second call would
// scale them again, so it must run once per pixmap.
void gf_premultiply_pixmap(gf_context*, gf_pixmap* pix) {
  if (!pix->alpha) return;
  int n = pix->n;
  for (int y = 0; y < pix->h; ++y) {
    unsigned char* d = row(pix, y);
    for (int x = 0; x < pix->w; ++x, d += n) {
      int a = d[n - 1];
      for (int k = 0; k < n - 1; ++k) {
        // Divides by 255 with rounding, without a division: 200 at alpha 128 gives t = 25728, then
        // (25728 + 100) >> 8 = 100.
        int t = d[k] * a + 128;
        d[k] = (unsigned char)((t + (t >> 8)) >> 8);
      }
    }
  }
}

void gf_invert_pixmap(gf_context*, gf_pixmap* pix) {
  int n = pix->n;
  // Alpha is left alone, so an alpha-only mask comes out unchanged.
  int cn = n - pix->alpha;
  for (int y = 0; y < pix->h; ++y) {
    unsigned char* d = row(pix, y);
    for (int x = 0; x < pix->w; ++x, d += n)
      for (int k = 0; k < cn; ++k) d[k] = (unsigned char)(255 - d[k]);
  }
}

// Copies w bytes of each row as they are, so the source must have one component per pixel.
// Position is carried over; resolution is not.
gf_pixmap* gf_alpha_from_gray(gf_context* ctx, gf_pixmap* gray) {
  gf_pixmap* alpha = gf_new_pixmap(ctx, nullptr, gray->w, gray->h, nullptr, 1);
  alpha->x = gray->x;
  alpha->y = gray->y;
  // A pixmap of no width has no samples to copy.
  if (gray->w > 0)
    for (int y = 0; y < gray->h; ++y) std::memcpy(row(alpha, y), row(gray, y), size_t(gray->w));
  return alpha;
}

void gf_subsample_pixmap(gf_context* ctx, gf_pixmap* pix, int factor) {
  // The output runs forward from samples, which is the lowest address only when the stride is not
  // negative.
  if (factor <= 0 || pix->stride < 0) return;
  const int f = factor;
  const int F = 1 << f;
  const int n = pix->n;
  const int w = pix->w, h = pix->h;
  unsigned char* out = pix->samples;
  int sums[256];
  for (int by = 0; by < h; by += F) {
    // Blocks on the bottom and right edges may be cut short; q and r are the rows and columns that
    // really exist.
    int q = std::min(F, h - by);
    for (int bx = 0; bx < w; bx += F) {
      int r = std::min(F, w - bx);
      std::fill(sums, sums + n, 0);
      for (int j = 0; j < q; ++j) {
        const unsigned char* s = row(pix, by + j) + int64_t(bx) * n;
        for (int i = 0; i < r; ++i)
          for (int k = 0; k < n; ++k) sums[k] += *s++;
      }
      // Every output byte lands at or before the first source byte of its
      // block, and the block is read whole first, so rewriting in place is
      // safe.
      if (q == F && r == F) {
        // A full block holds 2^(2f) pixels, so a shift gives its truncated average; a cut block is
        // divided by its own pixel count below.
        for (int k = 0; k < n; ++k) *out++ = (unsigned char)(sums[k] >> (2 * f));
      } else {
        for (int k = 0; k < n; ++k) *out++ = (unsigned char)(sums[k] / (q * r));
      }
    }
  }
  // Rounds up so that cut blocks count: 5 x 3 at factor 1 becomes 3 x 2. These fields change only
  // after the loop, since row() reads the source through the old stride.
  pix->w = (w + F - 1) >> f;
  pix->h = (h + F - 1) >> f;
  pix->stride = int64_t(pix->w) * n;
  if (pix->flags & GF_PIXMAP_FLAG_FREE_SAMPLES)
    pix->samples = static_cast<unsigned char*>(
        gf_realloc_array(ctx, pix->samples, size_t(pix->h), size_t(pix->stride)));
}
