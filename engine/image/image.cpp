// Image objects, their decoding and the cache of decoded pixmaps.
#include "engine/image/image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/stream.h"
#include "engine/foundation/string_util.h"
#include "engine/image/colorspace.h"
#include "engine/image/bmp.h"
#include "engine/image/gif.h"
#include "engine/image/jpeg.h"
#include "engine/image/jpx.h"
#include "engine/image/png.h"
#include "engine/image/pnm.h"
#include "engine/image/tiff.h"
#include "engine/image/pixmap.h"
#include "engine/image/unpack.h"

namespace {

// The base record must stay the first field: the image functions cast between gf_image* and this
// type, and gf_destroy_image frees the block through the base pointer. The tile is a counted
// reference, dropped by release_pixmap_image.
struct gf_pixmap_image {
  gf_image super;
  gf_pixmap* tile;
};

// The same layout rule as gf_pixmap_image: the base comes first so that the casts hold. The record
// owns the buffer and one reference to the tile, which gf_set_compressed_image_tile puts there;
// both are released in release_compressed_image.
struct gf_compressed_image {
  gf_image super;
  gf_pixmap* tile;
  gf_compressed_buffer* buffer;
};

// Decoded samples of one image may take at most this many bytes: larger
// products of width, height and components are refused before anything is
// allocated.
constexpr int64_t kMaxDecodedBytes = INT_MAX;

// What a file's header may ask for whatever its data: enough for a truncated
// file of ordinary size to decode with its missing part filled.
constexpr uint64_t kUnjustifiedBytes = uint64_t{64} << 20;

// Length of a transformed unit side, so (a, b) gives the drawn width and (c, d) the drawn height
// whatever the rotation. The cast saturates because a huge matrix can exceed the int range.
int vector_length(float a, float b) { return gf_saturate_cast<int>(std::sqrt(a * a + b * b)); }

// Images decoded while rendering on threads are not shared through the store.
bool rendering_on_threads(gf_context* ctx) {
  // Without a tree or its settings the answer is false, and the decoded pixmap goes into the
  // store.
  qm_context* tree = qm_tree(ctx);
  const qm_settinga* s = tree ? tree->settings : nullptr;
  return s && (s->band_threading != 0 || s->page_threading != 0);
}

// The image key's store operations.

int image_key_hash(gf_context*, gf_store_hash* hash, void* key) {
  // Image, factor and rectangle are the same fields that image_key_cmp compares. A field added to
  // the key has to go into both, or equal keys could hash apart.
  auto* k = static_cast<gf_decoded_image_key*>(key);
  hash->u.pir.ptr = k->image;
  hash->u.pir.i = k->l2factor;
  hash->u.pir.r = k->rect;
  return 1;
}

void* image_key_keep(gf_context* ctx, void* key) { return gf_keep_reference(ctx, key); }

void image_key_drop(gf_context* ctx, void* key) {
  // Only the last reference gets past the test. The image is reached through the key, so its key
  // reference is given back before the key is freed.
  auto* k = static_cast<gf_decoded_image_key*>(key);
  if (!gf_drop_reference(ctx, k)) return;
  gf_drop_key_storable_key(ctx, &k->image->key_storable);
  gf_free(ctx, k);
}

// The store's rule: 0 when equal.
int image_key_cmp(gf_context*, void* a, void* b) {
  auto* x = static_cast<gf_decoded_image_key*>(a);
  auto* y = static_cast<gf_decoded_image_key*>(b);
  const bool equal = x->image == y->image && x->l2factor == y->l2factor && x->rect.x0 == y->rect.x0 &&
                     x->rect.y0 == y->rect.y0 && x->rect.x1 == y->rect.x1 && x->rect.y1 == y->rect.y1;
  return equal ? 0 : 1;
}

void image_key_format(gf_context*, char* buf, size_t size, void* key) {
  auto* k = static_cast<gf_decoded_image_key*>(key);
  gf_snprintf(buf, size, "(image %d x %d sf=%d)", k->image->w, k->image->h, k->l2factor);
}

int image_key_reapable(gf_context*, void* key) {
  auto* k = static_cast<gf_decoded_image_key*>(key);
  // When the image's whole count is made up of key references, nobody but cached entries still
  // holds it and no new drawing can ask for them. With refs 3 and key_refs 2, one user remains and
  // the entry stays.
  return k->image && k->image->key_storable.storable.refs == k->image->key_storable.key_refs;
}

// The kinds.

gf_pixmap* share_pixmap_of_image(gf_context* ctx, gf_image* image, gf_irect*, int, int, int*) {
  // The rectangle, target size and factor are ignored: the caller gets one more reference to the
  // image's own pixmap, not a copy, so writing to it would change the image itself.
  auto* pi = reinterpret_cast<gf_pixmap_image*>(image);
  return pi->tile ? gf_keep_pixmap(ctx, pi->tile) : nullptr;
}

size_t measure_pixmap_image(gf_context* ctx, gf_image* image) {
  auto* pi = reinterpret_cast<gf_pixmap_image*>(image);
  return sizeof(gf_pixmap_image) + gf_pixmap_size(ctx, pi->tile);
}

void release_pixmap_image(gf_context* ctx, gf_image* image) {
  gf_drop_pixmap(ctx, reinterpret_cast<gf_pixmap_image*>(image)->tile);
}

size_t measure_compressed_image(gf_context* ctx, gf_image* image) {
  auto* ci = reinterpret_cast<gf_compressed_image*>(image);
  size_t size = sizeof(gf_compressed_image) + gf_pixmap_size(ctx, ci->tile);
  // Counts the buffer's capacity, not its length, since the capacity is what the allocation
  // occupies.
  if (ci->buffer && ci->buffer->buffer) size += ci->buffer->buffer->cap;
  return size;
}

void release_compressed_image(gf_context* ctx, gf_image* image) {
  auto* ci = reinterpret_cast<gf_compressed_image*>(image);
  gf_drop_pixmap(ctx, ci->tile);
  gf_drop_compressed_buffer(ctx, ci->buffer);
}

// A JPEG whose frame header declares no height (or more than the image's)
// gets the image's height, so that libjpeg can decode it. The data is shared
// by every decoding of the image: the patch is made under lock 0, before any
// decoding reads the data, and a patched header is never written again.
void patch_jpeg_height(gf_context* ctx, gf_buffer* buf, int height) {
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  unsigned char* d = buf->data;
  const size_t len = buf->len;
  size_t pos = 2;
  // The first test keeps the unsigned len - 9 from wrapping on short data; the second keeps the
  // reads up to pos + 6 inside the buffer. The walk starts at 2, behind the start-of-image marker,
  // and ends at the first byte that is not a marker prefix.
  while (len >= 9 && pos < len - 9) {
    if (d[pos] != 0xFF) break;
    const unsigned char m = d[pos + 1];
    // These are frame headers. 0xC4, which lies in the same range, introduces Huffman tables and
    // must not be patched.
    if (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC3 || m == 0xC9 || m == 0xCA || m == 0xCB) {
      // The height is big-endian, behind the marker, the length and the precision byte: 0x03 0x20
      // reads as 800.
      const int h = d[pos + 5] << 8 | d[pos + 6];
      if (h == 0 || h > height) {
        d[pos + 5] = static_cast<unsigned char>(height >> 8);
        d[pos + 6] = static_cast<unsigned char>(height);
      }
    }
    // The segment length counts its own two bytes but not the two of the marker, hence the + 2: a
    // length of 16 moves on by 18. It also means that a length of 0 still advances.
    pos += (d[pos + 2] << 8 | d[pos + 3]) + 2;
  }
}

// Decodes by one of two ways. Formats with a whole-file reader give a full-size pixmap and leave
// l2factor untouched, so the caller does all the reduction. Other types are opened as a stream of
// samples, which may already be reduced, and go through gf_decode_image_stream. On return l2factor
// holds the reduction still to be done and rect the area really covered.
gf_pixmap* decode_compressed_image(gf_context* ctx, gf_image* image, gf_irect* rect, int, int, int* l2factor) {
  auto* ci = reinterpret_cast<gf_compressed_image*>(image);
  gf_compressed_buffer* cb = ci->buffer;
  const int type = cb->params.type;
  // Whole-file readers decode everything; the caller subsamples.
  const unsigned char* data = cb->buffer->data;
  const size_t len = cb->buffer->len;
  gf_pixmap* whole = nullptr;
  switch (type) {
    case GF_IMAGE_JPX: whole = gf_load_jpx(ctx, data, len, nullptr); break;
    case GF_IMAGE_JXR: gf_throw(ctx, GF_ERROR_GENERIC, "LR464:JPEG-XRコード");
    case GF_IMAGE_BMP: whole = gf_load_bmp(ctx, data, len); break;
    case GF_IMAGE_GIF: {
      gf_gif_info info;
      whole = gf_load_gif(ctx, &info, data, len, 0);
      whole->xres = info.xres;
      whole->yres = info.yres;
      break;
    }
    case GF_IMAGE_PNG: whole = gf_load_png(ctx, data, len); break;
    case GF_IMAGE_PNM: whole = gf_load_pnm_subimage(ctx, data, len, 0); break;
    case GF_IMAGE_TIFF: whole = gf_load_tiff(ctx, data, len, 0); break;
    default: break;
  }
  if (whole) {
    // The caller asked for a part but gets everything. Widening its rectangle makes both the
    // matrix adjustment and the store key in gf_get_pixmap_from_image describe the pixmap that was
    // returned.
    if (rect) *rect = {0, 0, image->w, image->h};
    return whole;
  }
  switch (type) {
    case GF_IMAGE_JPEG:
      patch_jpeg_height(ctx, cb->buffer, image->h);
      break;
    default:
      break;
  }
  // Opening the stream lowers *l2factor by what the decompressor reduces itself. With 3 requested
  // and 1 left over, done is 2, and gf_decode_image_stream must expect rows and columns already
  // divided by 4.
  const int requested = l2factor ? *l2factor : 0;
  gf_stream_holder stm(ctx, gf_open_compressed_buffer(ctx, cb, l2factor));
  const int indexed = gf_colorspace_type(image->colorspace) == GF_COLORSPACE_INDEXED;
  const int done = requested - (l2factor ? *l2factor : 0);
  gf_pixmap* tile = gf_decode_image_stream(ctx, stm.get(), image, rect, indexed, done);
  // The flag is set on each new record, so a CMYK JPEG is inverted unless its color_transform is
  // 0. The value -1 given by gf_new_image_from_buffer counts as non-zero here.
  if ((image->flags & GF_IMAGE_FLAG_INVERT_CMYK_JPEG) && type == GF_IMAGE_JPEG &&
      gf_colorspace_type(image->colorspace) == GF_COLORSPACE_CMYK && cb->params.u.jpeg.color_transform != 0)
    gf_invert_pixmap(ctx, tile);
  return tile;
}

// Clears each pixel whose n components all lie within their inclusive [min, max] pairs. All pn
// bytes are zeroed, alpha included, which makes the pixel transparent. The samples are compared as
// unpacked, before the decode array or palette changes them.
void mask_color_key(gf_pixmap* pix, int n, const int* ranges) {
  const int pn = pix->n;
  for (int y = 0; y < pix->h; y++) {
    unsigned char* d = pix->samples + static_cast<int64_t>(y) * pix->stride;
    for (int x = 0; x < pix->w; x++, d += pn) {
      bool inside = true;
      for (int k = 0; k < n && inside; k++) inside = d[k] >= ranges[2 * k] && d[k] <= ranges[2 * k + 1];
      if (inside) std::memset(d, 0, pn);
    }
  }
}

// Undoes the blending of the colours with a matte colour, using the image's mask as alpha. The
// mask is fetched without a matrix or subarea, so it comes at its full size; if the pixmap has
// other dimensions it is left as it is, with a warning.
void unblend_matte(gf_context* ctx, gf_pixmap* pix, gf_image* image) {
  gf_pixmap_holder mask(ctx, gf_get_pixmap_from_image(ctx, image->mask, nullptr, nullptr, nullptr, nullptr));
  if (!mask) return;
  if (mask->w != pix->w || mask->h != pix->h) {
    gf_warn(ctx, "mask must be of same size as image for /Matte");
    return;
  }
  const int n = std::min<int>(image->n, pix->n);
  const int pn = pix->n, mn = mask->n;
  for (int y = 0; y < pix->h; y++) {
    unsigned char* d = pix->samples + static_cast<int64_t>(y) * pix->stride;
    const unsigned char* m = mask->samples + static_cast<int64_t>(y) * mask->stride;
    for (int x = 0; x < pix->w; x++, d += pn, m += mn) {
      const int a = *m;
      for (int k = 0; k < n; k++) {
        const int matte = image->colorkey[k];
        // Nothing of the original colour survives under zero alpha, and the division below needs a
        // non-zero one, so the matte colour itself is stored.
        if (a == 0) {
          d[k] = static_cast<unsigned char>(std::clamp(matte, 0, 255));
          continue;
        }
        // Inverts d = matte + (c - matte) * a / 255. With matte 255, d 200 and a 128 this is 255 +
        // (-55 * 255) / 128 = 255 - 109 = 146. Rounding can push the result outside a byte, hence
        // the clamp.
        const int c = matte + (d[k] - matte) * 255 / a;
        d[k] = static_cast<unsigned char>(std::clamp(c, 0, 255));
      }
    }
  }
}

// Sizes of the packed and the unpacked samples of a decode, refused when they
// could not be held.
void check_decode_size(gf_context* ctx, int64_t ow, int64_t oh, int64_t packed_stride, int n_out) {
  // Both forms are in memory at once during a decode, and each is held to the limit on its own. An
  // image of 40000 x 20000 with n_out 4 would need 3.2 billion bytes and is refused.
  if (ow * oh * n_out > kMaxDecodedBytes || oh * packed_stride > kMaxDecodedBytes)
    gf_throw(ctx, GF_ERROR_GENERIC, "IMG1095:画像サイズ過大(%d x %d)", static_cast<int>(ow), static_cast<int>(oh));
}

// Skips n bytes; true when all were there.
bool skip_bytes(gf_context* ctx, gf_stream* stm, int64_t n) {
  // Skips in steps of at most 1 MiB; a short step means that the stream has ended. A count of 0,
  // as for a subarea touching the image's edge, succeeds without reading.
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(n, 1 << 20));
    const size_t got = gf_skip(ctx, stm, want);
    n -= static_cast<int64_t>(got);
    if (got < want) return false;
  }
  return true;
}

