#include "engine/render/image_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

int div255(int x) { return ((x + 128) + ((x + 128) >> 8)) >> 8; }
int spread(int x) { return x + (x >> 7); }

// One row painted the plain way, pixel by pixel, straight from the
// sampling and compositing formulas.
struct Row {
  int dn, da, sn, sa, alpha;
  bool gray = false, color = false, lerp = false;
  int iw, ih;  // image size in pixels
  std::vector<unsigned char> image, dest, shape, group;
  std::vector<unsigned char> colour;  // dn bytes and alpha
  int u, v, fa, fb, w;
  bool with_shape = false, with_group = false;

  int nb() const { return sn + sa; }
  int stride() const { return iw * nb(); }
  int s(int x, int y, int k) const { return image[y * stride() + x * nb() + k]; }

  bool sample(int pu, int pv, unsigned char* out) const {
    if (!lerp) {
      if (pu < 0 || (pu >> 16) >= iw || pv < 0 || (pv >> 16) >= ih) return false;
      for (int k = 0; k < nb(); k++) out[k] = s(pu >> 16, pv >> 16, k);
      return true;
    }
    const int wl = (iw << 16) + 32768, hl = (ih << 16) + 32768;
    if (!(pu + 32768 >= 0 && pu + 65536 < wl && pv + 32768 >= 0 && pv + 65536 < hl)) return false;
    auto clampi = [](int x, int hi) { return x > hi ? hi : x; };
    const int x0 = clampi(pu < 0 ? 0 : pu >> 16, iw - 1), x1 = clampi(pu < -65536 ? 0 : (pu >> 16) + 1, iw - 1);
    const int y0 = clampi(pv < 0 ? 0 : pv >> 16, ih - 1), y1 = clampi(pv < -65536 ? 0 : (pv >> 16) + 1, ih - 1);
    const int fx = pu & 0xFFFF, fy = pv & 0xFFFF;
    for (int k = 0; k < nb(); k++) {
      const int top = s(x0, y0, k) + ((fx * (s(x1, y0, k) - s(x0, y0, k))) >> 16);
      const int bottom = s(x0, y1, k) + ((fx * (s(x1, y1, k) - s(x0, y1, k))) >> 16);
      out[k] = static_cast<unsigned char>(top + ((fy * (bottom - top)) >> 16));
    }
    return true;
  }

  void reference() {
    const int px = dn + da;
    int pu = u, pv = v;
    for (int i = 0; i < w; i++, pu += fa, pv += fb) {
      unsigned char sm[40];
      if (!sample(pu, pv, sm)) continue;
      unsigned char* d = &dest[i * px];
      unsigned char* h = with_shape ? &shape[i] : nullptr;
      unsigned char* g = with_group ? &group[i] : nullptr;
      if (color) {
        const int l = sm[0];
        const int m = (colour[dn] * spread(l)) >> 8;
        if (m == 0) continue;
        for (int c = 0; c < dn; c++) d[c] = static_cast<unsigned char>((d[c] * 256 + m * (colour[c] - d[c])) >> 8);
        if (da) d[dn] = static_cast<unsigned char>((d[dn] * 256 + (255 - d[dn]) * m) >> 8);
        if (h) *h = static_cast<unsigned char>((*h * 256 + (255 - *h) * l) >> 8);
        if (g) *g = static_cast<unsigned char>((*g * 256 + (255 - *g) * m) >> 8);
        continue;
      }
      const int sav = sa ? sm[sn] : 255;
      const int G = sa ? div255(alpha * sav) : alpha;
      if (G == 0) continue;
      const int K = 255 - G;
      for (int c = 0; c < (gray ? 3 : sn); c++)
        d[c] = static_cast<unsigned char>(div255(K * d[c]) + div255(alpha * sm[gray ? 0 : c]));
      if (!gray)
        for (int c = sn; c < dn; c++) d[c] = 0;
      if (da) d[dn] = static_cast<unsigned char>(G + div255(K * d[dn]));
      if (h) *h = static_cast<unsigned char>(sav + div255((255 - sav) * *h));
      if (g) *g = static_cast<unsigned char>(G + div255(K * *g));
    }
  }

  void paint(gf_affine_painter p) {
    int sw = iw, sh = ih;
    if (lerp) {
      sw = (iw << 16) + 32768;
      sh = (ih << 16) + 32768;
    }
    p(dest.data(), da, image.data(), sw, sh, stride(), sa, u, v, fa, fb, w, dn, sn, alpha,
      color ? colour.data() : nullptr, with_shape ? shape.data() : nullptr,
      with_group ? group.data() : nullptr, nullptr);
  }
};

