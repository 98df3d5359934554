#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/blend.h"
#include "engine/render/draw_device.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/text.h"
#include "tests/support/draw_state_support.h"
#include "tests/support/render_support.h"
#include "tests/support/test_support.h"

namespace {

using draw_test::bytes;

struct DrawGroupTest : draw_test::DrawStateTest {
  DrawGroupTest() { make_page(8, 4, 255); }
  const gf_rect area = {2, 1, 6, 3};
  const bytes white = {255, 255, 255, 255};
  const bytes red = {255, 0, 0, 255};
};

TEST_F(DrawGroupTest, GroupsStartAsTheirKindAsks) {
  // Isolated: transparent over its area, no coverage record.
  gf_draw_begin_group(ctx, device(), &area, nullptr, 1, 0, 0, 1);
  ASSERT_EQ(dev->top, 1);
  gf_irect r = gf_pixmap_bbox(top().dest);
  EXPECT_EQ((bytes{r.x0, r.y0, r.x1, r.y1}), (bytes{2, 1, 6, 3}));
  EXPECT_EQ(get(top().dest, 2, 1), (bytes{0, 0, 0, 0}));
  EXPECT_EQ(top().group_alpha, nullptr);
  EXPECT_EQ(top().blendmode, GF_BLEND_ISOLATED);
  gf_draw_end_group(ctx, device());
  EXPECT_EQ(count(white), 32);

  // Non-isolated: a copy of the page, with cleared coverage.
  gf_draw_begin_group(ctx, device(), &area, nullptr, 0, 1, GF_BLEND_MULTIPLY, 1);
  EXPECT_EQ(get(top().dest, 5, 2), white);
  ASSERT_NE(top().group_alpha, nullptr);
  EXPECT_EQ(get(top().group_alpha, 5, 2), bytes{0});
  EXPECT_EQ(top().blendmode, int(GF_BLEND_MULTIPLY) | GF_BLEND_KNOCKOUT);
  gf_draw_end_group(ctx, device());
  EXPECT_EQ(dev->top, 0);
}

TEST_F(DrawGroupTest, EndGroupCompositesByModeAlphaAndCoverage) {
  // Isolated Normal at half alpha: a plain paint at 127.
  gf_draw_begin_group(ctx, device(), &area, nullptr, 1, 0, 0, 0.5f);
  set(top().dest, 2, 1, red);
  gf_draw_end_group(ctx, device());
  EXPECT_EQ(get(page, 2, 1), (bytes{255, 129, 129, 255}));
  EXPECT_EQ(get(page, 3, 1), white);

  // Non-isolated Multiply: only covered pixels take the group's colour.
  gf_draw_begin_group(ctx, device(), &area, nullptr, 0, 0, GF_BLEND_MULTIPLY, 1);
  set(top().dest, 4, 2, red);
  set(top().dest, 5, 2, red);
  set(top().group_alpha, 4, 2, {255});
  gf_draw_end_group(ctx, device());
  EXPECT_EQ(get(page, 4, 2), red);
  EXPECT_EQ(get(page, 5, 2), white);
}

TEST_F(DrawGroupTest, GroupInAnotherColourSpaceIsConverted) {
  gf_draw_begin_group(ctx, device(), &area, gf_device_gray(ctx), 1, 0, 0, 1);
  ASSERT_EQ(top().dest->n, 2);
  set(top().dest, 3, 2, {100, 255});
  gf_draw_end_group(ctx, device());
  EXPECT_EQ(get(page, 3, 2), (bytes{100, 100, 100, 255}));
}

TEST_F(DrawGroupTest, SoftMasksLetThroughWhatTheyCover) {
  const float white_bc[1] = {1}, black_bc[1] = {0};
  struct Case {
    int luminosity;
    const float* backdrop;
    bool draw_mask_pixel;
    int expected_red;
  } cases[] = {
      {1, white_bc, false, 2},  // luminosity, white backdrop: opaque everywhere
      {1, black_bc, false, 0},  // black backdrop: nothing shows
      {1, black_bc, true, 1},   // only what the mask draws white
      {0, nullptr, false, 0},   // alpha mask starts empty
      {0, nullptr, true, 1},    // and opens where drawn
  };
  for (const Case& c : cases) {
    std::memset(page->samples, 255, size_t(page->stride) * page->h);
    gf_draw_begin_mask(ctx, device(), nullptr, c.luminosity, gf_device_gray(ctx), c.backdrop,
                       nullptr);
    ASSERT_EQ(top().dest->n, 1);
    if (c.draw_mask_pixel) set(top().dest, 1, 1, {255});
    gf_draw_end_mask(ctx, device());
    ASSERT_NE(top().mask, nullptr);
    EXPECT_EQ(top().blendmode & GF_BLEND_ISOLATED, GF_BLEND_ISOLATED);
    // The masked state starts as a copy of the page; draw red at two pixels.
    EXPECT_EQ(get(top().dest, 1, 1), white);
    set(top().dest, 1, 1, red);
    set(top().dest, 6, 3, red);
    gf_draw_pop_clip(ctx, device());
    EXPECT_EQ(dev->top, 0);
    EXPECT_EQ(count(red), c.expected_red) << c.luminosity << " " << c.draw_mask_pixel;
  }
}

TEST_F(DrawGroupTest, ClosingOperationsOnAnEmptyStackWarn) {
  const struct {
    void (*op)(gf_context*, gf_device*);
    const char* warning;
  } cases[] = {{gf_draw_pop_clip, "Unexpected pop clip"},
               {gf_draw_end_mask, "Unexpected draw_end_mask"},
               {gf_draw_end_group, "Unexpected end_group"},
               {gf_draw_end_tile, "Unexpected end_tile"}};
  for (const auto& c : cases) {
    c.op(ctx, device());
    int n = 0;
    EXPECT_STREQ(gf_last_warning(ctx, &n), c.warning);
    EXPECT_EQ(dev->top, 0);
  }
  EXPECT_EQ(count(white), 32);
  // A clip state without a mask of its own only pops.
  gf_push_draw_stack(ctx, dev);
  gf_draw_pop_clip(ctx, device());
  EXPECT_EQ(dev->top, 0);
}

// Every allocation of a state's opening may fail: the stack is then as it
// was (no state, and no knockout layer, left on it) and nothing leaks.
TEST_F(DrawGroupTest, FailedOpeningsLeaveTheStackAsItWas) {
  const float bc[1] = {1};
  const gf_rect view = {0, 0, 2, 2};
  const struct {
    const char* name;
    void (*open)(gf_context*, gf_device*, const gf_rect*, const gf_rect*, const float*);
    void (*close)(gf_context*, gf_device*);
  } cases[] = {
      {"group",
       [](gf_context* c, gf_device* d, const gf_rect* a, const gf_rect*, const float*) {
         gf_draw_begin_group(c, d, a, gf_device_gray(c), 0, 0, GF_BLEND_SCREEN, 1);
       },
       gf_draw_end_group},
      {"mask",
       [](gf_context* c, gf_device* d, const gf_rect* a, const gf_rect*, const float* bc) {
         gf_draw_begin_mask(c, d, a, 1, gf_device_rgb(c), bc, nullptr);
       },
       nullptr},
      {"tile",
       [](gf_context* c, gf_device* d, const gf_rect* a, const gf_rect* v, const float*) {
         gf_draw_begin_tile(c, d, a, v, 2, 2, &gf_identity, 0);
       },
       gf_draw_end_tile},
  };
  for (const auto& c : cases) {
    // Inside a knockout group, so every opening first makes its layer.
    gf_draw_begin_group(ctx, device(), &area, nullptr, 1, 1, 0, 1);
    const int depth = dev->top;
    const long live = live_blocks();
    bool opened = false;
    for (long n = 0; n < 40 && !opened; ++n) {
      fail_after(n);
      std::string err = error_of([&] {
        c.open(ctx, device(), &area, &view, bc);
        opened = true;
      });
      if (!opened) {
        EXPECT_EQ(dev->top, depth) << c.name << " failing after " << n;
        EXPECT_EQ(live_blocks(), live) << c.name << " failing after " << n;
        continue;
      }
      if (c.close) {
        c.close(ctx, device());
      } else {
        gf_draw_end_mask(ctx, device());
        gf_draw_pop_clip(ctx, device());
      }
    }
    EXPECT_TRUE(opened) << c.name;
    EXPECT_EQ(dev->top, depth) << c.name;
    gf_draw_end_group(ctx, device());
  }
  // Closings that allocate (a group converted to the page's colour space, a
  // tile's views) release the state's pixmaps when they fail.
  for (int tile = 0; tile < 2; ++tile) {
    for (long n = 0; n < 10; ++n) {
      const long live = live_blocks();
      if (tile)
        gf_draw_begin_tile(ctx, device(), &area, &view, 2, 2, &gf_identity, 0);
      else
        gf_draw_begin_group(ctx, device(), &area, gf_device_gray(ctx), 1, 0, 0, 1);
      fail_after(n);
      bool ended = false;
      error_of([&] {
        (tile ? gf_draw_end_tile : gf_draw_end_group)(ctx, device());
        ended = true;
      });
      EXPECT_EQ(dev->top, 0);
      EXPECT_EQ(live_blocks(), live) << (tile ? "tile" : "group") << " failing after " << n;
      if (ended) break;
    }
  }
  // end_mask's own allocations failing pop the mask state.
  for (long n = 0; n < 10; ++n) {
    gf_draw_begin_mask(ctx, device(), &area, 0, nullptr, nullptr, nullptr);
    fail_after(n);
    bool ended = false;
    error_of([&] {
      gf_draw_end_mask(ctx, device());
      ended = true;
    });
    if (ended) {
      gf_draw_pop_clip(ctx, device());
      break;
    }
    EXPECT_EQ(dev->top, 0);
  }
  EXPECT_EQ(dev->top, 0);
}

// A drawing that fails inside a knockout group ends the knockout layer it
// opened: the stack is as it was before the call, and nothing leaks.
TEST_F(DrawGroupTest, FailedDrawingsInAKnockoutGroupEndTheirLayer) {
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data("Times-Roman", &len);
  gf_font* font = gf_new_font_from_memory(ctx, "Times-Roman", data, size_t(len), 0, 1);
  gf_text* text = gf_new_text(ctx);
  gf_matrix trm = {6, 0, 0, -6, 1, 4};
  gf_show_wide_string(ctx, text, font, &trm, u"o");
  gf_path* path = gf_new_path(ctx);
  gf_rectto(ctx, path, 0, 0, 8, 4);
  gf_stroke_state* stroke = gf_new_stroke_state(ctx);
  const float color[3] = {1, 0, 0};
  gf_colorspace* rgb = gf_device_rgb(ctx);
  const struct {
    const char* name;
    std::function<void(gf_colorspace*)> draw;
  } cases[] = {
      {"fill", [&](gf_colorspace* cs) {
         gf_draw_fill_path(ctx, device(), path, 0, &gf_identity, cs, color, 1, nullptr);
       }},
      {"stroke", [&](gf_colorspace* cs) {
         gf_draw_stroke_path(ctx, device(), path, stroke, &gf_identity, cs, color, 1, nullptr);
       }},
      {"stroked text", [&](gf_colorspace* cs) {
         gf_draw_stroke_text(ctx, device(), text, stroke, &gf_identity, cs, color, 1, nullptr);
       }},
  };
  for (const auto& c : cases) {
    gf_draw_begin_group(ctx, device(), &area, nullptr, 1, 1, 0, 1);
    const int depth = dev->top;
    // Without a colour space the colour fails once the layer is open.
    EXPECT_EQ(error_of([&] { c.draw(nullptr); }), "2 DDEV536:色空間指定無し") << c.name;
    EXPECT_EQ(dev->top, depth) << c.name;
    // Every allocation of the drawing failing in turn.
    if (c.name != std::string("stroked text")) {
      const long live = live_blocks();
      for (long n = 0; n < 40; ++n) {
        fail_after(n);
        const std::string err = error_of([&] { c.draw(rgb); });
        EXPECT_EQ(dev->top, depth) << c.name << " failing after " << n;
        EXPECT_EQ(live_blocks(), live) << c.name << " failing after " << n;
        if (err == "(no error)") break;
      }
    }
    gf_draw_end_group(ctx, device());
    EXPECT_EQ(dev->top, 0) << c.name;
  }
  gf_drop_stroke_state(ctx, stroke);
  gf_drop_path(ctx, path);
  gf_drop_text(ctx, text);
  gf_drop_font(ctx, font);
}

}  // namespace

