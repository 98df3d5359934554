// The image writers' files read back by an independent decoder (Pillow):
// their pixels, PNG's chunks and alpha, TIFF's tags, JPEG's quality tables
// and JFIF header.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sdk/images/bmp_writer.h"
#include "sdk/images/jpeg_writer.h"
#include "sdk/images/png_writer.h"
#include "sdk/images/tiff_writer.h"
#include "tests/sdk/images/writers_fixture.h"
#include "tests/support/image_decode_support.h"
#include "tests/support/test_support.h"

namespace {

using namespace writers_test;

// Writes the cases first and decodes them in one call, so index i stands for the same image in
// cases, pixmaps, paths and decoded. Options stay set from one case to the next; a case with -1
// runs under whatever came before.
TEST_F(WriterTest, WrittenFilesReadBackWithTheirPixels) {
  IMAGE_DECODER_OR_SKIP();
  const struct {
    const char* name;
    writer_fn write;
    int components;
    int option;  // set first, or -1
    int tolerance;
  } cases[] = {
      {"rgb.png", qm_write_png, 3, -1, 0},       {"gray.png", qm_write_png, 1, -1, 0},
      {"deflate.tiff", qm_write_tiff, 3, 8, 0},  {"none.tiff", qm_write_tiff, 3, 6, 0},
      {"lzw.tiff", qm_write_tiff, 1, 9, 0},      {"gray.tiff", qm_write_tiff, 1, 8, 0},
      {"jpeg.tiff", qm_write_tiff, 3, 7, 40},    {"rgb.jpg", qm_write_jpeg, 3, -1, 40},
      {"gray.jpg", qm_write_jpeg, 1, -1, 40},    {"rgb.bmp", qm_write_bmp, 3, -1, 0},
      {"core.bmp", qm_write_bmp_core, 3, -1, 0},
  };
  std::vector<std::string> paths;
  std::vector<gf_pixmap_holder> pixmaps;
  for (const auto& c : cases) {
    if (c.option == 7) {
      qm_api_set_option(7, 90);
    } else if (c.option >= 0) {
      qm_api_set_option(c.option);
    }
    // 37 pixels of 3 bytes make rows of 111, not a multiple of 4, so the padding of BMP rows comes
    // into play.
    pixmaps.push_back(image(c.components, 37, 23));
    paths.push_back(tmp / c.name);
    ASSERT_EQ(c.write(ctx, pixmaps.back().get(), paths.back().c_str()), QM_OK) << c.name;
  }
  std::vector<image_decode::decoded> decoded;
  std::string error;
  ASSERT_TRUE(image_decode::decode(paths, &decoded, &error)) << error;
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& c = cases[i];
    const image_decode::decoded& d = decoded[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.w, 37);
    EXPECT_EQ(d.h, 23);
    const std::string want = pixels_of(pixmaps[i].get());
    ASSERT_EQ(d.pixels.size(), want.size());
    if (c.tolerance == 0) {
      EXPECT_EQ(d.pixels, want);
    } else {
      double sum = 0;
      int worst = 0;
      for (size_t k = 0; k < want.size(); ++k) {
        // Both go through unsigned char, since a sample of 240 would read as -16 where char is
        // signed.
        int diff = std::abs(int(static_cast<unsigned char>(d.pixels[k])) - static_cast<unsigned char>(want[k]));
        worst = std::max(worst, diff);
        sum += diff;
      }
      EXPECT_LE(worst, c.tolerance);
      // The mean catches a shift of the whole picture that the limit for single samples would let
      // pass.
      EXPECT_LT(sum / want.size(), 6.0);
    }
  }
}

