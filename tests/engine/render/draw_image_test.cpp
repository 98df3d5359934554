#include "engine/render/draw_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/shade.h"
#include "engine/render/draw_device.h"
#include "engine/content/shading.h"
#include "tests/support/forms_support.h"
#include "tests/support/render_support.h"
#include "tests/support/test_support.h"
#include "tests/support/text_support.h"

namespace {

using image_holder = gf_holder<gf_image, gf_drop_image>;

struct DrawImageTest : text_support::EngineTest {
  gf_pixmap_holder dest;
  gf_device* dev = nullptr;

  void make_device(gf_colorspace* cs, int w, int h, int value = 0) {
    dest.reset(ctx, gf_new_pixmap(ctx, cs, w, h, nullptr, 0));
    gf_clear_pixmap_with_value(ctx, dest.get(), value);
    dev = gf_new_draw_device(ctx, nullptr, dest.get());
  }
  ~DrawImageTest() override {
    if (dev) {
      gf_close_device(ctx, dev);
      gf_drop_device(ctx, dev);
    }
  }
  gf_draw_device* draw() { return reinterpret_cast<gf_draw_device*>(dev); }

  // An image over a new pixmap filled by f(x, y, component).
  template <class F>
  gf_image* image(gf_colorspace* cs, int w, int h, F f) {
    gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, cs, w, h, nullptr, cs ? 0 : 1));
    pix->flags &= ~GF_PIXMAP_FLAG_INTERPOLATE;  // as decoded for an image without /Interpolate
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int k = 0; k < pix->n; k++) pix->samples[y * pix->stride + x * pix->n + k] = static_cast<unsigned char>(f(x, y, k));
    return gf_new_image_from_pixmap(ctx, pix.get(), nullptr);
  }
  gf_image* checkerboard(gf_colorspace* cs, int size) {
    return image(cs, size, size, [](int x, int y, int) { return ((x + y) % 2) ? 255 : 0; });
  }
  const unsigned char* at(int x, int y) { return dest->samples + y * dest->stride + x * dest->n; }
  // Whether every pixel of the box is pure black or white (sampled, not
  // averaged).
  bool only_black_and_white(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if (at(x, y)[0] != 0 && at(x, y)[0] != 255) return false;
    return true;
  }
};

// Pre-scaling by default only when the image is larger than its place in
// both directions: a 1-pixel checkerboard averages to gray then, and is
// sampled pixel by pixel otherwise.
TEST_F(DrawImageTest, LargeImagesArePrescaledToTheirBox) {
  make_device(gf_device_gray(ctx), 200, 200);
  image_holder img(ctx, checkerboard(gf_device_gray(ctx), 1000));
  const gf_matrix small = {100, 0, 0, 100, 0, 0};
  gf_draw_fill_image(ctx, dev, img.get(), &small, 1, nullptr);
  const int v = at(50, 50)[0];
  EXPECT_GT(v, 100);
  EXPECT_LT(v, 155);

  // Hinted not to interpolate, the image is not pre-scaled; an image mask
  // still is.
  dev->hints |= GF_DONT_INTERPOLATE_IMAGES;
  gf_draw_fill_image(ctx, dev, img.get(), &small, 1, nullptr);
  EXPECT_TRUE(only_black_and_white(0, 0, 100, 100));
  image_holder mask(ctx, checkerboard(nullptr, 1000));
  const gf_matrix right = {100, 0, 0, 100, 100, 0};
  const float white[1] = {1};
  gf_draw_fill_image_mask(ctx, dev, mask.get(), &right, gf_device_gray(ctx), white, 1, nullptr);
  EXPECT_FALSE(only_black_and_white(100, 0, 200, 100));
}

