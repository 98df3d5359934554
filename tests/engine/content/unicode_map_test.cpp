#include "engine/content/unicode_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>


namespace {

TEST(GlyphNames, ToUnicode) {
  struct Case {
    const char* name;
    int expect;
  } cases[] = {
      {"A", 0x41},         {"A.swash", 0x41},     {"A_B", 0x41},         {"f_f.liga", 0x66},
      {"uni20AC", 0x20AC}, {"u1F600", 0x1F600},   {"a123", 0x7B},        {"a1", 0xFFFD},
      {"glyph12", 0xFFFD}, {"uni110000", 0xFFFD}, {"u0", 0xFFFD},        {"uniFFFFFFFFFFFFFFFFFFFF1", 0xFFFD},
      {"", 0xFFFD},        {".notdef", 0xFFFD},   {"union", 0x222A},     {"afii10017", 0x0410},
      {"Delta", 0x2206},   {"dalethatafpatah", 0x05D3},  // the first of its two values
      {"zukatakana", 0x30BA},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_glyph_name_to_unicode(c.name), c.expect) << c.name;
  // Longer names are cut to 63 bytes before the lookup.
  std::string longname = "uni0041" + std::string(100, 'x');
  EXPECT_EQ(pdf_glyph_name_to_unicode(longname.c_str()), 0x41);
}

TEST(GlyphNames, ListAndDuplicatesAreComplete) {
  EXPECT_EQ(pdf_glyph_list_count, 4281);
  for (int i = 1; i < pdf_glyph_list_count; ++i)
    ASSERT_LT(std::strcmp(pdf_glyph_list_name(i - 1), pdf_glyph_list_name(i)), 0) << i;
  EXPECT_EQ(pdf_glyph_duplicate_count, 378);
  int names = 0;
  for (int i = 0; i < pdf_glyph_duplicate_count; ++i) {
    const pdf_glyph_duplicate& d = pdf_glyph_duplicates[i];
    if (i) {
      ASSERT_LT(pdf_glyph_duplicates[i - 1].unicode, d.unicode);
    }
    for (int k = 0; k < d.count; ++k) EXPECT_EQ(pdf_glyph_list[pdf_glyph_duplicate_names[d.first + k]].unicode, d.unicode);
    names += d.count;
  }
  EXPECT_EQ(names, 979);
}

TEST(Encodings, TablesByName) {
  struct Case {
    const char* name;
    int named, code;
    const char* glyph;
  } cases[] = {
      {"StandardEncoding", 149, 0x27, "quoteright"}, {"MacRomanEncoding", 208, 0xCA, "space"},
      {"WinAnsiEncoding", 224, 0x9D, "bullet"},      {"MacExpertEncoding", 165, 0xBD, "Zcaronsmall"},
  };
  for (const Case& c : cases) {
    const char* slots[256] = {};
    pdf_lookup_encoding_name(slots, c.name);
    int named = 0;
    for (const char* s : slots) named += s != nullptr;
    EXPECT_EQ(named, c.named) << c.name;
    ASSERT_NE(slots[c.code], nullptr) << c.name;
    EXPECT_STREQ(slots[c.code], c.glyph) << c.name;
    // Every name of the simple encodings is in the glyph list.
    for (const char* s : slots) {
      if (s) {
        EXPECT_NE(pdf_glyph_name_to_unicode(s), 0xFFFD) << c.name << " " << s;
      }
    }
  }
  const char* slots[256] = {"keep"};
  pdf_lookup_encoding_name(slots, "SymbolEncoding");
  EXPECT_STREQ(slots[0], "keep");
  const char* win[256];
  pdf_lookup_encoding_name(win, "WinAnsiEncoding");
  EXPECT_STREQ(win[0xA0], "space");
  EXPECT_STREQ(win[0xAD], "hyphen");
  EXPECT_STREQ(win[0x80], "Euro");
}

TEST(Encodings, MacRomanCodeForName) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"space", 0x20}, {"Euro", 0xDB}, {"apple", 0xF0}, {"currency", 0xDB},
               {"Adieresis", 0x80}, {"caron", 0xFF}, {"Zcaron", -1}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(pdf_mac_roman_code_for_name(c.name), c.code) << c.name;
}

