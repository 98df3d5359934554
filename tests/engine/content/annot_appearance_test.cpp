#include "engine/content/annot_appearance.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/content/pdf_font.h"
#include "engine/text/font.h"
#include "tests/support/appearance_support.h"

namespace {

using appearance_test::AppearanceTest;

std::string rect_of(gf_context* ctx, pdf_object dict) {
  gf_rect r = pdf_to_rect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Rect)));
  char text[96];
  std::snprintf(text, sizeof text, "%g %g %g %g", r.x0, r.y0, r.x1, r.y1);
  return text;
}

const char* const k_stroke_defaults = "0 J\n0 j\n10 M\n";

TEST_F(AppearanceTest, MarkupAndInkAreStrokedFromTheirPoints) {
  const std::string quad = "/QuadPoints [10 120 110 120 10 100 110 100]";
  struct Case {
    std::string annot;
    std::string stream;
    const char* rect;
  } cases[] = {
      // A band as high as the quadrilateral, centred on it, half transparent.
      {"/Subtype /Highlight " + quad,
       std::string("/Alp0 gs\n1 1 0 RG\n20 w\n") + k_stroke_defaults + "10 110 m\n110 110 l\nS\n", "10 100 110 120"},
      // The colour's real values apply; 7.5 % of the height from the first edge.
      {"/Subtype /Underline /C [0.5 0.5 0.5] " + quad,
       std::string(".5 .5 .5 RG\n1.4 w\n") + k_stroke_defaults + "10 118.5 m\n110 118.5 l\nS\n", "10 100 110 120"},
      // A quadrilateral of another height strokes a path of its own.
      {"/Subtype /StrikeOut /QuadPoints [10 120 110 120 10 100 110 100 10 80 60 80 10 70 60 70]",
       std::string("1 0 0 RG\n1.4 w\n") + k_stroke_defaults + "10 112.5 m\n110 112.5 l\nS\n.7 w\n10 76.25 m\n60 76.25 l\nS\n",
       "10 70 110 120"},
      // Two points: straight to their midpoint, then a line; the box grows by
      // twice the width, and without a colour the ink is black.
      {"/Subtype /Ink /BS << /W 2 >> /InkList [[10 10 30 50]]", "2 w\n1 J\n1 j\n10 M\n10 10 m\n20 30 l\n30 50 l\nS\n",
       "6 6 34 54"},
      // QuadPoints of 12 numbers: no appearance.
      {"/Subtype /Highlight /QuadPoints [10 120 110 120 10 100 110 100 1 2 3 4]", "", "0 0 1 1"},
  };
  for (const Case& c : cases) annots.push_back("<< /Type /Annot /Rect [0 0 1 1] " + c.annot + " >>");
  load();
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].annot);
    EXPECT_EQ(normal(int(i)), cases[i].stream);
    EXPECT_EQ(rect_of(ctx, dict(int(i))), cases[i].rect);
  }
  pdf_object form = pdf_dict_get_key_path(ctx, dict(0), {PDF_NAME(AP), PDF_NAME(N)});
  EXPECT_EQ(annot(0)->ap, form) << "the new stream is the one shown";
  pdf_object state = pdf_dict_get_path(ctx, pdf_dict_get(ctx, form, PDF_NAME(Resources)), "ExtGState/Alp0");
  EXPECT_FLOAT_EQ(pdf_to_real(ctx, pdf_dict_get(ctx, state, PDF_NAME(CA))), 0.5f);
  EXPECT_EQ(annot(4)->ap, PDF_NULL);
}

