/*
 * Tests how images turn into pixmaps, from the choice of decoding size to the refusal of bad data.
 * On the usual path buffer() wraps encoded bytes, raw() or the image constructor makes a gf_image
 * of them, gf_get_pixmap_from_image decodes it, directly or through draw(), and samples() turns
 * the pixels into a string to compare. Whole image files enter through gf_new_image_from_buffer
 * instead. Decodings within a test share the store on ctx, so the order of drawings matters where
 * pointers or the store's size are checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "sdk/core/context_tree.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/jpx_support.h"
#include "tests/support/stream_support.h"

namespace {

struct ImageTest : stream_support::ContextTest {
  ImageTest() {
    qm_new_context(ctx);
    qm_settings(ctx)->band_threading = 0;  // the SDK's default renders in bands
    // Both settings are off because decoded pixmaps stay out of the store when either is on, and
    // the store tests depend on finding them there.
    qm_settings(ctx)->page_threading = 0;
  }
  ~ImageTest() override {
    gf_empty_store(ctx);
    qm_drop_context(ctx);
  }

  // The data is copied, so a temporary string will do. The result goes straight into an image
  // constructor, and nothing here drops it.
  gf_compressed_buffer* buffer(int type, const std::string& data) {
    auto* cb = gf_malloc_struct<gf_compressed_buffer>(ctx);
    cb->params.type = type;
    if (type == GF_IMAGE_JPEG) cb->params.u.jpeg.color_transform = -1;
    cb->buffer = gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return cb;
  }
  // An image of uncompressed samples.
  gf_image* raw(int w, int h, int bpc, gf_colorspace* cs, const std::string& data, const float* decode = nullptr,
                const int* colorkey = nullptr, gf_image* mask = nullptr, int imagemask = 0) {
    // colorkey has two uses: on its own it gives a range of transparent colours, together with a
    // mask it carries the matte colour. Data shorter than the image needs is accepted here and
    // shows up at decoding.
    return gf_new_image_from_compressed_buffer(ctx, w, h, bpc, cs, 96, 96, 0, imagemask, decode, colorkey,
                                               buffer(GF_IMAGE_RAW, data), mask);
  }
  gf_image* gray(int w, int h, unsigned char v = 0x80) {
    return raw(w, h, 8, gf_device_gray(ctx), std::string(static_cast<size_t>(w) * h, static_cast<char>(v)));
  }
  // The pixmap of a drawing of the image at w x h device pixels.
  gf_pixmap* draw(gf_image* image, float w, float h, int* out_w = nullptr) {
    // A pure scale in a local matrix, because the call may rewrite it; a test that needs the
    // fitted matrix calls gf_get_pixmap_from_image directly.
    gf_matrix ctm = {w, 0, 0, h, 0, 0};
    return gf_get_pixmap_from_image(ctx, image, nullptr, &ctm, out_w, nullptr);
  }
  static std::string samples(const gf_pixmap* pix) {
    // Reads the pixels as one block, which requires rows without padding between them. n counts
    // alpha, so gray with alpha gives two bytes per pixel.
    return std::string(reinterpret_cast<const char*>(pix->samples), static_cast<size_t>(pix->w) * pix->h * pix->n);
  }
  // Gives the message of the gf_error that f throws, or a marker that matches no expected message,
  // so a missing throw fails the comparison.
  std::string thrown_by(const std::function<void()>& f) {
    try {
      gf_try_scope guard(ctx);
      f();
    } catch (const gf_error& e) {
      return e.what();
    }
    return "(no throw)";
  }
};

using image_holder = gf_holder<gf_image, gf_drop_image>;

TEST_F(ImageTest, SubsamplingFollowsTheDrawingSize) {
  // The size is halved while the result keeps at least two pixels more than wanted, which is where
  // 102 comes from. Reduced sizes round up: 400 / 64 = 6.25 gives 7. A drawn size of 0 turns
  // reduction off.
  const struct {
    int size;
    float drawn;
    int pixels, wanted;
  } cases[] = {
      {1000, 100, 125, 100},    // 1000 >> 3 = 125 >= 102; 1000 >> 4 = 62 < 102
      {400, 1, 7, 1},           // halved six times at most
      {1000, 3000, 1000, 3000}, // drawn larger: full size, the wish reported as it is
      {1000, 0, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " drawn at " << c.drawn);
    image_holder image(ctx, gray(c.size, c.size));
    int wanted = -1;
    gf_pixmap_holder pix(ctx, draw(image.get(), c.drawn, c.drawn, &wanted));
    ASSERT_TRUE(pix);
    EXPECT_EQ(pix->w, c.pixels);
    EXPECT_EQ(pix->h, c.pixels);
    EXPECT_EQ(wanted, c.wanted);
    EXPECT_EQ(samples(pix.get()), std::string(pix->w * pix->h, '\x80'));
  }
}

TEST_F(ImageTest, DecodedPixmapsAreServedFromTheStore) {
  image_holder image(ctx, gray(1000, 1000));
  // The full size has to be decoded first: the smaller drawing is then served by an entry already
  // finer than it needs.
  gf_pixmap_holder full(ctx, draw(image.get(), 1000, 1000));
  gf_pixmap_holder again(ctx, draw(image.get(), 1000, 1000));
  EXPECT_EQ(again.get(), full.get());
  gf_pixmap_holder smaller(ctx, draw(image.get(), 100, 100));
  EXPECT_EQ(smaller.get(), full.get()) << "a finer decoding serves too";
  EXPECT_GT(ctx->store->size, 1000000u);

  // Only store keys hold the image once its owner lets go: its entries go.
  full.reset();
  again.reset();
  smaller.reset();
  image.reset();
  EXPECT_EQ(ctx->store->size, 0u);
}

TEST_F(ImageTest, NothingIsSharedWhileRenderingOnThreads) {
  for (int* setting : {&qm_settings(ctx)->band_threading, &qm_settings(ctx)->page_threading}) {
    *setting = 1;
    image_holder image(ctx, gray(64, 64));
    gf_pixmap_holder first(ctx, draw(image.get(), 64, 64));
    // The first pixmap is still held here; had it been dropped, the second might take over its
    // address and the comparison would mean nothing.
    gf_pixmap_holder second(ctx, draw(image.get(), 64, 64));
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(ctx->store->size, 0u);
    *setting = 0;
  }
}

TEST_F(ImageTest, SubareasAreAlignedAndTheMatrixFitted) {
  // A 1-bit image: whole bytes, so multiples of 8 pixels across.
  image_holder image(ctx, raw(100, 100, 1, gf_device_gray(ctx), std::string(13 * 100, '\x0F')));
  // The left edge 30 goes down to 24 and the right edge 45 up to 48, both multiples of 8; rows
  // need no alignment and stay 10 to 60.
  const gf_irect part = {30, 10, 45, 60};
  gf_matrix ctm = {100, 0, 0, 100, 0, 0};
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image.get(), &part, &ctm, nullptr, nullptr));
  ASSERT_TRUE(pix);
  EXPECT_EQ(pix->w, 24);  // 24 to 48
  EXPECT_EQ(pix->h, 50);
  // The matrix now places the decoded part where it lay in the whole: 100 * 24 / 100 = 24 wide,
  // 100 * 50 / 100 = 50 high, offset by 24 and 10.
  EXPECT_FLOAT_EQ(ctm.a, 24);
  EXPECT_FLOAT_EQ(ctm.d, 50);
  EXPECT_FLOAT_EQ(ctm.e, 24);
  EXPECT_FLOAT_EQ(ctm.f, 10);
  // Pixels 24..31 of each row are the byte 0x0F.
  EXPECT_EQ(samples(pix.get()).substr(0, 8), std::string("\0\0\0\0\xFF\xFF\xFF\xFF", 8));

  // Nine tenths of the image or more: the whole image.
  image_holder other(ctx, gray(100, 100));
  // 95 x 95 = 9025 of 10000 pixels is above nine tenths, so the matrix stays as it was.
  const gf_irect most = {2, 2, 97, 97};
  gf_matrix ctm2 = {100, 0, 0, 100, 5, 5};
  gf_pixmap_holder whole(ctx, gf_get_pixmap_from_image(ctx, other.get(), &most, &ctm2, nullptr, nullptr));
  EXPECT_EQ(whole->w, 100);
  EXPECT_FLOAT_EQ(ctm2.a, 100);
  EXPECT_FLOAT_EQ(ctm2.e, 5);
}

TEST_F(ImageTest, DefaultDecodeTuning) {
  // The first area, 96 x 96 = 9216 of 10000, becomes the whole image. The others are far smaller:
  // an edge 1 pixel from the border moves onto it, one 2 pixels away stays.
  const struct {
    gf_irect in, out;
  } cases[] = {
      {{2, 2, 98, 98}, {0, 0, 100, 100}},    // 92 % of the area
      {{1, 30, 50, 99}, {0, 30, 50, 100}},   // edges within 1 % snap
      {{2, 30, 50, 98}, {2, 30, 50, 98}},
  };
  for (const auto& c : cases) {
    gf_irect r = c.in;
    gf_default_image_decode(nullptr, 100, 100, 0, &r);
    EXPECT_EQ(r.x0, c.out.x0);
    EXPECT_EQ(r.y0, c.out.y0);
    EXPECT_EQ(r.x1, c.out.x1);
    EXPECT_EQ(r.y1, c.out.y1);
  }
}

TEST_F(ImageTest, SamplesAreDecodedAsTheImageSays) {
  gf_colorspace* rgb = gf_device_rgb(ctx);
  // Two palette entries of three bytes. The block is handed to the colour space and not freed by
  // this test.
  unsigned char* lookup = static_cast<unsigned char*>(gf_malloc(ctx, 6));
  std::memcpy(lookup, "\x10\x20\x30\xA0\xB0\xC0", 6);
  gf_colorspace_holder indexed(ctx, gf_new_indexed_colorspace(ctx, rgb, 1, lookup));
  const float invert[2] = {1, 0};
  // A minimum and maximum per component: red 1, green 2, blue whatever it is. The pixel 1, 2, 3
  // matches and is cleared, colour and alpha; 1, 5, 3 fails on green and keeps its colour with
  // alpha 0xFF.
  const int key[6] = {1, 1, 2, 2, 0, 255};

  // Bits are read from the top: 0x40 gives palette indices 0, 1, 0, and in the mask 0x0F the four
  // 0 bits become alpha 0xFF. The decode array turns 0x40 into 255 - 64 = 0xBF. 16-bit samples
  // keep their high byte.
  const struct {
    const char* name;
    image_holder image;
    std::string out;
  } cases[] = {
      {"image mask inverted to alpha", image_holder(ctx, raw(8, 1, 1, nullptr, "\x0F", nullptr, nullptr, nullptr, 1)),
       std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8)},
      {"decode array", image_holder(ctx, raw(2, 1, 8, gf_device_gray(ctx), std::string("\x00\x40", 2), invert)),
       std::string("\xFF\xBF", 2)},
      {"colour key", image_holder(ctx, raw(2, 1, 8, rgb, std::string("\x01\x02\x03\x01\x05\x03", 6), nullptr, key)),
       std::string("\x00\x00\x00\x00\x01\x05\x03\xFF", 8)},
      {"indexed", image_holder(ctx, raw(3, 1, 1, indexed.get(), "\x40")),
       std::string("\x10\x20\x30\xA0\xB0\xC0\x10\x20\x30", 9)},
      {"16-bit samples", image_holder(ctx, raw(2, 1, 16, gf_device_gray(ctx), std::string("\x12\x34\xAB\xCD", 4))),
       std::string("\x12\xAB", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, c.image.get(), nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(pix);
    EXPECT_EQ(samples(pix.get()), c.out);
  }

  clear_messages();
  // Five of the eight samples exist; the rest are filled with 0 and a warning is recorded, with no
  // error thrown.
  image_holder cut(ctx, raw(4, 2, 8, gf_device_gray(ctx), "\x01\x02\x03\x04\x05"));
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, cut.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(samples(pix.get()), std::string("\x01\x02\x03\x04\x05\x00\x00\x00", 8));
  EXPECT_EQ(last_warning(), "padding truncated image");
}

TEST_F(ImageTest, MatteIsUnblended) {
  image_holder mask(ctx, raw(2, 1, 8, gf_device_gray(ctx), std::string("\x00\x80", 2)));
  // The second pixel works out at 199.6, cut to 199 = 0xC7. Alpha comes out as 0xFF for both
  // pixels, as the mask's values serve the unblending and are not copied into the pixmap.
  const int matte[2] = {100, 0};
  image_holder image(ctx, raw(2, 1, 8, gf_device_gray(ctx), std::string("\x32\x96", 2), nullptr, matte, mask.get()));
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image.get(), nullptr, nullptr, nullptr, nullptr));
  // Alpha 0 gives the matte; 150 under alpha 128 gives 100 + 50 * 255 / 128.
  EXPECT_EQ(samples(pix.get()), std::string("\x64\xFF\xC7\xFF", 4));

  // A 1 x 1 mask has no value for the second pixel of a 2 x 1 image, so the samples stay blended.
  image_holder small(ctx, raw(1, 1, 8, gf_device_gray(ctx), "\x10"));
  image_holder other(ctx, raw(2, 1, 8, gf_device_gray(ctx), std::string("\x32\x96", 2), nullptr, matte, small.get()));
  clear_messages();
  gf_pixmap_holder kept(ctx, gf_get_pixmap_from_image(ctx, other.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(samples(kept.get()), std::string("\x32\xFF\x96\xFF", 4));
  EXPECT_EQ(last_warning(), "mask must be of same size as image for /Matte");
}

TEST_F(ImageTest, SizesWhoseProductsOverflowAreRefused) {
  // Beyond the 32-bit int range: 100000 squared is 10^10, 65536 squared is 2^32, and 30000 squared
  // fits but not times three components, 2700000000. Creating the image succeeds; the refusal
  // comes when its pixmap is asked for.
  const struct {
    int w, h, bpc;
    gf_colorspace* cs;
  } cases[] = {
      {100000, 100000, 8, gf_device_gray(ctx)},
      {65536, 65536, 1, nullptr},
      {30000, 30000, 8, gf_device_rgb(ctx)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    image_holder image(ctx, raw(c.w, c.h, c.bpc, c.cs, "tiny", nullptr, nullptr, nullptr, c.cs == nullptr));
    EXPECT_EQ(thrown_by([&] { gf_drop_pixmap(ctx, gf_get_pixmap_from_image(ctx, image.get(), nullptr, nullptr,
                                                                             nullptr, nullptr)); })
                  .substr(0, 8),
              "IMG1095:");
  }
}

TEST_F(ImageTest, JpegImages) {
  jpeg_support::jpeg_options gray;
  gray.components = 1;
  const std::string jpeg = jpeg_support::make_flat_jpeg("\x60", 64, 64, gray);

  // The decoder reduces by itself what it can.
  image_holder image(ctx, gf_new_image_from_compressed_buffer(ctx, 64, 64, 8, gf_device_gray(ctx), 72, 72, 0, 0,
                                                              nullptr, nullptr, buffer(GF_IMAGE_JPEG, jpeg), nullptr));
  // 64 halved twice is 16, at least 8 + 2 = 10; halved once more it would be 8, too small. Lossy
  // coding is why values are compared within 2.
  gf_pixmap_holder reduced(ctx, draw(image.get(), 8, 8));
  EXPECT_EQ(reduced->w, 16);  // factor 2
  EXPECT_NEAR(reduced->samples[0], 0x60, 2);

  // A frame header without a height takes the image's.
  image_holder dnl(ctx, gf_new_image_from_compressed_buffer(
                            ctx, 64, 64, 8, gf_device_gray(ctx), 72, 72, 0, 0, nullptr, nullptr,
                            buffer(GF_IMAGE_JPEG, jpeg_support::patch_frame_size(jpeg, 64, 0)), nullptr));
  gf_pixmap_holder patched(ctx, gf_get_pixmap_from_image(ctx, dnl.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(patched->h, 64);
  // The last row is checked, as it exists only if the full height of 64 was used.
  EXPECT_NEAR(patched->samples[63 * patched->stride], 0x60, 2);

  // CMYK JPEGs come inverted (as Adobe writes them) unless the loader says not.
  jpeg_support::jpeg_options cmyk;
  cmyk.components = 4;
  cmyk.transform = false;
  const std::string cmyk_jpeg = jpeg_support::make_flat_jpeg("\x10\x20\x30\x40", 8, 8, cmyk);
  image_holder c(ctx, gf_new_image_from_compressed_buffer(ctx, 8, 8, 8, gf_device_cmyk(ctx), 72, 72, 0, 0, nullptr,
                                                          nullptr, buffer(GF_IMAGE_JPEG, cmyk_jpeg), nullptr));
  gf_pixmap_holder inverted(ctx, gf_get_pixmap_from_image(ctx, c.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_NEAR(inverted->samples[0], 0xEF, 2);
  EXPECT_NEAR(inverted->samples[3], 0xBF, 2);
}

// A JPEG whose first marker is an Exif block with the given X resolution
// (a rational), a Y resolution of 300 and the resolution unit.
std::string jpeg_with_exif(uint32_t x_num, uint32_t x_den, int unit) {
  jpeg_support::jpeg_options gray;
  gray.components = 1;
  const std::string jpeg = jpeg_support::make_flat_jpeg("\x60", 8, 8, gray);
  auto be = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; i--) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  // The directory at 8, the two rationals behind it at 50 and 58.
  std::string tiff = std::string("MM\0\x2A", 4) + be(8, 4) + be(3, 2);
  // Header 8, entry count 2, three entries of 12 and a next-directory offset of 4 end at 50. The
  // resolutions are rationals (type 5) stored by offset; the unit is a short (type 3) in the left
  // half of its 4-byte value field, hence the two zero bytes after it.
  tiff += be(0x011A, 2) + be(5, 2) + be(1, 4) + be(50, 4);
  tiff += be(0x011B, 2) + be(5, 2) + be(1, 4) + be(58, 4);
  tiff += be(0x0128, 2) + be(3, 2) + be(1, 4) + be(unit, 2) + be(0, 2);
  tiff += be(0, 4) + be(x_num, 4) + be(x_den, 4) + be(300, 4) + be(1, 4);
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  // The block goes in right after the two-byte start marker. Its length field counts itself, so 2
  // is added.
  return jpeg.substr(0, 2) + "\xFF\xE1" + be(uint32_t(app1.size() + 2), 2) + app1 + jpeg.substr(2);
}

TEST_F(ImageTest, ExifResolutionsAtTheTopOfTheirRangeSaturate) {
  // Unit 2 is inches, 3 centimetres: 150 * 2.54 = 381. 4294967295 / 2 = 2147483647.5 rounds to
  // 2^31 as a float and is capped. The limit is tested before the unit is applied, as 2147483647
  // per centimetre is capped and not rejected. In the last case the valid 300 for Y is discarded
  // along with X.
  const struct {
    uint32_t num, den;
    int unit, xres, yres;
  } cases[] = {
      {600, 1, 2, 600, 300},
      {150, 1, 3, 381, 762},  // per centimetre
      // Just within 2^31 as a float: the int range ends there.
      {4294967295u, 2, 2, INT32_MAX, 300},
      {2147483647u, 1, 3, INT32_MAX, 762},
      // Beyond 2^31 the block gives no resolution and the JFIF one stands.
      {4294967295u, 1, 2, 96, 96},
  };
  for (const auto& c : cases) {
    const std::string file = jpeg_with_exif(c.num, c.den, c.unit);
    gf_holder<gf_buffer, gf_drop_buffer> buf(
        ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    image_holder image(ctx, gf_new_image_from_buffer(ctx, buf.get()));
    EXPECT_EQ(image->xres, c.xres) << c.num << "/" << c.den;
    EXPECT_EQ(image->yres, c.yres) << c.num << "/" << c.den;
  }
}

TEST_F(ImageTest, ImageFilesAreRecognised) {
  const struct {
    const char* bytes;
    int type;
  } cases[] = {
      {"P6 1 1 2", GF_IMAGE_PNM},          {"\xFF\x4F\xFF\x51....", GF_IMAGE_JPX},
      {"\x00\x00\x00\x0CjP  ", GF_IMAGE_JPX}, {"\xFF\xD8\xFF\xE0....", GF_IMAGE_JPEG},
      {"\x89PNG\r\n\x1a\n", GF_IMAGE_PNG},  {"II\xBC\x01....", GF_IMAGE_JXR},
      {"II*\x00....", GF_IMAGE_TIFF},       {"MM\x00*....", GF_IMAGE_TIFF},
      {"GIF89a..", GF_IMAGE_GIF},           {"BM......", GF_IMAGE_BMP},
      {"P8......", GF_IMAGE_UNKNOWN},       {"%PDF-1.7", GF_IMAGE_UNKNOWN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gf_recognize_image_format(reinterpret_cast<const unsigned char*>(c.bytes)), c.type) << c.bytes;

  // Seven bytes of a PNG signature get another code than eight unknown bytes; the JPEG XR header
  // is recognised but its decoding fails.
  auto from = [&](const std::string& bytes) {
    return thrown_by([&] {
      gf_holder<gf_buffer, gf_drop_buffer> buf(
          ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
      gf_drop_image(ctx, gf_new_image_from_buffer(ctx, buf.get()));
    });
  };
  EXPECT_EQ(from("\x89PNG\r\n"), "IMG1041:画像ファイル形式不明");
  EXPECT_EQ(from("%PDF-1.7"), "IMG1072:画像ファイル形式不明");
  EXPECT_EQ(from(std::string("II\xBC\x01\x00\x00\x00\x00", 8)), "LR471:JPEG-XRコード");
}

TEST_F(ImageTest, Jpeg2000FileAsImage) {
  const std::string jp2 = jpx_support::make_jpx(
      10, 6, std::vector<jpx_support::component>(3), [](int k, int x, int) { return k * 60 + x; }, true);
  gf_holder<gf_buffer, gf_drop_buffer> buf(
      ctx, gf_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(jp2.data()), jp2.size()));
  image_holder image(ctx, gf_new_image_from_buffer(ctx, buf.get()));
  EXPECT_EQ(image->w, 10);
  EXPECT_EQ(image->h, 6);
  EXPECT_EQ(image->xres, 72);
  EXPECT_EQ(image->colorspace, gf_device_rgb(ctx));
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image.get(), nullptr, nullptr, nullptr, nullptr));
  // Component k at column x is k * 60 + x, so the first pixel is 0, 60, 120 and the second 1, 61,
  // 121.
  EXPECT_EQ(samples(pix.get()).substr(0, 6), std::string("\x00\x3C\x78\x01\x3D\x79", 6));
}

TEST_F(ImageTest, PixmapImagesGiveTheirPixmap) {
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_gray(ctx), 20, 10, nullptr, 0));
  image_holder image(ctx, gf_new_image_from_pixmap(ctx, pix.get(), nullptr));
  EXPECT_TRUE(image->flags & GF_IMAGE_FLAG_DECODED);
  int wanted = 0;
  // The pixmap comes back as it is, at full size although drawn at half its height, and nothing
  // enters the store because nothing was decoded.
  gf_pixmap_holder got(ctx, draw(image.get(), 500, 5, &wanted));
  EXPECT_EQ(got.get(), pix.get());
  EXPECT_EQ(wanted, 20) << "limited to the image";
  EXPECT_EQ(ctx->store->size, 0u);
  // 20 x 10 gray samples are 200 bytes; the structures around them come on top.
  EXPECT_GT(gf_image_size(ctx, image.get()), 200u);
}

}  // namespace
