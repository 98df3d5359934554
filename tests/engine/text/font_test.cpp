/*
 * Checks font loading, the choice of a face, character mapping, advances, glyph boxes and outlines
 * against real font programs: the built-in standard fonts, installed files and a collection put
 * together in memory. Tests that need an installed file are skipped where it is absent. A font
 * fills its encoding pages, advance cache and box table on first use, so several tests look at a
 * field while it is still null, make one call and look again; the order of those calls matters.
 * The last test does the same filling from four threads at once.
 */
#include "engine/text/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include FT_OPENTYPE_VALIDATE_H

#include "engine/assembly.h"
#include "engine/content/cmap.h"
#include "engine/text/path.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/stext.h"
#include "tests/support/pdf_object_support.h"
#include "tests/support/text_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using text_support::expect_rect;

// A file that cannot be opened gives an empty vector, which FONT_FILE_OR_SKIP takes to mean that
// the font is not installed.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

const char kUrw[] = "/usr/share/fonts/opentype/urw-base35/";

// Declares the variable in the scope where it is used, and the skip returns from that function. It
// therefore belongs directly in a test body, and what stands above it has already run when the
// test is skipped.
#define FONT_FILE_OR_SKIP(var, path) \
  Bytes var = read_bytes(path);      \
  if (var.empty()) GTEST_SKIP() << "font not installed: " << (path)

