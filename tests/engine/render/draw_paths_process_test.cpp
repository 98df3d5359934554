// Pages of filled and stroked paths drawn by the draw device, against
// poppler's rendering of the same page.
#include <gtest/gtest.h>

#include "tests/support/render_support.h"

namespace {

using render_support::RenderTest;

// Fills (both rules, curves, rotated rectangles), strokes with every join
// and cap, dashes, transparency and a clip.
const char* const kPathsPage = R"(
0.9 0.2 0.1 rg 20 20 120 80 re f
0 0.5 0 rg 200 60 m 260 140 l 320 60 l 230 110 l 290 110 l h f
0 0.5 0 rg 340 60 m 400 140 l 460 60 l 370 110 l 430 110 l h f*
0.2 0.3 0.8 rg 520 100 m 520 150 560 150 560 100 c 560 50 520 50 520 100 c f
q 0.7071 0.7071 -0.7071 0.7071 100 250 cm 0.5 0.5 0 rg -30 -20 60 40 re f Q
0 0 0 RG 12 w
0 j 0 J 180 180 m 220 260 l 260 180 l S
1 j 1 J 300 180 m 340 260 l 380 180 l S
2 j 2 J 420 180 m 460 260 l 500 180 l S
0 J 0 j 4 M 520 260 m 560 240 l 520 220 l S
0.1 0.1 0.6 RG 3 w [12 6] 0 d 30 320 m 580 320 l S
[4 3 1 3] 2 d 30 340 m 300 400 580 340 v S
[] 0 d 0.5 w 30 360 m 580 420 l S
0 w 30 370 m 580 430 l S
q 0 0 1 rg /G0 gs 60 440 200 80 re f 1 0 0 rg 160 470 200 80 re f Q
q 400 460 m 560 460 l 480 560 l h W n 0 0.6 0.6 rg 380 440 200 200 re f Q
q 30 560 300 60 re W n 0.3 g 20 20 m 600 700 l 10 w S Q
)";

TEST_F(RenderTest, PathsPageMatchesPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  std::string pdf = write_pdf(
      "paths.pdf", render_support::page_pdf(kPathsPage, 612, 640,
                                            "/ExtGState << /G0 << /ca 0.5 >> >>"));
  for (int dpi : {72, 150}) {
    render_support::Image ours = render_support::render_page(ctx, pdf, 0, dpi);
    render_support::Image theirs = render_support::render_with_pdftoppm(pdf, 0, dpi);
    render_support::write_images("paths-" + std::to_string(dpi), ours, theirs);
    render_support::Comparison c = render_support::compare(ours, theirs, 64);
    // Measured 0.32% and 0.54 at 72 dpi, 0.18% and 0.32 at 150 dpi: edges
    // anti-alias differently; a lost shape or dash shows well above these.
    EXPECT_LT(c.differing, 0.006) << dpi << " dpi";
    EXPECT_LT(c.mean, 1.0) << dpi << " dpi";
  }
}

}  // namespace
