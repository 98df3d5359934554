/*
 * Sends drawing calls to the bounding-box device and checks the rectangle it leaves in the gf_rect
 * handed to it at creation. Most checks go through measure, which wraps a new device around a
 * local rect, lets a callback draw and returns the rect after the device is closed. The fill and
 * clip helpers each build a path for one call and drop it at once. The table test lists drawings
 * with the rect they should give, the text test takes its expected box from gf_bound_text, and the
 * last test drives a device by hand to see its warnings.
 */
#include "engine/text/bbox_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/image/colorspace.h"
#include "engine/image/shade.h"
#include "engine/text/device.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/text.h"
#include "tests/support/text_support.h"

namespace {

struct BboxDeviceTest : text_support::EngineTest {
  gf_path* rect_path(float x0, float y0, float x1, float y1) {
    gf_path* p = gf_new_path(ctx);
    gf_rectto(ctx, p, x0, y0, x1, y1);
    return p;
  }

  // Draws through a fresh bounding-box device; gives the result.
  gf_rect measure(const std::function<void(gf_device*)>& draw) {
    // Values that differ from an empty rect, so the check after creation passes only if making the
    // device has itself zeroed the result.
    gf_rect result = {1, 2, 3, 4};
    gf_device* dev = gf_new_bbox_device(ctx, &result);
    text_support::expect_rect(result, 0, 0, 0, 0);
    draw(dev);
    gf_close_device(ctx, dev);
    gf_drop_device(ctx, dev);
    return result;
  }