TEST_F(DrawImageTest, ImagesBelowTheirBoxAreNotPrescaled) {
  // Over twice its size, an image that does not ask for interpolation is
  // sampled nearest.
  make_device(gf_device_gray(ctx), 300, 300);
  image_holder img(ctx, checkerboard(gf_device_gray(ctx), 100));
  const gf_matrix big = {250, 0, 0, 250, 0, 0};
  gf_draw_fill_image(ctx, dev, img.get(), &big, 1, nullptr);
  EXPECT_TRUE(only_black_and_white(0, 0, 250, 250));
  EXPECT_EQ(at(0, 0)[0], 0);
  EXPECT_EQ(at(3, 0)[0], 255);
}

// Pre-scaled images are grid-fitted at full opacity, so their edge pixels
// are covered whole; at half opacity they are not.
TEST_F(DrawImageTest, GridFittingAtFullOpacityOnly) {
  make_device(gf_device_gray(ctx), 80, 80);
  image_holder white(ctx, image(gf_device_gray(ctx), 200, 200, [](int, int, int) { return 255; }));
  const gf_matrix m = {50.5f, 0, 0, 50.5f, 10.5f, 10.5f};
  gf_draw_fill_image(ctx, dev, white.get(), &m, 1, nullptr);
  EXPECT_EQ(at(10, 30)[0], 255);
  EXPECT_EQ(at(60, 30)[0], 255);
  gf_clear_pixmap_with_value(ctx, dest.get(), 0);
  gf_draw_fill_image(ctx, dev, white.get(), &m, 0.5f, nullptr);
  EXPECT_LT(at(10, 30)[0], at(30, 30)[0]);
}

TEST_F(DrawImageTest, QuarterTurnedImagesPrescaleWithSwappedAxes) {
  make_device(gf_device_gray(ctx), 100, 100);
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 100, 50, nullptr, 0));
  gf_clear_pixmap_with_value(ctx, pix.get(), 128);
  gf_matrix ctm = {0, 40, 20, 0, 5, 7};
  const gf_irect clip = {0, 0, 100, 100};
  gf_pixmap_holder scaled(ctx, gf_transform_pixmap(ctx, draw(), pix.get(), &ctm, 40, 20, 1, &clip));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->w, 40);  // along the image's width, which runs down the page
  EXPECT_EQ(scaled->h, 20);
  EXPECT_FLOAT_EQ(ctm.b, 40);
  EXPECT_FLOAT_EQ(ctm.c, 20);
  EXPECT_FLOAT_EQ(ctm.e, static_cast<float>(scaled->y));
  EXPECT_FLOAT_EQ(ctm.f, static_cast<float>(scaled->x));
  EXPECT_FLOAT_EQ(ctm.e, 5);
  EXPECT_FLOAT_EQ(ctm.f, 7);
}