// Premultiplied pixels: colour bytes never above the alpha byte.
void random_pixels(std::mt19937& rng, std::vector<unsigned char>& out, int pixels, int colours, int alpha) {
  out.resize(static_cast<size_t>(pixels) * (colours + alpha));
  size_t k = 0;
  for (int i = 0; i < pixels; i++) {
    int a = 255;
    if (alpha) {
      const int pick = rng() % 4;
      a = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<int>(rng() % 256);
    }
    for (int c = 0; c < colours; c++) out[k++] = static_cast<unsigned char>(rng() % (a + 1));
    if (alpha) out[k++] = static_cast<unsigned char>(a);
  }
}

Row random_row(std::mt19937& rng, int dn, int da, int sa, int alpha, bool gray, bool color, bool lerp, int step) {
  Row r;
  r.dn = dn;
  r.da = da;
  r.sa = color ? 0 : sa;
  // The members for other counts also take fewer image colours.
  r.sn = color || gray ? 1 : (dn == 2 || dn == 5) ? 1 + static_cast<int>(rng() % dn) : dn;
  r.alpha = alpha;
  r.gray = gray;
  r.color = color;
  r.lerp = lerp;
  r.iw = 1 + rng() % 7;
  r.ih = 1 + rng() % 7;
  r.w = 1 + rng() % 24;
  if (color)
    random_pixels(rng, r.image, r.iw * r.ih, 1, 0);
  else
    random_pixels(rng, r.image, r.iw * r.ih, r.sn, r.sa);
  random_pixels(rng, r.dest, r.w, dn, da);
  random_pixels(rng, r.shape, r.w, 0, 1);
  random_pixels(rng, r.group, r.w, 0, 1);
  r.colour.resize(dn + 1);
  for (auto& c : r.colour) c = static_cast<unsigned char>(rng() % 256);
  if (rng() % 4 == 0) r.colour[dn] = 255;
  r.with_shape = rng() % 2;
  r.with_group = rng() % 2;
  // Start a little outside the image now and then, and step across it.
  r.u = static_cast<int>(rng() % ((r.iw + 2) << 16)) - 65536;
  r.v = static_cast<int>(rng() % ((r.ih + 2) << 16)) - 65536;
  r.fa = static_cast<int>(rng() % 131072) - 65536;
  r.fb = static_cast<int>(rng() % 131072) - 65536;
  if (step == 0) r.fa = 0;
  if (step == 1) r.fb = 0;
  if (step == 2 && r.fa == 0) r.fa = 1;
  if (step == 2 && r.fb == 0) r.fb = 1;
  return r;
}

// Every member each selector gives computes what the plain formulas give,
// over random premultiplied images and destinations.
TEST(ImageRowPainters, EverySelectedMemberMatchesThePlainFormulas) {
  std::mt19937 rng(29);
  int checked = 0;
  for (int dn : {0, 1, 2, 3, 4, 5})
    for (int da : {0, 1})
      for (int sa : {0, 1})
        for (int alpha : {255, 254, 1, 128})
          for (bool lerp : {false, true})
            for (int kind = 0; kind < 3; kind++)  // plain, gray, colour mask
              for (int step = 0; step < 3; step++) {
                const bool gray = kind == 1, color = kind == 2;
                if (gray && dn != 3) continue;
                if (color && (sa || alpha != 255)) continue;  // neither is read
                if (lerp && step) continue;                     // no step kinds
                gf_affine_painter p;
                if (color)
                  p = lerp ? gf_pick_affine_color_painter_lerp(da, dn) : gf_pick_affine_color_painter_near(da, dn);
                else if (gray)
                  p = lerp ? gf_pick_affine_gray_painter_lerp(da, sa, alpha)
                           : gf_pick_affine_gray_painter_near(da, sa, step == 0 ? 0 : 1, step == 1 ? 0 : 1, alpha);
                else
                  p = lerp ? gf_pick_affine_painter_lerp(da, sa, dn, alpha)
                           : gf_pick_affine_painter_near(da, sa, step == 0 ? 0 : 1, step == 1 ? 0 : 1, dn, alpha);
                if (dn == 0 && !da) {
                  EXPECT_EQ(p, nullptr) << "an alpha-only destination always has alpha";
                  continue;
                }
                ASSERT_NE(p, nullptr);
                for (int trial = 0; trial < 40; trial++) {
                  Row r = random_row(rng, dn, da, sa, alpha, gray, color, lerp, lerp ? 2 : step);
                  Row want = r;
                  want.reference();
                  r.paint(p);
                  const std::string where = "dn " + std::to_string(dn) + " da " + std::to_string(da) + " sa " +
                                            std::to_string(sa) + " alpha " + std::to_string(alpha) + " lerp " +
                                            std::to_string(lerp) + " kind " + std::to_string(kind) + " step " +
                                            std::to_string(step);
                  ASSERT_EQ(r.dest, want.dest) << where;
                  ASSERT_EQ(r.shape, want.shape) << where;
                  ASSERT_EQ(r.group, want.group) << where;
                  checked++;
                }
              }
  EXPECT_GT(checked, 1000);
}

