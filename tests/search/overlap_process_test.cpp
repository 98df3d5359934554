// Words whose glyphs overlap (tight tracking, TJ adjustments that pull a
// glyph back over the previous one) are found whole; letters drawn backwards
// stay apart. Small one-page files in Helvetica, searched by the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pdf_builder.h"
#include "tests/support/search_fixture.h"

namespace {

using test_support::run_search_program;

// A Letter page of Helvetica text with the given content stream.
std::string helvetica_page(const std::string& content) {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
           " /Resources << /Font << /F1 5 0 R >> >> >>");
  b.stream(4, "", content);
  b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

// The hit boxes (x0, x1) of the CSV rows of a search without header.
std::vector<std::pair<double, double>> hits(const std::string& csv) {
  std::vector<std::pair<double, double>> out;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
    if (fields.size() >= 9) out.push_back({std::stod(fields[5]), std::stod(fields[7])});
  }
  return out;
}

TEST(OverlapTest, WordsWithOverlappingGlyphsAreFoundAndLettersDrawnBackwardsAreNot) {
  // Helvetica advances per 1000: t 278, i 222, g 556, h 556, w 722, o 556,
  // r 333, d 556. At size 10 a Tc of -2 is -0.2 em.
  const struct {
    const char* name;
    const char* content;
    const char* word;
    size_t count;
    double x0, x1;  // the hit's box, when there is one
  } cases[] = {
      {"tracking", "BT /F1 10 Tf -2 Tc 72 700 Td (tight) Tj ET", "tight", 1, 72, 82.9},
      {"tracking part", "BT /F1 10 Tf -2 Tc 72 700 Td (tight) Tj ET", "ig", 1, 72.78, 78.56},
      // Each letter pulled back by just under its own advance; the box holds
      // the whole of the wide w.
      {"tj", "BT /F1 10 Tf 72 700 Td [(w) 700 (o) 540 (r) 320 (d)] TJ ET", "word", 1, 72, 79.22},
      // Each letter starts before the previous one: read backwards, not a word.
      {"backwards",
       "BT /F1 10 Tf 90 700 Td (d) Tj -4 0 Td (r) Tj -6 0 Td (o) Tj -8 0 Td (w) Tj ET", "word", 0,
       0, 0},
      {"backwards letter", "BT /F1 10 Tf 90 700 Td (d) Tj -4 0 Td (r) Tj ET", "r", 1, 86, 89.33},
  };
  for (const auto& c : cases) {
    test_support::scratch_folder dir;
    dir.write("f.pdf", helvetica_page(c.content));
    auto r = run_search_program({"-H", c.word, "f.pdf"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    auto found = hits(r.out);
    ASSERT_EQ(found.size(), c.count) << c.name << "\n" << r.out;
    if (c.count) {
      EXPECT_NEAR(found[0].first, c.x0, 0.01) << c.name;
      EXPECT_NEAR(found[0].second, c.x1, 0.01) << c.name;
    }
  }
}

}  // namespace
