#include "engine/content/unicode_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <ft2build.h>
#include FT_FONT_FORMATS_H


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

// A name of names joined by '_' stands for all their letters; any other
// name, or one with a part that is empty or has no value, for none beyond
// the one value above.
TEST(GlyphNames, NamesJoinedByUnderscoreGiveTheirLetters) {
  struct Case {
    const char* name;
    std::vector<int> letters;
  } cases[] = {
      {"f_i", {'f', 'i'}},
      {"f_f_l", {'f', 'f', 'l'}},
      {"f_f_i.alt", {'f', 'f', 'i'}},
      {"T_h", {'T', 'h'}},
      {"uni0066_uni0069", {'f', 'i'}},
      {"A_B", {'A', 'B'}},
      {"a_b_c_d_e_f_g_h", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
      {"a_b_c_d_e_f_g_h_i", {}},  // more than the caller has room for
      {"fi", {}},
      {"f.alt_i", {}},  // the suffix starts before the join
      {"f_", {}},
      {"_f", {}},
      {"f__i", {}},
      {"one_fitted", {}},  // "fitted" is no name
      {"", {}},
  };
  for (const Case& c : cases) {
    int out[8] = {};
    const int n = pdf_glyph_name_letters(c.name, out, 8);
    EXPECT_EQ(std::vector<int>(out, out + n), c.letters) << c.name;
  }
  // However long its suffix.
  const std::string longname = "f_i." + std::string(100, 'x');
  int out[8];
  EXPECT_EQ(pdf_glyph_name_letters(longname.c_str(), out, 8), 2);
}

// The names of the built-in encodings are answered from their addresses:
// each must give what the same text at another address gives.
TEST(GlyphNames, BuiltInEncodingNamesGiveWhatTheirTextGives) {
  const char* const* tables[] = {pdf_standard_encoding, pdf_mac_roman_encoding, pdf_win_ansi_encoding,
                                 pdf_mac_expert_encoding};
  int names = 0;
  for (const char* const* table : tables)
    for (int code = 0; code < 256; code++)
      if (const char* name = table[code]) {
        names++;
        const std::string copy = name;
        EXPECT_EQ(pdf_glyph_name_to_unicode(name), pdf_glyph_name_to_unicode(copy.c_str())) << name;
      }
  EXPECT_GT(names, 700);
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

// The index must give FreeType's answer for every name a face has and for
// names it lacks: the first glyph of a name borne by several, 0 for none.
void expect_name_index_agrees(FT_Face face, const std::vector<std::string>& extra) {
  std::vector<std::string> names = extra;
  char buf[512];
  for (FT_Long gid = 0; gid < face->num_glyphs; ++gid)
    if (FT_Get_Glyph_Name(face, FT_UInt(gid), buf, sizeof buf) == 0) names.push_back(buf);
  for (const char* n : {"nosuchglyph", "", "A.", "uni"}) names.push_back(n);
  for (const std::string& name : names)
    ASSERT_EQ(pdf_ft_name_index(face, name.c_str()), int(FT_Get_Name_Index(face, name.c_str())))
        << FT_Get_Font_Format(face) << " \"" << name << "\"";
  EXPECT_NE(face->generic.finalizer, nullptr) << "no index was kept on the face";
}

TEST_F(FaceTest, NameIndexAgreesWithFreeTypeOnInstalledFaces) {
  for (const char* path : {kNimbusT1, kNimbusOtf, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    SCOPED_TRACE(path);
    FACE_OR_SKIP(face, path);
    expect_name_index_agrees(face, {});
    FT_Done_Face(face);  // frees the index through the face's finalizer
  }
}

// A TrueType face given a new post table (format 2) whose names repeat, are
// empty, standard Macintosh names, or as long as FreeType reads them (63).
std::vector<unsigned char> with_glyph_names(std::vector<unsigned char> font, int glyphs,
                                            const std::vector<std::string>& names,
                                            const std::vector<int>& name_of_gid) {
  auto u16 = [](std::vector<unsigned char>& v, unsigned x) { v.push_back(x >> 8), v.push_back(x & 255); };
  std::vector<unsigned char> post = {0, 2, 0, 0};
  post.resize(32, 0);
  u16(post, unsigned(glyphs));
  for (int gid = 0; gid < glyphs; ++gid) u16(post, unsigned(name_of_gid[size_t(gid)]));
  for (const std::string& n : names) {
    post.push_back((unsigned char)n.size());
    post.insert(post.end(), n.begin(), n.end());
  }
  while (font.size() % 4) font.push_back(0);
  const size_t offset = font.size();
  font.insert(font.end(), post.begin(), post.end());
  auto be32 = [&](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) font[at + size_t(i)] = (unsigned char)(x >> (24 - 8 * i));
  };
  const unsigned tables = font[4] << 8 | font[5];
  for (unsigned i = 0; i < tables; ++i) {
    const size_t rec = 12 + 16 * i;
    if (std::memcmp(&font[rec], "post", 4) == 0) be32(rec + 8, uint32_t(offset)), be32(rec + 12, uint32_t(post.size()));
  }
  return font;
}

TEST_F(FaceTest, NameIndexAgreesWithFreeTypeOnRepeatedAndLongNames) {
  const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  FACE_OR_SKIP(probe, path);
  const int glyphs = int(probe->num_glyphs);
  FT_Done_Face(probe);
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Custom names are indexes 258 and up; below are the Macintosh names
  // (36 is "A", 0 ".notdef").
  const std::string longest(63, 'x');
  std::vector<std::string> names = {"twin", longest, std::string(62, 'x'), "", "solo"};
  std::vector<int> name_of_gid(static_cast<size_t>(glyphs));
  for (int gid = 0; gid < glyphs; ++gid) {
    int n = 258 + 4;  // "solo" for the rest
    if (gid == 0 || gid == 30) n = 0;
    else if (gid == 5 || gid == 9 || gid == glyphs - 1) n = 258;
    else if (gid == 12 || gid == 14) n = 259;
    else if (gid == 13) n = 260;
    else if (gid == 25) n = 261;
    else if (gid == 20 || gid == 21) n = 36;
    name_of_gid[size_t(gid)] = n;
  }
  std::vector<unsigned char> font = with_glyph_names(bytes, glyphs, names, name_of_gid);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, font.data(), FT_Long(font.size()), 0, &face), 0);
  ASSERT_EQ(FT_Get_Name_Index(face, "twin"), 5u);
  ASSERT_EQ(FT_Get_Name_Index(face, longest.c_str()), 12u);
  expect_name_index_agrees(face, {longest + "x", std::string(300, 'x'), "A", ".notdef"});
  EXPECT_EQ(pdf_ft_name_index(face, "twin"), 5);
  EXPECT_EQ(pdf_ft_name_index(face, "solo"), 1);
  FT_Done_Face(face);
}

}  // namespace