// The samples and one filter byte per row come to 2,400,800 bytes. A full chunk of 2,097,152
// leaves about 300,000 for a second one, so exactly two IDAT chunks are expected.
TEST_F(WriterTest, PngCutsLargeStreamsIntoChunksOfTwoMebibytes) {
  IMAGE_DECODER_OR_SKIP();
  // Noise does not compress: 2.4 MB of samples.
  gf_pixmap_holder pix = image(3, 1000, 800);
  for (int i = 0; i < 1000 * 800 * 3; ++i) pix->samples[i] = static_cast<unsigned char>(rand());
  const std::string path = tmp / "big.png";
  ASSERT_EQ(qm_write_png(ctx, pix.get(), path.c_str()), QM_OK);
  std::vector<chunk> chunks = png_chunks(test_support::read_file(path));
  std::vector<size_t> idat;
  for (const chunk& c : chunks)
    if (c.type == "IDAT") idat.push_back(c.data.size());
  ASSERT_EQ(idat.size(), 2u);
  EXPECT_EQ(idat[0], 2097152u);
  EXPECT_LT(idat[1], 2097152u);
  image_decode::decoded d;
  ASSERT_TRUE(image_decode::decode(path, &d));
  // A PNG's IDAT chunks form one stream, so the cut must lose nothing when they are joined again.
  EXPECT_EQ(d.pixels, pixels_of(pix.get()));
}

TEST_F(WriterTest, PngWritesAlphaAndThresholdsGrayInModeThree) {
  IMAGE_DECODER_OR_SKIP();
  gf_pixmap_holder rgba = image(3, 6, 3, true);
  const std::string alpha = tmp / "alpha.png", gray_path = tmp / "gray.png";
  ASSERT_EQ(qm_write_png(ctx, rgba.get(), alpha.c_str()), QM_OK);
  // The alpha file has to be written before this: under mode 3 the same pixmap is refused.
  qm_api_set_option(3);
  qm_api_set_option(32, 100);
  EXPECT_EQ(qm_write_png(ctx, rgba.get(), (tmp / "a3.png").c_str()), QM_BAD_ARGUMENT) << "mode 3 has no alpha";
  gf_pixmap_holder gray = image(1, 40, 2);
  ASSERT_EQ(qm_write_png(ctx, gray.get(), gray_path.c_str()), QM_OK);
  std::vector<image_decode::decoded> d;
  ASSERT_TRUE(image_decode::decode({alpha, gray_path}, &d));
  EXPECT_EQ(d[0].mode, "RGBA");
  int black = 0;
  for (int i = 0; i < 80; ++i) {
    unsigned char v = gray->samples[(i / 40) * gray->stride + i % 40];
    // Only values above 100 turn white; 100 itself becomes black.
    EXPECT_EQ(static_cast<unsigned char>(d[1].pixels[i]), v > 100 ? 255 : 0) << int(v);
    black += v <= 100;
  }
  // Both colours must occur, or the loop would prove nothing about the threshold.
  EXPECT_GT(black, 0);
  EXPECT_LT(black, 80);
}

// The expected numbers are TIFF's compression codes: 32946 deflate, 1 none, 5 LZW, 7 JPEG. Tag 262
// is 2, RGB, for the colour files, JPEG included, and 1, black is zero, for the grey one.
TEST_F(WriterTest, TiffTagsFollowTheCompressionSetting) {
  IMAGE_DECODER_OR_SKIP();
  const struct {
    int option;
    int argument;
    const char* compression;
  } cases[] = {{8, 0, "32946"}, {6, 0, "1"}, {9, 0, "5"}, {7, 50, "7"}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    qm_api_set_option(c.option, c.argument);
    gf_pixmap_holder pix = image(3, 16, 16);
    paths.push_back(tmp / ("a" + std::to_string(c.option) + ".tif"));
    ASSERT_EQ(qm_write_tiff(ctx, pix.get(), paths.back().c_str()), QM_OK);
  }
  gf_pixmap_holder gray = image(1, 8, 8);
  paths.push_back(tmp / "g.tif");
  ASSERT_EQ(qm_write_tiff(ctx, gray.get(), paths.back().c_str()), QM_OK);
  std::vector<image_decode::decoded> decoded;
  ASSERT_TRUE(image_decode::decode(paths, &decoded));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].option);
    // A reference that is not const, because [] adds a missing key; absence is therefore asked
    // with count.
    auto& info = decoded[i].info;
    EXPECT_EQ(info["tag259"], cases[i].compression);
    EXPECT_EQ(info["tag262"], "2");
    EXPECT_EQ(info["tag277"], "3");
    EXPECT_EQ(info["tag274"], "1");
    EXPECT_EQ(info["tag284"], "1");
    EXPECT_EQ(info["tag266"], "1");
    EXPECT_TRUE(info.count("tag278"));
    EXPECT_FALSE(info.count("tag282") || info.count("tag283") || info.count("tag296")) << "no resolution";
  }
  EXPECT_EQ(decoded.back().info["tag262"], "1");
  EXPECT_EQ(decoded.back().info["tag277"], "1");
}

