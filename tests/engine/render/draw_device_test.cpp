#include "engine/render/draw_device.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/aa.h"
#include "engine/render/rasterizer.h"
#include "engine/text/path.h"
#include "sdk/core/context_tree.h"
#include "tests/support/text_support.h"

namespace {

struct DrawDeviceTest : text_support::EngineTest {
  gf_pixmap_holder dest{ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 40, 20, nullptr, 0)};
  gf_path* path = gf_new_path(ctx);
  gf_stroke_state* stroke = gf_new_stroke_state(ctx);
  const float black[1] = {0};

  DrawDeviceTest() { gf_clear_pixmap(ctx, dest.get()); }
  ~DrawDeviceTest() override {
    gf_drop_path(ctx, path);
    gf_drop_stroke_state(ctx, stroke);
    if (qm_tree(ctx)) qm_drop_context(ctx);
  }
  gf_draw_device* make(const gf_aa_context* aa = nullptr, const gf_irect* clip = nullptr) {
    return reinterpret_cast<gf_draw_device*>(
        gf_new_draw_device_ex(ctx, nullptr, dest.get(), aa, clip));
  }
  void drop(gf_draw_device* dev) {
    gf_close_device(ctx, &dev->super);
    gf_drop_device(ctx, &dev->super);
  }
  void rect_path(float x0, float y0, float x1, float y1) {
    gf_drop_path(ctx, path);
    path = gf_new_path(ctx);
    gf_rectto(ctx, path, x0, y0, x1, y1);
  }
  void triangle_path() {
    gf_drop_path(ctx, path);
    path = gf_new_path(ctx);
    gf_moveto(ctx, path, 2, 2);
    gf_lineto(ctx, path, 38, 2);
    gf_lineto(ctx, path, 20, 18);
    gf_closepath(ctx, path);
  }
  void fill(gf_draw_device* dev, const gf_matrix& ctm = gf_identity) {
    gf_draw_fill_path(ctx, &dev->super, path, 0, &ctm, gf_device_gray(ctx), black, 1, nullptr);
  }
  // Darkness of the column x, in 1/255 pixel units: the width of a
  // horizontal line through it.
  int column_ink(int x) const {
    int sum = 0;
    for (int y = 0; y < dest->h; ++y) sum += 255 - dest->samples[y * dest->stride + x];
    return sum;
  }
  int ink() const {
    int sum = 0;
    for (int i = 0; i < dest->w * dest->h; ++i) sum += 255 - dest->samples[i];
    return sum;
  }
};

TEST_F(DrawDeviceTest, ConstructionTakesTheSettingsAndClip) {
  gf_aa_context aa = *ctx->aa;
  gf_set_graphics_aa_level(&aa, 2);
  gf_irect clip = {5, -3, 100, 4};
  gf_draw_device* dev = make(&aa, &clip);
  EXPECT_EQ(dev->top, 0);
  EXPECT_EQ(dev->stack, dev->init_stack);
  EXPECT_EQ(dev->stack_cap, 96);
  EXPECT_EQ(dev->stack[0].dest, dest.get());
  const gf_irect& s = dev->stack[0].scissor;
  EXPECT_EQ(s.x0, 5);
  EXPECT_EQ(s.y0, 0);
  EXPECT_EQ(s.x1, 40);
  EXPECT_EQ(s.y1, 4);
  // The rasteriser has its own copy of the settings passed.
  EXPECT_EQ(dev->rast->aa.hscale, 2);
  EXPECT_EQ(dev->rast->aa.bits, 2);
  EXPECT_EQ(ctx->aa->bits, 8);
  // The context's text bits pick the text operations.
  EXPECT_EQ(dev->super.fill_text, gf_draw_fill_text);
  drop(dev);
  gf_set_aa_level(ctx, 4);
  dev = make();
  EXPECT_EQ(dev->super.fill_text, gf_draw_fill_text_outlined);
  EXPECT_EQ(dev->rast->aa.hscale, 5);
  drop(dev);

  // Render flags set and clear.
  dev = make();
  gf_draw_render_flags(ctx, &dev->super, 0x1000, 0);
  EXPECT_EQ(dev->flags, 0x1000);
  gf_draw_render_flags(ctx, &dev->super, 0, 0x1000);
  EXPECT_EQ(dev->flags, 0);
  drop(dev);
}

TEST_F(DrawDeviceTest, DestinationWithSeparationsIsRefused) {
  dest->seps = reinterpret_cast<gf_separations*>(dest.get());  // any non-null record
  EXPECT_EQ(thrown([&] { make(); }), "DDEV3782:スポットは使えない");
  dest->seps = nullptr;
}

