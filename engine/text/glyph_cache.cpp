// Glyph bitmaps (run-length coding) and the glyph cache.
#include "engine/text/glyph_cache.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/image/pixmap.h"
#include "engine/text/font.h"
#include "engine/text/type3.h"

namespace {

// Bytes before the coded data, so a block of kFixed + n bytes has room for exactly n bytes of row
// offsets and codes.
constexpr size_t kFixed = offsetof(gf_glyph, data);
// The cache keeps glyphs below 256 pixels a side; a Type3 glyph's pixmap is
// its box grown by a pixel on every side.
constexpr float kMaxCachedType3 = 256 - 2;

// The cast holds because storable is the first member of gf_glyph. Coded data lies in the glyph's
// own block and goes with it.
void drop_glyph_imp(gf_context* ctx, gf_storable* s) {
  auto* glyph = reinterpret_cast<gf_glyph*>(s);
  gf_drop_pixmap(ctx, glyph->pixmap);
  gf_free(ctx, glyph);
}

// Takes over the caller's pixmap reference. The holder drops it if gf_calloc throws, and lets go
// only once the glyph owns it.
gf_glyph* new_pixmap_glyph(gf_context* ctx, gf_pixmap* pix) {
  gf_pixmap_holder hold(ctx, pix);
  auto* glyph = static_cast<gf_glyph*>(gf_calloc(ctx, 1, sizeof(gf_glyph)));
  glyph->storable = {1, drop_glyph_imp};
  glyph->x = pix->x;
  glyph->y = pix->y;
  glyph->w = pix->w;
  glyph->h = pix->h;
  glyph->size = int64_t(gf_pixmap_size(ctx, pix));
  glyph->pixmap = hold.release();
  return glyph;
}

// Writes the runs of one row of w pixels (0..255 each, read by at(x)) from
// fill on; gives the new fill, or -1 when the code would not fit in limit
// bytes. *covered tells whether the row has a solid or literal run.
template <class At>
int64_t code_row(unsigned char* out, int64_t fill, int64_t limit, int w, At at, bool* covered) {
  int64_t end = fill;     // just past the last solid or literal run
  int64_t last = -1;      // that run's code byte
  for (int x = 0; x < w;) {
    const int v = at(x);
    int len = 1;
    int kind;
    if (v == 0) {
      kind = 1;
      while (x + len < w && len < 4096 && at(x + len) == 0) len++;
    } else if (v == 255) {
      kind = 2;
      while (x + len < w && len < 2048 && at(x + len) == 255) len++;
    } else {
      // A literal run ends at the first 0 or 255, even a single one, because those values start
      // runs of their own.
      kind = 3;
      while (x + len < w && len < 2048) {
        const int u = at(x + len);
        if (u == 0 || u == 255) break;
        len++;
      }
    }
    // A transparent run of 100 has m = 99: the extension byte carries 99 >> 6 = 1 and is written
    // as 4, then the code byte is (35 << 2) | 1 = 141. The run limits of 4096 and 2048 keep the
    // high part at 63 or less, so one extension byte is enough.
    const int low_bits = kind == 1 ? 6 : 5;
    const int m = len - 1;
    const bool ext = m >> low_bits != 0;
    const int64_t extra = (ext ? 1 : 0) + (kind == 3 ? len : 0);
    // Checks the extension byte, the code byte and the literal bytes together before any is
    // written, so the buffer is not overrun.
    if (fill + extra + 1 > limit) return -1;
    if (ext) out[fill++] = static_cast<unsigned char>((m >> low_bits) << 2);
    if (kind == 1) {
      out[fill++] = static_cast<unsigned char>(((m & 63) << 2) | 1);
    } else {
      last = fill;
      out[fill++] = static_cast<unsigned char>(((m & 31) << 3) | kind);
      if (kind == 3)
        for (int i = 0; i < len; i++) out[fill++] = static_cast<unsigned char>(at(x + i));
      end = fill;
    }
    x += len;
  }
  *covered = last >= 0;
  // The last covering run is known only after the loop, so its end-of-row bit is added afterwards.
  // Returning end rather than fill lets the next row overwrite a trailing transparent run.
  if (last >= 0) out[last] |= 4;
  return end;
}

// Run-length codes h rows; a glyph holding the pixmap that make_pixmap gives
// when the rows are too small or the code would not be smaller.
template <class RowAt, class MakePixmap>
gf_glyph* new_coded_glyph(gf_context* ctx, int x, int y, int w, int h, RowAt row_at,
                          MakePixmap make_pixmap) {
  const int64_t pixels = int64_t(w) * h;
  // With w at least 7, the table of 4 * h bytes takes less than the w * h bytes allocated below,
  // so codes have some room.
  if (w < 7 || pixels < 256) return new_pixmap_glyph(ctx, make_pixmap());
  // The buffer is as large as the raw coverage, which is also the limit given to code_row. A 20 x
  // 20 glyph gets 400 bytes: 80 for the row offsets and 320 for the codes.
  auto* glyph = static_cast<gf_glyph*>(gf_malloc(ctx, kFixed + size_t(pixels)));
  glyph->storable = {1, drop_glyph_imp};
  glyph->x = x;
  glyph->y = y;
  glyph->w = w;
  glyph->h = h;
  glyph->pixmap = nullptr;
  unsigned char* data = glyph->data;
  int64_t fill = int64_t(h) * 4;
  bool fits = true;
  for (int j = 0; j < h && fits; j++) {
    bool covered = false;
    const int64_t next = code_row(data, fill, pixels, w, row_at(j), &covered);
    if (next < 0) {
      fits = false;
      break;
    }
    // Offsets count from the start of data, so the first covered row of a 20-row glyph has offset
    // 80. An uncovered row does not move fill.
    const int32_t offset = covered ? int32_t(fill) : -1;
    std::memcpy(data + int64_t(j) * 4, &offset, sizeof offset);
    if (covered) fill = next;
  }
  if (!fits) {
    // The code would not be smaller than the coverage: keep a pixmap.
    auto* shrunk = static_cast<gf_glyph*>(gf_realloc_no_throw(ctx, glyph, sizeof(gf_glyph)));
    if (!shrunk) {
      gf_free(ctx, glyph);
      gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M183:配列領域拡張失敗(%zu x %zu)",
               sizeof(gf_glyph), size_t(1));
    }
    glyph = shrunk;
    // The glyph block has no other owner yet, so the guard frees it if make_pixmap throws.
    gf_block_guard guard(ctx, glyph);
    glyph->pixmap = make_pixmap();
    glyph->size = int64_t(gf_pixmap_size(ctx, glyph->pixmap));
    guard.release();
    return glyph;
  }
  // Gives back the unused tail. The block may move, so only the returned pointer is valid from
  // here on; on failure the old block is still there and must be freed.
  auto* shrunk = static_cast<gf_glyph*>(gf_realloc_no_throw(ctx, glyph, kFixed + size_t(fill)));
  if (!shrunk) {
    gf_free(ctx, glyph);
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M183:配列領域拡張失敗(%zu x %zu)",
             kFixed + size_t(fill), size_t(1));
  }
  shrunk->size = fill;
  return shrunk;
}

