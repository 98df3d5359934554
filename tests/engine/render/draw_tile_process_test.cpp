#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/render_support.h"

namespace {

// Poppler places pattern cells a pixel away from where the lattice puts
// them (ours land where the page's pixel centres fall), so images are
// compared at the best of the shifts by up to one pixel.
render_support::Comparison compare_near(const render_support::Image& a,
                                        const render_support::Image& b) {
  render_support::Comparison best{2, 256};
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      auto c = render_support::compare(render_support::crop(a, 1, 1, a.w - 1, a.h - 1),
                                       render_support::crop(b, 1 + dx, 1 + dy, b.w - 1 + dx,
                                                            b.h - 1 + dy),
                                       64);
      if (c.mean < best.mean) best = c;
    }
  }
  return best;
}

struct PatternOracleTest : render_support::RenderTest {
  // A 200 x 200 page, yellow, then 10..190 filled with a tiling pattern of
  // the cell, which leaves part of itself empty.
  std::string pattern_pdf(const std::string& name, const std::string& steps,
                          const std::string& extra = "/BBox [0 0 10 10]") {
    return write_pdf(name + ".pdf",
                     render_support::page_pdf(
                         "1 1 0 rg 0 0 200 200 re f /Pattern cs /P0 scn 10 10 180 180 re f", 200,
                         200, "/Pattern << /P0 5 0 R >>",
                         {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 " + extra +
                               " " + steps + " /Resources << >>",
                           "1 0 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f"}}));
  }
  // Ours against pdftoppm's rendering of `reference` (the same file when
  // empty); ours must take well under a second.
  render_support::Comparison compare(const std::string& name, const std::string& pdf,
                                     const std::string& reference = "") {
    const auto start = std::chrono::steady_clock::now();
    render_support::Image ours = render_support::render_page(ctx, pdf, 0, 72);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
    render_support::Image theirs =
        render_support::render_with_pdftoppm(reference.empty() ? pdf : reference, 0, 72);
    render_support::write_images(name, ours, theirs);
    return compare_near(ours, theirs);
  }
};

TEST_F(PatternOracleTest, TilingPatternsMatchPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  // Measured: 0.5% and 1.3 for the plain lattices, nothing for the rest;
  // the rotated lattice 12% and 13.4, since copies go to whole pixels and
  // poppler draws each cell at its own place (a lost or misplaced pattern
  // shows a mean above 40).
  const struct {
    const char* name;
    const char* steps;
    const char* extra;
    double differing, mean;
  } cases[] = {
      {"steps", "/XStep 10 /YStep 10", "/BBox [0 0 10 10]", 0.01, 2},
      {"negative", "/XStep -10 /YStep -10", "/BBox [0 0 10 10]", 0.01, 2},
      {"mixed", "/XStep 10 /YStep -10", "/BBox [0 0 10 10]", 0.01, 2},
      {"zero", "/XStep 0 /YStep 10", "/BBox [0 0 10 10]", 0.01, 2},
      {"overhang", "/XStep 7 /YStep 7", "/BBox [0 0 10 10]", 0.01, 2},
      {"rotated", "/XStep 10 /YStep 10", "/BBox [0 0 10 10] /Matrix [1.7 1 -1 1.7 3 0]", 0.2,
       20},
      {"one cell", "/XStep 100000 /YStep 100000", "/BBox [0 0 100000 100000]", 0.01, 2},
  };
  for (const auto& c : cases) {
    auto r = compare(c.name, pattern_pdf(c.name, c.steps, c.extra));
    EXPECT_LT(r.differing, c.differing) << c.name;
    EXPECT_LT(r.mean, c.mean) << c.name;
  }
}

// Cells whose box is far larger than their step, as producers write them:
// a 5 x 5 square in a box of up to 100 repeated every 10 or 2 units over a
// whole page, also inside a non-isolated group. Their copies overlap many
// times over, but only the square paints: all are drawn, as poppler draws
// them. Measured: no pixel past the threshold, means 0, except where the box
// is the step and poppler fringes each square (mean 2.2).
TEST_F(PatternOracleTest, CellsLargerThanTheirStepDrawLikePoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  const struct {
    int box;
    float step;
    bool grouped;
    double mean;
  } cases[] = {{10, 10, false, 3}, {60, 10, false, 1}, {100, 10, false, 1}, {20, 2, false, 1},
               {100, 10, true, 1}};
  for (const auto& c : cases) {
    const std::string name = "box" + std::to_string(c.box) + "-step" +
                             std::to_string(int(c.step)) + (c.grouped ? "-grouped" : "");
    const std::string b = std::to_string(c.box), st = std::to_string(c.step);
    const render_support::StreamObject pattern = {
        "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + b + " " + b +
            "] /XStep " + st + " /YStep " + st + " /Resources << >>",
        "0 0 1 rg 0 0 5 5 re f"};
    const std::string fill = "/Pattern cs /P0 scn 0 0 300 300 re f";
    const std::string pdf =
        c.grouped
            ? render_support::page_pdf(
                  "/G Do", 300, 300, "/XObject << /G 6 0 R >>",
                  {pattern,
                   {"/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Group << /S "
                    "/Transparency /I false >> /Resources << /Pattern << /P0 5 0 R >> >>",
                    fill}})
            : render_support::page_pdf(fill, 300, 300, "/Pattern << /P0 5 0 R >>", {pattern});
    auto r = compare(name, write_pdf(name + ".pdf", pdf));
    EXPECT_LT(r.differing, 0.005) << name;
    EXPECT_LT(r.mean, c.mean) << name;
  }
}

