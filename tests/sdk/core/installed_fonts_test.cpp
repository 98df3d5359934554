/*
 * Tests the lookup of installed faces by name, with font families made up in memory. The fixture
 * puts its own provider in place for each test, so lookups enumerate these families. Once an
 * enumeration has found a name pair, the maps built from it answer later questions, so families
 * added after that would not be seen. The remaining tests match names inside real font bytes and
 * count the holds on the font library.
 */
#include "sdk/core/installed_fonts.h"

#include <gtest/gtest.h>

#include "engine/text/font.h"
#include "platform/codepage.h"
#include "tests/support/sysfont_support.h"
#include "tests/support/test_support.h"
#include "tests/support/text_support.h"

namespace {

using sysfont_support::name_record;
using sysfont_support::name_table;
using sysfont_support::test_font_provider;

std::string cp932(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(plat::convert("UTF-8", "CP932", utf8, &out));
  return out;
}

struct InstalledFontsTest : text_support::EngineTest {
  test_font_provider fonts;
  // Declared after the provider it points to, so it is destroyed first, while that provider still
  // exists.
  sysfont_support::scoped_provider scope{&fonts};

  void add(const std::string& family, const std::vector<name_record>& records) {
    fonts.families.push_back({family, name_table(records)});
  }
};

TEST_F(InstalledFontsTest, FindsFacesByPostScriptNameFamilyAndLooseName) {
  // A record gives platform, encoding, language, name id and text. Id 1 is the family and id 6 the
  // PostScript name; 3, 1 marks Windows Unicode, 1033 is English, 1036 French. The French family
  // and the Macintosh name must find nothing below.
  add("Times New Roman", {{3, 1, 1033, 1, u"Times New Roman"},
                          {3, 1, 1033, 6, u"TimesNewRomanPSMT"},
                          {3, 1, 1036, 1, u"Times Nouveau"},
                          {1, 0, 0, 6, u"MacOnlyName"}});
  add("MS Mincho", {{3, 1, 1033, 1, u"MS Mincho"},
                    {3, 1, 1033, 6, u"MS-Mincho"},
                    {3, 1, 1041, 1, u"ＭＳ 明朝"},
                    {3, 1, 1041, 6, u"MS-Mincho"}});
  add("@MS Mincho", {{3, 1, 1033, 1, u"@MS Mincho"}, {3, 1, 1033, 6, u"VerticalOnly"}});
  // The first pair for a key stays: ArialMT keeps the name it met first.
  add("Arial", {{3, 1, 1033, 1, u"Old Arial"}, {3, 1, 1033, 6, u"ArialMT"},
                {3, 1, 1033, 1, u"Arial"}});
  // Answers are cut to 63 characters, yet asking with all 70 still finds the face.
  add("Long", {{3, 1, 1033, 1, std::u16string(70, u'L')}, {3, 1, 1033, 6, u"LongPS"}});
  struct {
    std::string name, face;
  } cases[] = {
      {"TimesNewRomanPSMT", "Times New Roman"},
      {"Times New Roman", "Times New Roman"},
      {"timesnewroman", "Times New Roman"},
      {"TIMES-New Roman", "Times New Roman"},
      {"MS-Mincho", "MS Mincho"},
      {"ＭＳ 明朝", "ＭＳ 明朝"},
      {cp932("ＭＳ 明朝"), "ＭＳ 明朝"},    // a Shift-JIS PDF name
      {"ｍｓ明朝", ""},                      // only ASCII letters are lowered
      {"ArialMT", "Old Arial"},
      {"arial", "Arial"},
      {"LongPS", std::string(63, 'L')},
      {std::string(70, 'L'), std::string(63, 'L')},
      {"VerticalOnly", ""},
      {"@MS Mincho", ""},
      {"Times Nouveau", ""},
      {"MacOnlyName", ""},
      {"Helvetica", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(qm_find_installed_face(c.name.c_str()), c.face) << c.name;
  EXPECT_EQ(fonts.enumerations, 1) << "the maps are filled once";
  EXPECT_EQ(qm_family_name_map().count(u"ＭＳ 明朝"), 1u);
  EXPECT_EQ(qm_postscript_name_map().at(u"MS-Mincho"), u"MS Mincho");
}

TEST_F(InstalledFontsTest, BrokenNameTablesAddNothingAndEnumerationIsRetried) {
  std::vector<uint8_t> table = name_table({{3, 1, 1033, 1, u"Fam"}, {3, 1, 1033, 6, u"FamPS"}});
  std::vector<uint8_t> past_end = table;
  // The header takes 6 bytes and the first record 12; bytes 8 and 9 of the second record are its
  // length, high byte first. "FamPS" takes 10 bytes in UTF-16, and 0xF0 makes that 240, beyond the
  // table's end.
  past_end[6 + 12 + 9] = 0xF0;  // the second string's length
  fonts.families = {{"Cut", std::vector<uint8_t>(table.begin(), table.begin() + 20)},
                    {"PastEnd", past_end},
                    {"Tiny", {0, 0, 0}}};
  EXPECT_EQ(qm_find_installed_face("FamPS"), "");
  // "Fam" finds nothing either, though its own record in the second table is whole: a table that
  // yields no pair adds neither name.
  EXPECT_EQ(qm_find_installed_face("Fam"), "");
  EXPECT_EQ(fonts.enumerations, 2) << "no pair was found, so each question enumerates";
  fonts.families.push_back({"Good", table});
  EXPECT_EQ(qm_find_installed_face("FamPS"), "Fam");
  EXPECT_EQ(qm_find_installed_face("Fam"), "Fam");
  EXPECT_EQ(fonts.enumerations, 3);
}

TEST_F(InstalledFontsTest, FaceNamesAreCheckedInTheFontBytes) {
  SYSFONTS_OR_SKIP(sysfont_support::kMincho, sysfont_support::kSans);
  std::string mincho = test_support::read_file(sysfont_support::kMincho);
  auto bytes = reinterpret_cast<const unsigned char*>(mincho.data());
  struct {
    std::string name;
    int found;
  } cases[] = {
      {"IPAMincho", 1}, {"IPA明朝", 1}, {cp932("IPA明朝"), 1}, {"@IPAMincho", 1},
      {"ipamincho", 0}, {"IPAGothic", 0}, {"", 0},
  };
  // Case counts here, unlike in the map lookup, but a leading @ on the wanted name is passed over.
  for (auto& c : cases)
    EXPECT_EQ(qm_face_has_name(ctx, c.name.c_str(), bytes, mincho.size(), 0), c.found) << c.name;
  EXPECT_EQ(qm_face_has_name(ctx, "IPAMincho", bytes, 100, 0), 0) << "not a font";

  std::vector<uint8_t> ttc =
      sysfont_support::make_collection({sysfont_support::kSans, sysfont_support::kMincho});
  EXPECT_EQ(qm_face_has_name(ctx, "IPAMincho", ttc.data(), ttc.size(), 1), 1);
  EXPECT_EQ(qm_face_has_name(ctx, "IPAMincho", ttc.data(), ttc.size(), 0), 0)
      << "only the first face of a file that is not a collection";
  EXPECT_EQ(ctx->font->ftlib_refs, 0) << "the library reference is given back";

  fonts.faces = plat::make_file_font_provider({sysfont_support::kSans, sysfont_support::kMincho});
  EXPECT_EQ(qm_face_is_installed(ctx, "IPAMincho"), 1);
  EXPECT_EQ(qm_face_is_installed(ctx, "IPA明朝"), 1);
  EXPECT_EQ(qm_face_is_installed(ctx, "MS Mincho"), 0) << "the system's substitute has other names";
  fonts.fail_reads = true;
  EXPECT_EQ(qm_face_is_installed(ctx, "IPAMincho"), 0);
}

// Both keeps share one library: the first release leaves it open, the second frees it, and a
// third, with no hold left, leaves a warning.
TEST_F(InstalledFontsTest, LibraryReferencesAreCounted) {
  qm_keep_font_library(ctx);
  qm_keep_font_library(ctx);
  EXPECT_EQ(ctx->font->ftlib_refs, 2);
  qm_release_font_library(ctx);
  EXPECT_NE(ctx->font->ftlib, nullptr);
  qm_release_font_library(ctx);
  EXPECT_EQ(ctx->font->ftlib, nullptr);
  qm_release_font_library(ctx);
  EXPECT_EQ(last_warning(), "PDF:Font ハンドラ終了失敗");
}

}  // namespace