// The Rect comes back through the inverse of the page transform, which a
// small UserUnit takes beyond a float's reach; a unit of 0 has none, and no
// appearance is made.
TEST_F(AppearanceTest, MarkupKeepsItsRectWhateverThePageUnit) {
  const struct {
    const char* unit;
    bool drawn;
  } cases[] = {{"1.0", true}, {"0.0001", true}, {"0.0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    pdf_drop_page(ctx, page);
    page_extra = std::string("/UserUnit ") + c.unit + " /Resources << /Font << >> >>";
    annots = {"<< /Type /Annot /Subtype /Highlight /Rect [0 0 1 1] "
              "/QuadPoints [10 120 110 120 10 100 110 100] >>"};
    load();
    EXPECT_EQ(rect_of(ctx, dict(0)), c.drawn ? "10 100 110 120" : "0 0 1 1");
    EXPECT_EQ(normal(0).find("10 110 m\n110 110 l\nS\n") != std::string::npos, c.drawn) << normal(0);
  }
}

TEST_F(AppearanceTest, NotesDrawTheIconScaledIntoTheirRect) {
  annots = {"<< /Type /Annot /Subtype /Text /Rect [100 100 120 140] >>"};
  load();
  const std::string square =
      "20 60 m\n20 30 30 20 60 20 c\n340 20 l\n370 20 380 30 380 60 c\n380 340 l\n380 370 370 380 340 380 c\n"
      "60 380 l\n30 380 20 370 20 340 c\nh\n";
  const std::string bubble =
      "199 315.6 m\n35.6 315.6 27 160.8 130.2 131.77 c\n130.2 93.07 113 83.4 113 83.4 c\n"
      "138.8 73.72 173.2 83.4 190.4 122.1 c\n391.64 122.1 362.4 315.6 199 315.6 c\nh\n";
  // 20 / 390 of the icon, centred on the Rect.
  EXPECT_EQ(normal(0), "1 1 0 rg\n.051282052 0 0 .051282052 99.74359 109.74359 cm\n" + square + "f\n" +
                           "0 0 0 RG\n15 w\n0 J\n1 j\n10 M\n" + square + "S\n" + "1 1 1 rg\n" + bubble + "f\n" +
                           bubble + "S\n");
  EXPECT_EQ(rect_of(ctx, dict(0)), "100 100 120 140");
  EXPECT_NE(annot(0)->ap, PDF_NULL);
}

TEST_F(AppearanceTest, FreeTextWritesItsContentsInAFontThatIsFound) {
  annots = {"<< /Type /Annot /Subtype /FreeText /Rect [300 400 520 440] /Contents (Second note) "
            "/DA (/Helv 11 Tf 0 0 1 rg) >>",
            // UTF-16 contents.
            "<< /Type /Annot /Subtype /FreeText /Rect [300 300 520 340] "
            "/Contents <FEFF004E006F00740069006300650020002D002000E9007400E9> /DA (/Helv 11 Tf) >>"};
  load();
  EXPECT_EQ(warning(), "form resource dictionary is missing the default appearance font");
  // The baseline stands above the bottom by the descender.
  pdf_font_desc* helv = pdf_load_font(ctx, doc, PDF_NULL, pdf_dict_get_path(ctx, object(doc, 3), "Resources/Font/Helv"), 0);
  std::string glyphs;
  for (char c : std::string("Second note")) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", gf_encode_character(ctx, helv->font, c));
    glyphs += hex;
  }
  char tm[64];
  std::snprintf(tm, sizeof tm, "11 0 0 11 300 %g Tm\n", 400 - 11 * helv->descent / 1000);
  pdf_drop_font_desc(ctx, helv);
  EXPECT_EQ(normal(0), std::string("BT\n/F0 1 Tf\n0 0 1 rg\n") + tm + "[<" + glyphs + ">]TJ\nET\n");
  EXPECT_EQ(annot_lines(), (std::vector<std::string>{"Second note", "Notice - été"}));
}

TEST_F(AppearanceTest, FreeTextInAFontThatIsNotEmbeddedStillHasItsText) {
  page_extra = "/Resources << /Font << /Ar 100 0 R >> >>";
  // Not a standard name: a substitute stands in for it.
  objects = {{100, "<< /Type /Font /Subtype /TrueType /BaseFont /Verdana /FontDescriptor 101 0 R >>"},
             {101, "<< /Type /FontDescriptor /FontName /Verdana /Flags 32 /FontBBox [0 0 1000 1000] >>"}};
  annots = {"<< /Type /Annot /Subtype /FreeText /Rect [300 400 520 440] /Contents (Not embedded) /DA (/Ar 11 Tf) >>"};
  load();
  EXPECT_EQ(annot_lines(), (std::vector<std::string>{"Not embedded"}));
  pdf_object f0 = pdf_dict_get_path(ctx, pdf_dict_get_key_path(ctx, dict(0), {PDF_NAME(AP), PDF_NAME(N)}), "Resources/Font/F0");
  EXPECT_TRUE(pdf_is_stream(ctx, pdf_dict_get(ctx, f0, PDF_NAME(ToUnicode))));
  pdf_object desc = pdf_dict_get(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, f0, PDF_NAME(DescendantFonts)), 0),
                                 PDF_NAME(FontDescriptor));
  EXPECT_FALSE(pdf_dict_get(ctx, desc, PDF_NAME(FontFile2)));
  EXPECT_FALSE(pdf_dict_get(ctx, desc, PDF_NAME(FontFile3)));
}

}  // namespace