TEST_F(DrawDeviceTest, StrokeWidthRules) {
  gf_drop_path(ctx, path);
  path = gf_new_path(ctx);
  gf_moveto(ctx, path, 0, 10.5f);
  gf_lineto(ctx, path, 40, 10.5f);
  auto width_drawn = [&](float width, float scale) {
    gf_clear_pixmap(ctx, dest.get());
    stroke->linewidth = width;
    gf_draw_device* dev = make();
    gf_matrix ctm = {scale, 0, 0, scale, 0, 10.5f - 10.5f * scale};
    gf_draw_stroke_path(ctx, &dev->super, path, stroke, &ctm, gf_device_gray(ctx), black, 1,
                        nullptr);
    drop(dev);
    return column_ink(5) / 255.0;
  };
  // Horizontal strokes go in as rectangles grown to whole sub-samples: up
  // to two fifteenths of a pixel wider.
  const double kTol = 0.14;
  // Without settings: a zero width is one device pixel.
  EXPECT_NEAR(width_drawn(0, 1), 1.0, kTol);
  EXPECT_NEAR(width_drawn(3, 1), 3.0, kTol);

  qm_new_context(ctx);
  qm_settinga* s = qm_settings(ctx);
  EXPECT_NEAR(width_drawn(0, 1), 1.0, kTol);
  s->stroke_rule = 1;  // thin lines become 0.2 pixel at level 8
  EXPECT_NEAR(width_drawn(0, 1), 0.2, kTol);
  EXPECT_NEAR(width_drawn(0.05f, 2), 0.2, kTol);  // 0.1 pixel widened to 0.1 units
  EXPECT_NEAR(width_drawn(1, 1), 1.0, kTol);
  s->stroke_rule = 0;
  s->stroke_value = 0.5f;  // a floor in the path's units
  EXPECT_NEAR(width_drawn(0, 1), 1.0, kTol);
  EXPECT_NEAR(width_drawn(0.1f, 1), 0.5, kTol);
  EXPECT_NEAR(width_drawn(0.1f, 2), 1.0, kTol);
}

TEST_F(DrawDeviceTest, StrokeOfInfiniteWidthDrawsNothingAndClipsEverything) {
  // A singular transform gives a zero width 1 / 0.
  const gf_matrix singular = {1, 0, 0, 0, 0, 10};
  triangle_path();
  gf_draw_device* dev = make();
  gf_draw_stroke_path(ctx, &dev->super, path, stroke, &singular, gf_device_gray(ctx), black, 1,
                      nullptr);
  stroke->linewidth = 0;
  gf_draw_stroke_path(ctx, &dev->super, path, stroke, &singular, gf_device_gray(ctx), black, 1,
                      nullptr);
  EXPECT_EQ(ink(), 0);
  gf_draw_clip_stroke_path(ctx, &dev->super, path, stroke, &singular, nullptr);
  EXPECT_EQ(dev->top, 1);
  EXPECT_TRUE(gf_is_empty_irect(dev->stack[1].scissor));
  fill(dev);
  EXPECT_EQ(ink(), 0);
  gf_draw_pop_clip(ctx, &dev->super);
  fill(dev);
  EXPECT_GT(ink(), 0);
  drop(dev);
}

// A stroked clip's mask and layer lie within the scissor at every level;
// the edge buffer's box, which grows with the whole stroke, is cut to it.
TEST_F(DrawDeviceTest, StrokedClipsStayWithinTheScissorAtEveryLevel) {
  triangle_path();
  stroke->linewidth = 4;
  const gf_irect clip = {0, 0, 12, 20};
  for (int level : {8, 9, 10}) {
    gf_clear_pixmap(ctx, dest.get());
    gf_aa_context aa = *ctx->aa;
    gf_set_graphics_aa_level(&aa, level);
    gf_draw_device* dev = make(&aa, &clip);
    gf_draw_clip_stroke_path(ctx, &dev->super, path, stroke, &gf_identity, nullptr);
    ASSERT_NE(dev->stack[1].mask, nullptr) << level;
    const gf_irect m = gf_pixmap_bbox(dev->stack[1].mask);
    const gf_irect& s = dev->stack[1].scissor;
    EXPECT_TRUE(m.x0 >= 0 && m.x1 <= 12 && s.x0 >= 0 && s.x1 <= 12) << level;
    rect_path(0, 0, 40, 20);
    fill(dev);
    gf_draw_pop_clip(ctx, &dev->super);
    int inside = 0, outside = 0;
    for (int x = 0; x < 40; ++x) (x < 12 ? inside : outside) += column_ink(x);
    EXPECT_GT(inside, 0) << level;
    EXPECT_EQ(outside, 0) << level;
    drop(dev);
  }
}