void skip_rest(gf_context* ctx, gf_stream* stm) {
  // A step shorter than 64 KiB marks the end of the stream.
  while (gf_skip(ctx, stm, 1 << 16) == (1 << 16)) {
  }
}

// Target size of a drawing of the rectangle's share of the image.
void init_image_key(gf_context* ctx, gf_image* image, const gf_matrix* ctm, gf_decoded_image_key* key,
                    const gf_irect* subarea, int l2factor, int* w, int* h, int* out_w, int* out_h) {
  // The image is only borrowed by this key, which lives on the caller's stack. store_decoded makes
  // a heap copy with a reference of its own.
  key->refs = 1;
  key->image = image;
  key->l2factor = l2factor;
  if (!subarea) {
    key->rect = {0, 0, image->w, image->h};
  } else {
    key->rect = *subarea;
    // The hook may change the rectangle, so it runs before the alignment; the key then holds the
    // aligned rectangle that is really decoded.
    if (ctx->tuning && ctx->tuning->image_decode)
      ctx->tuning->image_decode(ctx->tuning->image_decode_arg, image->w, image->h, l2factor, &key->rect);
    gf_align_image_subarea(image, &key->rect, l2factor);
  }
  if (ctm) {
    // For a rectangle over half the image's width and a matrix 200 pixels wide, sx is 0.5 and the
    // target width 100.
    const float sx = image->w ? static_cast<float>(key->rect.x1 - key->rect.x0) / image->w : 0;
    const float sy = image->h ? static_cast<float>(key->rect.y1 - key->rect.y0) / image->h : 0;
    // The rectangle's share scales each axis of the image.
    *w = gf_saturate_cast<int>(sx * std::sqrt(ctm->a * ctm->a + ctm->b * ctm->b));
    *h = gf_saturate_cast<int>(sy * std::sqrt(ctm->c * ctm->c + ctm->d * ctm->d));
  } else {
    *w = image->w;
    *h = image->h;
  }
  // The callers' sizes are taken before the cap, so they can exceed the image's own size when it
  // is drawn enlarged; w and h never do.
  if (out_w) *out_w = *w;
  if (out_h) *out_h = *h;
  *w = std::min(*w, image->w);
  *h = std::min(*h, image->h);
  // A drawing that collapses to nothing gives no scale to reduce by, so the key asks for the
  // unreduced image.
  if (*w <= 0 || *h <= 0) key->l2factor = 0;
}

