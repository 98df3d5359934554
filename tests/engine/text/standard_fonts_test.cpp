/*
 * Checks the font programs compiled into the engine at three levels: the name lookup and the bytes
 * it returns, the advance tables tied to those bytes, and the fonts opened from them. The table
 * kFonts drives most of the tests: a name goes to the lookup, and the pointer and length that come
 * back go on to FreeType, to the advance lookup or to the engine's font loader. Expected values
 * come from the table, from FreeType itself or, where the package is installed, from the original
 * OpenType files.
 */
#include "engine/text/standard_fonts.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_ADVANCES_H

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/text/font.h"
#include "tests/support/text_support.h"

namespace {

struct StandardFont {
  const char* name;
  const char* otf;  // the fonts-urw-base35 file it comes from
  // Checked twice: against the count of the built-in advance table and against the glyph count of
  // the opened font.
  int glyphs;
  // For the two symbol fonts this is a character other than 'A', which also tells the mapping test
  // to expect that 'A' is missing from them.
  int sample;  // a character of its own repertoire
  bool fixed, bold, italic;
};

const StandardFont kFonts[] = {
    {"ZapfDingbats", "D050000L", 203, 0x2701, false, false, false},
    {"Symbol", "StandardSymbolsPS", 191, 0x03B1, false, false, false},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic", 855, 'A', false, true, true},
    {"Times-Bold", "NimbusRoman-Bold", 855, 'A', false, true, false},
    {"Times-Italic", "NimbusRoman-Italic", 855, 'A', false, false, true},
    {"Times-Roman", "NimbusRoman-Regular", 855, 'A', false, false, false},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic", 855, 'A', false, true, true},
    {"Helvetica-Bold", "NimbusSans-Bold", 855, 'A', false, true, false},
    {"Helvetica-Oblique", "NimbusSans-Italic", 855, 'A', false, false, true},
    {"Helvetica", "NimbusSans-Regular", 855, 'A', false, false, false},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic", 855, 'A', true, true, true},
    {"Courier-Bold", "NimbusMonoPS-Bold", 855, 'A', true, true, false},
    {"Courier-Oblique", "NimbusMonoPS-Italic", 855, 'A', true, false, true},
    {"Courier", "NimbusMonoPS-Regular", 855, 'A', true, false, false},
};

// Reads a big-endian number, the byte order of OpenType files: 00 01 02 03 gives 0x00010203. The
// casts come before the shifts because a byte of 0x80 or more, promoted to int, would not fit when
// shifted by 24.
uint32_t be32(const std::vector<unsigned char>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The 'CFF ' table of an installed OpenType file, or empty when absent.
std::vector<unsigned char> installed_cff(const std::string& otf) {
  std::ifstream in("/usr/share/fonts/opentype/urw-base35/" + otf + ".otf", std::ios::binary);
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), {});
  // A file that could not be opened reads as zero bytes, so it ends here too. Twelve bytes is the
  // header before the table directory.
  if (d.size() < 12) return {};
  for (size_t i = 0, n = size_t(d[4] << 8 | d[5]); i < n; i++) {
    // Directory records are 16 bytes each, so record 2 starts at 12 + 32 = 44. Within a record the
    // tag is at 0, the table's offset from the start of the file at 8 and its length at 12.
    size_t rec = 12 + 16 * i;
    if (be32(d, rec) == 0x43464620)
      return {d.begin() + be32(d, rec + 8), d.begin() + be32(d, rec + 8) + be32(d, rec + 12)};
  }
  return {};
}

TEST(StandardFontData, NamesMatchExactly) {
  int len = -1;
  const unsigned char* courier = gf_lookup_standard_font_data("Courier", &len);
  ASSERT_NE(courier, nullptr);
  EXPECT_GT(len, 0);
  const unsigned char* oblique = gf_lookup_standard_font_data("Courier-Oblique", &len);
  EXPECT_NE(oblique, courier);
  // Near misses: wrong case, a trailing space, a bare family name, styles under another name. None
  // may fall back to a similar font.
  for (const char* name : {"courier", "Courier-Regular", "Symbol-Bold", "Courier ", "Times", "",
                           "Helvetica-Italic"}) {
    SCOPED_TRACE(name);
    // Reset before each lookup, so that the 0 expected below proves the failed lookup wrote the
    // length itself.
    len = -1;
    EXPECT_EQ(gf_lookup_standard_font_data(name, &len), nullptr);
    EXPECT_EQ(len, 0);
  }
  EXPECT_EQ(gf_lookup_standard_font_data(nullptr, &len), nullptr);
}

TEST(StandardFontData, ProgramsAreTheWholeBareCffTables) {
  for (const StandardFont& f : kFonts) {
    SCOPED_TRACE(f.name);
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data(f.name, &len);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    EXPECT_EQ(data[0], 1);  // CFF major version: no OpenType wrapper
    std::vector<unsigned char> cff = installed_cff(f.otf);
    if (cff.empty()) continue;  // the package is a build dependency only
    // Fatal on a mismatch, because the memcmp below reads cff.size() bytes from the built-in data.
    ASSERT_EQ(size_t(len), cff.size());
    EXPECT_EQ(std::memcmp(data, cff.data(), cff.size()), 0);
  }
}

