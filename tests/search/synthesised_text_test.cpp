// End-to-end runs over form fields and annotations without an appearance
// stream: the appearance made when the page loads carries their text, which
// the search finds where the field or annotation stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pdf_builder.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

using test_support::run_search_program;

struct hit {
  int page, number;
  float x0, y0, x1, y1;
};

std::vector<hit> hits(const std::string& csv) {
  std::vector<hit> out;
  size_t at = 0;
  while (at < csv.size()) {
    size_t end = csv.find('\n', at);
    if (end == std::string::npos) end = csv.size();
    hit h{};
    if (std::sscanf(csv.substr(at, end - at).c_str(), "%d,%d,%f,%f,%f,%f", &h.page, &h.number, &h.x0, &h.y0, &h.x1,
                    &h.y1) == 6)
      out.push_back(h);
    at = end + 1;
  }
  return out;
}

// Inside a PDF rectangle of a 792-unit-high page, as the rows give boxes
// (origin at the top left).
bool inside(const hit& h, float x0, float y0, float x1, float y1) {
  return h.x0 >= x0 - 0.5f && h.x1 <= x1 + 0.5f && h.y0 >= 792 - y1 - 0.5f && h.y1 <= 792 - y0 + 0.5f;
}

struct SynthesisedTextTest : ::testing::Test {
  test_support::scratch_folder dir;

  std::vector<hit> search(const std::string& word, const std::string& file) {
    auto r = run_search_program({"-H", "-P", "-Q", "-R", word, file}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    return hits(r.out);
  }
};

TEST_F(SynthesisedTextTest, TheValueOfATextFieldIsFoundInItsBox) {
  CORPUS_FILE_OR_SKIP(path, "generated/form-text-field-no-ap.pdf");
  const std::string file = dir.copy(path, "form.pdf");
  for (const char* word : {"Margarethe", "Okonkwo-Lindqvist"}) {
    SCOPED_TRACE(word);
    std::vector<hit> found = search(word, file);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(inside(found[0], 72, 610, 372, 634)) << found[0].x0 << "," << found[0].y0;
  }
  // The field with an appearance shows its own, once.
  std::vector<hit> kept = search("QX-4471", file);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(inside(kept[0], 72, 520, 372, 544));
}

TEST_F(SynthesisedTextTest, FreeTextAnnotationsAreFoundWhereTheyStand) {
  CORPUS_FILE_OR_SKIP(path, "generated/freetext-annotation.pdf");
  const std::string file = dir.copy(path, "freetext.pdf");
  std::vector<hit> second = search("Second note without appearance", file);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(inside(second[0], 300, 400, 520, 440)) << second[0].x0 << "," << second[0].y0;
  std::vector<hit> first = search("turbines", file);
  ASSERT_EQ(first.size(), 1u) << "the annotation with an appearance keeps its own";
  EXPECT_TRUE(inside(first[0], 300, 500, 520, 540));
}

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
