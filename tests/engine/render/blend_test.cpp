#include "engine/render/blend.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "tests/support/pdf_object_support.h"

namespace {

using bytes = std::vector<int>;

struct BlendTest : pdf_test::ObjectTest {
  // A one-row pixmap at (x, 0) holding the given samples.
  gf_pixmap* row(gf_colorspace* cs, int alpha, const bytes& samples, int x = 0) {
    int n = gf_colorspace_n(cs) + alpha;
    gf_pixmap* pix = gf_new_pixmap(ctx, cs, int(samples.size()) / n, 1, nullptr, alpha);
    pix->x = x;
    for (size_t i = 0; i < samples.size(); ++i) pix->samples[i] = (unsigned char)samples[i];
    return pix;
  }
  bytes samples(const gf_pixmap* pix) {
    return bytes(pix->samples, pix->samples + size_t(pix->w) * pix->n);
  }
  gf_colorspace* rgb() { return gf_device_rgb(ctx); }
  gf_colorspace* gray() { return gf_device_gray(ctx); }
  gf_colorspace* cmyk() { return gf_device_cmyk(ctx); }

  // Blends one group row into one backdrop row, gives the backdrop's samples.
  bytes blend(gf_colorspace* cs, int balpha, const bytes& back, int salpha, const bytes& group,
              int mode, int alpha = 255, int isolated = 1, const bytes& coverage = {}) {
    gf_pixmap_holder b(ctx, row(cs, balpha, back));
    gf_pixmap_holder g(ctx, row(cs, salpha, group));
    gf_pixmap_holder h(ctx, coverage.empty() ? nullptr : row(nullptr, 1, coverage));
    gf_blend_pixmap(ctx, b.get(), g.get(), alpha, mode, isolated, h.get());
    return samples(b.get());
  }
};

// Opaque pixels: the result is the mode's value B itself. Expected values
// worked out by hand from the integer formulas, backdrop (200, 120, 40) and
// group (60, 180, 230).
TEST_F(BlendTest, EveryModeOnAnOpaqueRgbTriple) {
  const struct {
    int mode;
    bytes expected;
  } cases[] = {
      {GF_BLEND_NORMAL, {60, 180, 230}},      {GF_BLEND_MULTIPLY, {47, 85, 36}},
      {GF_BLEND_SCREEN, {213, 215, 234}},     {GF_BLEND_OVERLAY, {171, 169, 72}},
      {GF_BLEND_DARKEN, {60, 120, 40}},       {GF_BLEND_LIGHTEN, {200, 180, 230}},
      {GF_BLEND_COLOR_DODGE, {255, 255, 255}}, {GF_BLEND_COLOR_BURN, {21, 64, 17}},
      {GF_BLEND_HARD_LIGHT, {94, 176, 213}},  {GF_BLEND_SOFT_LIGHT, {177, 142, 88}},
      {GF_BLEND_DIFFERENCE, {140, 60, 190}},  {GF_BLEND_EXCLUSION, {166, 130, 198}},
      {GF_BLEND_HUE, {51, 164, 211}},         {GF_BLEND_SATURATION, {204, 119, 34}},
      {GF_BLEND_COLOR, {46, 166, 216}},       {GF_BLEND_LUMINOSITY, {214, 134, 54}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blend(rgb(), 0, {200, 120, 40}, 0, {60, 180, 230}, c.mode), c.expected)
        << "mode " << c.mode;
    // With alpha on both sides at 255 the same values come out, alpha kept.
    bytes with_alpha = c.expected;
    with_alpha.push_back(255);
    EXPECT_EQ(blend(rgb(), 1, {200, 120, 40, 255}, 1, {60, 180, 230, 255}, c.mode), with_alpha)
        << "mode " << c.mode;
  }
}

// The separable value function over pairs that reach each branch of the
// piecewise modes (dodge and burn limits, the soft-light polynomial below 64).
TEST_F(BlendTest, SeparableModesOverTheirBranches) {
  const int pairs[][2] = {{0, 0},   {255, 255}, {30, 220}, {220, 30}, {128, 128},
                          {64, 200}, {10, 250},  {250, 10}, {127, 127}};
  const bytes expected[12] = {
      {0, 255, 220, 30, 128, 200, 250, 10, 127},   {0, 255, 26, 26, 64, 50, 10, 10, 63},
      {0, 255, 224, 224, 192, 214, 250, 250, 191}, {0, 255, 52, 193, 128, 100, 20, 245, 127},
      {0, 255, 30, 30, 128, 64, 10, 10, 127},      {0, 255, 220, 220, 128, 200, 250, 250, 127},
      {0, 255, 219, 249, 255, 255, 255, 255, 253}, {0, 255, 0, 0, 2, 11, 5, 127, 0},
      {0, 255, 193, 52, 128, 173, 245, 20, 127},   {0, 255, 69, 197, 128, 100, 35, 245, 127},
      {0, 0, 190, 190, 0, 136, 240, 240, 0},       {0, 0, 198, 198, 128, 164, 240, 240, 128},
  };
  for (int mode = 0; mode < 12; ++mode) {
    bytes got;
    for (const auto& p : pairs) got.push_back(gf_blend_separable_value(mode, p[0], p[1]));
    EXPECT_EQ(got, expected[mode]) << "mode " << mode;
  }
  EXPECT_EQ(blend(gray(), 0, {255}, 0, {128}, GF_BLEND_MULTIPLY), bytes{128});
  EXPECT_EQ(blend(gray(), 0, {0}, 0, {128}, GF_BLEND_SCREEN), bytes{128});
}

TEST_F(BlendTest, NonSeparableBuildingBlocks) {
  // Luminosity moves pure red to the gray's luminosity, clipping the overflow.
  EXPECT_EQ(blend(rgb(), 0, {255, 0, 0}, 0, {128, 128, 128}, GF_BLEND_LUMINOSITY),
            (bytes{255, 73, 73}));
  int out[3];
  const int red[3] = {255, 0, 0}, gray128[3] = {128, 128, 128};
  gf_blend_set_lum(out, red, gray128);
  EXPECT_EQ(bytes(out, out + 3), (bytes{255, 73, 73}));
  // A gray group leaves no saturation: the backdrop turns gray at its own
  // luminosity.
  EXPECT_EQ(blend(rgb(), 0, {200, 120, 40}, 0, {90, 90, 90}, GF_BLEND_SATURATION),
            (bytes{135, 135, 135}));
  // Raising saturation past the range scales it back into 0..255.
  const int dull[3] = {140, 120, 100}, vivid[3] = {255, 0, 128};
  gf_blend_set_sat(out, dull, vivid);
  EXPECT_EQ(bytes(out, out + 3), (bytes{207, 104, 0}));
}

TEST_F(BlendTest, IsolatedGroupAlphaAndEmptyPixels) {
  // The group fades by its alpha first: 200 becomes 100 of alpha 128.
  EXPECT_EQ(blend(gray(), 0, {100}, 1, {200, 255}, GF_BLEND_NORMAL, 128), bytes{150});
  // Partial alphas on both sides (Overlay), colour and the union alpha.
  EXPECT_EQ(blend(rgb(), 1, {100, 50, 20, 200}, 1, {120, 60, 30, 220}, GF_BLEND_OVERLAY),
            (bytes{133, 43, 14, 247}));
  for (int mode = 0; mode < 16; ++mode) {
    // A group pixel of alpha 0 leaves the backdrop alone ...
    EXPECT_EQ(blend(rgb(), 1, {10, 20, 30, 40}, 1, {0, 0, 0, 0}, mode), (bytes{10, 20, 30, 40}))
        << "mode " << mode;
    // ... and a backdrop of alpha 0 takes the group pixel as it is.
    EXPECT_EQ(blend(rgb(), 1, {0, 0, 0, 0}, 1, {90, 60, 30, 100}, mode), (bytes{90, 60, 30, 100}))
        << "mode " << mode;
    EXPECT_EQ(blend(rgb(), 1, {0, 0, 0, 0}, 0, {90, 60, 30}, mode), (bytes{90, 60, 30, 255}))
        << "mode " << mode;
  }
}

TEST_F(BlendTest, NonIsolatedGroups) {
  // The backdrop is taken out of the group colour before Multiply applies.
  EXPECT_EQ(blend(rgb(), 1, {100, 50, 20, 200}, 1, {120, 60, 30, 220}, GF_BLEND_MULTIPLY, 200, 0,
                  {180}),
            (bytes{91, 37, 15, 230}));
  EXPECT_EQ(blend(rgb(), 1, {100, 50, 20, 200}, 1, {120, 60, 30, 220}, GF_BLEND_LUMINOSITY, 200,
                  0, {180}),
            (bytes{121, 62, 29, 230}));
  // Over a transparent backdrop the group's coverage becomes the alpha.
  EXPECT_EQ(blend(rgb(), 1, {0, 0, 0, 0}, 1, {100, 50, 20, 200}, GF_BLEND_SCREEN, 255, 0, {150}),
            (bytes{75, 37, 15, 150}));
  // Non-separable over a transparent backdrop at alpha below 255: the
  // backdrop unpremultiplies to 0 instead of dividing by its zero alpha.
  EXPECT_EQ(blend(rgb(), 1, {0, 0, 0, 0}, 1, {100, 50, 20, 200}, GF_BLEND_HUE, 128, 0, {150}),
            (bytes{63, 31, 12, 75}));
  EXPECT_EQ(blend(gray(), 1, {0, 0}, 1, {100, 200}, GF_BLEND_LUMINOSITY, 128, 0, {150}),
            (bytes{63, 75}));
  // No coverage: untouched; the opaque Normal fast path copies where covered.
  EXPECT_EQ(blend(rgb(), 1, {1, 2, 3, 4, 5, 6, 7, 8}, 1, {9, 9, 9, 9, 9, 9, 9, 9},
                  GF_BLEND_DARKEN, 255, 0, {0, 0}),
            (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(blend(rgb(), 1, {1, 2, 3, 4, 5, 6, 7, 8}, 0, {9, 9, 9, 7, 7, 7}, GF_BLEND_NORMAL, 255,
                  0, {0, 30}),
            (bytes{1, 2, 3, 4, 7, 7, 7, 255}));
}

TEST_F(BlendTest, SubtractiveColoursBlendInverted) {
  // CMYK Multiply darkens: ink adds up where white would multiply.
  EXPECT_EQ(blend(cmyk(), 0, {50, 100, 0, 20}, 1, {40, 10, 80, 0, 128}, GF_BLEND_MULTIPLY),
            (bytes{82, 106, 80, 20}));
  // A half-transparent inkless Hue group over paper adds no ink.
  EXPECT_EQ(blend(cmyk(), 0, {0, 0, 0, 0}, 1, {0, 0, 0, 0, 128}, GF_BLEND_HUE), (bytes{0, 0, 0, 0}));
}

TEST_F(BlendTest, OnlyTheOverlapIsBlended) {
  gf_pixmap_holder b(ctx, row(gray(), 0, {10, 20, 30, 40}, 0));
  gf_pixmap_holder g(ctx, row(gray(), 0, {200, 200, 200, 200}, 2));
  gf_blend_pixmap(ctx, b.get(), g.get(), 255, GF_BLEND_LIGHTEN, 1, nullptr);
  EXPECT_EQ(samples(b.get()), (bytes{10, 20, 200, 200}));
  // The group keeps its samples when faded by its alpha.
  gf_blend_pixmap(ctx, b.get(), g.get(), 100, GF_BLEND_NORMAL, 1, nullptr);
  EXPECT_EQ(samples(g.get()), (bytes{200, 200, 200, 200}));
  // A coverage pixmap smaller than the group limits the blend to itself.
  gf_pixmap_holder h(ctx, row(nullptr, 1, {255}, 3));
  gf_pixmap_holder b2(ctx, row(gray(), 0, {10, 20, 30, 40}, 0));
  gf_blend_pixmap(ctx, b2.get(), g.get(), 255, GF_BLEND_NORMAL, 0, h.get());
  EXPECT_EQ(samples(b2.get()), (bytes{10, 20, 30, 200}));
  // Different colour counts are not blended.
  gf_pixmap_holder c(ctx, row(rgb(), 0, {1, 2, 3}, 0));
  gf_blend_pixmap(ctx, c.get(), g.get(), 255, GF_BLEND_NORMAL, 1, nullptr);
  EXPECT_EQ(samples(c.get()), (bytes{1, 2, 3}));
}

TEST_F(BlendTest, KnockoutReplacesThroughTheShape) {
  auto knock = [&](const bytes& back, const bytes& elem, const bytes& shape) {
    gf_pixmap_holder b(ctx, row(rgb(), 1, back));
    gf_pixmap_holder e(ctx, row(rgb(), 1, elem));
    gf_pixmap_holder s(ctx, row(nullptr, 1, shape));
    gf_blend_pixmap_knockout(b.get(), e.get(), s.get());
    return samples(b.get());
  };
  // Full shape over nothing: copied exactly; no shape: untouched.
  EXPECT_EQ(knock({0, 0, 0, 0, 1, 2, 3, 4}, {100, 50, 20, 200, 100, 50, 20, 200}, {255, 0}),
            (bytes{100, 50, 20, 200, 1, 2, 3, 4}));
  // Partial shape mixes element and backdrop instead of stacking them.
  EXPECT_EQ(knock({10, 20, 30, 100}, {100, 50, 20, 200}, {128}), (bytes{45, 34, 30, 150}));
  // An element of alpha 0 with full shape clears what lay below.
  EXPECT_EQ(knock({10, 20, 30, 100}, {0, 0, 0, 0}, {255}), (bytes{0, 0, 0, 0}));
}

}  // namespace

namespace {

// The row workers against the formulas written out plainly, one pixel at a
// time, over random premultiplied pixels whose alphas are often 0 or 255
// (where the workers take their short cuts).
struct Reference {
  static int mul(int a, int b) { return gf_blend_mul(a, b); }
  static int un(int v, int a) { return a ? v * (65280 / a) >> 8 : 0; }
  static int clip(int v, int hi = 255) { return v < 0 ? 0 : v > hi ? hi : v; }

  static void isolated(int mode, int* b, int bal, const int* s, int sal, int k, int sub) {
    int sa = sal ? s[k] : 255, ba = bal ? b[k] : 255;
    if (sa == 0) return;
    if (ba == 0) {
      for (int c = 0; c < k; ++c) b[c] = s[c];
      b[k] = sa;
      return;
    }
    int ra = mul(ba, sa);
    for (int c = 0; c < k; ++c) {
      int bu = un(b[c], ba), su = un(s[c], sa);
      int v = sub ? mul(ra, 255 - gf_blend_separable_value(mode, 255 - bu, 255 - su))
                  : mul(ra, gf_blend_separable_value(mode, bu, su));
      b[c] = clip(v + mul(255 - ba, s[c]) + mul(255 - sa, b[c]));
    }
    if (bal) b[k] = sa + ba - ra;
  }

  static void nonisolated(int mode, int* b, int bal, const int* s, int sal, int k, int sub, int h,
                          int alpha) {
    if (mode == 0 && !sal && alpha == 255) {
      if (!h) return;
      for (int c = 0; c < k; ++c) b[c] = s[c];
      if (bal) b[k] = 255;
      return;
    }
    int ha = mul(h, alpha), ba = bal ? b[k] : 255, sa = sal ? s[k] : 255;
    int ra = ba - mul(ba, ha) + ha;
    if (ha == 0 || ra == 0 || sa == 0) return;
    if (ba == 0) {
      for (int c = 0; c < k; ++c) b[c] = mul(un(s[c], sa), ha);
      b[k] = ha;
      return;
    }
    int f = (512 * ba + h) / (2 * h) - (ba >> 7) - ba;
    for (int c = 0; c < k; ++c) {
      int su = un(s[c], sa), bu = un(b[c], ba);
      if (sub) su = 255 - su, bu = 255 - bu;
      int s2 = clip(su + (((su - bu) * f) >> 8));
      int v = mul(gf_blend_separable_value(mode, bu, s2), mul(ba, ha)) +
              mul(mul(255 - ba, ha), s2) + mul(bu, ba - mul(ba, ha));
      b[c] = clip(sub ? ra - v : v, ra);
    }
    if (bal) b[k] = ra;
  }

  static void knockout(int* b, int bal, const int* s, int sal, int k, int e) {
    if (e == 0) return;
    int sa = sal ? s[k] : 255, ba = bal ? b[k] : 255;
    if (ba == 0 && e == 255) {
      for (int c = 0; c < k; ++c) b[c] = s[c];
      b[k] = sa;
      return;
    }
    int ra = mul(sa, e) + mul(255 - e, ba);
    for (int c = 0; c < k; ++c) b[c] = clip(mul(ra, mul(e, un(s[c], sa)) + mul(255 - e, un(b[c], ba))));
    if (bal) b[k] = ra;
  }
};

TEST(BlendRowTest, WorkersMatchThePlainFormulas) {
  std::mt19937 rng(28);
  auto alpha = [&] {
    int r = int(rng() % 4);
    return r == 0 ? 0 : r == 1 ? 255 : int(rng() % 256);
  };
  auto pixel = [&](int* p, int k, int has_alpha) {
    int a = has_alpha ? alpha() : 255;
    for (int c = 0; c < k; ++c) p[c] = int(rng() % (a + 1));
    if (has_alpha) p[k] = a;
  };
  const int w = 64;
  for (int round = 0; round < 300; ++round) {
    const int k = round % 3 == 0 ? 1 : round % 3 == 1 ? 3 : 4;
    const int bal = int(rng() % 2), sal = int(rng() % 2), mode = int(rng() % 12);
    const int sub = k == 4, group_alpha = rng() % 2 ? 255 : int(rng() % 256);
    std::vector<int> b(size_t(w) * (k + bal)), s(size_t(w) * (k + sal)), h(w);
    for (int i = 0; i < w; ++i) {
      pixel(&b[size_t(i) * (k + bal)], k, bal);
      pixel(&s[size_t(i) * (k + sal)], k, sal);
      h[size_t(i)] = alpha();
    }
    auto as_bytes = [](const std::vector<int>& v) {
      return std::vector<unsigned char>(v.begin(), v.end());
    };
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<int> want = b;
      std::vector<unsigned char> got = as_bytes(b), src = as_bytes(s), hp = as_bytes(h);
      for (int i = 0; i < w; ++i) {
        int* bp = &want[size_t(i) * (k + bal)];
        const int* sp = &s[size_t(i) * (k + sal)];
        if (kind == 0) Reference::isolated(mode, bp, bal, sp, sal, k, sub);
        if (kind == 1) Reference::nonisolated(mode, bp, bal, sp, sal, k, sub, h[size_t(i)], group_alpha);
        if (kind == 2 && bal == sal) Reference::knockout(bp, bal, sp, sal, k, h[size_t(i)]);
      }
      if (kind == 0) gf_blend_separable_row(got.data(), bal, src.data(), sal, k, w, mode, sub);
      if (kind == 1)
        gf_blend_separable_nonisolated_row(got.data(), bal, src.data(), sal, k, w, mode, sub,
                                           hp.data(), group_alpha);
      if (kind == 2 && bal == sal)
        gf_blend_knockout_row(got.data(), bal, src.data(), sal, k, w, hp.data());
      ASSERT_EQ(got, as_bytes(want)) << "kind " << kind << " mode " << mode << " k " << k
                                     << " alphas " << bal << sal << " alpha " << group_alpha;
    }
  }
}

}  // namespace
