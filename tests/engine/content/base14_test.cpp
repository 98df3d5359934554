/*
 * Checks the helpers that match font names to the fourteen standard PDF fonts and choose or
 * classify font programs. Most tests are tables of a name or style with its expected answer, run
 * in one loop that labels a failure with the name. Only the font program test needs outside files,
 * and it passes over those it cannot open.
 */
#include "engine/content/base14.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "engine/text/standard_fonts.h"

namespace {

// Spaces in a name do not count but letter case does: "Zapf Dingbats" is recognised and "arial" is
// not. A known name with an unknown tail, such as "Times-Roman-X", is no match either.
TEST(Base14, NamesAndAliases) {
  struct Case {
    const char* name;
    const char* family;  // null: not a base-14 name
  } cases[] = {
      {"Times New Roman PSMT", "Times-Roman"}, {"TimesNewRoman,Regular", nullptr},
      {"Courier", "Courier"},                  {"CourierNewPS-BoldItalicMT", "Courier-BoldOblique"},
      {"Arial", "Helvetica"},                  {"Helvetica-BoldItalic", "Helvetica-BoldOblique"},
      {" Symbol MT , Bold ", "Symbol"},        {"ZapfDingbats", "ZapfDingbats"},
      {"Zapf Dingbats", "ZapfDingbats"},       {"arial", nullptr},
      {"", nullptr},                           {"Times-Roman-X", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pdf_is_base14_name(c.name), c.family != nullptr) << c.name;
    // A name that is not recognised comes back as it went in, so callers get a usable string in
    // both cases.
    EXPECT_EQ(std::string(pdf_base14_family_name(c.name)), c.family ? c.family : c.name) << c.name;
  }
}

TEST(Base14, PublishedLinesOfTheStandardFonts) {
  struct Case {
    const char* name;
    bool known;
    float ascender, descender;
  } cases[] = {
      {"Times-BoldItalic", true, 683, -217}, {"Arial,Bold", true, 718, -207}, {"CourierNewPSMT", true, 629, -157},
      {"SymbolMT", true, 1010, -293},        {"ZapfDingbats", true, 820, -143}, {"Times-Roman-X", false, 0, 0},
      {"Tahoma", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from 0 matters for the unknown names: their rows expect 0, so the call must not
    // leave other values behind when it returns false.
    float ascender = 0, descender = 0;
    EXPECT_EQ(pdf_base14_line(c.name, &ascender, &descender), c.known) << c.name;
    EXPECT_EQ(ascender, c.ascender) << c.name;
    EXPECT_EQ(descender, c.descender) << c.name;
  }
}

TEST(Base14, SubstituteProgramsByStyle) {
  struct Case {
    int mono, serif, bold, italic;
    const char* name;
  } cases[] = {
      {1, 1, 0, 0, "Courier"},          {1, 0, 1, 1, "Courier-BoldOblique"}, {0, 1, 0, 0, "Times-Roman"},
      {0, 1, 0, 1, "Times-Italic"},     {0, 1, 1, 0, "Times-Bold"},          {0, 0, 0, 0, "Helvetica"},
      {0, 0, 1, 0, "Helvetica-Bold"},   {0, 0, 0, 1, "Helvetica-Oblique"},
  };
  for (const Case& c : cases) {
    int len = 0, expect_len = 0;
    const unsigned char* data = pdf_substitute_font_data(nullptr, c.mono, c.serif, c.bold, c.italic, &len);
    const unsigned char* expect = gf_lookup_standard_font_data(c.name, &expect_len);
    ASSERT_NE(expect, nullptr) << c.name;
    // Compares addresses, not bytes: the substitute has to be the very data the standard font
    // lookup hands out, so nothing is copied.
    EXPECT_EQ(data, expect) << c.name;
    EXPECT_EQ(len, expect_len) << c.name;
  }
}

TEST(Base14, NativeHinting) {
  struct Case {
    const char* name;
    int expect;
  } cases[] = {{"ABCDEF+DFKai-SB", 1}, {"DFKai-SB", 1}, {"MyDFont", 0}, {"DLCMingBold", 1},
               {"ABCDEF+DLCHayMedium", 1}, {"SimHuaTian", 1}, {"PMingLiU", 1}, {"Arial", 0}, {"dfkai", 0}};
  // A subset tag such as "ABCDEF+" is passed over before the name is compared. "MyDFont" holds
  // "DF" further in and gives 0, and lower-case "dfkai" gives 0 as well.
  for (const Case& c : cases) EXPECT_EQ(pdf_needs_native_hinting(c.name), c.expect) << c.name;
}

TEST(Base14, ProgramKinds) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  struct Case {
    const char* path;
    int kind, writing;
  } cases[] = {
      {"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", 1, 1},
      {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 1, 3},  // CFF-flavoured OpenType
      {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", 2, 2},
  };
  for (const Case& c : cases) {
    FT_Face face;
    // A font that is not installed is skipped without a failure, so on a machine with none of them
    // only the null case below is checked.
    if (access(c.path, R_OK) != 0 || FT_New_Face(lib, c.path, 0, &face) != 0) continue;
    EXPECT_EQ(pdf_font_program_kind(face), c.kind) << c.path;
    EXPECT_EQ(pdf_font_program_kind_for_writing(face), c.writing) << c.path;
    FT_Done_Face(face);
  }
  // A null face is valid input and has kind 0, which differs from the kinds 1 and 2 of the real
  // fonts above.
  EXPECT_EQ(pdf_font_program_kind(nullptr), 0);
  FT_Done_FreeType(lib);
}

}  // namespace