  void fill(gf_device* dev, float x0, float y0, float x1, float y1) {
    gf_path* p = rect_path(x0, y0, x1, y1);
    // Gray has one component, so the address of a single float serves as the colour array.
    const float zero = 0;
    gf_fill_path(ctx, dev, p, 0, &gf_identity, gf_device_gray(ctx), &zero, 1, nullptr);
    gf_drop_path(ctx, p);
  }
  void clip(gf_device* dev, float x0, float y0, float x1, float y1) {
    gf_path* p = rect_path(x0, y0, x1, y1);
    gf_clip_path(ctx, dev, p, 0, &gf_identity, nullptr);
    gf_drop_path(ctx, p);
  }
};

TEST_F(BboxDeviceTest, CountsMarksCutByClips) {
  const gf_rect area = {0, 0, 50, 50};
  // Maps x to 10x + 5 and y to 20y + 5, so the unit square becomes (5, 5)-(15, 25). The cases that
  // capture by reference use it and area.
  const gf_matrix image_m = {10, 0, 0, 20, 5, 5};
  struct Case {
    const char* name;
    // Takes the fixture as an argument, so the drawings that need nothing else can be lambdas
    // without captures.
    std::function<void(BboxDeviceTest*, gf_device*)> draw;
    gf_rect want;
  } cases[] = {
      {"nothing", [](BboxDeviceTest*, gf_device*) {}, {0, 0, 0, 0}},
      {"two fills",
       [](BboxDeviceTest* t, gf_device* d) {
         t->fill(d, 10, 10, 20, 20);
         t->fill(d, 30, 5, 40, 15);
       },
       {10, 5, 40, 20}},
      {"fill in a clip",
       [](BboxDeviceTest* t, gf_device* d) {
         t->clip(d, 0, 0, 15, 15);
         t->fill(d, 10, 10, 20, 20);
         gf_pop_clip(t->ctx, d);
       },
       {10, 10, 15, 15}},
      {"fill in two clips, then outside them",
       [](BboxDeviceTest* t, gf_device* d) {
         // Together the clips leave 12..15 by 0..15, which cuts the fill to (12, 10)-(15, 15).
         // After both pops the last fill counts whole, and the union is (12, 10)-(60, 60).
         t->clip(d, 0, 0, 15, 15);
         t->clip(d, 12, 0, 100, 100);
         t->fill(d, 10, 10, 20, 20);
         gf_pop_clip(t->ctx, d);
         gf_pop_clip(t->ctx, d);
         t->fill(d, 50, 50, 60, 60);
       },
       {12, 10, 60, 60}},
      {"fill beyond 96 levels, then after the pops",
       [](BboxDeviceTest* t, gf_device* d) {
         // The fill inside the 97th clip adds nothing to the result, though it lies within every
         // clip. Each clip still needs its pop before drawing counts again.
         for (int i = 0; i < 97; i++) t->clip(d, 0, 0, 100, 100);
         t->fill(d, 10, 10, 20, 20);
         for (int i = 0; i < 97; i++) gf_pop_clip(t->ctx, d);
         t->fill(d, 30, 30, 40, 40);
       },
       {30, 30, 40, 40}},
      {"tile counts its area only",
       [&](BboxDeviceTest* t, gf_device* d) {
         const gf_rect cell = {0, 0, 5, 5};
         // The cell's far corner (5, 5) goes to 5 * 10 + 5 = 55 and 5 * 20 + 5 = 105. The fill
         // inside the tile would stretch the box to 200 if it counted.
         gf_begin_tile(t->ctx, d, &cell, &cell, 5, 5, &image_m, 0);
         t->fill(d, 100, 100, 200, 200);
         gf_end_tile(t->ctx, d);
       },
       {5, 5, 55, 105}},
      {"mask definition not counted, masked drawing cut by its area",
       [&](BboxDeviceTest* t, gf_device* d) {
         gf_begin_mask(t->ctx, d, &area, 0, nullptr, nullptr, nullptr);
         t->fill(d, 100, 100, 200, 200);
         gf_end_mask(t->ctx, d);
         // Once the mask is ended its area acts as a clip until the pop, so this fill is cut from
         // 80 to 50.
         t->fill(d, 40, 40, 80, 80);
         gf_pop_clip(t->ctx, d);
       },
       {40, 40, 50, 50}},
      {"group cuts by its area",
       [&](BboxDeviceTest* t, gf_device* d) {
         gf_begin_group(t->ctx, d, &area, nullptr, 0, 0, 0, 1);
         t->fill(d, 40, 40, 80, 80);
         gf_end_group(t->ctx, d);
       },
       {40, 40, 50, 50}},
      // (0, 0, 10, 40) through the shade's matrix and then image_m is
      // (5, 5, 205, 1605).
      {"shading: its box through the matrix, cut by the clip",
       [&](BboxDeviceTest* t, gf_device* d) {
         gf_shade shade{};
         shade.type = 2;
         shade.bbox = {0, 0, 10, 40};
         shade.matrix = {2, 0, 0, 2, 0, 0};
         t->clip(d, 0, 0, 100, 50);
         gf_fill_shade(t->ctx, d, &shade, &image_m, 1, nullptr);
         gf_pop_clip(t->ctx, d);
       },
       {5, 5, 100, 50}},
      {"image unit square",
       [&](BboxDeviceTest* t, gf_device* d) {
         // The image is null: the box comes from the matrix alone.
         gf_fill_image(t->ctx, d, nullptr, &image_m, 1, nullptr);
       },
       {5, 5, 15, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const gf_rect r = measure([&](gf_device* d) { c.draw(this, d); });
    text_support::expect_rect(r, c.want.x0, c.want.y0, c.want.x1, c.want.y1);
  }
}

TEST_F(BboxDeviceTest, TextCountsWhenDrawnNotWhenClipping) {
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data("Courier", &len);
  gf_font* font = gf_new_font_from_memory(ctx, "Courier", data, size_t(len), 0, 1);
  gf_text* text = gf_new_text(ctx);
  gf_matrix trm = {10, 0, 0, 10, 100, 100};
  gf_show_glyph(ctx, text, font, &trm, gf_encode_character(ctx, font, 'H'), 'H', 0, 0,
                GF_TEXT_LANGUAGE_DEFAULT, 0);
  gf_rect want;
  gf_bound_text(ctx, text, nullptr, &gf_identity, &want);
  // An empty box would equal the result of a device that counts nothing, and the comparison with
  // the filled text would prove nothing.
  ASSERT_FALSE(gf_is_empty_rect(want));

  const gf_rect clipped = measure([&](gf_device* d) {
    gf_clip_text(ctx, d, text, &gf_identity, nullptr);
    gf_pop_clip(ctx, d);
  });
  text_support::expect_rect(clipped, 0, 0, 0, 0);
  const gf_rect filled = measure([&](gf_device* d) {
    gf_fill_text(ctx, d, text, &gf_identity, nullptr, nullptr, 1, nullptr);
  });
  text_support::expect_rect(filled, want.x0, want.y0, want.x1, want.y1);
  gf_drop_text(ctx, text);
  gf_drop_font(ctx, font);
}

TEST_F(BboxDeviceTest, UnbalancedLevelsWarn) {
  gf_rect result;
  gf_device* dev = gf_new_bbox_device(ctx, &result);
  // Calls the slot itself, not gf_end_group, so the device's own handling of a close without an
  // opening is reached.
  dev->end_group(ctx, dev);
  EXPECT_EQ(last_warning(), "unexpected pop clip");
  dev->end_mask(ctx, dev);  // no mask open: counting goes on
  // These two clips stay open on purpose; closing the device reports them as the 2 items left.
  clip(dev, 0, 0, 100, 100);
  clip(dev, 0, 0, 100, 100);
  fill(dev, 1, 1, 2, 2);
  // Read before the close: the rect is kept up to date while drawing goes on.
  text_support::expect_rect(result, 1, 1, 2, 2);
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);
  EXPECT_EQ(last_warning(), "items left on stack in bbox device: 2");
}

}  // namespace