// Changes a matrix that places the whole image so that it places the part r instead: the unit
// square now stands for the rectangle. For an image 100 wide, r from 25 to 75, a = 200, c = 0 and
// e = 10, the result is a = 100 and e = 200 * 0.25 + 10 = 60. The whole rectangle or an empty
// image leaves it alone.
void fit_matrix_to_subarea(gf_matrix* ctm, const gf_irect* r, int w, int h) {
  if (!ctm || (r->x0 == 0 && r->y0 == 0 && r->x1 == w && r->y1 == h) || w <= 0 || h <= 0) return;
  const float sx = static_cast<float>(r->x1 - r->x0) / w, sy = static_cast<float>(r->y1 - r->y0) / h;
  const float tx = static_cast<float>(r->x0) / w, ty = static_cast<float>(r->y0) / h;
  const gf_matrix m = *ctm;
  ctm->e = m.a * tx + m.c * ty + m.e;
  ctm->f = m.b * tx + m.d * ty + m.f;
  ctm->a = m.a * sx;
  ctm->b = m.b * sx;
  ctm->c = m.c * sy;
  ctm->d = m.d * sy;
}

// A stored pixmap under the key at its factor or any finer one.
gf_pixmap* find_decoded(gf_context* ctx, gf_decoded_image_key* key) {
  // The factor is part of the key, so each one needs its own lookup, from the wanted factor down
  // to full resolution. After a hit the key keeps the factor found; after a miss the wanted one is
  // put back, because the caller goes on using the key.
  const int top = key->l2factor;
  for (int f = top; f >= 0; f--) {
    key->l2factor = f;
    auto* tile = static_cast<gf_pixmap*>(gf_find_item(ctx, gf_drop_pixmap_imp, key, &gf_image_key_ops));
    if (tile) return tile;
  }
  key->l2factor = top;
  return nullptr;
}