TEST_F(DrawDeviceTest, NanCoordinatesAreDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  gf_moveto(ctx, path, 2, 2);
  gf_lineto(ctx, path, nan, 5);
  gf_lineto(ctx, path, 38, 18);
  gf_curveto(ctx, path, nan, nan, 1, 1, 2, 18);
  gf_closepath(ctx, path);
  gf_rectto(ctx, path, nan, 0, 4, 4);
  gf_draw_device* dev = make();
  fill(dev);
  stroke->linewidth = 2;
  gf_draw_stroke_path(ctx, &dev->super, path, stroke, &gf_identity, gf_device_gray(ctx), black,
                      1, nullptr);
  gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr);
  gf_draw_pop_clip(ctx, &dev->super);
  drop(dev);
  EXPECT_GT(ink(), 0);  // the segments between finite points are drawn
}

TEST_F(DrawDeviceTest, ClipsNarrowTheScissorOrMaskTheirLayer) {
  gf_draw_device* dev = make();
  // A rectangle narrows the scissor and makes no mask.
  rect_path(10, 5, 30, 15);
  gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr);
  ASSERT_EQ(dev->top, 1);
  EXPECT_EQ(dev->stack[1].mask, nullptr);
  EXPECT_EQ(dev->stack[1].dest, dest.get());
  const gf_irect& s = dev->stack[1].scissor;
  EXPECT_EQ(s.x0, 10);
  EXPECT_EQ(s.y0, 5);
  EXPECT_EQ(s.x1, 30);
  EXPECT_EQ(s.y1, 15);
  rect_path(0, 0, 40, 20);
  fill(dev);
  EXPECT_EQ(ink(), 20 * 10 * 255);
  gf_draw_pop_clip(ctx, &dev->super);
  EXPECT_EQ(dev->top, 0);

  // Any other shape draws into a layer that its mask lays back.
  gf_clear_pixmap(ctx, dest.get());
  triangle_path();
  gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr);
  ASSERT_NE(dev->stack[1].mask, nullptr);
  EXPECT_NE(dev->stack[1].dest, dest.get());
  rect_path(0, 0, 40, 20);
  fill(dev);
  EXPECT_EQ(ink(), 0);  // not yet laid back
  gf_draw_pop_clip(ctx, &dev->super);
  const int triangle_ink = ink();
  EXPECT_NEAR(triangle_ink / 255.0, 36 * 16 / 2.0, 4);

  // A clip that flattens to nothing discards everything until its pop.
  gf_clear_pixmap(ctx, dest.get());
  gf_drop_path(ctx, path);
  path = gf_new_path(ctx);
  gf_moveto(ctx, path, 5, 5);
  gf_lineto(ctx, path, 30, 5);
  gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr);
  EXPECT_TRUE(gf_is_empty_irect(dev->stack[1].scissor));
  rect_path(0, 0, 40, 20);
  fill(dev);
  EXPECT_EQ(ink(), 0);
  gf_draw_pop_clip(ctx, &dev->super);
  drop(dev);
}

TEST_F(DrawDeviceTest, StackGrowsAndCloseReleasesWhatIsLeft) {
  gf_draw_device* dev = make();
  rect_path(1, 1, 39, 19);
  for (int i = 0; i < 97; ++i) gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr);
  EXPECT_EQ(dev->top, 97);
  EXPECT_EQ(dev->stack_cap, 192);
  EXPECT_NE(dev->stack, dev->init_stack);
  EXPECT_EQ(dev->stack[0].dest, dest.get());
  EXPECT_EQ(dev->stack[0].scissor.x0, 0);
  for (int i = 0; i < 96; ++i) gf_draw_pop_clip(ctx, &dev->super);
  // Three left: two masked ones (the second drawing into the first's layers) on a rectangle.
  triangle_path();
  gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr);
  gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr);
  gf_close_device(ctx, &dev->super);
  EXPECT_EQ(last_warning(), "items left on stack in draw device: 3");
  EXPECT_EQ(dev->top, 0);
  gf_drop_device(ctx, &dev->super);  // the fixture's allocator would report a leak
}