// The cache.

uint32_t hash_key(const gf_glyph_key& key) {
  const auto* p = reinterpret_cast<const unsigned char*>(&key);
  uint32_t h = 0;
  for (size_t i = 0; i < sizeof key; i++) {
    h += p[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

gf_glyph_cache_entry* find_entry(gf_glyph_cache* cache, int bucket, const gf_glyph_key& key) {
  for (gf_glyph_cache_entry* e = cache->buckets[bucket]; e; e = e->bucket_next)
    if (std::memcmp(&e->key, &key, sizeof key) == 0) return e;
  return nullptr;
}

// The entry must be in the list: a missing neighbour is taken to mean that it is the head or the
// tail, and mru or lru is moved accordingly.
void unlink_lru(gf_glyph_cache* cache, gf_glyph_cache_entry* e) {
  if (e->lru_prev)
    e->lru_prev->lru_next = e->lru_next;
  else
    cache->mru = e->lru_next;
  if (e->lru_next)
    e->lru_next->lru_prev = e->lru_prev;
  else
    cache->lru = e->lru_prev;
  e->lru_prev = e->lru_next = nullptr;
}

void link_mru(gf_glyph_cache* cache, gf_glyph_cache_entry* e) {
  e->lru_prev = nullptr;
  e->lru_next = cache->mru;
  if (cache->mru)
    cache->mru->lru_prev = e;
  else
    cache->lru = e;
  cache->mru = e;
}

void touch(gf_glyph_cache* cache, gf_glyph_cache_entry* e) {
  if (cache->mru == e) return;
  unlink_lru(cache, e);
  link_mru(cache, e);
}

// Called with lock 2 held.
void evict(gf_context* ctx, gf_glyph_cache* cache, gf_glyph_cache_entry* e) {
  unlink_lru(cache, e);
  if (e->bucket_prev)
    e->bucket_prev->bucket_next = e->bucket_next;
  else
    cache->buckets[e->bucket] = e->bucket_next;
  if (e->bucket_next) e->bucket_next->bucket_prev = e->bucket_prev;
  // The size is read before the glyph is dropped, since that may free it. A glyph that a caller
  // still keeps outlives its entry.
  cache->total -= gf_glyph_size(ctx, e->glyph);
  gf_drop_font(ctx, e->key.font);
  gf_drop_glyph(ctx, e->glyph);
  gf_free(ctx, e);
}

// Needs lock 2. head refers to the bucket slot itself, which evict sets to the next entry, so the
// loop ends when the chain is empty.
void purge_locked(gf_context* ctx, gf_glyph_cache* cache) {
  for (gf_glyph_cache_entry*& head : cache->buckets)
    while (head) evict(ctx, cache, head);
  cache->total = 0;
}

// Called with lock 2 held; may throw (allocation).
void insert(gf_context* ctx, gf_glyph_cache* cache, int bucket, const gf_glyph_key& key,
            gf_font* font, gf_glyph* glyph) {
  // The allocation comes before any linking, so when it throws the cache is unchanged. The zeroed
  // entry also starts with no bucket_prev, as the head of a chain must.
  auto* e = static_cast<gf_glyph_cache_entry*>(gf_calloc(ctx, 1, sizeof(gf_glyph_cache_entry)));
  e->key = key;
  e->bucket = bucket;
  e->bucket_next = cache->buckets[bucket];
  if (e->bucket_next) e->bucket_next->bucket_prev = e;
  cache->buckets[bucket] = e;
  e->glyph = gf_keep_glyph(ctx, glyph);
  e->key.font = gf_keep_font(ctx, font);
  link_mru(cache, e);
  // The new entry is already at the mru end, so trimming from the lru end reaches it last. The
  // caller's own reference keeps the glyph alive even then.
  cache->total += gf_glyph_size(ctx, glyph);
  while (cache->total > GF_GLYPH_CACHE_MAX && cache->lru) evict(ctx, cache, cache->lru);
}

}  // namespace

void gf_new_glyph_cache_context(gf_context* ctx) {
  ctx->glyph_cache = gf_malloc_struct<gf_glyph_cache>(ctx);
  ctx->glyph_cache->refs = 1;
}

gf_glyph_cache* gf_keep_glyph_cache(gf_context* ctx) {
  gf_lock_guard lock(ctx, GF_LOCK_GLYPH_CACHE);
  ctx->glyph_cache->refs++;
  return ctx->glyph_cache;
}

// The purge runs under the lock because evict needs it. The context's pointer is cleared whether
// or not other contexts still share the cache.
void gf_drop_glyph_cache_context(gf_context* ctx) {
  gf_glyph_cache* cache = ctx->glyph_cache;
  if (!cache) return;
  bool last;
  {
    gf_lock_guard lock(ctx, GF_LOCK_GLYPH_CACHE);
    last = --cache->refs == 0;
    if (last) purge_locked(ctx, cache);
  }
  if (last) gf_free(ctx, cache);
  ctx->glyph_cache = nullptr;
}

void gf_purge_glyph_cache(gf_context* ctx) {
  if (!ctx->glyph_cache) return;
  gf_lock_guard lock(ctx, GF_LOCK_GLYPH_CACHE);
  purge_locked(ctx, ctx->glyph_cache);
}

gf_glyph* gf_keep_glyph(gf_context* ctx, gf_glyph* glyph) {
  return static_cast<gf_glyph*>(gf_keep_storable(ctx, glyph ? &glyph->storable : nullptr));
}

void gf_drop_glyph(gf_context* ctx, gf_glyph* glyph) {
  if (glyph) gf_drop_storable(ctx, &glyph->storable);
}

// insert adds this value to the total and evict subtracts it again, so it must not change while
// the glyph is cached.
int64_t gf_glyph_size(gf_context*, const gf_glyph* glyph) {
  if (!glyph) return 0;
  if (!glyph->pixmap) return glyph->size + 56;
  const gf_pixmap* pix = glyph->pixmap;
  return glyph->size + int64_t(pix->w) * pix->h * pix->n + 144;
}

gf_glyph* gf_new_glyph_from_pixmap(gf_context* ctx, gf_pixmap* pix) {
  if (!pix) return nullptr;
  // Run coding handles one byte per pixel, so pixmaps with more components are kept as they are.
  if (pix->n != 1 || int64_t(pix->w) * pix->h < 256) return new_pixmap_glyph(ctx, pix);
  // When coding succeeds the holder drops the pixmap on return; when it falls back, release passes
  // the reference on to the new glyph.
  gf_pixmap_holder hold(ctx, pix);
  const unsigned char* samples = pix->samples;
  const int64_t stride = pix->stride;
  return new_coded_glyph(
      ctx, pix->x, pix->y, pix->w, pix->h,
      [&](int j) {
        const unsigned char* row = samples + j * stride;
        return [row](int i) { return int(row[i]); };
      },
      [&]() { return hold.release(); });
}

gf_glyph* gf_new_glyph_from_8bpp_data(gf_context* ctx, int x, int y, int w, int h,
                                      const unsigned char* first_row, int stride) {
  return new_coded_glyph(
      ctx, x, y, w, h,
      [&](int j) {
        // Widening j keeps the product from overflowing int, and a negative stride walks the rows
        // backwards from first_row.
        const unsigned char* row = first_row + int64_t(j) * stride;
        return [row](int i) { return int(row[i]); };
      },
      [&]() { return gf_new_pixmap_from_8bpp_data(ctx, x, y, w, h, first_row, stride); });
}

gf_glyph* gf_new_glyph_from_1bpp_data(gf_context* ctx, int x, int y, int w, int h,
                                      const unsigned char* first_row, int stride) {
  return new_coded_glyph(
      ctx, x, y, w, h,
      [&](int j) {
        const unsigned char* row = first_row + int64_t(j) * stride;
        // Pixel 10 is bit 0x80 >> 2 = 0x20 of byte 1. The values are only 0 or 255, so these rows
        // never produce literal runs.
        return [row](int i) { return (row[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0; };
      },
      [&]() { return gf_new_pixmap_from_1bpp_data(ctx, x, y, w, h, first_row, stride); });
}

float gf_subpixel_adjust(gf_context*, gf_matrix* ctm, gf_matrix* subpix, unsigned char* qe,
                         unsigned char* qf) {
  // The square root of the matrix's area factor, so rotation and mirroring do not change it.
  const float size = std::sqrt(std::fabs(ctm->a * ctm->d - ctm->b * ctm->c));
  int mask;
  float offset;
  if (size >= 48) {
    mask = 0;
    offset = 0.5f;
  } else if (size >= 24) {
    mask = 0x80;
    offset = 0.25f;
  } else {
    mask = 0xC0;
    offset = 0.125f;
  }
  auto quantise = [&](float* v, unsigned char* q) {
    // The offset is half a grid step, which makes the cut below round to the nearest step. At size
    // 20, e = 10.40 becomes 10.525; 0.525 * 256 gives 134, masked with 0xC0 to 128, so e ends as
    // 10.5 with step 128. floor keeps the step positive for negative positions too: -0.2 ends as
    // -1 + 192 / 256 = -0.25.
    const float r = *v + offset;
    const float i = std::floor(r);
    const int step = gf_saturate_cast<int>((r - i) * 256) & mask;
    *q = static_cast<unsigned char>(step);
    *v = i + step / 256.0f;
    return step / 256.0f;
  };
  // subpix keeps only the fraction of the position, so the same glyph at different whole pixels
  // gives the same key.
  subpix->a = ctm->a;
  subpix->b = ctm->b;
  subpix->c = ctm->c;
  subpix->d = ctm->d;
  subpix->e = quantise(&ctm->e, qe);
  subpix->f = quantise(&ctm->f, qf);
  return size;
}

// Looks in the cache under lock 2, draws with the lock free on a miss, then takes it again to
// insert. The caller gets its own reference to the result, cached or not.
gf_glyph* gf_render_glyph(gf_context* ctx, gf_font* font, int gid, gf_matrix* ctm,
                          gf_colorspace* model, const gf_irect* scissor, int aa) {
  gf_glyph_cache* cache = ctx->glyph_cache;
  gf_matrix subpix;
  gf_glyph_key key;
  // The key is hashed and compared as raw bytes, so all of them must have a defined value.
  std::memset(&key, 0, sizeof key);
  const float size = gf_subpixel_adjust(ctx, ctm, &subpix, &key.e, &key.f);
  const bool is_type3 = !gf_is_ft_font(font) && font->t3lists;
  // The scissor in the pixel grid of a glyph drawn uncached at ctm's pixel.
  auto uncached_clip = [&] {
    // The glyph is drawn near the origin, so the scissor is moved by the whole-pixel part of ctm.
    // With e = 40.5, a scissor from 100 to 200 becomes 60 to 160. An infinite one stays as it is.
    gf_irect c = scissor ? *scissor : gf_infinite_irect;
    if (!gf_is_infinite_irect(c))
      gf_translate_irect(&c, gf_saturate_cast<int>(-std::floor(ctm->e)), gf_saturate_cast<int>(-std::floor(ctm->f)));
    return c;
  };
  gf_irect clip = scissor ? *scissor : gf_infinite_irect;
  bool cacheable = size <= float(GF_GLYPH_CACHE_MAX_SIZE) && cache;
  if (size <= float(GF_GLYPH_CACHE_MAX_SIZE)) {
    // A glyph that may be cached is drawn whole, because a later call can ask for it with another
    // scissor.
    clip = gf_infinite_irect;
  } else {
    if (gf_is_ft_font(font)) return nullptr;  // drawn as an outline
    if (is_type3) clip = uncached_clip();
  }

  key.font = font;
  key.a = gf_saturate_cast<int32_t>(subpix.a * 65536);
  key.b = gf_saturate_cast<int32_t>(subpix.b * 65536);
  key.c = gf_saturate_cast<int32_t>(subpix.c * 65536);
  key.d = gf_saturate_cast<int32_t>(subpix.d * 65536);
  key.gid = uint16_t(gid);
  key.aa = aa;
  const int bucket = int(hash_key(key) % GF_GLYPH_CACHE_BUCKETS);

  // Lock 2 is released on every path; glyphs are drawn without it.
  struct cache_lock {
    gf_context* ctx;
    // Tells the destructor whether an unlock is still due, since a renderer may throw while the
    // lock is free.
    bool held = false;
    void lock() {
      gf_lock(ctx, GF_LOCK_GLYPH_CACHE);
      held = true;
    }
    void unlock() {
      held = false;
      gf_unlock(ctx, GF_LOCK_GLYPH_CACHE);
    }
    ~cache_lock() {
      if (held) unlock();
    }
  } lock{ctx};

  lock.lock();
  if (cacheable) {
    if (gf_glyph_cache_entry* e = find_entry(cache, bucket, key)) {
      touch(cache, e);
      // The reference is taken before the lock is released, so an eviction by another thread
      // cannot free the glyph first.
      return gf_keep_glyph(ctx, e->glyph);
    }
  }

  gf_glyph* glyph = nullptr;
  if (gf_is_ft_font(font)) {
    // Drawn without lock 2, so that threads drawing other glyphs go on.
    lock.unlock();
    glyph = gf_render_ft_glyph(ctx, font, gid, &subpix, aa);
    lock.lock();
  } else if (is_type3) {
    lock.unlock();
    // A small matrix can still carry a glyph box of any size, which the
    // cache would not keep: such a glyph is drawn within the scissor, as a
    // large one is, so that its box cannot ask for any amount of memory.
    if (gf_is_infinite_irect(clip)) {
      gf_rect box;
      gf_bound_glyph(ctx, font, gid, &subpix, &box);
      // Written as a negated test so that a NaN extent also takes the uncached path. A box 250
      // wide gives a pixmap of 252 and passes; one of 254 would give 256 and does not.
      if (!(box.x1 - box.x0 < kMaxCachedType3 && box.y1 - box.y0 < kMaxCachedType3)) {
        clip = uncached_clip();
        cacheable = false;
      }
    }
    gf_pixmap* pix = gf_render_type3_glyph(ctx, font, gid, &subpix, model, &clip);
    // Takes over pix; a null pixmap gives a null glyph, which is returned below without caching.
    glyph = gf_new_glyph_from_pixmap(ctx, pix);
    lock.lock();
  } else {
    gf_warn(ctx, "assert: uninitialized font structure");
  }
  if (!glyph || !cacheable || glyph->w >= 256 || glyph->h >= 256) return glyph;

  // The glyph is already drawn, so a failed insertion costs only the caching and the caller still
  // gets it.
  try {
    gf_try_scope guard(ctx);
    // Another thread may have cached it while the lock was free.
    if (gf_glyph_cache_entry* e = find_entry(cache, bucket, key)) {
      // The cached glyph replaces the one just drawn, so a key never has two entries.
      touch(cache, e);
      gf_drop_glyph(ctx, glyph);
      return gf_keep_glyph(ctx, e->glyph);
    }
    insert(ctx, cache, bucket, key, font, glyph);
  } catch (const gf_error&) {
    gf_warn(ctx, "cannot encache glyph; continuing");
  }
  return glyph;
}