// Keeps a decoded pixmap in the store; gives what to return (an equal entry
// already stored wins). Failures to store are not errors.
gf_pixmap* store_decoded(gf_context* ctx, gf_image* image, const gf_decoded_image_key& key, gf_pixmap* tile) {
  auto* stored = static_cast<gf_decoded_image_key*>(gf_malloc_no_throw(ctx, sizeof(gf_decoded_image_key)));
  // Without memory for a key the pixmap is simply returned uncached.
  if (!stored) return tile;
  *stored = key;
  stored->refs = 1;
  // The stored key holds the image through a key reference, which image_key_drop gives back and
  // image_key_reapable compares with the total.
  stored->image = static_cast<gf_image*>(gf_keep_key_storable_key(ctx, &image->key_storable));
  try {
    gf_try_scope guard(ctx);
    auto* existing =
        static_cast<gf_pixmap*>(gf_store_item(ctx, stored, tile, gf_pixmap_size(ctx, tile), &gf_image_key_ops));
    if (existing) {
      // Two decodings of the same key can meet here. Ours is dropped and the stored one returned,
      // so later users share one pixmap.
      gf_drop_pixmap(ctx, tile);
      tile = existing;
    }
  } catch (const gf_error&) {
  }
  // Gives up the reference made here. If storing failed, it is the last one and frees the key
  // along with its hold on the image.
  image_key_drop(ctx, stored);
  return tile;
}

}  // namespace

const gf_store_key_ops gf_image_key_ops = {image_key_hash, image_key_keep,   image_key_drop,
                                           image_key_cmp,  image_key_format, image_key_reapable};

// Widens a requested rectangle that is nearly the whole image. For 1000 x 1000, an area from
// 900000 pixels on becomes the full image; otherwise an edge within about 1% of the border snaps
// to it, so x0 = 8 becomes 0 and x1 = 992 becomes 1000. Rectangles that end up full share one
// store key.
void gf_default_image_decode(void*, int w, int h, int, gf_irect* r) {
  const int64_t area = static_cast<int64_t>(r->x1 - r->x0) * (r->y1 - r->y0);
  if (area >= (static_cast<int64_t>(w) * h / 10) * 9) {
    *r = {0, 0, w, h};
    return;
  }
  if (r->x0 <= w / 100) r->x0 = 0;
  if (r->y0 <= h / 100) r->y0 = 0;
  if (r->x1 >= static_cast<int64_t>(w) * 99 / 100) r->x1 = w;
  if (r->y1 >= static_cast<int64_t>(h) * 99 / 100) r->y1 = h;
}

// Grows a rectangle so that, after reduction by 2^l2factor, its left edge starts on a byte of the
// packed row and its edges fall on whole reduced pixels. gf_decode_image_stream relies on this,
// since it skips whole bytes. Edges cut off by the image's own width or height may stay unaligned.
void gf_align_image_subarea(const gf_image* image, gf_irect* r, int l2factor) {
  const int f = 1 << l2factor;
  const int b = image->n * image->bpc;
  // A rectangle outside the image is cut to it first.
  r->x0 = std::clamp(r->x0, 0, image->w);
  r->y0 = std::clamp(r->y0, 0, image->h);
  r->x1 = std::clamp(r->x1, r->x0, image->w);
  r->y1 = std::clamp(r->y1, r->y0, image->h);
  // m is the number of source pixels whose reduced samples fill whole bytes, always a power of two
  // so that masks work. With 1 bit per pixel and f = 4, m is 32: x0 = 50 becomes 32 and x1 = 70
  // becomes 96. It stays 0 for pixel sizes that need the division below.
  int m = 0;
  if (b == 1)
    m = 8 * f;
  else if (b == 2)
    m = 4 * f;
  else if (b == 4)
    m = 2 * f;
  else if (b % 8 == 0)
    m = f;
  if (m) {
    r->x0 &= ~(m - 1);
    r->x1 = static_cast<int>((static_cast<int64_t>(r->x1) + m - 1) & ~static_cast<int64_t>(m - 1));
  } else {
    // k pixels of b bits make whole bytes: 4 of 6 bits are 3 bytes, 2 of 12 bits are 3 bytes, and
    // 8 pixels do so for any b. The step mm is a multiple of f * k; for b = 12 and f = 1 it is 24,
    // so x0 = 50 becomes 48, which is byte 72 of the row.
    const int k = (b == 6 || b == 10 || b == 14) ? 4 : b == 12 ? 2 : 8;
    const int64_t mm = static_cast<int64_t>(b) * f * k;
    r->x0 = static_cast<int>(r->x0 / mm * mm);
    r->x1 = static_cast<int>(std::min<int64_t>((r->x1 + mm - 1) / mm * mm, INT_MAX));
  }
  r->y0 &= ~(f - 1);
  r->y1 = static_cast<int>((static_cast<int64_t>(r->y1) + f - 1) & ~static_cast<int64_t>(f - 1));
  // Rounding up can pass the image's edge, where there are no samples to read.
  r->x1 = std::min(r->x1, image->w);
  r->y1 = std::min(r->y1, image->h);
}

