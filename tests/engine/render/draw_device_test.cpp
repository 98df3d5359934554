#include "engine/render/draw_device.h"

#include <gtest/gtest.h>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/aa.h"
#include "engine/render/rasterizer.h"
#include "tests/support/text_support.h"

namespace {

struct DrawDeviceTest : text_support::EngineTest {
  gf_pixmap_holder dest{ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 20, 10, nullptr, 0)};
  gf_draw_device* make(const gf_aa_context* aa = nullptr, const gf_irect* clip = nullptr) {
    return reinterpret_cast<gf_draw_device*>(
        gf_new_draw_device_ex(ctx, nullptr, dest.get(), aa, clip));
  }
  void drop(gf_draw_device* dev) {
    gf_close_device(ctx, &dev->super);
    gf_drop_device(ctx, &dev->super);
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
  EXPECT_EQ(s.x1, 20);
  EXPECT_EQ(s.y1, 4);
  // The rasteriser has its own copy of the settings passed.
  EXPECT_EQ(dev->rast->aa.hscale, 2);
  EXPECT_EQ(dev->rast->aa.bits, 2);
  EXPECT_EQ(ctx->aa->bits, 8);
  drop(dev);
}

}  // namespace
