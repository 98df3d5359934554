#include <gtest/gtest.h>

#include <string>

#include "tests/engine/render/draw_group_fixture.h"
#include "tests/support/render_support.h"

namespace {

using draw_group_test::bytes;
using draw_group_test::GroupOracleTest;
using draw_group_test::pixel;
using render_support::Image;

// Inside a non-isolated group, what it has painted stays covered through a
// masked clip that paints over it: brown under a clip, then white lines in
// a group at 18% through the same clip, all in an isolated group. Lost
// coverage shows as white where the lines are (the reported ruler below
// came out so); a text clip's layer that did not start from its backdrop
// showed the lines white over nothing. One row per kind of masked clip.
TEST_F(GroupOracleTest, CoverageOfANonIsolatedGroupSurvivesItsClips) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  const struct {
    const char* name;
    const char* clip;  // opens a clip, or sets the soft mask; the content and a Q follow
  } cases[] = {
      {"path", "q 0.7 0.7 -0.7 0.7 200 100 cm 0 0 300 100 re W n "},
      {"text", "q BT 7 Tr /F1 260 Tf 20 80 Td (W) Tj ET "},
      {"soft mask", "q /S gs "},
  };
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 400 300] ";
  const std::string group = "/Group << /S /Transparency /I false /K false >>";
  std::string lines = "1 1 1 RG 6 w";
  for (int y = 15; y < 300; y += 30)
    lines += " 0 " + std::to_string(y) + " m 400 " + std::to_string(y) + " l S";
  for (const auto& c : cases) {
    const std::string inner = std::string(c.clip) + "/A Do Q " + c.clip + "/C Do Q";
    const std::string pdf = write_pdf(
        std::string(c.name) + ".pdf",
        render_support::page_pdf(
            "/P Do", 400, 300, "/XObject << /P 9 0 R >>",
            {{form + group, "0.6 0.4 0.2 rg 0 0 400 300 re f"},
             {form + group, lines},
             {form + group +
                  " /Resources << /XObject << /A 5 0 R /C 10 0 R >> /ExtGState << /S << /SMask "
                  "<< /Type /Mask /S /Luminosity /G 8 0 R >> >> >> /Font << /F1 << /Type /Font "
                  "/Subtype /Type1 /BaseFont /Helvetica >> >> >>",
              inner},
             {form + group, "1 g 50 20 m 350 60 l 300 280 l h f"},
             {form + "/Group << /S /Transparency /I true >> /Resources << /XObject << /W 7 0 R "
                     ">> >>",
              "/W Do"},
             {form + group +
                  " /Resources << /XObject << /B 6 0 R >> /ExtGState << /L << /ca 0.18 >> >> >>",
              "/L gs /B Do"}}));
    // Measured: at most 0.6% of pixels past the threshold (the soft mask's
    // edge), means 0.1 to 0.75; lost coverage gave means of 3.4 to 6.6.
    auto r = compare_region(pdf, 0, 72, c.name, 0, 0, 400, 300);
    EXPECT_LT(r.differing, 0.01) << c.name;
    EXPECT_LT(r.mean, 1.5) << c.name;
  }
}

// Every blend mode over a backdrop of colour bars, against poppler.
TEST_F(GroupOracleTest, BlendModesMatchPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  static const char* const modes[] = {"Normal",     "Multiply",   "Screen",    "Overlay",
                                      "Darken",     "Lighten",    "ColorDodge", "ColorBurn",
                                      "HardLight",  "SoftLight",  "Difference", "Exclusion",
                                      "Hue",        "Saturation", "Color",      "Luminosity"};
  std::string content =
      "1 0 0 rg 0 0 80 400 re f 0 1 0 rg 80 0 80 400 re f 0 0 1 rg 160 0 80 400 re f "
      "1 1 0 rg 240 0 80 400 re f 0.5 g 320 0 80 400 re f 0.2 0.6 0.9 rg 0 200 400 40 re f\n";
  std::string gs;
  for (int i = 0; i < 16; ++i) {
    const int x = 10 + (i % 4) * 98, y = 10 + (i / 4) * 98;
    gs += "/M" + std::to_string(i) + " << /BM /" + modes[i] + " >> ";
    content += "q /M" + std::to_string(i) + " gs 0.9 0.5 0.2 rg " + std::to_string(x) + " " +
               std::to_string(y) + " 60 60 re f 0.3 0.3 0.8 rg " + std::to_string(x + 30) + " " +
               std::to_string(y + 30) + " 60 60 re f Q\n";
  }
  std::string pdf = write_pdf("modes.pdf", render_support::page_pdf(content, 400, 400,
                                                                    "/ExtGState << " + gs + ">>"));
  // Poppler's Hue (top left on the page) is not the PDF formula's; the
  // rest is compared, and Hue checked against the formula worked by hand:
  // orange (0.9, 0.5, 0.2) takes red's saturation and luminosity, (139, 59, 0).
  const int regions[][4] = {{98, 0, 400, 98}, {0, 98, 400, 400}};
  for (const auto& r : regions) {
    auto c = compare_region(pdf, 0, 72, "modes", r[0], r[1], r[2], r[3]);
    // Integer against floating-point blending, a level or two apart, and
    // edges anti-aliased differently. Measured: no pixel past the
    // threshold, means 0.42 and 0.25.
    EXPECT_LT(c.differing, 0.002) << r[1];
    EXPECT_LT(c.mean, 0.8) << r[1];
  }
  Image ours = render_support::render_page(ctx, pdf, 0, 72);
  const bytes hue = pixel(ours, 20, 40);
  EXPECT_NEAR(hue[0], 139, 2);
  EXPECT_NEAR(hue[1], 59, 2);
  EXPECT_EQ(hue[2], 0);
}

}  // namespace