gf_image* gf_new_image_record(gf_context* ctx, int w, int h, int bpc, gf_colorspace* colorspace, int xres, int yres,
                              int interpolate, int imagemask, const float* decode, const int* colorkey,
                              gf_image* mask, size_t record_size, gf_image_get_pixmap_fn get_pixmap,
                              gf_image_get_size_fn get_size, gf_image_drop_kind_fn drop_kind) {
  // Without a colourspace the image counts as a single component, as for a stencil mask.
  const int n = colorspace ? gf_colorspace_n(colorspace) : 1;
  // n and bpc must fit the record's 8-bit fields, and the record must have room for the base that
  // each kind begins with.
  if (w < 0 || h < 0 || n < 1 || n > GF_IMAGE_MAX_COMPONENTS || bpc < 0 || bpc > 255 ||
      record_size < sizeof(gf_image))
    gf_throw(ctx, GF_ERROR_GENERIC, "IMG1094:画像パラメータ不正");
  // Zeroed memory matters to the kinds: their own fields stay null until the constructor that
  // called this fills them in.
  auto* image = static_cast<gf_image*>(gf_calloc(ctx, 1, record_size));
  // The caller owns this first reference. When the last one goes, gf_destroy_image runs the kind's
  // release and frees the record.
  image->key_storable.storable = {1, gf_destroy_image};
  image->w = w;
  image->h = h;
  image->n = static_cast<uint8_t>(n);
  image->bpc = static_cast<uint8_t>(bpc);
  image->xres = xres;
  image->yres = yres;
  image->colorspace = gf_keep_colorspace(ctx, colorspace);
  image->mask = gf_keep_image(ctx, mask);
  image->get_pixmap = get_pixmap;
  image->get_size = get_size;
  image->drop_kind = drop_kind;
  image->flags = GF_IMAGE_FLAG_INVERT_CMYK_JPEG;
  if (interpolate) image->flags |= GF_IMAGE_FLAG_INTERPOLATE;
  if (imagemask) image->flags |= GF_IMAGE_FLAG_IMAGEMASK;
  if (colorkey) {
    image->flags |= GF_IMAGE_FLAG_USE_COLORKEY;
    // The array always holds 2 * n values. They are min/max pairs for colour keying, but when the
    // image has a mask the first n are read as the matte colour.
    std::memcpy(image->colorkey, colorkey, sizeof(int) * 2 * n);
  }
  if (decode) {
    std::memcpy(image->decode, decode, sizeof(float) * 2 * n);
  } else {
    // The default range leaves samples unchanged: indexed samples are palette positions, so 4 bits
    // give 0 to 15, while other samples run from 0 to 1.
    const bool indexed = gf_colorspace_type(colorspace) == GF_COLORSPACE_INDEXED;
    const float high = indexed ? static_cast<float>((int64_t{1} << std::min(bpc, 31)) - 1) : 1.0f;
    for (int k = 0; k < n; k++) {
      image->decode[2 * k] = 0;
      image->decode[2 * k + 1] = high;
    }
  }
  // An ICC Lab space takes its components scaled to 0..1, so a range given in Lab units is
  // converted: L from 0..100 and a, b from -128..127 all become 0..1.
  if (gf_colorspace_type(colorspace) == GF_COLORSPACE_LAB && (colorspace->flags & GF_COLORSPACE_IS_ICC)) {
    image->decode[0] /= 100;
    image->decode[1] /= 100;
    for (int k = 2; k < 6; k++) image->decode[k] = (image->decode[k] + 128) / 255;
  }
  // An identity range leaves the flag unset, and gf_decode_image_stream then skips the mapping.
  // This must follow the Lab conversion, which can turn a range into the identity.
  for (int k = 0; k < n; k++)
    if (image->decode[2 * k] != 0 || image->decode[2 * k + 1] != 1) image->flags |= GF_IMAGE_FLAG_USE_DECODE;
  return image;
}

// Takes its own references to the pixmap and mask; the caller keeps those it had.
gf_image* gf_new_image_from_pixmap(gf_context* ctx, gf_pixmap* pixmap, gf_image* mask) {
  gf_image* image = gf_new_image_record(ctx, pixmap->w, pixmap->h, 8, pixmap->colorspace, pixmap->xres,
                                        pixmap->yres, 0, 0, nullptr, nullptr, mask, sizeof(gf_pixmap_image),
                                        share_pixmap_of_image, measure_pixmap_image, release_pixmap_image);
  reinterpret_cast<gf_pixmap_image*>(image)->tile = gf_keep_pixmap(ctx, pixmap);
  // Makes gf_get_pixmap_from_image hand out the tile directly, with no store key, reduction or
  // matrix change.
  image->flags |= GF_IMAGE_FLAG_DECODED;
  return image;
}

