#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/render_support.h"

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
