#include "engine/render/draw_color.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/span_paint.h"
#include "tests/support/text_support.h"

namespace {

// A tint into red, as an alternate space would give it.
void tint_to_rgb(gf_context*, gf_colorspace*, const float* in, float* out) {
  out[0] = 1;
  out[1] = 1 - in[0];
  out[2] = 1 - in[0];
}

struct DrawColorTest : text_support::EngineTest {
  gf_pixmap_holder cmyk{ctx, gf_new_pixmap(ctx, gf_device_cmyk(ctx), 1, 1, nullptr, 1)};
  gf_pixmap_holder rgb{ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 1, 1, nullptr, 0)};
  gf_overprint op{};
  unsigned char out[GF_MAX_COLORS + 1] = {};

  gf_colorspace_holder separation(const char* name, int flags) {
    gf_colorspace* cs = gf_new_colorspace(ctx, "Separation", GF_COLORSPACE_SEPARATION, flags, 1,
                                          tint_to_rgb, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, 0);
    gf_set_colorant_name(ctx, cs, 0, name);
    return gf_colorspace_holder(ctx, cs);
  }
  gf_overprint* resolve(gf_colorspace* cs, std::vector<float> color, int overprint, int opm,
                        gf_pixmap* dest, float alpha = 1) {
    op = gf_overprint{};
    gf_color_params params = {1, 1, uint8_t(overprint), uint8_t(opm)};
    return gf_resolve_draw_color(ctx, &op, color.data(), cs, alpha, &params, out, dest);
  }
  std::vector<int> bytes(int n) const { return std::vector<int>(out, out + n); }
};

TEST_F(DrawColorTest, OverprintOnlyForSubtractiveDestinations) {
  EXPECT_EQ(resolve(gf_device_rgb(ctx), {1, 0.5f, 0}, 1, 1, rgb.get(), 0.5f), nullptr);
  EXPECT_EQ(bytes(4), (std::vector<int>{255, 127, 0, 127}));

  // Overprint mode 1 protects the components that are exactly 0.
  gf_overprint* eop = resolve(gf_device_cmyk(ctx), {0, 0.5f, 0, 0}, 1, 1, cmyk.get());
  ASSERT_EQ(eop, &op);
  EXPECT_EQ(bytes(5), (std::vector<int>{0, 127, 0, 0, 255}));
  EXPECT_EQ(op.mask[0], 0b1101u);
  EXPECT_EQ(resolve(gf_device_cmyk(ctx), {0, 0.5f, 0, 0}, 1, 0, cmyk.get()), &op);
  EXPECT_EQ(op.mask[0], 0u);
  // A colour from another space is taken with mode 0.
  EXPECT_EQ(resolve(gf_device_rgb(ctx), {1, 0, 0}, 1, 1, cmyk.get()), &op);
  EXPECT_EQ(op.mask[0], 0u);
  // Without overprint there is no mask.
  EXPECT_EQ(resolve(gf_device_cmyk(ctx), {0, 0.5f, 0, 0}, 0, 1, cmyk.get()), nullptr);
}

TEST_F(DrawColorTest, SeparationColours) {
  // A process colorant goes straight into its component; the others are
  // protected.
  gf_colorspace_holder cyan = separation("Cyan", GF_COLORSPACE_HAS_CMYK);
  EXPECT_TRUE(gf_colorants_supported(ctx, cyan.get(), cmyk.get()));
  EXPECT_EQ(resolve(cyan.get(), {0.6f}, 1, 0, cmyk.get()), &op);
  EXPECT_EQ(bytes(5), (std::vector<int>{153, 0, 0, 0, 255}));
  EXPECT_EQ(op.mask[0], 0b1110u);

  // Another colorant goes through its alternate space; nothing is
  // protected.
  gf_colorspace_holder gold = separation("Gold", GF_COLORSPACE_HAS_SPOTS);
  EXPECT_FALSE(gf_colorants_supported(ctx, gold.get(), cmyk.get()));
  EXPECT_EQ(resolve(gold.get(), {1}, 1, 0, cmyk.get()), &op);
  EXPECT_EQ(op.mask[0], 0u);
  EXPECT_GT(out[1], 200);  // red is magenta and yellow
  EXPECT_GT(out[2], 200);

  // Onto an RGB destination a process colorant is never written directly.
  EXPECT_FALSE(gf_colorants_supported(ctx, cyan.get(), rgb.get()));
}

TEST_F(DrawColorTest, MissingColourSpaceIsRefused) {
  EXPECT_EQ(thrown([&] { resolve(nullptr, {0}, 0, 0, rgb.get()); }), "DDEV536:色空間指定無し");
  // An alpha-only destination needs none: only the alpha byte is written.
  gf_pixmap_holder mask(ctx, gf_new_pixmap(ctx, nullptr, 1, 1, nullptr, 1));
  EXPECT_EQ(resolve(nullptr, {}, 0, 0, mask.get(), 0.25f), nullptr);
  EXPECT_EQ(out[0], 63);
}

}  // namespace
