/*
 * Renders small PDFs built in memory and checks the pixels, comparing with pdftoppm where it is
 * installed. One test draws a page of text at each antialiasing level and two resolutions, and
 * bounds how far it strays from poppler's picture. The other assembles a Type3 font object by
 * object and measures the ink of its single glyph against computed numbers, so it still tests
 * something without pdftoppm. Both write the PDF to a file first, because the two renderers take a
 * path.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/render/aa.h"
#include "tests/engine/render/draw_text_fixture.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/render_support.h"

namespace {

const char* const kTextPage = R"(
BT /F1 30 Tf 10 50 Td (Quick brown fox, jumps!) Tj ET
BT /F1 11 Tf 10 80 Td (Eleven points: the lazy dog 0123456789 AVWY) Tj ET
BT /F2 18 Tf 10 112 Td (Serif italic? No: roman gjpqy) Tj ET
)";

using TextPageTest = render_support::RenderTest;

TEST_F(TextPageTest, TextAtEachLevelMatchesPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  // Neither font is embedded, so each renderer supplies its own face for the two names.
  const std::string pdf = write_pdf(
      "text.pdf",
      render_support::page_pdf(kTextPage, 400, 130,
                               "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                               "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >>"));
  // Measured at 72 dpi 0.53%, 0.09%, 0.25%, 1.4%, 3.8% differing with means
  // 1.6, 1.5, 1.8, 3.0, 6.0 for levels 8, 6, 4, 2, 0; at 150 dpi 2.5%, 2.0%,
  // 1.9%, 1.7%, 2.5% with means 4.2, 3.4, 3.1, 2.8, 4.4 (whole-pixel glyph
  // positions above 48 pixels shift edges). A lost line of small text costs
  // about 2%.
  const struct {
    // Limits are about twice the measured values: 0.53% at 72 dpi and level 8 becomes 0.011.
    int dpi, level;
    double differing, mean;
  } limits[] = {{72, 8, 0.011, 3.3},  {72, 6, 0.004, 3.1},  {72, 4, 0.006, 3.7},
                {72, 2, 0.028, 6.0},  {72, 0, 0.075, 12},   {150, 8, 0.05, 8.5},
                {150, 6, 0.04, 7.0},  {150, 4, 0.04, 6.2},  {150, 2, 0.034, 5.7},
                {150, 0, 0.05, 8.8}};
  render_support::Image theirs;
  for (const auto& l : limits) {
    // Poppler's page depends on the resolution alone, so it is rendered once per dpi. Level 8 must
    // stay the first row of each dpi, or later rows are compared with a page of the wrong size.
    if (theirs.w == 0 || l.level == 8) theirs = render_support::render_with_pdftoppm(pdf, 0, l.dpi);
    gf_set_aa_level(ctx, l.level);
    const render_support::Image ours = render_support::render_page(ctx, pdf, 0, l.dpi);
    const std::string name = "text-" + std::to_string(l.dpi) + "-" + std::to_string(l.level);
    render_support::write_images(name, ours, theirs);
    const render_support::Comparison c = render_support::compare(ours, theirs, 64);
    EXPECT_LT(c.differing, l.differing) << name;
    EXPECT_LT(c.mean, l.mean) << name;
  }
}

}  // namespace

namespace {

using draw_text_test::Ink;
using draw_text_test::ink_of;
using Type3PageTest = render_support::RenderTest;

// A Type3 glyph whose procedure and image mask both give their Length as an
// object written "17endobj", as some producers do: neither stream reads as
// empty, so the glyph draws its 40-point square.
TEST_F(Type3PageTest, GlyphStreamsWithUnreadableLengthsStillDraw) {
  pdf_test::PdfBuilder b;
  auto length_object = [&b](int num, size_t value) {
    // The offset is taken before the object's bytes are appended, so that the xref entry points at
    // its start.
    b.entries()[num] = {'n', b.size(), 0};
    b.raw(std::to_string(num) + " 0 obj\n" + std::to_string(value) + "endobj\n");
  };
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 60] /Resources << /Font << /F1 4 0 R >> >> "
              "/Contents 5 0 R >>");
  b.object(4, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] "
              "/CharProcs << /g 6 0 R >> /Encoding << /Differences [65 /g] >> /FirstChar 65 /LastChar 65 "
              "/Widths [1000] /Resources << /XObject << /I 8 0 R >> >> >>");
  b.stream(5, "", "BT 20 15 Td /F1 40 Tf (A) Tj ET");
  const std::string proc = "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm /I Do Q";
  b.stream(6, "/Length 7 0 R", proc);
  length_object(7, proc.size());
  // A 0 bit paints in an image mask without a Decode array, so eight zero bytes cover the whole 8
  // by 8 mask.
  b.stream(8, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true /BitsPerComponent 1 "
              "/Length 9 0 R", std::string(8, '\0'));
  length_object(9, 8);
  b.startxref(b.xref_table("/Root 1 0 R"));
  const std::string pdf = write_pdf("unreadable-lengths.pdf", b.str());

  const render_support::Image ours = render_support::render_page(ctx, pdf, 0, 72);
  const Ink ink = ink_of(ours);
  // At 72 dpi a point is a pixel. The baseline is 15 up on a page 60 high, so the square spans 60
  // - 55 = 5 to 60 - 15 = 45 downwards.
  for (auto [got, want] : {std::pair{ink.x0, 20}, {ink.y0, 5}, {ink.x1, 60}, {ink.y1, 45}}) EXPECT_NEAR(got, want, 1);
  // A black pixel counts 3 * 255 = 765.
  EXPECT_NEAR(ink.amount / (40 * 40 * 765), 1.0, 0.05);
  if (render_support::have_pdftoppm()) {
    const render_support::Image theirs = render_support::render_with_pdftoppm(pdf, 0, 72);
    render_support::write_images("unreadable-lengths", ours, theirs);
    EXPECT_LT(render_support::compare(ours, theirs, 64).differing, 0.01);
  }
}

}  // namespace