// A step of a millionth of a unit (poppler does not end on it) smears the
// cell along that step: the page shows full-width stripes.
TEST_F(PatternOracleTest, StepsFinerThanAPixelFillTheirRows) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  std::string stripes = "1 1 0 rg 0 0 200 200 re f\n";
  for (int y = 10; y < 190; y += 10)
    stripes += "1 0 0 rg 10 " + std::to_string(y) + " 180 5 re f 0 0 1 rg 10 " +
               std::to_string(y + 5) + " 180 5 re f\n";
  const std::string reference = write_pdf("stripes.pdf", render_support::page_pdf(stripes, 200, 200));
  auto r = compare("tiny", pattern_pdf("tiny", "/XStep 0.000001 /YStep 10"), reference);
  EXPECT_LT(r.differing, 0.01);
  EXPECT_LT(r.mean, 2);
}

// Producers write hatches at scales of a ten-thousandth, with cells of some
// 10,000s of units. A cross-hatch of 8-point cells must draw alike at every
// scale: a lost inverse left one cell per fill (a mean above 60 against
// poppler), and the steps' float error shifted the lattice by a pixel (above
// 30). Measured: ours the same at every scale; against poppler 0.8% to 2.8%
// past the threshold, means below 6, since poppler fringes the bars
// differently at each scale.
TEST_F(PatternOracleTest, PatternsScaledFarDownDrawTheirWholeHatch) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  const auto strip = [&](const std::string& name, double scale) {
    const auto units = [&](double points) { return std::to_string(points / scale); };
    const std::string cell = units(8), bar = units(2), s = std::to_string(scale);
    return write_pdf(
        name + ".pdf",
        render_support::page_pdf(
            "1 1 0 rg 0 0 200 60 re f /Pattern cs /P0 scn 10 10 180 40 re f", 200, 60,
            "/Pattern << /P0 5 0 R >>",
            {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + cell +
                  " " + cell + "] /XStep " + cell + " /YStep " + cell + " /Matrix [" + s +
                  " 0 0 " + s + " 3 5] /Resources << >>",
              "0 0 1 rg 0 0 " + cell + " " + bar + " re f 0 0 " + bar + " " + cell + " re f"}}));
  };
  const render_support::Image unscaled =
      render_support::render_page(ctx, strip("unscaled", 1), 0, 72);
  for (const double scale : {1.0, 0.001, 0.0003, 0.0001}) {
    const std::string name = "scale-" + std::to_string(scale);
    const std::string pdf = strip(name, scale);
    auto r = compare(name, pdf);
    EXPECT_LT(r.differing, 0.04) << name;
    EXPECT_LT(r.mean, 8) << name;
    auto same = render_support::compare(render_support::render_page(ctx, pdf, 0, 72), unscaled, 64);
    EXPECT_LT(same.differing, 0.001) << name;
  }
}


using PatternSpaceTest = render_support::RenderTest;

// A page filled with 10-point green cells repeated every 20 points, whose
// pattern matrix moves their origin far from the page, as maps and drawings
// in large coordinates have it: a quarter of the page is green at any offset
// (0.25), and the page is pdftoppm's while a float holds the offset to the
// unit (beyond that, from 2^24, the float matrices put the lattice elsewhere
// by some pixels). A cell drawn at its own place beyond the rasteriser's
// bounds (2^20 pixels) drew nothing.
TEST_F(PatternSpaceTest, CellsFarFromThePageFillItAtAnyOffset) {
  const struct {
    const char* name;
    const char* offset;
    bool as_poppler;
  } cases[] = {
      {"at the origin", "0", true}, {"-1e6", "-1000000", true},     {"-2e6", "-2000000", true},
      {"-3e6", "-3000000", true},   {"-1e7", "-10000000", true},    {"-3e7", "-30000000", true},
      {"+3e7", "30000000", true},   {"-1e9", "-1000000000", false}, {"+4e9", "4000000000", false},
  };
  const auto green_share = [](const render_support::Image& page) {
    int green = 0;
    for (int y = 0; y < page.h; ++y)
      for (int x = 0; x < page.w; ++x)
        green += page.at(x, y)[0] < 128 && page.at(x, y)[1] >= 128 && page.at(x, y)[2] < 128;
    return green / double(page.w * page.h);
  };
  for (const auto& c : cases) {
    const std::string n = c.offset;
    const std::string pdf = write_pdf(
        "offset.pdf",
        render_support::page_pdf(
            "/Pattern cs /P0 scn 0 0 200 200 re f", 200, 200, "/Pattern << /P0 5 0 R >>",
            {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
              "/XStep 20 /YStep 20 /Matrix [1 0 0 1 " + n + " " + n + "] /Resources << >>",
              "0 1 0 rg 0 0 10 10 re f"}}));
    const render_support::Image page = render_support::render_page(ctx, pdf, 0, 72);
    ASSERT_EQ(page.w * page.h, 200 * 200) << c.name;
    EXPECT_NEAR(green_share(page), 0.25, 0.01) << c.name;
    if (render_support::have_pdftoppm()) {
      const render_support::Image theirs = render_support::render_with_pdftoppm(pdf, 0, 72);
      EXPECT_NEAR(green_share(page), green_share(theirs), 0.01) << c.name;
      if (c.as_poppler) {
        EXPECT_EQ(compare_near(page, theirs).differing, 0) << c.name;
      }
    }
  }
}

}  // namespace