// Faces from the fonts the build machine installs; skipped when absent.
struct FaceTest : ::testing::Test {
  FT_Library lib = nullptr;
  void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&lib), 0); }
  void TearDown() override { FT_Done_FreeType(lib); }
  FT_Face open(const char* path) {
    FT_Face face = nullptr;
    if (access(path, R_OK) != 0 || FT_New_Face(lib, path, 0, &face) != 0) return nullptr;
    return face;
  }
};

#define FACE_OR_SKIP(var, path) \
  FT_Face var = open(path);     \
  if (!var) GTEST_SKIP() << "font not installed: " << (path)

const char* const kNimbusT1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char* const kNimbusOtf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const char* const kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

TEST_F(FaceTest, GlyphForCharFallbacks) {
  FACE_OR_SKIP(face, kNimbusT1);
  EXPECT_EQ(pdf_ft_glyph_for_char(face, 'A'), int(FT_Get_Char_Index(face, 'A')));
  ASSERT_EQ(FT_Get_Char_Index(face, 0x22EF), 0u);
  EXPECT_EQ(pdf_ft_glyph_for_char(face, 0x22EF), int(FT_Get_Char_Index(face, 0x2026)));
  EXPECT_EQ(pdf_ft_glyph_for_char(face, 0x4E00), 0);
  EXPECT_EQ(pdf_ft_glyph_for_char(nullptr, 'A'), 0);
  FT_Done_Face(face);

  // Spaces of other widths that a face lacks take its space; one it has stays.
  FACE_OR_SKIP(ipa, kIpaGothic);
  const int space = int(FT_Get_Char_Index(ipa, ' '));
  for (int u : {0x2002, 0x2009, 0x202F, 0x205F}) {
    ASSERT_EQ(FT_Get_Char_Index(ipa, FT_ULong(u)), 0u) << std::hex << u;
    EXPECT_EQ(pdf_ft_glyph_for_char(ipa, u), space) << std::hex << u;
  }
  ASSERT_NE(FT_Get_Char_Index(ipa, 0xA0), 0u);
  EXPECT_EQ(pdf_ft_glyph_for_char(ipa, 0xA0), int(FT_Get_Char_Index(ipa, 0xA0)));
  FT_Done_Face(ipa);
}

TEST_F(FaceTest, GlyphForCharTriesSymbolArea) {
  FACE_OR_SKIP(face, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // This face has glyphs in the private area U+F000.. and none for code 1.
  ASSERT_EQ(FT_Get_Char_Index(face, 1), 0u);
  ASSERT_NE(FT_Get_Char_Index(face, 0xF001), 0u);
  EXPECT_EQ(pdf_ft_glyph_for_char(face, 1), int(FT_Get_Char_Index(face, 0xF001)));
  FT_Done_Face(face);
}

TEST_F(FaceTest, GlyphForName) {
  FACE_OR_SKIP(face, kNimbusT1);
  EXPECT_EQ(pdf_ft_glyph_for_name(face, "Delta"), int(FT_Get_Name_Index(face, "Delta")));
  // "increment" shares U+2206 with "Delta", which the face has.
  ASSERT_EQ(FT_Get_Name_Index(face, "increment"), 0u);
  EXPECT_EQ(pdf_ft_glyph_for_name(face, "increment"), int(FT_Get_Name_Index(face, "Delta")));
  // A name the face lacks whose value it has under "uniXXXX".
  ASSERT_NE(FT_Get_Name_Index(face, "uni021A"), 0u);
  EXPECT_EQ(pdf_ft_glyph_for_name(face, "u021A"), int(FT_Get_Name_Index(face, "uni021A")));
  EXPECT_EQ(pdf_ft_glyph_for_name(face, "nosuchglyph"), 0);
  FT_Done_Face(face);
}

}  // namespace