// Colour is converted before or after pre-scaling, or not at all for gray
// onto RGB; the painted colours are the same either way.
TEST_F(DrawImageTest, ImagesArriveInTheDestinationsColours) {
  make_device(gf_device_rgb(ctx), 40, 20);
  image_holder gray(ctx, image(gf_device_gray(ctx), 10, 10, [](int, int, int) { return 100; }));
  image_holder cmyk(ctx, image(gf_device_cmyk(ctx), 100, 100, [](int, int, int k) { return k == 1 ? 255 : 0; }));
  const gf_matrix left = {20, 0, 0, 20, 0, 0}, right = {20, 0, 0, 20, 20, 0};
  const gf_color_params overprint = {1, 1, 1, 1};
  gf_draw_fill_image(ctx, dev, gray.get(), &left, 1, &overprint);
  gf_draw_fill_image(ctx, dev, cmyk.get(), &right, 1, nullptr);
  EXPECT_EQ(std::vector<int>(at(5, 5), at(5, 5) + 3), (std::vector<int>{100, 100, 100}));
  gf_pixmap_holder one(ctx, gf_new_pixmap(ctx, gf_device_cmyk(ctx), 1, 1, nullptr, 0));
  const unsigned char ink[4] = {0, 255, 0, 0};
  std::copy(ink, ink + 4, one->samples);
  gf_pixmap_holder want(ctx, gf_convert_pixmap(ctx, one.get(), gf_device_rgb(ctx), nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(std::vector<int>(at(30, 10), at(30, 10) + 3), std::vector<int>(want->samples, want->samples + 3));
}

// An image wider than 16.16 positions can address is pre-scaled even when
// the decision says not to (its box is taller than the image), so it is
// drawn rather than skipped by the painter.
TEST_F(DrawImageTest, ImagesBeyondFixedPointArePrescaled) {
  make_device(gf_device_gray(ctx), 400, 20);
  image_holder wide(ctx, image(gf_device_gray(ctx), 40000, 2, [](int x, int, int) { return x < 20000 ? 255 : 100; }));
  const gf_matrix m = {400, 0, 0, 20, 0, 0};
  gf_draw_fill_image(ctx, dev, wide.get(), &m, 1, nullptr);
  EXPECT_EQ(at(50, 10)[0], 255);
  EXPECT_EQ(at(350, 10)[0], 100);
  dev->hints |= GF_DONT_INTERPOLATE_IMAGES;
  gf_clear_pixmap_with_value(ctx, dest.get(), 0);
  gf_draw_fill_image(ctx, dev, wide.get(), &m, 1, nullptr);
  EXPECT_EQ(at(50, 10)[0], 255);
}

TEST_F(DrawImageTest, AnEmptyImageClipDiscardsEverythingUntilItsPop) {
  make_device(gf_device_gray(ctx), 10, 10);
  image_holder empty(ctx, image(nullptr, 0, 4, [](int, int, int) { return 0; }));
  image_holder white(ctx, image(gf_device_gray(ctx), 2, 2, [](int, int, int) { return 255; }));
  const gf_matrix all = {10, 0, 0, 10, 0, 0};
  gf_draw_clip_image_mask(ctx, dev, empty.get(), &all, nullptr);
  gf_draw_fill_image(ctx, dev, white.get(), &all, 1, nullptr);
  EXPECT_EQ(at(5, 5)[0], 0);
  gf_draw_pop_clip(ctx, dev);
  EXPECT_EQ(draw()->top, 0);
  gf_draw_fill_image(ctx, dev, white.get(), &all, 1, nullptr);
  EXPECT_EQ(at(5, 5)[0], 255);
}

TEST_F(DrawImageTest, AnImageMaskClipBuildsItsMaskFromTheImage) {
  make_device(gf_device_gray(ctx), 10, 10);
  // Left half opaque.
  image_holder mask(ctx, image(nullptr, 2, 1, [](int x, int, int) { return x == 0 ? 255 : 0; }));
  const gf_matrix m = {10, 0, 0, 10, 0, 0};
  gf_draw_clip_image_mask(ctx, dev, mask.get(), &m, nullptr);
  ASSERT_EQ(draw()->top, 1);
  const gf_draw_state& top = draw()->stack[1];
  ASSERT_NE(top.mask, nullptr);
  EXPECT_EQ(top.mask->samples[2], 255);
  EXPECT_EQ(top.mask->samples[7], 0);
  EXPECT_TRUE(top.blendmode & GF_BLEND_ISOLATED);
  gf_draw_pop_clip(ctx, dev);
}

struct DrawShadeTest : DrawImageTest {
  gf_shade shade = render_support::gray_axial_shade(ctx, 0, 10, /*ramp=*/false);
};

TEST_F(DrawShadeTest, HalfAlphaLaysAFullStrengthLayerAt127) {
  make_device(gf_device_rgb(ctx), 8, 8, 0);
  gf_draw_fill_shade(ctx, dev, &shade, &gf_identity, 0.5f, nullptr);
  // The layer's white over black at 127: (127 x 255) >> 8.
  EXPECT_EQ(at(3, 3)[0], 126);
  gf_draw_fill_shade(ctx, dev, &shade, &gf_identity, 1, nullptr);
  EXPECT_EQ(at(3, 3)[0], 255);
}

TEST_F(DrawShadeTest, TheBackgroundFillsTheShadingsBox) {
  make_device(gf_device_rgb(ctx), 20, 4, 0);
  shade.u.a = {0, 0, 10, 0, 0, 20, 0, 0};  // covers x 10..20 only
  shade.bbox = {2, 0, 18, 4};
  shade.use_background = 1;
  shade.background[0] = 0.5f;
  gf_draw_fill_shade(ctx, dev, &shade, &gf_identity, 1, nullptr);
  EXPECT_EQ(at(0, 1)[0], 0);    // outside the shading's box
  EXPECT_EQ(at(5, 1)[0], 127);  // background
  EXPECT_EQ(at(12, 1)[0], 255);  // the shading itself
  EXPECT_EQ(at(19, 1)[0], 0);
}

}  // namespace

namespace {

struct DrawShadeLoadedTest : forms_test::FormsTest {};

// A Separation background over a CMYK page with overprint: only the named
// colorant is written where the background shows.
TEST_F(DrawShadeLoadedTest, ABackgroundOverprintsTheComponentsItDoesNotName) {
  obj(10, "<< /ShadingType 2 /ColorSpace [/Separation /Cyan /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
          "/C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] /Coords [10 0 20 0] /Background [0.5] /BBox [0 0 20 4] "
          "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>");
  build();
  gf_shade_holder shade(ctx, pdf_load_shading(ctx, doc, ref(10)));
  gf_pixmap_holder dest(ctx, gf_new_pixmap(ctx, gf_device_cmyk(ctx), 20, 4, nullptr, 0));
  for (int i = 0; i < 20 * 4; i++) {
    const unsigned char ink[4] = {10, 20, 30, 40};
    std::copy(ink, ink + 4, dest->samples + i * 4);
  }
  gf_device* dev = gf_new_draw_device(ctx, nullptr, dest.get());
  const gf_color_params overprint = {1, 1, 1, 0};
  gf_draw_fill_shade(ctx, dev, shade.get(), &gf_identity, 1, &overprint);
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);
  const unsigned char* p = dest->samples + 1 * dest->stride + 5 * 4;
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{127, 20, 30, 40}));
}

