/*
 * Checks glyph bitmaps from their coding up to the shared cache that hands them out. The first
 * tests feed 8-bit and 1-bit rows to the glyph constructors and decode the result with an
 * independent reader, so coder and reader must agree on the format. The later ones render Courier
 * glyphs through the cache and inspect its LRU list, byte total and reference counts, alone and
 * from several threads. Each rendered glyph carries a reference that the caller must drop, apart
 * from the one the cache keeps.
 */
#include "engine/text/glyph_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/assembly.h"
#include "engine/image/pixmap.h"
#include "engine/text/font.h"
#include "engine/text/standard_fonts.h"
#include "tests/support/text_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads a glyph back into w x h coverage bytes, whichever form it holds.
Bytes coverage(const gf_glyph* g) {
  // Starts all zero, so empty rows and the clear pixels after a row's last run need no writing.
  Bytes out(size_t(g->w) * size_t(g->h), 0);
  if (g->pixmap) {
    // Copied row by row because the pixmap's stride may differ from the glyph's width.
    for (int j = 0; j < g->h; j++)
      std::memcpy(&out[size_t(j) * size_t(g->w)], g->pixmap->samples + j * g->pixmap->stride,
                  size_t(g->w));
    return out;
  }
  // Coded data opens with one 4-byte offset per row, counted from the start of the data; a
  // negative offset marks a row with nothing covered. The offset is read with memcpy, which needs
  // no alignment.
  for (int j = 0; j < g->h; j++) {
    int32_t off;
    std::memcpy(&off, g->data + 4 * j, 4);
    if (off < 0) continue;
    const unsigned char* p = g->data + off;
    unsigned char* row = &out[size_t(j) * size_t(g->w)];
    int x = 0, ext = 0;
    for (;;) {
      const int c = *p++;
      // The low two bits choose the code: 0 carries six high bits for the length of the next code,
      // 1 skips clear pixels, 2 is a solid run and 3 a run whose values follow as bytes. Lengths
      // are stored less one, as a run is never empty.
      const int kind = c & 3;
      if (kind == 0) {
        ext = c >> 2;
        continue;
      }
      if (kind == 1) {
        // A skip has six length bits of its own: 0x04 then 0x8D gives (1 << 6 | 35) + 1 = 100
        // pixels.
        x += (ext << 6 | c >> 2) + 1;
        ext = 0;
        continue;
      }
      // Runs have only five length bits, since bit 2 marks the last run of the row: 0x04 then 0x3B
      // gives (1 << 5 | 7) + 1 = 40 pixels.
      const int len = (ext << 5 | c >> 3) + 1;
      ext = 0;
      EXPECT_LE(x + len, g->w);
      // The expectation above only records the failure; returning here keeps a bad length from
      // writing past the row.
      if (x + len > g->w) return out;
      for (int i = 0; i < len; i++) row[x + i] = kind == 2 ? 255 : *p++;
      x += len;
      if (c & 4) break;
    }
  }
  return out;
}

// Holds one font for the whole test. The destructor drops it while the base class, and with it the
// context, still exists.
struct GlyphTest : text_support::EngineTest {
  gf_font* font = nullptr;
  GlyphTest() {
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data("Courier", &len);
    font = gf_new_font_from_memory(ctx, "Courier", data, size_t(len), 0, 1);
  }
  ~GlyphTest() override { gf_drop_font(ctx, font); }

  // Follows the list from its least recent end without taking a lock, so no other thread may be
  // rendering meanwhile.
  std::vector<const gf_glyph_cache_entry*> entries_lru_first() const {
    std::vector<const gf_glyph_cache_entry*> v;
    for (const gf_glyph_cache_entry* e = ctx->glyph_cache->lru; e; e = e->lru_prev) v.push_back(e);
    return v;
  }
};