namespace {

using render_support::crop;
using render_support::Image;

bytes pixel(const Image& im, int x, int y) { return bytes(im.at(x, y), im.at(x, y) + 3); }

struct GroupOracleTest : render_support::RenderTest {
  // Ours against pdftoppm within the rectangle, at dpi; both images written.
  render_support::Comparison compare_region(const std::string& pdf, int page, int dpi,
                                            const std::string& name, int x0, int y0, int x1,
                                            int y1) {
    Image ours = render_support::render_page(ctx, pdf, page, dpi);
    Image theirs = render_support::render_with_pdftoppm(pdf, page, dpi);
    render_support::write_images(name, ours, theirs);
    return render_support::compare(crop(ours, x0, y0, x1, y1), crop(theirs, x0, y0, x1, y1), 64);
  }
};

// A Multiply group inside a non-isolated group, through an alpha soft mask
// that covers it, and a second group whose soft mask is empty, so that the
// blue box below must stay as the control box beside it.
TEST_F(GroupOracleTest, SoftMaskedBlendGroupsMatchPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  CORPUS_FILE_OR_SKIP(pdf, "real/nonisolated_blend_smask.pdf");
  // The boxes, and the masked group above the text it covers.
  const int regions[][4] = {{0, 40, 320, 85}, {20, 158, 300, 176}};
  for (const auto& r : regions) {
    auto c = compare_region(pdf, 0, 72, "smask", r[0], r[1], r[2], r[3]);
    // Measured: no pixel past the threshold, means 0.39 and 0.01.
    EXPECT_LT(c.differing, 0.002) << r[1];
    EXPECT_LT(c.mean, 0.8) << r[1];
  }
  Image ours = render_support::render_page(ctx, pdf, 0, 72);
  const render_support::Comparison boxes =
      render_support::compare(crop(ours, 20, 45, 140, 80), crop(ours, 180, 45, 300, 80), 0);
  EXPECT_EQ(boxes.differing, 0);
  EXPECT_EQ(pixel(ours, 100, 170), (bytes{140, 89, 242}));  // the purple, multiplied over white
}

// Knockout groups: where poppler does not knock out, the panels with plain
// groups are compared with it, and the knockout panels are checked for what
// knockout means: where the 50% green rectangle overlaps the red one, only
// the green shows over the backdrop, as beside the red.
TEST_F(GroupOracleTest, KnockoutGroupsFromTheCorpus) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  CORPUS_FILE_OR_SKIP(pdf, "real/knockout_groups_test.pdf");
  for (int x0 : {10, 290}) {
    auto c = compare_region(pdf, 0, 72, "knockout", x0, 462, x0 + 265, 537);
    // Measured: no pixel past the threshold, mean 0.9 (the hatching's edges).
    EXPECT_LT(c.differing, 0.002) << x0;
    EXPECT_LT(c.mean, 1.3) << x0;
  }
  Image ours = render_support::render_page(ctx, pdf, 0, 72);
  for (int x0 : {0, 278}) {
    // Same phase of the backdrop's hatching: 48 pixels apart.
    EXPECT_EQ(pixel(ours, x0 + 143, 240), pixel(ours, x0 + 191, 240)) << "knockout panel " << x0;
    EXPECT_NE(pixel(ours, x0 + 143, 520), pixel(ours, x0 + 191, 520)) << "normal panel " << x0;
  }
}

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

// The reported file: a wooden ruler of shadings, images and wood grain in
// nested non-isolated groups, each grain line a group at 18% through a
// rotated clip.
TEST_F(GroupOracleTest, TheRulerInNestedGroupsIsSolid) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  CORPUS_FILE_OR_SKIP(pdf, "reported/shading-in-nested-groups.pdf");
  // Measured: 0.8% of pixels past the threshold (the grain's lines and the
  // scale's ticks), mean 2.4; the white ruler gave 19% and 17.7.
  auto c = compare_region(pdf, 0, 72, "ruler", 0, 0, 200, 175);
  EXPECT_LT(c.differing, 0.02);
  EXPECT_LT(c.mean, 3.5);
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