// A clip nested in a masked clip that it does not narrow (the same path
// again, or a wider one) draws into that clip's layers: however deep the
// nesting, the layers are those of one clip, and so is the picture (poppler
// too draws nested copies of a clip as one).
TEST_F(DrawDeviceTest, NestedClipsThatNarrowNothingHoldNoLayersOfTheirOwn) {
  // The fixture's triangle scaled about (20, 8).
  auto triangle = [&](float scale) {
    gf_drop_path(ctx, path);
    path = gf_new_path(ctx);
    gf_moveto(ctx, path, 20 - 18 * scale, 8 - 6 * scale);
    gf_lineto(ctx, path, 20 + 18 * scale, 8 - 6 * scale);
    gf_lineto(ctx, path, 20, 8 + 10 * scale);
    gf_closepath(ctx, path);
  };
  // The page and the top's layer bytes after `depth` clips, the first the
  // plain triangle and the others scaled, and a fill inside.
  auto draw = [&](int depth, float scale, size_t* held) {
    gf_clear_pixmap(ctx, dest.get());
    gf_draw_device* dev = make();
    for (int i = 0; i < depth; ++i) {
      triangle(i == 0 ? 1 : scale);
      gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr);
    }
    *held = dev->stack[dev->top].layer_bytes;
    rect_path(0, 0, 40, 20);
    fill(dev);
    for (int i = 0; i < depth; ++i) gf_draw_pop_clip(ctx, &dev->super);
    EXPECT_EQ(dev->top, 0);
    drop(dev);
    return std::vector<unsigned char>(dest->samples, dest->samples + dest->stride * dest->h);
  };
  size_t one_clip = 0;
  const auto one = draw(1, 1, &one_clip);
  ASSERT_GT(one_clip, 0u);
  const struct {
    int depth;
    float scale;
  } cases[] = {{2, 1}, {97, 1}, {1000, 1}, {3, 1.5f}};
  for (const auto& c : cases) {
    size_t held = 0;
    EXPECT_EQ(draw(c.depth, c.scale, &held), one) << c.depth << " scaled by " << c.scale;
    EXPECT_EQ(held, one_clip) << c.depth << " scaled by " << c.scale;
  }
  // A narrower clip has layers of its own, and narrows the picture.
  size_t held = 0;
  EXPECT_NE(draw(2, 0.8f, &held), one);
  EXPECT_GT(held, one_clip);
}

TEST_F(DrawDeviceTest, ClipsBeyondTheLayerBudgetClipEverythingAway) {
  // Masked clips that each narrow the one they nest in: each holds a mask
  // and a copy of its backdrop.
  dest.reset(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 640, 320, nullptr, 0));
  gf_clear_pixmap_with_value(ctx, dest.get(), 255);
  gf_draw_device* dev = make();
  gf_path* down = path;
  path = gf_new_path(ctx);
  gf_moveto(ctx, path, 2, 18);
  gf_lineto(ctx, path, 38, 18);
  gf_lineto(ctx, path, 20, 2);
  gf_closepath(ctx, path);
  gf_path* up = path;
  path = down;
  triangle_path();
  down = path;
  const gf_matrix ctm = {16, 0, 0, 16, 0, 0};  // the triangles' box: 576 x 256
  int masked = 0;
  while (last_warning().empty() && masked < 100000) {
    gf_draw_clip_path(ctx, &dev->super, masked % 2 ? up : down, 0, &ctm, nullptr);
    if (last_warning().empty()) masked++;
  }
  gf_drop_path(ctx, up);
  EXPECT_EQ(last_warning(), "too many clip layers; ignoring what is drawn inside");
  // 64 MiB (more than 64 destinations here) of layers of 576 x 256 x 2 bytes.
  EXPECT_EQ(masked, int((size_t(64) << 20) / (576 * 256 * 2)));
  EXPECT_LE(dev->stack[dev->top].layer_bytes, size_t(64) << 20);
  // The refused clip is a state of its own that lets nothing through, so
  // that its pop pairs with it.
  EXPECT_EQ(dev->top, masked + 1);
  EXPECT_TRUE(gf_is_empty_irect(dev->stack[dev->top].scissor));
  rect_path(0, 0, 640, 320);
  fill(dev);
  for (int i = 0; i <= masked; ++i) gf_draw_pop_clip(ctx, &dev->super);
  EXPECT_EQ(dev->top, 0);
  EXPECT_EQ(ink(), 0);
  drop(dev);

  // Rectangular clips cost no pixmaps; the depth alone is bounded.
  dev = make();
  rect_path(1, 1, 39, 19);
  int rects = 0;
  std::string error;
  while (error.empty() && rects < 100000) {
    error = thrown([&] { gf_draw_clip_path(ctx, &dev->super, path, 0, &gf_identity, nullptr); });
    if (error.empty()) rects++;
  }
  EXPECT_EQ(error, "DDEV4001:clip nesting too deep");
  EXPECT_EQ(rects, GF_DRAW_MAX_DEPTH - 1);
  drop(dev);
}

TEST_F(DrawDeviceTest, NothingIsDrawnOutsideTheScissor) {
  gf_irect clip = {0, 0, 10, 20};
  gf_draw_device* dev = make(nullptr, &clip);
  rect_path(20, 0, 40, 20);
  fill(dev);
  EXPECT_EQ(ink(), 0);
  rect_path(0, 0, 40, 20);
  fill(dev);
  EXPECT_EQ(ink(), 10 * 20 * 255);
  drop(dev);
}

}  // namespace