// A failure while an image-mask clip is built pops its state again and
// releases what it made.
TEST_F(DrawShadeLoadedTest, AFailingImageMaskClipLeavesTheStackAsItWas) {
  build();
  gf_pixmap_holder dest(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), 20, 20, nullptr, 0));
  gf_pixmap_holder mask(ctx, gf_new_pixmap(ctx, nullptr, 8, 8, nullptr, 1));
  gf_clear_pixmap_with_value(ctx, mask.get(), 255);
  gf_holder<gf_image, gf_drop_image> image(ctx, gf_new_image_from_pixmap(ctx, mask.get(), nullptr));
  gf_device* dev = gf_new_draw_device(ctx, nullptr, dest.get());
  auto* draw = reinterpret_cast<gf_draw_device*>(dev);
  const gf_matrix m = {16, 0, 0, 16, 2, 2};
  const long before = live_blocks();
  int failures = 0;
  for (long n = 0; n < 12; n++) {
    fail_after(n);
    const std::string error = error_of([&] { gf_draw_clip_image_mask(ctx, dev, image.get(), &m, nullptr); });
    if (error == "(no error)") {
      gf_draw_pop_clip(ctx, dev);
      continue;
    }
    failures++;
    EXPECT_EQ(draw->top, 0) << n;
    EXPECT_EQ(live_blocks(), before) << n;
  }
  EXPECT_GT(failures, 2);
  // Without a colour space, a mask has no colour on an RGB page.
  const float red[3] = {1, 0, 0};
  EXPECT_EQ(error_of([&] { gf_draw_fill_image_mask(ctx, dev, image.get(), &m, nullptr, red, 1, nullptr); }),
            "2 DDEV536:色空間指定無し");
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);
}

}  // namespace

