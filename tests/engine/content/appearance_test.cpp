/*
 * Checks which appearance stream an annotation ends up showing: one it already carries, one made
 * while loading, or none. A test fills annots, calls load() and then reads back stream text or
 * object numbers. Held-button state that changes after loading shows only once
 * pdf_update_annot_appearance runs on the annotation again.
 */
#include "engine/content/appearance.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/appearance_support.h"

namespace {

using appearance_test::AppearanceTest;

// The constructor runs before a test body, so the form font and the streams are in place when the
// body calls load(). Each stream has its own text, which tells them apart.
struct DispatchTest : AppearanceTest {
  DispatchTest() {
    catalog_extra = "/AcroForm << /DR << /Font << /Helv 100 0 R >> >> /DA (/Helv 10 Tf 0 g) >>";
    objects = {{100, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}};
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 100 20]";
    streams = {{200, {form, "(kept) Tj"}}, {201, {form, "(on)"}}, {202, {form, "(off)"}}, {203, {form, "(down)"}}};
  }
  // Gives the object number of the stream being shown. Object 0 is never a usable object in a PDF,
  // so 0 can stand for no appearance.
  int shown(int i) { return annot(i)->ap ? pdf_to_num(ctx, annot(i)->ap) : 0; }
};

TEST_F(DispatchTest, ExistingAppearancesAreKeptAndSelected) {
  annots = {
      "<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /V (new) /AP << /N 200 0 R >> >>",
      "<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /V (made) /AP << /D 203 0 R >> >>",
      "<< /Subtype /Widget /FT /Btn /Rect [0 0 20 20] /AS /Off /AP << /N << /On 201 0 R /Off 202 0 R >> >> >>",
      "<< /Subtype /Widget /FT /Btn /Rect [0 0 20 20] /AP << /N << /On 201 0 R /Off 202 0 R >> >> >>",
      "<< /Subtype /Widget /FT /Btn /Rect [0 0 20 20] /V /Yes >>",
      "<< /Subtype /Squiggly /Rect [0 0 20 20] /QuadPoints [0 20 20 20 0 0 20 0] >>",
  };
  load();
  EXPECT_EQ(normal(0), "(kept) Tj") << "even when the value differs";
  EXPECT_EQ(shown(0), 200);
  EXPECT_NE(normal(1).find("(made) Tj"), std::string::npos) << "an AP without N is made";
  EXPECT_EQ(shown(1), pdf_to_num(ctx, pdf_dict_get_key_path(ctx, dict(1), {PDF_NAME(AP), PDF_NAME(N)})));
  EXPECT_EQ(shown(2), 202);
  EXPECT_EQ(shown(3), 0) << "no state named, no stream";
  EXPECT_EQ(shown(4), 0) << "check boxes get no appearance";
  EXPECT_FALSE(pdf_dict_get(ctx, dict(4), PDF_NAME(AP)));
  EXPECT_FALSE(pdf_dict_get(ctx, dict(5), PDF_NAME(AP))) << "nor does a squiggly underline";
  for (pdf_annot* a = page->annots; a; a = a->next) EXPECT_EQ(a->has_new_ap, 0) << "cleared once loaded";

  // The loader clears the changed flag that every widget sets.
  annot(4)->has_new_ap = 0;
  pdf_update_annot_appearance(ctx, annot(4));
  EXPECT_EQ(annot(4)->has_new_ap, 1);
}

TEST_F(DispatchTest, AHeldDownWidgetShowsItsDownAppearance) {
  // Bit 17 of /Ff (65536) makes the button field a push button.
  annots = {"<< /Subtype /Widget /FT /Btn /Ff 65536 /Rect [0 0 100 20] /AP << /N 201 0 R /D 203 0 R >> >>"};
  load();
  EXPECT_EQ(shown(0), 201);
  // The widget is matched by object number, and 10 is that of annots[0], as the switch to 203
  // below shows. Being held is not enough: the flag must be set too before /D replaces /N.
  doc->held_widget = 10;
  pdf_update_annot_appearance(ctx, annot(0));
  EXPECT_EQ(shown(0), 201) << "held but not pressed";
  doc->held_widget_flags = 1;
  pdf_update_annot_appearance(ctx, annot(0));
  EXPECT_EQ(shown(0), 203);
}

TEST_F(DispatchTest, AFailingSynthesisKeepsTheAnnotation) {
  // A FreeText whose DA names no font: warned, kept, no appearance.
  annots = {"<< /Subtype /FreeText /Rect [0 0 100 20] /Contents (x) /DA (0 g) >>",
            "<< /Subtype /Widget /FT /Btn /Ff 65536 /Rect [0 0 40 20] /BS << /W 0 >> /MK << /BC [0] >> >>"};
  load();
  // Stops the test if the annotation was dropped, since the next line reads through the pointer.
  ASSERT_NE(annot(0), nullptr);
  EXPECT_EQ(annot(0)->ap, PDF_NULL);
  // A push button whose border width is 0 draws it 1 wide.
  EXPECT_EQ(normal(1), "0 G\n1 w\n.5 .5 39.5 19.5 re\ns\n");
  EXPECT_EQ(pdf_annot_border_style(ctx, dict(1)), PDF_BORDER_SOLID);
}

}  // namespace
