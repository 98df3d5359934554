// Rendered glyphs and the glyph cache shared by all threads under lock 2.
//
// A glyph is a coverage bitmap kept either as an alpha pixmap or run-length
// coded. The coded form starts with one int32 per row, the byte offset of the
// row's codes from the start of the data (-1 for a row with nothing
// covered), followed by the codes. Each code byte's low two bits give its
// kind:
//   0 extension: bits 2-7 are the high bits of the next run's length - 1;
//   1 transparent run: bits 2-7 the low 6 bits of length - 1 (1..4096);
//   2 solid run (255): bit 2 end of row, bits 3-7 the low 5 bits of
//     length - 1 (1..2048);
//   3 literal run: as solid, followed by its coverage bytes.
// Transparent runs after a row's last solid or literal run are not written.
//
// The cache holds at most 1 MiB of glyphs of size (matrix expansion) up to
// 256 and fewer than 256 pixels each way, in 509 buckets, evicting the least
// recently used first. Lock 1 may be taken inside lock 2 (a FreeType glyph is
// rendered under lock 2), never the reverse.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/foundation/store.h"

struct gf_pixmap;
struct gf_font;
struct gf_colorspace;

struct gf_glyph {
  gf_storable storable;
  int32_t x, y;  // position of the first pixel
  int32_t w, h;
  gf_pixmap* pixmap;  // the coverage, when not run-length coded
  int64_t size;       // bytes of coded data; for a pixmap glyph the pixmap's size
  unsigned char data[1];
};

enum {
  GF_GLYPH_CACHE_BUCKETS = 509,
  GF_GLYPH_CACHE_MAX = 1 << 20,
  GF_GLYPH_CACHE_MAX_SIZE = 256,  // largest expansion cached
};

// The cache entry's key, compared bytewise.
struct gf_glyph_key {
  gf_font* font;
  int32_t a, b, c, d;  // matrix entries times 65536
  uint16_t gid;
  uint8_t e, f;  // sub-pixel steps
  int32_t aa;
};
static_assert(sizeof(gf_glyph_key) == 32, "glyph keys are hashed as 32 bytes");

struct gf_glyph_cache_entry {
  gf_glyph_key key;
  int32_t bucket;
  gf_glyph_cache_entry* lru_prev;  // toward the most recently used end
  gf_glyph_cache_entry* lru_next;  // toward the least recently used end
  gf_glyph_cache_entry* bucket_next;
  gf_glyph_cache_entry* bucket_prev;
  gf_glyph* glyph;  // one reference; the entry also holds one on key.font
};

struct gf_glyph_cache {
  int32_t refs;  // under lock 2
  int64_t total;
  gf_glyph_cache_entry* buckets[GF_GLYPH_CACHE_BUCKETS];
  gf_glyph_cache_entry* mru;
  gf_glyph_cache_entry* lru;
};

// The context's cache (called by the context code).
void gf_new_glyph_cache_context(gf_context* ctx);
// Shares the cache with a clone: its count grows under lock 2.
gf_glyph_cache* gf_keep_glyph_cache(gf_context* ctx);
// The last reference purges and frees the cache.
void gf_drop_glyph_cache_context(gf_context* ctx);
// Evicts every entry.
void gf_purge_glyph_cache(gf_context* ctx);

gf_glyph* gf_keep_glyph(gf_context* ctx, gf_glyph* glyph);
void gf_drop_glyph(gf_context* ctx, gf_glyph* glyph);

// The glyph under the matrix, through the cache; none when the font gives
// none (a FreeType glyph larger than 256 is drawn as an outline). The
// matrix's e and f are moved to the sub-pixel grid. The colour space and
// scissor serve Type3 glyphs only.
gf_glyph* gf_render_glyph(gf_context* ctx, gf_font* font, int gid, gf_matrix* ctm,
                          gf_colorspace* model, const gf_irect* scissor, int aa);

// Quantises ctm's e and f to the sub-pixel grid that the glyph's size
// allows (quarters below 24, halves below 48, whole pixels above); subpix
// gets a, b, c, d and the sub-pixel offsets, qe and qf the steps (1/256
// units). Gives the size.
float gf_subpixel_adjust(gf_context* ctx, gf_matrix* ctm, gf_matrix* subpix, unsigned char* qe,
                         unsigned char* qf);

// Takes over the pixmap reference; a one-component pixmap of 256 pixels or
// more is run-length coded.
gf_glyph* gf_new_glyph_from_pixmap(gf_context* ctx, gf_pixmap* pix);
// Glyphs from coverage rows (one byte or one bit per pixel, the most
// significant bit first); the stride may be negative.
gf_glyph* gf_new_glyph_from_8bpp_data(gf_context* ctx, int x, int y, int w, int h,
                                      const unsigned char* first_row, int stride);
gf_glyph* gf_new_glyph_from_1bpp_data(gf_context* ctx, int x, int y, int w, int h,
                                      const unsigned char* first_row, int stride);

// The bytes the cache charges for the glyph.
int64_t gf_glyph_size(gf_context* ctx, const gf_glyph* glyph);