// Pages of shadings and images drawn by the draw device, against poppler's
// rendering of the same page.
namespace {

using render_support::StreamObject;

// Mesh data: 16-bit coordinates over Decode [0 400 0 300] and RGB colours
// of bytes.
struct Packed : render_support::BitWriter {
  Packed& put(uint32_t value, int bits) {
    BitWriter::put(value, bits);
    return *this;
  }
  Packed& point(float x, float y) { return put(static_cast<uint32_t>(x / 400 * 65535), 16).put(static_cast<uint32_t>(y / 300 * 65535), 16); }
  Packed& rgb(int r, int g, int b) { return put(r, 8).put(g, 8).put(b, 8); }
};

const char* const kMeshEntries =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
    "/Decode [0 400 0 300 0 1 0 1 0 1]";

struct ShadingPage {
  const char* name;
  std::string shading;  // the shading's dictionary, or a stream's entries
  std::string data;     // a mesh's data
};
// Test names and failures show the page by its name, not its bytes.
void PrintTo(const ShadingPage& page, std::ostream* os) { *os << page.name; }

std::vector<ShadingPage> shading_pages() {
  std::vector<ShadingPage> pages;
  pages.push_back({"function", "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [300 0 0 200 50 50] "
                               "/Function 5 0 R >>", ""});
  pages.push_back({"axial", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [80 60 320 240] /Extend [true true] "
                            "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 1.5 >> >>", ""});
  pages.push_back({"radial", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [150 120 10 220 160 120] "
                             "/Extend [true false] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 0.5] "
                             "/N 1 >> >>", ""});
  {
    Packed p;
    p.put(0, 8).point(40, 40).rgb(255, 0, 0).put(0, 8).point(360, 60).rgb(0, 255, 0).put(0, 8).point(120, 260).rgb(0, 0, 255);
    p.put(1, 8).point(380, 280).rgb(255, 255, 0);
    p.put(2, 8).point(200, 290).rgb(0, 255, 255);
    pages.push_back({"free-form", std::string("/ShadingType 4 ") + kMeshEntries, p.bytes});
  }
  {
    Packed p;
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) p.point(40 + c * 100 + r * 10, 40 + r * 100 + c * 8).rgb(c * 80, r * 120, 255 - c * 60);
    pages.push_back({"lattice", std::string("/ShadingType 5 /VerticesPerRow 4 ") + kMeshEntries, p.bytes});
  }
  {
    // Two Coons patches with bowed edges, the second sharing the first's
    // right edge.
    Packed p;
    p.put(0, 8);
    const float first[12][2] = {{40, 40}, {60, 110}, {30, 180}, {50, 250}, {110, 280}, {160, 230}, {200, 260},
                                {220, 180}, {180, 110}, {200, 40}, {140, 60}, {90, 20}};
    for (const auto& q : first) p.point(q[0], q[1]);
    p.rgb(255, 0, 0).rgb(0, 255, 0).rgb(0, 0, 255).rgb(255, 255, 0);
    p.put(2, 8);
    const float second[8][2] = {{260, 200}, {320, 280}, {370, 250}, {350, 160}, {380, 60}, {330, 30}, {280, 90}, {240, 40}};
    for (const auto& q : second) p.point(q[0], q[1]);
    p.rgb(255, 0, 255).rgb(0, 255, 255);
    pages.push_back({"coons", std::string("/ShadingType 6 ") + kMeshEntries, p.bytes});
  }
  {
    Packed p;
    p.put(0, 8);
    const float pts[16][2] = {{50, 50},   {60, 130},  {40, 200},  {60, 270},  {150, 260}, {250, 290}, {350, 260}, {330, 180},
                              {360, 110}, {340, 40},  {250, 60},  {150, 30},  {120, 120}, {140, 200}, {260, 210}, {240, 100}};
    for (const auto& q : pts) p.point(q[0], q[1]);
    p.rgb(255, 128, 0).rgb(0, 128, 255).rgb(128, 0, 255).rgb(0, 200, 100);
    pages.push_back({"tensor", std::string("/ShadingType 7 ") + kMeshEntries, p.bytes});
  }
  return pages;
}

