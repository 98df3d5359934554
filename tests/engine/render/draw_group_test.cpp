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