// Takes over the compressed buffer in every case: the image owns it on success, and it is dropped
// here when creating the record fails, so a caller must not drop it again. The mask and
// colourspace are merely referenced.
gf_image* gf_new_image_from_compressed_buffer(gf_context* ctx, int w, int h, int bpc, gf_colorspace* colorspace,
                                              int xres, int yres, int interpolate, int imagemask,
                                              const float* decode, const int* colorkey,
                                              gf_compressed_buffer* buffer, gf_image* mask) {
  gf_image* image;
  try {
    gf_try_scope guard(ctx);
    image = gf_new_image_record(ctx, w, h, bpc, colorspace, xres, yres, interpolate, imagemask, decode, colorkey,
                                mask, sizeof(gf_compressed_image), decode_compressed_image,
                                measure_compressed_image, release_compressed_image);
  } catch (const gf_error& e) {
    gf_drop_compressed_buffer(ctx, buffer);
    gf_rethrow_error(ctx, e);
  }
  reinterpret_cast<gf_compressed_image*>(image)->buffer = buffer;
  return image;
}

// Tells whether a decoded size is plausible for the data behind it. Up to 64 MiB is accepted
// whatever the length; above that the data must reach bytes / ratio. With 200000000 bytes and a
// ratio of 1000, at least 200000 bytes of data are needed. A ratio of 0 counts as 1.
bool gf_image_size_fits_data(uint64_t bytes, uint64_t data_length, uint64_t ratio) {
  if (bytes > static_cast<uint64_t>(kMaxDecodedBytes)) return false;
  return bytes <= kUnjustifiedBytes || bytes / (ratio ? ratio : 1) <= data_length;
}