// libjpeg's rule: scale 5000 / q below 50, 200 - 2q from 50, applied to the
// standard tables with every value kept within 1..255.
std::vector<int> scaled_table(const int* base, int quality) {
  // Quality 24 gives 5000 / 24 = 208 and quality 90 gives 20. A base value of 16 then becomes (16
  // * 208 + 50) / 100 = 33 or (16 * 20 + 50) / 100 = 3.
  int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<int> out;
  for (int i = 0; i < 64; ++i) out.push_back(std::clamp((base[i] * scale + 50) / 100, 1, 255));
  // Sorted because a JPEG file stores its tables in zigzag order while the bases here are in rows;
  // sorted_values does the same to the other side.
  std::sort(out.begin(), out.end());
  return out;
}

// Turns "16,11,10" into 10, 11, 16. The last value has no comma after it, so the end of the string
// closes it, and an empty string gives an empty list.
std::vector<int> sorted_values(const std::string& csv) {
  std::vector<int> out;
  for (size_t at = 0; at < csv.size();) {
    size_t end = csv.find(',', at);
    if (end == std::string::npos) end = csv.size();
    out.push_back(std::stoi(csv.substr(at, end - at)));
    at = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(WriterTest, JpegQualityAndJfifHeader) {
  IMAGE_DECODER_OR_SKIP();
  static const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  // The standard chrominance table is 99 except in its top left 4 x 4 corner, which is filled in
  // below.
  int chrominance[64];
  std::fill(chrominance, chrominance + 64, 99);
  const int top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) chrominance[r * 8 + c] = top[r][c];
  // Option 10 is not the quality itself: 10 comes out as 24 and 95 as 90, while 50 stays. The
  // default case must come first, since a set option holds for the cases after it.
  const struct {
    int option_10;  // -1: the default
    int quality;
  } cases[] = {{-1, 75}, {50, 50}, {10, 24}, {95, 90}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    if (c.option_10 >= 0) qm_api_set_option(10, c.option_10);
    gf_pixmap_holder pix = image(3, 16, 16);
    paths.push_back(tmp / ("q" + std::to_string(c.quality) + ".jpg"));
    ASSERT_EQ(qm_write_jpeg(ctx, pix.get(), paths.back().c_str()), QM_OK);
  }
  std::vector<image_decode::decoded> decoded;
  ASSERT_TRUE(image_decode::decode(paths, &decoded));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].quality);
    auto& info = decoded[i].info;
    EXPECT_EQ(sorted_values(info["quant0"]), scaled_table(kLuminance, cases[i].quality));
    EXPECT_EQ(sorted_values(info["quant1"]), scaled_table(chrominance, cases[i].quality));
    // Unit 1 is dots per inch in JFIF; both densities are 1 and the version is 1.01.
    EXPECT_EQ(info["jfif_unit"], "1");
    EXPECT_EQ(info["jfif_density"], "(1, 1)");
    EXPECT_EQ(info["jfif_version"], "(1, 1)");
  }
}

}  // namespace
