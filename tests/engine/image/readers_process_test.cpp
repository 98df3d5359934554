// The image-file readers against files that ImageMagick makes from known
// pixels: every variant decodes through the image objects to those pixels
// (JPEG within the error of another decoder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/tiff.h"
#include "tests/support/magick_support.h"
#include "tests/support/stream_support.h"

namespace {

// Neither side is a multiple of 8 or 16, so one-bit rows end inside a byte (13 bits take two
// bytes), 24-bit BMP rows need padding (39 bytes become 40) and a 16x16 tile reaches past both
// edges.
constexpr int kW = 13, kH = 7;

// Sixteen distinct colours, so the variants reduced with "-colors 16" can hold the source exactly
// and still be compared with tolerance 0. A seventeenth colour would make those palette files
// lossy.
const unsigned char kColors[16][3] = {
    {0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
    {0, 255, 255}, {255, 0, 255},   {128, 64, 32}, {32, 64, 128}, {200, 10, 90}, {10, 200, 90},
    {90, 10, 200}, {250, 128, 5},   {66, 66, 66},  {190, 190, 190},
};

// The result stays within 0 to 15 for coordinates inside the image, a valid row of kColors. Each
// row starts three entries later than the one above, so a decoder that shifts or swaps rows gives
// different pixels: row 0 begins at 0, row 1 at 3, and x = 12, y = 6 gives 30 % 16 = 14.
int index_at(int x, int y) { return (x + 3 * y) % 16; }

// Source pixels of n channels: 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA;
// bilevel gray for the one-bit formats.
std::string pattern(int n, bool bilevel = false) {
  // The string is packed row by row with no padding, n bytes to a pixel, which is the layout
  // expect_pixels indexes into.
  std::string s;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const int i = index_at(x, y);
      // Multiplying by 17 spreads the sixteen indexes over the full byte range, from 0 to 15 * 17
      // = 255. The bilevel form uses only 0 and 255, so a one-bit file loses nothing.
      if (n <= 2) s += static_cast<char>(bilevel ? ((x * y + x) % 3 ? 255 : 0) : i * 17);
      else s.append(reinterpret_cast<const char*>(kColors[i]), 3);
      // Alpha is the last byte of the pixel and runs along the diagonals as 0, 128, 255, 255.
      // Transparent, partial and opaque pixels therefore all occur in each row. Bilevel sources
      // with alpha would be fully opaque.
      if (n == 2 || n == 4) s += static_cast<char>(bilevel ? 255 : (x + y) % 4 == 0 ? 0 : (x + y) % 4 == 1 ? 128 : 255);
    }
  return s;
}

struct ReadersTest : stream_support::ContextTest {
  // The pixmap of the file through an image object, as drawing gets it.
  gf_pixmap* decode(const std::string& file) {
    // The size is passed along with the pointer because image files contain zero bytes, so the
    // data can't be treated as a C string.
    gf_holder<gf_buffer, gf_drop_buffer> buf(
        ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    gf_holder<gf_image, gf_drop_image> image(ctx, gf_new_image_from_buffer(ctx, buf.get()));
    // The holders release the buffer and the image on return, and also when a call throws. The
    // pixmap goes to the caller, who has to drop it; the tests put it in a gf_pixmap_holder at
    // once.
    return gf_get_pixmap_from_image(ctx, image.get(), nullptr, nullptr, nullptr, nullptr);
  }
  std::string error_of(const std::string& file) {
    try {
      gf_try_scope guard(ctx);
      gf_pixmap_holder pix(ctx, decode(file));
    } catch (const gf_error& e) {
      return e.what();
    }
    return "(no error)";
  }
};

// Compares the colour components (premultiplied by the expected alpha when
// the source has one) within a tolerance; the pixmap's alpha must match.
void expect_pixels(const gf_pixmap* pix, const std::string& want, int n, int tolerance) {
  // The size has to match before the loops run, since they walk kW by kH pixels whatever the
  // pixmap says. A failed ASSERT leaves only this function, and the calling test goes on.
  ASSERT_EQ(pix->w, kW);
  ASSERT_EQ(pix->h, kH);
  const int colors = n <= 2 ? 1 : 3;
  // The pixmap may have more components than the source has channels: "BMP 1-bit" has one gray
  // channel but decodes to three components. The loop below compares the first colors of them.
  ASSERT_GE(pix->n, colors);
  int worst = 0, wx = 0, wy = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      // The expected pixels are packed, while the pixmap may pad its rows, so one side steps by kW
      // * n and the other by stride.
      const unsigned char* s = reinterpret_cast<const unsigned char*>(want.data()) + (y * kW + x) * n;
      const unsigned char* d = pix->samples + y * pix->stride + x * pix->n;
      // A source without alpha counts as opaque, which makes the premultiplication below leave its
      // values as they are.
      const int alpha = n == 2 || n == 4 ? s[n - 1] : 255;
      if (pix->alpha) {
        EXPECT_NEAR(d[pix->n - 1], alpha, 1) << x << "," << y;
      }
      for (int k = 0; k < colors; k++) {
        // Premultiplies with rounding to the nearest integer. White at alpha 128 gives (255 * 128
        // + 127) / 255 = 128, and at alpha 0 any colour gives 0.
        const int expected = (s[k] * alpha + 127) / 255;
        const int diff = std::abs(d[k] - expected);
        // Only the largest difference is kept, with the first pixel where it occurs, so a bad
        // decode gives one message instead of one for each sample.
        if (diff > worst) worst = diff, wx = x, wy = y;
      }
    }
  EXPECT_LE(worst, tolerance) << "at " << wx << "," << wy;
}

// One file to make and what its decoded pixmap must look like. The fields are filled by position
// in kVariants, so their order matters.
struct Variant {
  const char* name;
  int n;  // source channels
  bool bilevel;
  // Options handed to convert for this output alone; the source pixels are shared with the other
  // variants of the same n and bilevel.
  std::vector<std::string> extra;
  const char* output;
  int n_out;        // components besides alpha that the pixmap has
  // Largest allowed difference for a colour component. It is 1 for the variants with alpha, where
  // premultiplying may round either way, and 0 for the opaque ones.
  int tolerance;
};

const Variant kVariants[] = {
    {"PNG RGB", 3, false, {}, "png24:{out}", 3, 0},
    {"PNG palette", 3, false, {}, "png8:{out}", 3, 0},
    {"PNG 16-bit", 3, false, {}, "png48:{out}", 3, 0},
    {"PNG RGBA", 4, false, {}, "png32:{out}", 3, 1},
    {"PNG gray and alpha", 2, false, {}, "png:{out}", 1, 1},
    {"PNG gray", 1, false, {}, "png:{out}", 1, 0},
    {"PNG 1-bit", 1, true, {"-depth", "1"}, "png:{out}", 1, 0},
    {"PNG interlaced", 3, false, {"-interlace", "PNG"}, "png24:{out}", 3, 0},
    {"GIF", 3, false, {}, "gif:{out}", 3, 0},
    {"GIF 87a interlaced", 3, false, {"-interlace", "GIF"}, "gif87:{out}", 3, 0},
    {"BMP 24-bit", 3, false, {}, "bmp3:{out}", 3, 0},
    {"BMP palette", 3, false, {"+dither", "-colors", "16"}, "bmp3:{out}", 3, 0},
    {"BMP RLE8", 3, false, {"+dither", "-colors", "16", "-compress", "rle"}, "bmp3:{out}", 3, 0},
    {"BMP 1-bit", 1, true, {"-depth", "1"}, "bmp3:{out}", 3, 0},
    {"BMP core header", 3, false, {}, "bmp2:{out}", 3, 0},
    {"BMP 32-bit with alpha", 4, false, {}, "bmp:{out}", 3, 1},
    {"PPM", 3, false, {}, "ppm:{out}", 3, 0},
    {"PPM 16-bit", 3, false, {"-depth", "16"}, "ppm:{out}", 3, 0},
    {"PPM plain", 3, false, {"-compress", "none"}, "ppm:{out}", 3, 0},
    {"PGM", 1, false, {}, "pgm:{out}", 1, 0},
    {"PGM plain", 1, false, {"-compress", "none"}, "pgm:{out}", 1, 0},
    {"PAM RGBA", 4, false, {}, "pam:{out}", 3, 1},
    {"PAM gray", 1, false, {}, "pam:{out}", 1, 0},
    {"TIFF none", 3, false, {"-compress", "none"}, "tiff:{out}", 3, 0},
    {"TIFF big-endian", 3, false, {"-compress", "none", "-endian", "MSB"}, "tiff:{out}", 3, 0},
    {"TIFF LZW", 3, false, {"-compress", "lzw"}, "tiff:{out}", 3, 0},
    {"TIFF LZW predictor", 3, false, {"-compress", "lzw", "-define", "tiff:predictor=2"}, "tiff:{out}", 3, 0},
    {"TIFF Deflate predictor 16-bit", 3, false,
     {"-depth", "16", "-compress", "zip", "-define", "tiff:predictor=2"}, "tiff:{out}", 3, 0},
    {"TIFF PackBits", 3, false, {"-compress", "rle"}, "tiff:{out}", 3, 0},
    {"TIFF tiled", 3, false, {"-compress", "zip", "-define", "tiff:tile-geometry=16x16"}, "tiff:{out}", 3, 0},
    {"TIFF palette", 3, false, {"+dither", "-colors", "16", "-compress", "lzw"}, "tiff:{out}", 3, 0},
    {"TIFF RGBA", 4, false, {"-compress", "lzw"}, "tiff:{out}", 3, 1},
    {"TIFF gray 16-bit", 1, false, {"-depth", "16"}, "tiff:{out}", 1, 0},
    {"TIFF Group 4", 1, true, {"-depth", "1", "-compress", "group4"}, "tiff:{out}", 1, 0},
    {"TIFF Group 3", 1, true, {"-depth", "1", "-compress", "fax"}, "tiff:{out}", 1, 0},
    {"TIFF 1-bit tiled", 1, true, {"-depth", "1", "-define", "tiff:tile-geometry=16x16"}, "tiff:{out}", 1, 0},
};

TEST_F(ReadersTest, EveryVariantDecodesToTheSourcePixels) {
  CONVERT_OR_SKIP();
  // One run of convert per kind of source makes all its files.
  std::vector<std::string> files(std::size(kVariants));
  // Visits each pair of channel count and bilevel flag. Pairs that no variant uses, such as three
  // channels with bilevel, leave outputs empty and are skipped before convert is run.
  for (int n = 1; n <= 4; n++)
    for (bool bilevel : {false, true}) {
      std::vector<magick_support::output> outputs;
      // Grows in step with outputs: which[k] is the index in kVariants of the variant that asked
      // for outputs[k]. It puts the files back in table order afterwards.
      std::vector<size_t> which;
      for (size_t i = 0; i < std::size(kVariants); i++)
        if (kVariants[i].n == n && kVariants[i].bilevel == bilevel) {
          outputs.push_back({kVariants[i].extra, kVariants[i].output});
          which.push_back(i);
        }
      if (outputs.empty()) continue;
      std::vector<std::string> made = magick_support::from_pixels(pattern(n, bilevel), kW, kH, n, outputs);
      for (size_t k = 0; k < which.size(); k++) files[which[k]] = made[k];
    }
  for (size_t i = 0; i < std::size(kVariants); i++) {
    const Variant& v = kVariants[i];
    SCOPED_TRACE(v.name);
    const std::string source = pattern(v.n, v.bilevel);
    const std::string& file = files[i];
    // An empty entry means that no file was made for this variant. The ASSERT ends the whole test
    // here, so later variants are not tried.
    ASSERT_FALSE(file.empty());
    gf_pixmap_holder pix(ctx, decode(file));
    ASSERT_TRUE(pix);
    // The pixmap's n counts alpha as well, so it is taken off before comparing: an RGBA file gives
    // 4 - 1 = 3.
    EXPECT_EQ(pix->n - pix->alpha, v.n_out);
    expect_pixels(pix.get(), source, v.n, v.tolerance);
  }
}

// Lossy codings, and samples whose meaning the file's tags turn around:
// against ImageMagick's own decoding of the same file.
TEST_F(ReadersTest, JpegAndJpegInTiffDecodeLikeAnotherDecoder) {
  CONVERT_OR_SKIP();
  // The layout names the sample order asked of ImageMagick for the reference, one byte per pixel
  // for "gray" and three for "rgb". The JPEG cases allow a difference of 3 because two decoders
  // may round differently; the uncoded gray case must match exactly.
  const struct {
    const char* name;
    int n;
    std::vector<std::string> extra;
    const char* output;
    const char* layout;
    int tolerance;
  } cases[] = {
      {"JPEG", 3, {"-quality", "95"}, "jpeg:{out}", "rgb", 3},
      {"JPEG gray", 1, {"-quality", "95"}, "jpeg:{out}", "gray", 3},
      {"JPEG progressive", 3, {"-interlace", "JPEG"}, "jpeg:{out}", "rgb", 3},
      {"TIFF JPEG RGB", 3, {"-compress", "jpeg", "-quality", "95"}, "tiff:{out}", "rgb", 3},
      // YCbCr JPEG data in TIFF (photometric 6), as such producers write it:
      // accepted, the JPEG decoder turns it into RGB.
      {"TIFF JPEG YCbCr", 3, {"-colorspace", "YCbCr", "-compress", "jpeg", "-quality", "95"}, "tiff:{out}", "rgb", 3},
      // The samples are written as given and tagged white-is-zero.
      {"TIFF gray white is zero", 1, {"-define", "quantum:polarity=min-is-white"}, "tiff:{out}", "gray", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = magick_support::from_pixels(pattern(c.n), kW, kH, c.n, c.extra, c.output);
    ASSERT_FALSE(file.empty());
    // The reference comes from the finished file and not from pattern(), so the loss in encoding
    // affects both sides equally and only the decoders are compared.
    const std::string reference = magick_support::decoded(file, c.layout);
    // Must hold before expect_pixels indexes into the string: 13 * 7 = 91 bytes for gray and 273
    // for RGB.
    ASSERT_EQ(reference.size(), static_cast<size_t>(kW * kH * (c.n == 1 ? 1 : 3)));
    gf_pixmap_holder pix(ctx, decode(file));
    expect_pixels(pix.get(), reference, c.n == 1 ? 1 : 3, c.tolerance);
  }
}

TEST_F(ReadersTest, MultiPageTiffGivesEachImage) {
  CONVERT_OR_SKIP();
  // Each image has its own size and its own pure colour, so a reader returning the wrong one is
  // noticed. The second is "lime" because ImageMagick's "green" is only half bright (0, 128, 0).
  const std::string file = magick_support::convert(
      "", {"-size", "5x4", "xc:red", "-size", "6x3", "xc:lime", "-size", "7x2", "xc:blue", "-compress", "lzw",
           "tiff:{out}"});
  ASSERT_FALSE(file.empty());
  const auto* data = reinterpret_cast<const unsigned char*>(file.data());
  ASSERT_EQ(gf_count_tiff_subimages(ctx, data, file.size()), 3);
  // The sizes follow from the index: 5x4, 6x3 and 7x2 for images 0, 1 and 2.
  for (int i = 0; i < 3; i++) {
    gf_pixmap_holder pix(ctx, gf_load_tiff(ctx, data, file.size(), i));
    EXPECT_EQ(pix->w, 5 + i);
    EXPECT_EQ(pix->h, 4 - i);
    EXPECT_EQ(pix->samples[i], 255) << "image " << i;  // red, green, blue in turn
  }
  // Images are counted from 0, so 3 is the first index past the end. ADD_FAILURE is reached only
  // when the load returns without throwing.
  try {
    gf_try_scope guard(ctx);
    gf_load_tiff(ctx, data, file.size(), 3);
    ADD_FAILURE() << "no error";
  } catch (const gf_error& e) {
    EXPECT_STREQ(e.what(), "LDTIF1075:サブ画像範囲外(3)");
  }
}

TEST_F(ReadersTest, ResolutionsComeFromTheFiles) {
  CONVERT_OR_SKIP();
  // Expected values are in dots per inch whatever unit the file stores. 118 per centimetre is 118
  // * 2.54 = 299.72, listed as 299, and the GIF, made without a density, is expected to report 96.
  const struct {
    const char* name;
    std::vector<std::string> extra;
    const char* output;
    int xres, yres;
  } cases[] = {
      {"PNG", {"-units", "PixelsPerInch", "-density", "150x300"}, "png:{out}", 150, 300},
      {"JPEG", {"-units", "PixelsPerInch", "-density", "300"}, "jpeg:{out}", 300, 300},
      {"JPEG dots per centimetre", {"-units", "PixelsPerCentimeter", "-density", "118"}, "jpeg:{out}", 299, 299},
      {"TIFF", {"-units", "PixelsPerInch", "-density", "200x100"}, "tiff:{out}", 200, 100},
      {"BMP", {"-units", "PixelsPerInch", "-density", "254"}, "bmp3:{out}", 253, 253},
      {"GIF without aspect", {}, "gif:{out}", 96, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = magick_support::from_pixels(pattern(3), kW, kH, 3, c.extra, c.output);
    gf_holder<gf_buffer, gf_drop_buffer> buf(
        ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    gf_holder<gf_image, gf_drop_image> image(ctx, gf_new_image_from_buffer(ctx, buf.get()));
    // One dot of leeway covers formats that store whole dots per metre or centimetre, where
    // converting back to inches may round down: 254 per inch is 10000 per metre, and either 253 or
    // 254 passes.
    EXPECT_NEAR(image->xres, c.xres, 1);
    EXPECT_NEAR(image->yres, c.yres, 1);
  }
}

}  // namespace
