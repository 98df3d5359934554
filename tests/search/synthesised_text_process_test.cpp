// An end-to-end run over a form field without an appearance stream whose
// Japanese value is shown in a font that is not embedded: an installed
// Japanese font stands in, and the search finds the value in its box.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/search/synthesised_text_fixture.h"
#include "tests/support/pdf_builder.h"

namespace {

using synthesised_text_test::hit;
using synthesised_text_test::inside;
using synthesised_text_test::SynthesisedTextTest;

TEST_F(SynthesisedTextTest, AJapaneseValueInAShiftJisFontIsFound) {
  // The font is not embedded: an installed Japanese font stands in for it.
  if (!std::ifstream("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf")) GTEST_SKIP() << "IPA Gothic is not installed";
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DR << /Font << /J 5 0 R >> >> >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>");
  // 日本語のテスト, in UTF-16 with its mark.
  b.object(4, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [100 600 400 630] "
              "/V <FEFF65E5672C8A9E306E30C630B930C8> /DA (/J 14 Tf 0 g) >>");
  b.object(5, "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiKakuGo-W5 /Encoding /90ms-RKSJ-H "
              "/DescendantFonts [6 0 R] >>");
  b.object(6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiKakuGo-W5 "
              "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R >>");
  b.object(7, "<< /Type /FontDescriptor /FontName /HeiseiKakuGo-W5 /Flags 4 /FontBBox [0 -120 1000 880] "
              "/Ascent 880 /Descent -120 >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  const std::string file = dir.write("japanese.pdf", b.str());
  std::vector<hit> found = search("日本語", file);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(inside(found[0], 100, 600, 400, 630)) << found[0].x0 << "," << found[0].y0;
  EXPECT_EQ(search("テスト", file).size(), 1u);
}

}  // namespace
