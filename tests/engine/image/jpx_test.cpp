/*
 * Encodes small JPEG 2000 images from formulas, decodes them with gf_load_jpx and compares samples
 * with the same formulas. The fixture's load makes the pixmap, at reads it and thrown turns a
 * failed decode into its message. The cases cover both containers, subsampling, bit depths, alpha,
 * sYCC, colour space mismatch and refused data. Warnings are read from the context, so a test that
 * checks them clears the old ones first.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/image/colorspace.h"
#include "engine/image/jpx.h"
#include "engine/image/pixmap.h"
#include "tests/support/jpx_support.h"
#include "tests/support/stream_support.h"

namespace {

using jpx_support::component;
using jpx_support::make_jpx;

struct JpxTest : stream_support::ContextTest {
  gf_pixmap* load(const std::string& data, gf_colorspace* defcs = nullptr) {
    return gf_load_jpx(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size(), defcs);
  }
  // A pixmap that does load is dropped by its holder, and the marker text returned then cannot be
  // confused with a coded error.
  std::string thrown(const std::string& data) {
    try {
      gf_try_scope guard(ctx);
      gf_pixmap_holder pix(ctx, load(data));
    } catch (const gf_error& e) {
      return e.what();
    }
    return "(no throw)";
  }
  // Counts from the pixmap's first sample and ignores its x and y origin.
  static int at(const gf_pixmap* pix, int x, int y, int k) { return pix->samples[y * pix->stride + x * pix->n + k]; }
};

// The mask keeps larger images within 8 bits: component 0 at (15,15) gives 195 + 105 = 300, stored
// as 44. The component offset of 50 makes swapped planes show up.
int gradient(int k, int x, int y) { return (x * 13 + y * 7 + k * 50) & 0xFF; }

TEST_F(JpxTest, CodestreamAndJp2DecodeAlike) {
  for (bool jp2 : {false, true}) {
    SCOPED_TRACE(jp2 ? "JP2" : "codestream");
    const std::string data = make_jpx(9, 7, {component{}}, gradient, jp2);
    ASSERT_FALSE(data.empty());
    clear_messages();
    gf_pixmap_holder pix(ctx, load(data));
    ASSERT_EQ(pix->w, 9);
    ASSERT_EQ(pix->h, 7);
    EXPECT_EQ(pix->n, 1);
    EXPECT_EQ(pix->colorspace, gf_device_gray(ctx));
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 9; x++) ASSERT_EQ(at(pix.get(), x, y, 0), gradient(0, x, y)) << x << "," << y;
    EXPECT_EQ(last_warning(), "");
  }
}

TEST_F(JpxTest, SubsampledChromaIsRepeated) {
  // Chroma planes are 4 x 3 here, and the generator gets plane coordinates. Pixel (5,3) of
  // component 1 must therefore show plane sample (2,1), which is 26 + 7 + 50 = 83.
  const std::vector<component> yuv420 = {component{}, component{2, 2}, component{2, 2}};
  gf_pixmap_holder pix(ctx, load(make_jpx(8, 6, yuv420, gradient, false)));
  ASSERT_EQ(pix->w, 8);
  ASSERT_EQ(pix->h, 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) {
      ASSERT_EQ(at(pix.get(), x, y, 0), gradient(0, x, y));
      ASSERT_EQ(at(pix.get(), x, y, 1), gradient(1, x / 2, y / 2));
      ASSERT_EQ(at(pix.get(), x, y, 2), gradient(2, x / 2, y / 2));
    }
  // A component a third as wide is no halving of the image.
  EXPECT_EQ(thrown(make_jpx(12, 6, {component{}, component{3, 1}, component{}}, gradient, false)),
            "LX821:コンポーネントの寸法違い");
}

TEST_F(JpxTest, DepthsAndSignsBecomeBytes) {
  component twelve;
  twelve.prec = 12;
  gf_pixmap_holder deep(ctx, load(make_jpx(4, 1, {twelve}, [](int, int x, int) { return x * 1000 + 5; }, false)));
  // Deep samples lose their low bits: 3005 >> 4 is 187.
  for (int x = 0; x < 4; x++) EXPECT_EQ(at(deep.get(), x, 0, 0), (x * 1000 + 5) >> 4);

  component sgnd;
  sgnd.sgnd = true;
  gf_pixmap_holder s(ctx, load(make_jpx(3, 1, {sgnd}, [](int, int x, int) { return x * 100 - 128; }, false)));
  // Signed samples are shifted up by 128, so -128, -28 and 72 become 0, 100 and 200.
  for (int x = 0; x < 3; x++) EXPECT_EQ(at(s.get(), x, 0, 0), x * 100);

  component four;
  four.prec = 4;
  gf_pixmap_holder shallow(ctx, load(make_jpx(2, 1, {four}, [](int, int x, int) { return x ? 15 : 1; }, false)));
  // Shallow samples are shifted left by 4 rather than stretched to the full range, so the largest
  // value, 15, becomes 240 and not 255.
  EXPECT_EQ(at(shallow.get(), 0, 0, 0), 16);
  EXPECT_EQ(at(shallow.get(), 1, 0, 0), 240);
}

TEST_F(JpxTest, AlphaComesBackPremultiplied) {
  component alpha;
  alpha.alpha = true;
  gf_pixmap_holder pix(
      ctx, load(make_jpx(2, 2, {component{}, alpha}, [](int k, int, int) { return k ? 128 : 200; }, true)));
  ASSERT_EQ(pix->alpha, 1);
  EXPECT_NEAR(at(pix.get(), 1, 1, 0), 200 * 128 / 255, 1);
  EXPECT_EQ(at(pix.get(), 1, 1, 1), 128);
}

TEST_F(JpxTest, SyccBecomesRgb) {
  const std::vector<component> three(3);
  const std::string data = make_jpx(2, 2, three, [](int k, int, int) { return k == 2 ? 228 : 128; }, true, true);
  gf_pixmap_holder pix(ctx, load(data));
  // Only Cr is off its centre, by 100. Red is 128 + 1.402 * 100 = 268, clamped to 255; green falls
  // to 56 and blue stays at Y.
  EXPECT_EQ(at(pix.get(), 0, 0, 0), 255);
  EXPECT_EQ(at(pix.get(), 0, 0, 1), 56);
  EXPECT_EQ(at(pix.get(), 0, 0, 2), 128);
}

TEST_F(JpxTest, ExpectedColourSpaceOnlyWarnsWhenItDoesNotFit) {
  const std::string gray = make_jpx(3, 3, {component{}}, gradient, true);
  clear_messages();
  gf_pixmap_holder pix(ctx, load(gray, gf_device_rgb(ctx)));
  // The image's own colour space wins over the one passed in.
  EXPECT_EQ(pix->colorspace, gf_device_gray(ctx));
  EXPECT_EQ(last_warning(), "jpx file and dict colorspace do not match");

  int w = 0, h = 0, xres = 0, yres = 0;
  gf_colorspace* cs = nullptr;
  gf_load_jpx_info(ctx, reinterpret_cast<const unsigned char*>(gray.data()), gray.size(), &w, &h, &xres, &yres, &cs);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(xres, 72);
  EXPECT_EQ(yres, 72);
  EXPECT_EQ(cs, gf_device_gray(ctx));
  gf_drop_colorspace(ctx, cs);
}

TEST_F(JpxTest, RefusesShortBrokenAndHugeData) {
  EXPECT_EQ(thrown("\xFF"), "LX689:データ不足");
  EXPECT_EQ(thrown("not a jpeg 2000 file at all"), "LX729:ヘッダ読み取れない");
  // A codestream whose size says 60,000 x 60,000 in one tile: 14 GB of
  // component data is refused before decoding.
  std::string big = make_jpx(16, 16, {component{}}, gradient, false);
  // In a raw codestream these offsets hold the image width and height and the tile width and
  // height, each as 4 big-endian bytes; 0xEA60 is 60,000. The explicit length keeps the leading
  // zero bytes in the string.
  for (int at : {8, 12, 24, 28}) big.replace(at, 4, std::string("\x00\x00\xEA\x60", 4));
  EXPECT_EQ(thrown(big), "LX733:画像サイズ過大");
  std::string cut = make_jpx(16, 16, {component{}}, gradient, false);
  EXPECT_NE(thrown(cut.substr(0, cut.size() / 2)), "(no throw)") << "truncated data";
}

}  // namespace