TEST_F(GlyphTest, SubpixelGridFollowsTheSize) {
  // The grid coarsens as glyphs grow: quarters of a pixel at size 20, halves at 30, whole pixels
  // at 50. The step is the fraction in 256ths above the whole pixel below, so -0.3 rounds to
  // -0.25, which is -1 + 0.75, and gives 0xC0.
  struct Case {
    float size, e;
    int step;
    float adjusted;
  } cases[] = {{20, 10.3f, 0x40, 10.25f},
               {30, 10.3f, 0x80, 10.5f},
               {50, 10.3f, 0, 10},
               {50, 10.6f, 0, 11},
               {20, -0.3f, 0xC0, -0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    gf_matrix m = {c.size, 0, 0, c.size, c.e, c.e}, sub;
    unsigned char qe = 0xFF, qf = 0xFF;
    EXPECT_FLOAT_EQ(gf_subpixel_adjust(ctx, &m, &sub, &qe, &qf), c.size);
    EXPECT_EQ(qe, c.step);
    EXPECT_EQ(qf, c.step);
    EXPECT_FLOAT_EQ(m.e, c.adjusted);
    // The matrix for rendering keeps only the fraction; the whole pixels stay in m for placing the
    // glyph.
    EXPECT_FLOAT_EQ(sub.e, c.step / 256.0f);
    EXPECT_EQ(sub.a, c.size);
  }
}

TEST_F(GlyphTest, RowsAreRunLengthCoded) {
  // 100 zeros, 40 of 128, 10 of 255; then a row with nothing covered.
  const int w = 150;
  Bytes rows(2 * w, 0);
  std::memset(&rows[100], 128, 40);
  std::memset(&rows[140], 255, 10);
  gf_glyph* g = gf_new_glyph_from_8bpp_data(ctx, 3, 4, w, 2, rows.data(), w);
  ASSERT_EQ(g->pixmap, nullptr);
  EXPECT_EQ(g->x, 3);
  EXPECT_EQ(g->y, 4);
  int32_t off[2];
  std::memcpy(off, g->data, sizeof off);
  // Two rows take two 4-byte offsets, so the first row's codes begin at 8.
  EXPECT_EQ(off[0], 8);
  EXPECT_EQ(off[1], -1);
  Bytes want = {0x04, 0x8D, 0x04, 0x3B};
  want.insert(want.end(), 40, 128);
  // 0x4E is a solid run of 9 + 1 = 10 pixels with the end-of-row bit set; no values follow it.
  want.push_back(0x4E);
  ASSERT_EQ(g->size, int64_t(8 + want.size()));
  EXPECT_EQ(Bytes(g->data + 8, g->data + g->size), want);
  EXPECT_EQ(gf_glyph_size(ctx, g), g->size + 56);
  gf_drop_glyph(ctx, g);
}

TEST_F(GlyphTest, CodedAndPixmapGlyphsKeepTheCoverage) {
  // A fixed seed, so each run tests the same bytes.
  std::mt19937 rng(7);
  auto sparse = [&](int w, int h) {
    // Runs of 1 to 20 pixels, each clear, solid or of other values.
    Bytes b;
    while (b.size() < size_t(w) * size_t(h)) {
      const unsigned kind = rng() % 3, len = 1 + rng() % 20;
      for (unsigned i = 0; i < len; i++)
        b.push_back(kind == 0 ? 0 : kind == 1 ? 255 : static_cast<unsigned char>(1 + rng() % 254));
    }
    b.resize(size_t(w) * size_t(h));
    // Long runs, beyond what one code byte holds.
    if (w >= 5000) std::memset(b.data(), 0, 4500);
    // Even with a length prefix, a skip reaches 4096 pixels and a solid run 2048, so 4500 and 2100
    // must each be split over several codes.
    if (w >= 5000) std::memset(b.data() + 4500, 255, 2100);
    return b;
  };
  struct Case {
    int w, h;
    bool coded;
  } cases[] = {{40, 30, true}, {6, 200, false}, {15, 15, false}, {7000, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const Bytes b = sparse(c.w, c.h);
    // Rows given bottom up, as FreeType's upward bitmaps come.
    const unsigned char* last = b.data() + size_t(c.h - 1) * size_t(c.w);
    // Starting at the last row with a negative stride makes the glyph's top row the last one in
    // memory, hence the flipped expectation.
    gf_glyph* g = gf_new_glyph_from_8bpp_data(ctx, 0, 0, c.w, c.h, last, -c.w);
    EXPECT_EQ(g->pixmap == nullptr, c.coded);
    Bytes flipped;
    for (int j = c.h - 1; j >= 0; j--)
      flipped.insert(flipped.end(), b.begin() + j * c.w, b.begin() + (j + 1) * c.w);
    EXPECT_EQ(coverage(g), flipped);
    gf_drop_glyph(ctx, g);
  }

  // Alternating values would code larger than the bytes: a pixmap instead.
  Bytes alternating(64 * 8);
  // Coded run by run, each pair costs a skip byte, a run byte and a value: 3 bytes for 2 pixels,
  // or 768 for these 512, before the row offsets.
  for (size_t i = 0; i < alternating.size(); i++) alternating[i] = i % 2 ? 128 : 0;
  gf_glyph* g = gf_new_glyph_from_8bpp_data(ctx, 0, 0, 64, 8, alternating.data(), 64);
  ASSERT_NE(g->pixmap, nullptr);
  EXPECT_EQ(coverage(g), alternating);
  EXPECT_EQ(g->size, int64_t(gf_pixmap_size(ctx, g->pixmap)));
  gf_drop_glyph(ctx, g);

  // A FreeType bitmap of rows but no columns has no buffer (found by fuzzing
  // a page's rendering; the sanitizer build checks that nothing is copied
  // from it).
  g = gf_new_glyph_from_8bpp_data(ctx, 2, 3, 0, 5, nullptr, 0);
  EXPECT_EQ(g->w, 0);
  EXPECT_EQ(g->h, 5);
  gf_drop_glyph(ctx, g);
}

TEST_F(GlyphTest, OneBitRowsCodeSolidAndClearRuns) {
  const int w = 40, h = 10, stride = 5;
  Bytes bits(size_t(stride) * h);
  std::mt19937 rng(3);
  for (unsigned char& v : bits) v = static_cast<unsigned char>(rng());
  gf_glyph* g = gf_new_glyph_from_1bpp_data(ctx, 0, 0, w, h, bits.data(), stride);
  ASSERT_EQ(g->pixmap, nullptr);
  Bytes want;
  // The leftmost pixel is the highest bit of its byte, and a set bit means full coverage.
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++) want.push_back((bits[size_t(j * stride + i / 8)] & (0x80 >> (i % 8))) ? 255 : 0);
  EXPECT_EQ(coverage(g), want);
  gf_drop_glyph(ctx, g);
}

TEST_F(GlyphTest, CacheGivesTheSameGlyphUpToSize256) {
  const int gid = gf_encode_character(ctx, font, 'A');
  gf_matrix m = {40, 0, 0, 40, 10.3f, 20};
  gf_glyph* a = gf_render_glyph(ctx, font, gid, &m, nullptr, nullptr, 8);
  ASSERT_NE(a, nullptr);
  m = {40, 0, 0, 40, 30.3f, 20};  // the same sub-pixel step elsewhere
  gf_glyph* b = gf_render_glyph(ctx, font, gid, &m, nullptr, nullptr, 8);
  // The same pointer proves a cache hit: the whole-pixel position is not part of what identifies a
  // glyph, only its fraction.
  EXPECT_EQ(a, b);
  m = {40, 0, 0, 40, 10.3f, 20};
  gf_glyph* other_aa = gf_render_glyph(ctx, font, gid, &m, nullptr, nullptr, 0);
  EXPECT_NE(other_aa, a);

  const size_t before = entries_lru_first().size();
  m = {256, 0, 0, 256, 0, 0};
  gf_glyph* big = gf_render_glyph(ctx, font, gid, &m, nullptr, nullptr, 8);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(entries_lru_first().size(), before + 1);
  m = {256.5f, 0, 0, 256.5f, 0, 0};
  // Above 256 this function gives no glyph, and the list length below shows that nothing was
  // cached either.
  EXPECT_EQ(gf_render_glyph(ctx, font, gid, &m, nullptr, nullptr, 8), nullptr);
  EXPECT_EQ(entries_lru_first().size(), before + 1);

  for (gf_glyph* g : {a, b, other_aa, big}) gf_drop_glyph(ctx, g);
  // The cached entries hold references to the font, which is why only the purge brings its count
  // back to 1.
  EXPECT_GT(font->refs, 1);
  gf_purge_glyph_cache(ctx);
  EXPECT_EQ(ctx->glyph_cache->total, 0);
  EXPECT_EQ(ctx->glyph_cache->mru, nullptr);
  EXPECT_EQ(font->refs, 1);
}

TEST_F(GlyphTest, CacheEvictsLeastRecentlyUsedWithinOneMegabyte) {
  // Holding a reference also keeps an evicted glyph readable, as the size check on the second one
  // at the end needs.
  std::vector<gf_glyph*> rendered;  // kept, so that pointers stay unique
  auto render = [&](int i) {
    // Each i gives a slightly different matrix and so a new entry; even i = 4999 stays below 250,
    // within the size that is still cached.
    gf_matrix m = {200 + 0.01f * float(i), 0, 0, 200, 0, 0};
    gf_glyph* g = gf_render_glyph(ctx, font, gf_encode_character(ctx, font, 'W'), &m, nullptr,
                                  nullptr, 8);
    EXPECT_NE(g, nullptr);
    rendered.push_back(g);
    return g;
  };
  auto cached = [&](const gf_glyph* g) {
    for (const gf_glyph_cache_entry* e : entries_lru_first())
      if (e->glyph == g) return true;
    return false;
  };
  gf_glyph* first = render(0);
  gf_glyph* second = render(1);
  int i = 2;
  for (; cached(second) && i < 5000; i++) {
    render(0);  // keeps the first one recent
    render(i);
    const auto entries = entries_lru_first();
    int64_t sum = 0;
    for (const gf_glyph_cache_entry* e : entries) sum += gf_glyph_size(ctx, e->glyph);
    // The running total must match the listed entries after each insertion and eviction.
    ASSERT_EQ(sum, ctx->glyph_cache->total);
    ASSERT_LE(ctx->glyph_cache->total, int64_t(GF_GLYPH_CACHE_MAX));
  }
  ASSERT_LT(i, 5000) << "the cache never filled";
  EXPECT_TRUE(cached(first));
  EXPECT_FALSE(cached(second));
  EXPECT_TRUE(cached(rendered.back()));
  EXPECT_GT(ctx->glyph_cache->total + gf_glyph_size(ctx, second), int64_t(GF_GLYPH_CACHE_MAX))
      << "evicted only when over the limit";
  for (gf_glyph* g : rendered) gf_drop_glyph(ctx, g);
}

TEST_F(GlyphTest, ThreadsShareTheCache) {
  constexpr int kThreads = 4;
  std::vector<std::thread> workers;
  // Each thread counts in its own element, which needs no lock, and the counts are read only after
  // the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    // Cloned here, before its thread starts; the worker then owns the clone and drops it.
    gf_context* clone = gf_clone_context(ctx);
    workers.emplace_back([this, clone, t, &failures] {
      for (int round = 0; round < 20; round++) {
        for (int c = 'a'; c <= 'z'; c++) {
          gf_matrix m = {float(12 + c % 5), 0, 0, float(12 + c % 5), 0.3f * float(round), 0};
          gf_glyph* g = gf_render_glyph(clone, font, gf_encode_character(clone, font, c), &m,
                                        nullptr, nullptr, 8);
          if (!g) failures[size_t(t)]++;
          gf_drop_glyph(clone, g);
        }
        // One purge in mid-run, while the other threads may be rendering or holding glyphs from
        // the cache.
        if (round == 10 && t == 0) gf_purge_glyph_cache(clone);
      }
      gf_drop_context(clone);
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  int64_t sum = 0;
  std::vector<std::string> keys;
  for (const gf_glyph_cache_entry* e : entries_lru_first()) {
    sum += gf_glyph_size(ctx, e->glyph);
    // The key's raw bytes go into a string, which brings the ordering and equality that the
    // duplicate search needs.
    keys.emplace_back(reinterpret_cast<const char*>(&e->key), sizeof e->key);
  }
  EXPECT_EQ(sum, ctx->glyph_cache->total);
  // Threads that drew the same glyph at once keep one entry of it.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST_F(GlyphTest, DrawingAGlyphWaitsForItsFaceOnly) {
  // Another thread holds lock 1, as a document's fonts load on it; the glyph
  // is drawn all the same.
  std::atomic<int> step{0};
  gf_context* clone = gf_clone_context(ctx);
  const int gid = gf_encode_character(ctx, font, 'W');
  std::thread drawer([&] {
    while (step.load() == 0) std::this_thread::yield();
    gf_matrix m = {20, 0, 0, 20, 0, 0};
    gf_glyph* g = gf_render_ft_glyph(clone, font, gid, &m, 8);
    step = g ? 2 : 3;
    gf_drop_glyph(clone, g);
  });
  gf_lock(ctx, GF_LOCK_FONT_ENGINE);
  step = 1;
  // The time limit turns a drawer stuck on the lock into a failed expectation instead of a hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (step.load() < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // Not an ASSERT, which would return with the lock held and the thread unjoined.
  EXPECT_EQ(step.load(), 2) << "the glyph was not drawn while lock 1 was held";
  // Must come before the join: a drawer blocked on this lock could otherwise never finish.
  gf_unlock(ctx, GF_LOCK_FONT_ENGINE);
  drawer.join();
  gf_drop_context(clone);
}

}  // namespace