// The range whose pages are given back between documents is exactly the 14
// programs: none lies outside it, and it ends where the last one ends.
TEST(StandardFontData, TheProgramsLieInOneRange) {
  size_t size = 0;
  const unsigned char* base = gf_standard_font_bytes(&size);
  const unsigned char* end = base;
  for (const StandardFont& f : kFonts) {
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data(f.name, &len);
    EXPECT_GE(data, base) << f.name;
    EXPECT_LE(data + len, base + size) << f.name;
    // Keeps the furthest end seen, so the table need not list the programs in their order in
    // memory.
    end = std::max(end, data + len);
  }
  EXPECT_EQ(end, base + size);
}

// The advances built in with each program are what FreeType measures for
// every one of its glyphs; other bytes, even a copy of a program, have none.
TEST(StandardFontData, BuiltInAdvancesAreFreeTypesForEveryGlyph) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const StandardFont& f : kFonts) {
    SCOPED_TRACE(f.name);
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data(f.name, &len);
    gf_standard_advances adv{};
    ASSERT_TRUE(gf_lookup_standard_font_advances(data, size_t(len), &adv));
    ASSERT_EQ(adv.count, f.glyphs);
    FT_Face face;
    // FreeType reads a memory face in place without copying it, so the bytes must outlive the
    // face.
    ASSERT_EQ(FT_New_Memory_Face(lib, data, len, 0, &face), 0);
    for (int gid = 0; gid < adv.count; gid++) {
      FT_Fixed want = 0;
      const FT_Error err = FT_Get_Advance(face, FT_UInt(gid), GF_STANDARD_ADVANCE_LOAD, &want);
      ASSERT_EQ(adv.error[gid], err) << gid;
      ASSERT_EQ(adv.advance[gid], want) << gid;
    }
    FT_Done_Face(face);
    // The right address with a length one byte short must fail: the length is part of the match.
    EXPECT_FALSE(gf_lookup_standard_font_advances(data, size_t(len) - 1, &adv));
    // Equal bytes at another address must fail as well, so a match cannot rest on content alone.
    std::vector<unsigned char> copy(data, data + len);
    EXPECT_FALSE(gf_lookup_standard_font_advances(copy.data(), copy.size(), &adv));
  }
  FT_Done_FreeType(lib);
}

struct StandardFontTest : text_support::EngineTest {};

TEST_F(StandardFontTest, EachOpensAndMapsACharacterOfItsOwn) {
  for (const StandardFont& f : kFonts) {
    SCOPED_TRACE(f.name);
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data(f.name, &len);
    gf_font* font = gf_new_font_from_memory(ctx, f.name, data, size_t(len), 0, 1);
    EXPECT_EQ(font->glyph_count, f.glyphs);
    // Glyph 0 is the missing glyph, so only a positive number means the character is mapped.
    EXPECT_GT(gf_encode_character(ctx, font, f.sample), 0);
    if (f.sample != 'A') {
      EXPECT_EQ(gf_encode_character(ctx, font, 'A'), 0);
    }
    // The mask leaves the flag's own bit value, which bool() turns into true or false for the
    // comparison.
    EXPECT_EQ(bool(font->flags & GF_FONT_FIXED_PITCH), f.fixed);
    EXPECT_EQ(bool(font->flags & GF_FONT_BOLD), f.bold);
    EXPECT_EQ(bool(font->flags & GF_FONT_ITALIC), f.italic);
    EXPECT_FALSE(font->flags & GF_FONT_INVALID_BBOX);
    gf_drop_font(ctx, font);
  }
}

TEST_F(StandardFontTest, AdvancesFollowTheStandardMetrics) {
  struct Case {
    const char* font;
    int ch;
    float width;  // thousandths of an em
  };
  const Case cases[] = {
      {"Helvetica", 'A', 667}, {"Helvetica", 'i', 222},     {"Helvetica-Bold", 'A', 722},
      {"Times-Roman", 'A', 722}, {"Times-Roman", 'f', 333}, {"Times-Italic", 'A', 611},
      {"Courier", 'W', 600},   {"Courier-Bold", 'i', 600},  {"Symbol", 0x03B1, 631},
      {"ZapfDingbats", 0x2701, 974},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " " + std::to_string(c.ch));
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data(c.font, &len);
    gf_font* font = gf_new_font_from_memory(ctx, c.font, data, size_t(len), 0, 1);
    int gid = gf_encode_character(ctx, font, c.ch);
    // Stops here if the character is unmapped; otherwise the width of the missing glyph would be
    // measured.
    ASSERT_GT(gid, 0);
    // Advances are in ems: 667 thousandths for Helvetica's 'A' is compared as 0.667, with the few
    // units of rounding that EXPECT_FLOAT_EQ allows.
    EXPECT_FLOAT_EQ(gf_glyph_advance(ctx, font, gid, 0), c.width / 1000);
    gf_drop_font(ctx, font);
  }
}

}  // namespace