struct ShadingOracleTest : render_support::RenderTest, ::testing::WithParamInterface<ShadingPage> {};

// Each type inside a clip on a gray page, at 72 and 150 dpi. Measured at
// most 0.86% of pixels and a mean of 1.65 apart (the patches' edges, where
// poppler's subdivision differs); a lost or misplaced piece shows far above.
TEST_P(ShadingOracleTest, MatchesPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  const ShadingPage& page = GetParam();
  // The function of the function-based shading is 5 0 R; a mesh is 6 0 R,
  // the others are written in the resources.
  std::vector<StreamObject> objects = {{"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy mul }"}};
  if (!page.data.empty()) objects.push_back({page.shading, page.data});
  const std::string shading = page.data.empty() ? page.shading : "6 0 R";
  const std::string pdf = write_pdf(std::string(page.name) + ".pdf",
                                    render_support::page_pdf("0.8 g 0 0 400 300 re f q 20 20 360 260 re W n /Sh0 sh Q",
                                                             400, 300, "/Shading << /Sh0 " + shading + " >>", objects));
  for (int dpi : {72, 150}) {
    render_support::Comparison c = render_support::render_and_compare(ctx, pdf, 0, dpi, page.name, 48);
    EXPECT_LT(c.differing, 0.012) << dpi << " dpi";
    EXPECT_LT(c.mean, 2.0) << dpi << " dpi";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, ShadingOracleTest, ::testing::ValuesIn(shading_pages()),
                         [](const ::testing::TestParamInfo<ShadingPage>& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace

namespace {

using ImageOracleTest = render_support::RenderTest;

// Samples of an image w x h of n components: smooth ramps crossed by a grid,
// so that placement, orientation and sampling all show.
std::string image_samples(int w, int h, int n) {
  std::string out;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < n; k++) {
        const bool line = x % 4 == 0 || y % 5 == 0;
        const int v = k == 0 ? x * 255 / (w - 1) : k == 1 ? y * 255 / (h - 1) : (x + y) * 255 / (w + h - 2);
        out.push_back(static_cast<char>(line ? 255 - v / 2 : v));
      }
  return out;
}

// Images upright, magnified past twice their size, turned, mirrored, as an
// image mask, Indexed, CMYK reduced to a quarter, and asking for
// interpolation, at 72 and 150 dpi.
TEST_F(ImageOracleTest, ImagesMatchPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  std::string mask;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 2; x++) mask.push_back(static_cast<char>((x == 0 ? 0xF0 : 0x0F) ^ (y % 4 == 0 ? 0xFF : 0)));
  std::string index;
  for (int i = 0; i < 20 * 15; i++) index.push_back(static_cast<char>((i * 7 + i / 20) % 4));
  const std::vector<StreamObject> objects = {
      {"/Type /XObject /Subtype /Image /Width 16 /Height 12 /ColorSpace /DeviceRGB /BitsPerComponent 8",
       image_samples(16, 12, 3)},
      {"/Type /XObject /Subtype /Image /Width 24 /Height 18 /ColorSpace /DeviceGray /BitsPerComponent 8",
       image_samples(24, 18, 1)},
      {"/Type /XObject /Subtype /Image /Width 16 /Height 16 /ImageMask true /BitsPerComponent 1", mask},
      {"/Type /XObject /Subtype /Image /Width 20 /Height 15 /BitsPerComponent 8 "
       "/ColorSpace [/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>]",
       index},
      {"/Type /XObject /Subtype /Image /Width 200 /Height 160 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
       image_samples(200, 160, 4)},
      {"/Type /XObject /Subtype /Image /Width 16 /Height 12 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
       "/Interpolate true",
       image_samples(16, 12, 3)},
  };
  const std::string content =
      "q 160 0 0 120 20 460 cm /Im0 Do Q\n"
      "q 0.866 0.5 -0.5 0.866 0 0 cm 1 0 0 1 380 260 cm 24 0 0 18 0 0 cm 4 0 0 4 0 0 cm /Im0 Do Q\n"
      "q -96 0 0 72 310 460 cm /Im1 Do Q\n"
      "q 0 -90 120 0 20 300 cm /Im1 Do Q\n"
      "q 1 0 0 rg 80 0 0 80 200 200 cm /Im2 Do Q\n"
      "q 100 0 0 75 330 40 cm /Im3 Do Q\n"
      "q 50 0 0 40 180 60 cm /Im4 Do Q\n"
      "q 128 0 0 96 20 40 cm /Im5 Do Q\n";
  const std::string pdf = write_pdf(
      "images.pdf", render_support::page_pdf(content, 480, 600,
                                             "/XObject << /Im0 5 0 R /Im1 6 0 R /Im2 7 0 R /Im3 8 0 R /Im4 9 0 R "
                                             "/Im5 10 0 R >>",
                                             objects));
  for (int dpi : {72, 150}) {
    render_support::Comparison c = render_support::render_and_compare(ctx, pdf, 0, dpi, "images", 48);
    // Measured 1.8% and 2.0 at 72 dpi, 2.2% and 2.3 at 150: the scalers'
    // filters and sampling phases differ (the interpolated and the reduced
    // image most); a lost, turned or mirrored image shows far above.
    EXPECT_LT(c.differing, 0.03) << dpi << " dpi";
    EXPECT_LT(c.mean, 3.0) << dpi << " dpi";
  }
}

}  // namespace
namespace {

struct CorpusPage {
  const char* name;
  const char* file;
  int page;
  double differing, mean;  // limits, about a third above what was measured
};
void PrintTo(const CorpusPage& page, std::ostream* os) { *os << page.file << " page " << page.page + 1; }

const CorpusPage kCorpusPages[] = {
    // Radial shadings, every extend and circle arrangement; the edges of
    // their cones and bands land a pixel apart from poppler's (rows are
    // sampled at their top here), 2.6 to 4.2% of these pages.
    {"radial1", "real/radial_gradients.pdf", 0, 0.035, 4.8},
    {"radial2", "real/radial_gradients.pdf", 1, 0.035, 5.0},
    {"radial3", "real/radial_gradients.pdf", 2, 0.035, 4.8},
    {"radial4", "real/radial_gradients.pdf", 3, 0.055, 7.8},
    {"radial5", "real/radial_gradients.pdf", 4, 0.055, 7.8},
    // An axial shading and a photograph at half opacity.
    {"alphatrans", "real/alphatrans.pdf", 0, 0.006, 0.8},
    // Text filled with an axial shading pattern.
    {"shadedtext", "real/ShowText-ShadingPattern.pdf", 0, 0.014, 2.0},
    // Inline and JPEG images; JPEG 2000 with transparency; fax and JPEG.
    {"inlinedct", "real/bug1065245.pdf", 0, 0.002, 0.4},
    {"jpx", "real/issue19326.pdf", 0, 0.004, 2.9},
    {"fax", "real/bug1795263.pdf", 0, 0.004, 0.6},
};

struct CorpusOracleTest : render_support::RenderTest, ::testing::WithParamInterface<CorpusPage> {};

TEST_P(CorpusOracleTest, MatchesPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  CORPUS_FILE_OR_SKIP(path, GetParam().file);
  const CorpusPage& page = GetParam();
  render_support::Comparison c = render_support::render_and_compare(ctx, path, page.page, 72, page.name, 48);
  EXPECT_LT(c.differing, page.differing);
  EXPECT_LT(c.mean, page.mean);
}

INSTANTIATE_TEST_SUITE_P(ImagesAndShadings, CorpusOracleTest, ::testing::ValuesIn(kCorpusPages),
                         [](const ::testing::TestParamInfo<CorpusPage>& info) { return std::string(info.param.name); });

}  // namespace