// Reads up to all 8 bytes, so the caller must have that many, as gf_new_image_from_buffer checks.
// The signatures are compared by explicit length because some contain zero bytes.
int gf_recognize_image_format(const unsigned char p[8]) {
  if (p[0] == 'P' && p[1] >= '1' && p[1] <= '7') return GF_IMAGE_PNM;
  if (p[0] == 0xFF && p[1] == 0x4F) return GF_IMAGE_JPX;
  if (std::memcmp(p, "\x00\x00\x00\x0C\x6A\x50\x20\x20", 8) == 0) return GF_IMAGE_JPX;
  if (p[0] == 0xFF && p[1] == 0xD8) return GF_IMAGE_JPEG;
  if (std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return GF_IMAGE_PNG;
  if (p[0] == 'I' && p[1] == 'I' && p[2] == 0xBC) return GF_IMAGE_JXR;
  if (std::memcmp(p, "II\x2A\x00", 4) == 0) return GF_IMAGE_TIFF;
  if (std::memcmp(p, "MM\x00\x2A", 4) == 0) return GF_IMAGE_TIFF;
  if (std::memcmp(p, "GIF", 3) == 0) return GF_IMAGE_GIF;
  if (p[0] == 'B' && p[1] == 'M') return GF_IMAGE_BMP;
  return GF_IMAGE_UNKNOWN;
}

// Reads just the size, resolution and colourspace from the header here; the samples are decoded
// when a pixmap is asked for. The image holds its own reference to the buffer, so the caller's
// stays with the caller.
gf_image* gf_new_image_from_buffer(gf_context* ctx, gf_buffer* buffer) {
  if (!buffer || buffer->len < 8) gf_throw(ctx, GF_ERROR_GENERIC, "IMG1041:画像ファイル形式不明");
  const int type = gf_recognize_image_format(buffer->data);
  int w = 0, h = 0, xres = 0, yres = 0;
  gf_colorspace* cs = nullptr;
  switch (type) {
    case GF_IMAGE_BMP: {
      gf_bmp_header header;
      gf_load_bmp_info(ctx, &header, buffer->data, buffer->len, 1);
      w = header.width;
      h = header.height;
      xres = gf_bmp_resolution(header.xres);
      yres = gf_bmp_resolution(header.yres);
      cs = gf_keep_colorspace(ctx, gf_device_rgb(ctx));
      break;
    }
    case GF_IMAGE_GIF: {
      gf_gif_info info;
      gf_load_gif(ctx, &info, buffer->data, buffer->len, 1);
      w = static_cast<int>(info.width);
      h = static_cast<int>(info.height);
      xres = info.xres;
      yres = info.yres;
      cs = gf_keep_colorspace(ctx, gf_device_rgb(ctx));
      break;
    }
    case GF_IMAGE_JPEG:
      gf_read_jpeg_info(ctx, buffer->data, buffer->len, &w, &h, &xres, &yres, &cs);
      break;
    case GF_IMAGE_JPX:
      gf_load_jpx_info(ctx, buffer->data, buffer->len, &w, &h, &xres, &yres, &cs);
      break;
    case GF_IMAGE_PNG:
      gf_load_png_info(ctx, buffer->data, buffer->len, &w, &h, &xres, &yres, &cs);
      break;
    case GF_IMAGE_PNM: {
      gf_pnm_info info;
      gf_load_pnm(ctx, &info, buffer->data, buffer->len, 1, -1);
      w = info.width;
      h = info.height;
      xres = yres = 72;
      cs = gf_keep_colorspace(ctx, info.cs);
      break;
    }
    case GF_IMAGE_TIFF:
      gf_load_tiff_info(ctx, buffer->data, buffer->len, &w, &h, &xres, &yres, &cs);
      break;
    case GF_IMAGE_JXR:
      gf_throw(ctx, GF_ERROR_GENERIC, "LR471:JPEG-XRコード");
    default:
      gf_throw(ctx, GF_ERROR_GENERIC, "IMG1072:画像ファイル形式不明");
  }
  // Each case above leaves cs as a reference owned here. The image takes its own, and the holder
  // returns this one on success and on a throw alike.
  gf_colorspace_holder cs_holder(ctx, cs);
  auto* cb = static_cast<gf_compressed_buffer*>(gf_malloc_no_throw(ctx, sizeof(gf_compressed_buffer)));
  if (!cb)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M133:領域確保失敗(%zu x %zu)", size_t{1}, sizeof(gf_compressed_buffer));
  std::memset(cb, 0, sizeof *cb);
  cb->params.type = type;
  // A non-zero value lets decode_compressed_image invert a CMYK JPEG; the 0 left by memset would
  // turn that off.
  if (type == GF_IMAGE_JPEG) cb->params.u.jpeg.color_transform = -1;
  cb->buffer = gf_keep_buffer(ctx, buffer);
  return gf_new_image_from_compressed_buffer(ctx, w, h, 8, cs, xres, yres, 0, 0, nullptr, nullptr, cb, nullptr);
}

gf_image* gf_new_image_from_file(gf_context* ctx, const char* path) {
  // The holder drops the file's buffer on return; the image lives on through the reference it
  // took.
  gf_holder<gf_buffer, gf_drop_buffer> buffer(ctx, gf_read_file(ctx, path));
  return gf_new_image_from_buffer(ctx, buffer.get());
}

gf_image* gf_keep_image(gf_context* ctx, gf_image* image) {
  return static_cast<gf_image*>(gf_keep_key_storable(ctx, image ? &image->key_storable : nullptr));
}

void gf_drop_image(gf_context* ctx, gf_image* image) {
  gf_drop_key_storable(ctx, image ? &image->key_storable : nullptr);
}

void gf_destroy_image(gf_context* ctx, gf_storable* value) {
  // The cast relies on the storable being at the very start of gf_image.
  auto* image = reinterpret_cast<gf_image*>(value);
  // The kind's fields go first, while the record is still intact; the shared references and the
  // block itself follow. Dropping the mask may destroy that image in turn.
  if (image->drop_kind) image->drop_kind(ctx, image);
  gf_drop_colorspace(ctx, image->colorspace);
  gf_drop_image(ctx, image->mask);
  gf_free(ctx, image);
}

size_t gf_image_size(gf_context* ctx, gf_image* image) {
  if (!image) return 0;
  return image->get_size ? image->get_size(ctx, image) : sizeof(gf_image);
}

gf_compressed_buffer* gf_compressed_image_buffer(gf_context*, gf_image* image) {
  // The decoding function serves as the type tag: only records made by
  // gf_new_image_from_compressed_buffer carry this one, so the cast is valid. The buffer returned
  // is borrowed from the image.
  if (!image || image->get_pixmap != decode_compressed_image) return nullptr;
  return reinterpret_cast<gf_compressed_image*>(image)->buffer;
}

// Takes over the caller's reference to the tile. An image of another kind has no place for it, so
// it is dropped there; otherwise it replaces the previous tile.
void gf_set_compressed_image_tile(gf_context* ctx, gf_image* image, gf_pixmap* tile) {
  if (!image || image->get_pixmap != decode_compressed_image) {
    gf_drop_pixmap(ctx, tile);
    return;
  }
  auto* ci = reinterpret_cast<gf_compressed_image*>(image);
  gf_drop_pixmap(ctx, ci->tile);
  ci->tile = tile;
}

// Turns a stream of packed rows, already reduced by 2^l2factor, into a pixmap: reads the wanted
// part, pads what is missing, unpacks it, then applies colour key, palette or decode range and
// matte in that order. The subarea is in full-size image pixels and is aligned in place, so the
// caller sees what was really decoded.
gf_pixmap* gf_decode_image_stream(gf_context* ctx, gf_stream* stm, gf_image* image, gf_irect* subarea, int indexed,
                                  int l2factor) {
  l2factor = std::clamp(l2factor, 0, 30);
  const int f = 1 << l2factor;
  int w = image->w, h = image->h;
  if (subarea) {
    gf_align_image_subarea(image, subarea, l2factor);
    w = subarea->x1 - subarea->x0;
    h = subarea->y1 - subarea->y0;
  }
  const int n = image->n, bpc = image->bpc;
  // Reduced sizes round up, so a partial last block still gives a pixel: 100 at factor 3 is (100 +
  // 7) >> 3 = 13. Packed rows round up to whole bytes as well.
  const int64_t ow = (static_cast<int64_t>(w) + f - 1) >> l2factor;
  const int64_t oh = (static_cast<int64_t>(h) + f - 1) >> l2factor;
  const int alpha = (image->flags & GF_IMAGE_FLAG_USE_COLORKEY) || !image->colorspace;
  const int64_t stride = (ow * n * bpc + 7) / 8;
  if (ow <= 0 || oh <= 0) gf_throw(ctx, GF_ERROR_GENERIC, "IMG1094:画像パラメータ不正");
  gf_colorspace* cs = image->colorspace;
  // An indexed image is checked at the size it has after palette expansion, with its base space's
  // components; the extra 1 leaves room for alpha.
  const int n_out = (indexed && cs && cs->base ? gf_colorspace_n(cs->base(cs)) : n) + 1;
  check_decode_size(ctx, ow, oh, stride, n_out);

  gf_pixmap_holder tile(ctx, gf_new_pixmap(ctx, image->colorspace, static_cast<int>(ow), static_cast<int>(oh),
                                           nullptr, alpha));
  if (image->flags & GF_IMAGE_FLAG_INTERPOLATE)
    tile->flags |= GF_PIXMAP_FLAG_INTERPOLATE;
  else
    tile->flags &= ~GF_PIXMAP_FLAG_INTERPOLATE;

  const size_t total = static_cast<size_t>(oh * stride);
  auto* samples = static_cast<unsigned char*>(gf_malloc_array(ctx, static_cast<size_t>(oh), static_cast<size_t>(stride)));
  gf_block_guard samples_guard(ctx, samples);
  size_t len = 0;
  if (!subarea) {
    len = gf_read(ctx, stm, samples, total);
  } else {
    const int64_t bits = static_cast<int64_t>(n) * bpc;
    // All offsets are in the reduced row. For 3 components of 8 bits, width 101, factor 1 and a
    // subarea from 20 to 60, full_row is 153, left 30, stride 60 and right 63, which add up to the
    // full row. The byte alignment of the subarea is what makes the sum exact.
    const int64_t full_row = ((((static_cast<int64_t>(image->w) + f - 1) >> l2factor) * bits) + 7) / 8;
    const int64_t left = ((subarea->x0 >> l2factor) * bits) / 8;
    const int64_t right = ((((f - 1 + static_cast<int64_t>(image->w) - subarea->x1) >> l2factor) * bits) + 7) / 8;
    if (skip_bytes(ctx, stm, (subarea->y0 >> l2factor) * full_row + left)) {
      for (int64_t y = 0; y < oh; y++) {
        const size_t got = gf_read(ctx, stm, samples + len, static_cast<size_t>(stride));
        len += got;
        // Nothing is skipped after the last row, where the stream may end early without harm.
        // After a short read, len marks where the padding must begin.
        if (got < static_cast<size_t>(stride) || y == oh - 1) break;
        if (!skip_bytes(ctx, stm, right + left)) break;
      }
    }
    skip_rest(ctx, stm);
  }
  if (len < total) {
    gf_warn(ctx, "padding truncated image");
    std::memset(samples + len, 0, total - len);
  }
  // Runs after the padding, so missing mask data ends up as 1 bits, not 0.
  if (image->flags & GF_IMAGE_FLAG_IMAGEMASK)
    for (size_t i = 0; i < total; i++) samples[i] = static_cast<unsigned char>(~samples[i]);

  gf_unpack_tile(ctx, tile.get(), samples, n, bpc, static_cast<size_t>(stride), indexed ? 1 : 0);
  // The packed samples are no longer needed, and freeing them now lowers the peak before palette
  // expansion allocates a second pixmap. release() disarms the guard so that they are not freed
  // twice.
  gf_free(ctx, samples_guard.release());

  // The colorkey array has two meanings: without a mask it holds ranges, tested here on undecoded
  // samples; with one it holds a matte colour, removed at the end from the final colours.
  const bool colorkey = image->flags & GF_IMAGE_FLAG_USE_COLORKEY;
  if (colorkey && !image->mask) mask_color_key(tile.get(), n, image->colorkey);
  if (indexed) {
    // The highest palette position that bpc bits can express, 15 for 4 bits. The shift is capped
    // at 31 and the result at INT_MAX.
    const int maxval = static_cast<int>(std::min<int64_t>((int64_t{1} << std::min(bpc, 31)) - 1, INT_MAX));
    gf_decode_indexed_tile(tile.get(), image->decode, maxval);
    tile.reset(gf_expand_indexed_pixmap(ctx, tile.get(), alpha));
  } else if (image->flags & GF_IMAGE_FLAG_USE_DECODE) {
    gf_decode_tile(tile.get(), image->decode);
  }
  if (colorkey && image->mask) unblend_matte(ctx, tile.get(), image);
  return tile.release();
}

// Gives a pixmap of the image, or of a part of it, no coarser than the drawing needs, from the
// store where possible. The caller owns the reference returned. When the pixmap covers only a
// part, ctm is changed to place that part, so it must be used together with this pixmap.
gf_pixmap* gf_get_pixmap_from_image(gf_context* ctx, gf_image* image, const gf_irect* subarea, gf_matrix* ctm,
                                    int* out_w, int* out_h) {
  if (!image) return nullptr;
  int w = image->w, h = image->h;
  if (ctm) {
    w = vector_length(ctm->a, ctm->b);
    h = vector_length(ctm->c, ctm->d);
  }
  if (image->flags & GF_IMAGE_FLAG_DECODED) {
    if (out_w) *out_w = std::min(w, image->w);
    if (out_h) *out_h = std::min(h, image->h);
    int none = 0;
    return image->get_pixmap(ctx, image, nullptr, w, h, &none);
  }
  w = std::min(w, image->w);
  h = std::min(h, image->h);
  int l2factor = 0;
  // Picks the largest halving, up to 64 times, that stays at least 2 pixels above the target on
  // both axes. For 1000 x 800 drawn at 120 x 100, factor 2 gives 250 x 200; factor 3 would give
  // 125 x 100, and 100 is below 102, so 2 is used.
  if (w > 0 && h > 0)
    for (int k = 1; k <= 6 && (image->w >> k) >= w + 2 && (image->h >> k) >= h + 2; k++) l2factor = k;

  gf_decoded_image_key key;
  if (subarea) {
    init_image_key(ctx, image, ctm, &key, subarea, l2factor, &w, &h, out_w, out_h);
    if (gf_pixmap* hit = find_decoded(ctx, &key)) {
      fit_matrix_to_subarea(ctm, &key.rect, image->w, image->h);
      return hit;
    }
  }
  // A pixmap of the whole image serves any subarea, and needs no change to the matrix.
  init_image_key(ctx, image, ctm, &key, nullptr, l2factor, &w, &h, out_w, out_h);
  if (gf_pixmap* hit = find_decoded(ctx, &key)) return hit;

  // The search for the whole image overwrote the key, so the subarea's key is built again before
  // decoding.
  if (subarea) init_image_key(ctx, image, ctm, &key, subarea, l2factor, &w, &h, out_w, out_h);
  // Goes in as the wanted factor and comes back as what the decoder left undone, while
  // key.l2factor keeps the full amount that the finished pixmap will have.
  int remaining = key.l2factor;
  gf_pixmap_holder tile(ctx, image->get_pixmap(ctx, image, &key.rect, w, h, &remaining));
  // Uses the rectangle as the decoder left it, which can be the whole image even though a part was
  // asked for.
  fit_matrix_to_subarea(ctm, &key.rect, image->w, image->h);
  if (remaining > 0 && tile) gf_subsample_pixmap(ctx, tile.get(), remaining);
  if (!tile || rendering_on_threads(ctx)) return tile.release();
  return store_decoded(ctx, image, key, tile.release());
}