TEST(ImageRowPainters, NoPainterForAZeroOrNegativeGlobalAlpha) {
  for (int alpha : {0, -1}) {
    EXPECT_EQ(gf_pick_affine_painter_lerp(1, 1, 3, alpha), nullptr);
    EXPECT_EQ(gf_pick_affine_gray_painter_lerp(1, 1, alpha), nullptr);
    EXPECT_EQ(gf_pick_affine_painter_near(1, 1, 1, 1, 3, alpha), nullptr);
    EXPECT_EQ(gf_pick_affine_gray_painter_near(1, 1, 1, 1, alpha), nullptr);
  }
}

// Known values worked by hand, so that the reference above is held to
// them too.
TEST(ImageRowPainters, KnownValues) {
  // Half alpha over an opaque white sample onto black: 128.
  {
    unsigned char image[3] = {255, 255, 255}, dest[3] = {0, 0, 0};
    gf_pick_affine_painter_near(0, 0, 0, 0, 3, 128)(dest, 0, image, 1, 1, 3, 0, 0, 0, 0, 0, 1, 3, 3, 128,
                                                     nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dest[0], 128);
  }
  // A full mask byte under an opaque colour weighs 255, not 256.
  {
    unsigned char mask[1] = {255}, dest[1] = {0}, colour[2] = {255, 255};
    gf_pick_affine_color_painter_near(0, 1)(dest, 0, mask, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 255, colour, nullptr,
                                            nullptr, nullptr);
    EXPECT_EQ(dest[0], 254);
  }
  // An opaque sample at full alpha is stored exactly, alpha, shape and
  // group alpha become 255; a transparent sample changes nothing.
  {
    unsigned char image[8] = {10, 20, 30, 255, 0, 0, 0, 0};
    unsigned char dest[8] = {1, 2, 3, 4, 5, 6, 7, 8}, shape[2] = {9, 9}, group[2] = {9, 9};
    gf_pick_affine_painter_near(1, 1, 65536, 0, 3, 255)(dest, 1, image, 2, 1, 8, 1, 0, 0, 65536, 0, 2, 3, 3, 255,
                                                         nullptr, shape, group, nullptr);
    EXPECT_EQ(std::vector<int>(dest, dest + 8), (std::vector<int>{10, 20, 30, 255, 5, 6, 7, 8}));
    EXPECT_EQ(shape[0], 255);
    EXPECT_EQ(group[0], 255);
    EXPECT_EQ(shape[1], 9);
  }
  // Bilinear at a pixel centre gives that pixel; past the last column the
  // edge pixel repeats rather than blending with anything outside.
  {
    unsigned char image[2] = {40, 200};
    unsigned char dest[3] = {0, 0, 0};
    const int wl = (2 << 16) + 32768, hl = (1 << 16) + 32768;
    // Centres of pixels 0 and 1, lowered by half a pixel, then a quarter
    // pixel beyond the last centre.
    gf_pick_affine_painter_lerp(0, 0, 1, 255)(dest, 0, image, wl, hl, 2, 0, 0, 0, 65536, 0, 2, 1, 1, 255, nullptr,
                                              nullptr, nullptr, nullptr);
    EXPECT_EQ(dest[0], 40);
    EXPECT_EQ(dest[1], 200);
    gf_pick_affine_painter_lerp(0, 0, 1, 255)(&dest[2], 0, image, wl, hl, 2, 0, 65536 + 16384, 0, 0, 0, 1, 1, 1,
                                              255, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dest[2], 200);
  }
  // Just left of the image nothing is painted, and the next pixel is still
  // tested.
  {
    unsigned char image[1] = {77}, dest[2] = {0, 0};
    gf_pick_affine_painter_near(0, 0, 1, 0, 1, 255)(dest, 0, image, 1, 1, 1, 0, -1, 0, 1, 0, 2, 1, 1, 255,
                                                     nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(dest[1], 77);
  }
}

}  // namespace