// Reads big-endian, the byte order of sfnt files: 00 01 00 00 gives 65536. The caller must make
// sure that four bytes exist at the position.
uint32_t be32(const Bytes& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

void put32(Bytes& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) d[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A font collection ('ttcf') of whole sfnt files, in the given order.
Bytes make_collection(const std::vector<Bytes>& fonts) {
  // The header takes 12 bytes and one four-byte offset per font, so three fonts need 24 bytes and
  // the first of them starts at 24.
  Bytes out(12 + 4 * fonts.size());
  std::memcpy(out.data(), "ttcf", 4);
  put32(out, 4, 0x00010000);
  put32(out, 8, uint32_t(fonts.size()));
  // Padding comes before the base is taken, so each font starts on a multiple of four and its
  // header slot holds the padded position.
  for (size_t i = 0; i < fonts.size(); i++) {
    while (out.size() % 4) out.push_back(0);
    uint32_t base = uint32_t(out.size());
    put32(out, 12 + 4 * i, base);
    out.insert(out.end(), fonts[i].begin(), fonts[i].end());
    // The table count is the big-endian 16-bit number at bytes 4 and 5 of the sfnt header.
    size_t tables = size_t(fonts[i][4] << 8 | fonts[i][5]);
    for (size_t t = 0; t < tables; t++) {
      // Table records are 16 bytes long, follow the 12-byte font header and hold the table's
      // offset at byte 8. With the font at 24, the offset of its second table is at 24 + 12 + 16 +
      // 8 = 60.
      size_t rec = base + 12 + 16 * t + 8;
      // Table offsets count from the start of the whole file, also inside a collection. Without
      // the added base, every font after the header would point at the wrong bytes.
      put32(out, rec, be32(out, rec) + base);
    }
  }
  return out;
}

// Makes a font from the built-in program of that name. The caller owns the reference and has to
// drop it.
struct FontTest : text_support::EngineTest {
  gf_font* standard(const char* name, int use_glyph_bbox = 1) {
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data(name, &len);
    return gf_new_font_from_memory(ctx, name, data, size_t(len), 0, use_glyph_bbox);
  }
};

// The note that bytes kept for the run were read: made by a font over
// lasting bytes and by a built-in CMap, not by a font over bytes of its own,
// and cleared by taking it.
TEST_F(FontTest, KeptBytesUseIsNotedUntilTaken) {
  // Clears whatever was noted earlier, so that the first check sees only the Courier load below.
  gf_take_kept_bytes_use(ctx);
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data("Courier", &len);
  gf_drop_font(ctx, gf_new_font_from_memory(ctx, "Courier", data, size_t(len), 0, 0));
  EXPECT_FALSE(gf_take_kept_bytes_use(ctx));

  gf_keep_font_faces(ctx, data, size_t(len));
  for (int round = 0; round < 2; round++) {  // a new face, then the waiting one
    gf_drop_font(ctx, gf_new_font_from_memory(ctx, "Courier", data, size_t(len), 0, 0));
    EXPECT_TRUE(gf_take_kept_bytes_use(ctx)) << round;
    EXPECT_FALSE(gf_take_kept_bytes_use(ctx)) << round;
  }
  gf_forget_font_faces(ctx, data);

  ASSERT_NE(pdf_load_builtin_cmap(ctx, "Identity-H"), nullptr);
  EXPECT_TRUE(gf_take_kept_bytes_use(ctx));
  EXPECT_FALSE(gf_take_kept_bytes_use(ctx));
}

TEST_F(FontTest, NamesAreCutOrTakenFromTheFace) {
  std::string long_name(80, 'x');
  gf_font* f = gf_new_font(ctx, long_name.c_str(), 0, 0);
  // The record keeps at most 71 characters of a name, so nine of the 80 are lost.
  EXPECT_EQ(std::string(f->name), std::string(71, 'x'));
  gf_drop_font(ctx, f);
  // With neither a name nor a face to take one from, the record gets a fixed text instead of a
  // null or empty name.
  f = gf_new_font(ctx, nullptr, 0, 0);
  EXPECT_STREQ(f->name, "(null)");
  gf_drop_font(ctx, f);

  // Family "Nimbus Sans", style "Bold Italic": both, since the style does not
  // begin with the family.
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data("Helvetica-BoldOblique", &len);
  f = gf_new_font_from_memory(ctx, nullptr, data, size_t(len), 0, 0);
  EXPECT_STREQ(f->name, "Nimbus Sans Bold Italic");
  gf_drop_font(ctx, f);

  // The name decides bold and italic when the face does not say.
  data = gf_lookup_standard_font_data("Helvetica", &len);
  f = gf_new_font_from_memory(ctx, "Arial,semiboldOblique", data, size_t(len), 0, 0);
  EXPECT_TRUE(f->flags & GF_FONT_ITALIC);
  EXPECT_FALSE(f->flags & GF_FONT_BOLD);  // the words are case-sensitive
  gf_drop_font(ctx, f);
  f = gf_new_font_from_memory(ctx, "Foo-Bold", data, size_t(len), 0, 0);
  EXPECT_TRUE(f->flags & GF_FONT_BOLD);
  gf_drop_font(ctx, f);
}

// Four loads fail in different ways: junk bytes, no buffer, junk bytes with a choice by name, and
// good bytes with a face index they do not have. The choice by name reports its own code, FNT790.
TEST_F(FontTest, LoadFailuresThrowAndGiveTheLibraryBack) {
  const unsigned char junk[] = "this is not a font file at all";
  EXPECT_EQ(thrown([&] { gf_new_font_from_memory(ctx, "x", junk, sizeof junk, 0, 1); }),
            "FNT609:フォントローディング失敗");
  EXPECT_EQ(thrown([&] { gf_new_font_from_buffer(ctx, "x", nullptr, 0, 1); }),
            "FNT609:フォントローディング失敗");
  EXPECT_EQ(thrown([&] { gf_new_font_from_memory_by_name(ctx, -1, -1, "x", junk, sizeof junk, 1); }),
            "FNT790:フォントローディング失敗");
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data("Courier", &len);
  EXPECT_EQ(thrown([&] { gf_new_font_from_memory(ctx, "x", data, size_t(len), 3, 1); }),
            "FNT609:フォントローディング失敗");
  // A library reference left behind by any of the failed loads would show here as a count above 0.
  EXPECT_EQ(ctx->font->ftlib_refs, 0);
  EXPECT_EQ(ctx->font->ftlib, nullptr);

  // The library lives while a font holds it and is made again afterwards.
  gf_font* a = standard("Courier");
  gf_font* b = standard("Symbol");
  EXPECT_EQ(ctx->font->ftlib_refs, 2);
  gf_drop_font(ctx, a);
  EXPECT_NE(ctx->font->ftlib, nullptr);
  gf_drop_font(ctx, b);
  EXPECT_EQ(ctx->font->ftlib, nullptr);
  a = standard("Courier");
  EXPECT_EQ(ctx->font->ftlib_refs, 1);
  gf_drop_font(ctx, a);
}

// A font record, its glyph box table, its face or a text page that cannot be
// made completely gives back all that was made, the FreeType library too.
using FontAllocationTest = pdf_test::ObjectTest;

// Each lambda also drops what it made, so a run in which no allocation fails leaves nothing behind
// that could be mistaken for a leak.
TEST_F(FontAllocationTest, FailuresReleaseWhatWasMade) {
  // The glyph-box table comes with the first box asked for, not the record.
  EXPECT_EQ(expect_each_failure_releases_all([&] { gf_drop_font(ctx, gf_new_font(ctx, "boxes", 1, 10)); }), 1);
  FONT_FILE_OR_SKIP(roman, std::string(kUrw) + "NimbusRoman-Regular.otf");
  EXPECT_GT(expect_each_failure_releases_all([&] {
              gf_drop_font(ctx, gf_new_font_from_memory(ctx, "Roman", roman.data(), roman.size(), 0, 1));
            }),
            2);
  EXPECT_EQ(ctx->font->ftlib_refs, 0);
  gf_rect box = {0, 0, 100, 100};
  EXPECT_GT(expect_each_failure_releases_all([&] { gf_drop_stext_page(ctx, gf_new_stext_page(ctx, &box)); }), 0);
}

TEST_F(FontTest, OpenTypeFilesSetLayoutAndSerifFlags) {
  FONT_FILE_OR_SKIP(roman, std::string(kUrw) + "NimbusRoman-Regular.otf");
  gf_font* f = gf_new_font_from_memory(ctx, "Roman", roman.data(), roman.size(), 0, 0);
  EXPECT_TRUE(f->flags & GF_FONT_HAS_OPENTYPE);
  EXPECT_TRUE(f->flags & GF_FONT_SERIF);

  // The library validates GSUB, as the vertical-writing loader needs.
  FT_Bytes base = nullptr, gdef = nullptr, gpos = nullptr, gsub = nullptr, jstf = nullptr;
  {
    // This calls FreeType directly on the face, so the test has to take the font engine lock
    // itself. The braces end the lock before the font is dropped.
    gf_lock_guard lock(ctx, GF_LOCK_FONT_ENGINE);
    // Only the table asked for by the flag is returned, and the caller must free it with
    // FT_OpenType_Free. The call gives an error when FreeType is built without its OpenType
    // validation module.
    ASSERT_EQ(FT_OpenType_Validate(f->face, FT_VALIDATE_GSUB, &base, &gdef, &gpos, &gsub, &jstf), 0);
    EXPECT_NE(gsub, nullptr);
    FT_OpenType_Free(f->face, gsub);
  }
  gf_drop_font(ctx, f);

  // A bare CFF program has no layout tables.
  f = standard("Times-Roman", 0);
  EXPECT_FALSE(f->flags & GF_FONT_HAS_OPENTYPE);
  gf_drop_font(ctx, f);

  FONT_FILE_OR_SKIP(gothic, "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf");
  f = gf_new_font_from_memory(ctx, "IPAGothic", gothic.data(), gothic.size(), 0, 0);
  EXPECT_FALSE(f->flags & GF_FONT_SERIF);  // its OS/2 family class is sans serif
  gf_drop_font(ctx, f);
}

TEST_F(FontTest, CollectionFacesAreChosenByFamilyAndStyle) {
  FONT_FILE_OR_SKIP(italic, std::string(kUrw) + "NimbusSans-Italic.otf");
  FONT_FILE_OR_SKIP(regular, std::string(kUrw) + "NimbusSans-Regular.otf");
  FONT_FILE_OR_SKIP(bold, std::string(kUrw) + "NimbusSans-Bold.otf");
  // The italic face is put first on purpose: falling back to face 0 then shows as italic and
  // cannot pass for a match on the regular style.
  Bytes ttc = make_collection({italic, regular, bold});

  // In bold and italic, 1 asks for the style, 0 asks for a face without it and -1 leaves it open.
  // The want fields are the style flags of the face that must be chosen.
  struct Case {
    int bold, italic;
    const char* family;
    bool want_bold, want_italic;
  };
  const Case cases[] = {
      {1, -1, "Nimbus Sans", true, false},       // the first bold face
      {0, 0, "Nimbus Sans", false, false},       // regular
      {1, 1, "Nimbus Sans", false, true},        // no bold italic: the first face by name
      {-1, -1, "NimbusSans-Bold", true, false},  // the PostScript name counts
      {1, -1, "Helvetica", false, true},         // no face by name: face 0
      {0, 0, nullptr, false, false},             // no name: style alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family ? c.family : "(none)") + " " + std::to_string(c.bold) + " " +
                 std::to_string(c.italic));
    gf_font* f = gf_new_font_from_memory_by_name(ctx, c.bold, c.italic, c.family, ttc.data(),
                                                 ttc.size(), 0);
    // The record takes the family name of the chosen face, without its style, and not the name
    // asked for: "Helvetica" and "NimbusSans-Bold" also end up as "Nimbus Sans".
    EXPECT_STREQ(f->name, "Nimbus Sans");
    EXPECT_EQ(bool(f->face->style_flags & FT_STYLE_FLAG_BOLD), c.want_bold);
    EXPECT_EQ(bool(f->face->style_flags & FT_STYLE_FLAG_ITALIC), c.want_italic);
    EXPECT_EQ(f->buffer, nullptr);  // the caller keeps the bytes
    gf_drop_font(ctx, f);
  }
}

TEST_F(FontTest, CharactersMapThroughPagesOfTheBmp) {
  gf_font* f = standard("Helvetica");
  // This character lies above 0xFFFF, outside the range the cache pages cover. It has to come
  // first, while no page exists, to show that such a lookup makes none.
  EXPECT_EQ(gf_encode_character(ctx, f, 0x1F600), 0);
  for (uint16_t* page : f->encoding_cache) EXPECT_EQ(page, nullptr);  // bypassed
  int a = gf_encode_character(ctx, f, 'A');
  EXPECT_GT(a, 0);
  EXPECT_NE(f->encoding_cache[0], nullptr);
  // Pages are made one at a time: looking up 'A' (65) fills page 0 and leaves the next one null.
  EXPECT_EQ(f->encoding_cache[1], nullptr);
  EXPECT_EQ(gf_encode_character(ctx, f, 'A'), a);
  // A negative character gives glyph 0 and must not be used as an index into the pages.
  EXPECT_EQ(gf_encode_character(ctx, f, -5), 0);
  gf_drop_font(ctx, f);

  gf_font* t3 = gf_new_font(ctx, "Type3", 1, 256);  // no face: characters are glyphs
  EXPECT_EQ(gf_encode_character(ctx, t3, 0x263A), 0x263A);
  gf_drop_font(ctx, t3);
}

// State shared between give_fallback and the hook test. The font must be set before the hook can
// run, and the hook returns a new reference to it, so the test still has its own to drop.
gf_font* fallback_font;
int fallback_calls;
gf_font* give_fallback(gf_context* ctx, int, int language, int, int, int) {
  fallback_calls++;
  EXPECT_EQ(language, 37);
  return gf_keep_font(ctx, fallback_font);
}
// Fails by throwing instead of returning null. The system font loader has to catch this and give
// null to its caller.
gf_font* throwing_hook(gf_context* ctx, const char*, int, int, int, pdf_font_desc*) {
  gf_throw(ctx, GF_ERROR_GENERIC, "hook failed");
}
gf_font* throwing_cjk_hook(gf_context* ctx, const char*, int, int, pdf_font_desc*) {
  gf_throw(ctx, GF_ERROR_GENERIC, "hook failed");
}

TEST_F(FontTest, HooksGiveNoneWhenEmptyOrFailing) {
  EXPECT_EQ(gf_load_system_font(ctx, "Arial", 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(gf_load_system_cjk_font(ctx, "MS Mincho", 2, 1, nullptr), nullptr);
  EXPECT_EQ(gf_load_fallback_font(ctx, 35, 1, 0, 0), nullptr);

  // Without a fallback hook the font's own glyph or 0 comes back.
  gf_font* symbol = standard("Symbol");
  gf_font* out = nullptr;
  // The last argument receives the font that the returned glyph belongs to, here the symbol font
  // itself although it has no 'A'.
  EXPECT_EQ(gf_encode_character_with_fallback(ctx, symbol, 'A', &out), 0);
  EXPECT_EQ(out, symbol);

  gf_install_load_system_font_funcs(ctx, throwing_hook, throwing_cjk_hook, give_fallback);
  EXPECT_EQ(gf_load_system_font(ctx, "Arial", 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(gf_load_system_cjk_font(ctx, "MS Mincho", 2, 1, nullptr), nullptr);

  // A fallback font that has the character stands in, loaded once per slot.
  fallback_font = standard("Helvetica");
  // The counter is a global and would keep its old value when the test is repeated in one process.
  fallback_calls = 0;
  // The font put in the last argument is only lent: the test drops just the two fonts it made.
  int gid = gf_encode_character_with_fallback(ctx, symbol, 'A', &out);
  EXPECT_EQ(out, fallback_font);
  EXPECT_EQ(gid, gf_encode_character(ctx, fallback_font, 'A'));
  gf_encode_character_with_fallback(ctx, symbol, 'B', &out);
  EXPECT_EQ(fallback_calls, 1);
  // U+03B1 is a character the symbol font has. Its own glyph wins even though a fallback font is
  // loaded by now.
  int alpha = gf_encode_character_with_fallback(ctx, symbol, 0x03B1, &out);
  EXPECT_EQ(out, symbol);
  EXPECT_GT(alpha, 0);
  gf_drop_font(ctx, fallback_font);  // the font context keeps its own reference
  gf_drop_font(ctx, symbol);
}

TEST_F(FontTest, AdvancesComeFromDeclaredWidthsOrTheCache) {
  gf_font* f = standard("Helvetica");
  int a = gf_encode_character(ctx, f, 'A');
  // The vertical advance is asked for first, while the cache does not exist yet; after a
  // horizontal one the null check below would prove nothing.
  EXPECT_FLOAT_EQ(gf_glyph_advance(ctx, f, a, 1), gf_ft_glyph_advance(ctx, f, a, 1));
  EXPECT_EQ(f->advance_cache, nullptr);  // vertical advances are not cached
  EXPECT_FLOAT_EQ(gf_glyph_advance(ctx, f, a, 0), 0.667f);
  ASSERT_NE(f->advance_cache, nullptr);
  // Only the glyphs asked for are measured, each once.
  const int last = std::min<int>(f->glyph_count, GF_ADVANCE_CACHE_GLYPHS) - 1;
  ASSERT_NE(last, a);
  // NaN marks a cache entry not measured yet, which keeps it apart from a true advance of 0. The
  // last slot is used because nothing has asked for it, and the check above makes sure that it is
  // not the slot of 'A'.
  EXPECT_TRUE(std::isnan(f->advance_cache[last]));
  EXPECT_FLOAT_EQ(gf_glyph_advance(ctx, f, last, 0), gf_ft_glyph_advance(ctx, f, last, 0));
  EXPECT_FLOAT_EQ(f->advance_cache[last], gf_ft_glyph_advance(ctx, f, last, 0));

  // Declared widths are in thousandths: 250 gives 0.25. A glyph past the four entries takes the
  // default, 900 or 0.9, even when its number is beyond the glyph count. The checks use
  // gf_ft_glyph_advance because the cache already holds 0.667 for 'A'.
  f->width_table = static_cast<int16_t*>(gf_calloc(ctx, 4, sizeof(int16_t)));
  f->width_count = 4;
  f->width_table[3] = 250;
  f->width_default = 900;
  EXPECT_FLOAT_EQ(gf_ft_glyph_advance(ctx, f, 3, 0), 0.25f);
  EXPECT_FLOAT_EQ(gf_ft_glyph_advance(ctx, f, a, 0), 0.9f);
  EXPECT_EQ(gf_ft_glyph_advance(ctx, f, f->glyph_count + 5, 0), 0.9f);
  gf_drop_font(ctx, f);

  gf_font* t3 = gf_new_font(ctx, "Type3", 1, 256);
  t3->t3widths = static_cast<float*>(gf_calloc(ctx, 256, sizeof(float)));
  t3->t3widths[65] = 0.5f;
  EXPECT_FLOAT_EQ(gf_glyph_advance(ctx, t3, 65, 0), 0.5f);
  // The font was made with 256 glyphs, so 300 lies outside its width table and gives 0 instead of
  // a read past the end.
  EXPECT_EQ(gf_glyph_advance(ctx, t3, 300, 0), 0);
  gf_drop_font(ctx, t3);
}

TEST_F(FontTest, GlyphsBeyondTheCacheAreMeasuredEachTime) {
  FONT_FILE_OR_SKIP(sans, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  gf_font* f = gf_new_font_from_memory(ctx, "DejaVuSans", sans.data(), sans.size(), 0, 0);
  // Makes sure that glyph 5000 exists, so that the check below compares a real advance.
  ASSERT_GT(f->glyph_count, 5000);
  EXPECT_FLOAT_EQ(gf_glyph_advance(ctx, f, 5000, 0), gf_ft_glyph_advance(ctx, f, 5000, 0));
  // A glyph beyond the cached range does not even create the cache; the low glyph 10 does.
  EXPECT_EQ(f->advance_cache, nullptr);
  gf_glyph_advance(ctx, f, 10, 0);
  EXPECT_NE(f->advance_cache, nullptr);
  gf_drop_font(ctx, f);
}

TEST_F(FontTest, GlyphBoxesAreComputedOnceAndFallBackToTheFontBox) {
  gf_font* f = standard("Helvetica");
  int h = gf_encode_character(ctx, f, 'H');
  gf_rect r;
  // Scales by 10 and moves 100 to the right. The left edge of 'H', 0.079, becomes 0.079 x 10 + 100
  // = 100.79, while the table keeps the box without the matrix.
  const gf_matrix size10 = {10, 0, 0, 10, 100, 0};
  EXPECT_EQ(f->bbox_table, nullptr);  // made when a box is first asked for
  gf_bound_glyph(ctx, f, h, &size10, &r);
  expect_rect(r, 100.79f, 0, 106.39f, 7.29f, 0.1f);
  expect_rect(f->bbox_table[h], 0.079f, 0, 0.639f, 0.729f, 0.01f);

  // A glyph without outline, one out of range and a font without boxes take
  // the font box.
  gf_bound_glyph(ctx, f, gf_encode_character(ctx, f, ' '), &gf_identity, &r);
  expect_rect(r, f->bbox.x0, f->bbox.y0, f->bbox.x1, f->bbox.y1);
  // Glyph numbers start at 0, so the glyph count itself is the first one out of range.
  gf_bound_glyph(ctx, f, f->glyph_count, &gf_identity, &r);
  expect_rect(r, f->bbox.x0, f->bbox.y0, f->bbox.x1, f->bbox.y1);
  gf_font* plain = standard("Helvetica", 0);
  gf_bound_glyph(ctx, plain, h, &gf_identity, &r);
  expect_rect(r, plain->bbox.x0, plain->bbox.y0, plain->bbox.x1, plain->bbox.y1);
  gf_drop_font(ctx, plain);

  // Synthetic weights change the box; 400 does not.
  gf_rect regular = gf_bound_ft_glyph(ctx, f, h);
  f->synthetic_weight = 400;
  gf_rect same = gf_bound_ft_glyph(ctx, f, h);
  EXPECT_EQ(same.x1 - same.x0, regular.x1 - regular.x0);
  f->synthetic_weight = 900;  // 256 x 0.02 = 5 units wider, shifted back by half
  gf_rect heavy = gf_bound_ft_glyph(ctx, f, h);
  // With 1000 units to the em, 5 units are 0.005 and half of that is 0.0025. The tolerance is just
  // over one unit, which leaves room for rounding.
  EXPECT_NEAR((heavy.x1 - heavy.x0) - (regular.x1 - regular.x0), 0.005f, 0.0011f);
  EXPECT_NEAR(heavy.x0, regular.x0 - 0.0025f, 0.0011f);
  gf_drop_font(ctx, f);
}

TEST_F(FontTest, OutlinesFollowTheMatrixAndFailuresWarn) {
  gf_font* f = standard("Helvetica");
  int h = gf_encode_character(ctx, f, 'H');
  const gf_matrix size10 = {10, 0, 0, 10, 100, 0};
  gf_path* p = gf_outline_glyph(ctx, f, h, &size10);
  ASSERT_NE(p, nullptr);
  gf_rect outline, box;
  // The outline already has the matrix applied, so it is measured with the identity; using size10
  // again would scale and move it twice.
  gf_bound_path(ctx, p, nullptr, &gf_identity, &outline);
  gf_bound_glyph(ctx, f, h, &size10, &box);
  expect_rect(outline, box.x0, box.y0, box.x1, box.y1, 0.01f);
  gf_drop_path(ctx, p);

  f->flags |= GF_FONT_FAKE_ITALIC;
  p = gf_outline_glyph(ctx, f, h, &size10);
  gf_bound_path(ctx, p, nullptr, &gf_identity, &outline);
  // 0.36397 is the tangent of 20 degrees. The box was taken while the font was upright, so its top
  // edge at about 7.29 moves right by about 2.65.
  EXPECT_NEAR(outline.x1, box.x1 + box.y1 * 0.36397f, 0.05f);  // slanted at the top
  gf_drop_path(ctx, p);

  // A glyph that FreeType cannot load gives null and a warning, not an exception, so callers have
  // to check the result.
  EXPECT_EQ(gf_outline_glyph(ctx, f, 99999, &size10), nullptr);
  EXPECT_EQ(last_warning(), "freetype load glyph (gid 99999): invalid argument");
  gf_drop_font(ctx, f);
}

TEST_F(FontTest, StretchingScalesToTheDeclaredWidth) {
  gf_font* f = standard("Helvetica");
  int i = gf_encode_character(ctx, f, 'i');  // 222 units wide
  // The table ends exactly at the glyph under test, the smallest size that still declares a width
  // for it.
  f->width_table = static_cast<int16_t*>(gf_calloc(ctx, size_t(i + 1), sizeof(int16_t)));
  f->width_count = i + 1;
  f->width_table[i] = 444;
  const gf_matrix m = {10, 1, 2, 10, 5, 6};
  gf_matrix out = gf_adjust_ft_glyph_width(ctx, f, i, &m);
  EXPECT_EQ(out.a, 10);  // only fonts marked for stretching
  f->flags |= GF_FONT_STRETCH;
  // The declared 444 over the real 222 gives a factor of 2. It applies to a and b, the x direction
  // of the glyph, so 10 and 1 become 20 and 2 while c and d stay as they were.
  out = gf_adjust_ft_glyph_width(ctx, f, i, &m);
  EXPECT_FLOAT_EQ(out.a, 20);
  EXPECT_FLOAT_EQ(out.b, 2);
  EXPECT_EQ(out.c, 2);
  EXPECT_EQ(out.d, 10);
  f->width_table[i] = 0;  // no declared width: unchanged
  out = gf_adjust_ft_glyph_width(ctx, f, i, &m);
  EXPECT_EQ(out.a, 10);
  gf_drop_font(ctx, f);
}

}  // namespace

namespace {

// Four threads share one new font and race to fill its tables on first use. They add up the same
// values in the same order, so even the float sums must be exactly equal.
TEST_F(FontTest, FirstUseFillsAreSafeAcrossThreads) {
  gf_font* f = standard("Times-Roman");
  std::vector<std::thread> workers;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves.
  std::vector<float> sums(4);
  for (int t = 0; t < 4; t++) {
    workers.emplace_back([&, t] {
      // Each thread works through a context cloned for it and drops that clone itself; only the
      // font is used by all of them directly.
      gf_context* clone = gf_clone_context(ctx);
      float sum = 0;
      for (int c = 32; c < 0x500; c++) {
        int gid = gf_encode_character(clone, f, c);
        gf_rect r;
        gf_bound_glyph(clone, f, gid, &gf_identity, &r);
        sum += gf_glyph_advance(clone, f, gid, 0) + r.x1;
      }
      sums[size_t(t)] = sum;
      gf_drop_context(clone);
    });
  }
  // All threads must have ended before the sums are read and the font they use is dropped.
  for (std::thread& w : workers) w.join();
  for (float s : sums) EXPECT_EQ(s, sums[0]);
  gf_drop_font(ctx, f);
}

}  // namespace
