/*
 * Loads PDF images from numbered stream objects and from inline dictionaries with raw data, then
 * checks the loaded fields, decoded samples, errors and warnings. Object tests register streams
 * with stm() before build() and load them by number, while inline tests pass a dictionary and a
 * byte string. Some inline tests also check what the stream still holds, because the bytes after
 * an image belong to the content that follows it.
 */
#include "engine/content/pdf_image.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/buffer.h"
#include "engine/foundation/compressed_buffer.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "tests/support/forms_support.h"
#include "tests/support/jpx_support.h"

namespace {

using image_holder = gf_holder<gf_image, gf_drop_image>;

struct PdfImageTest : forms_test::FormsTest {
  std::string load_error(int num) {
    return error_of([&] { gf_drop_image(ctx, pdf_load_image(ctx, doc, ref(num))); });
  }
  gf_image* load(int num) { return pdf_load_image(ctx, doc, ref(num)); }

  // An inline image: dict is the text between "BI" and "ID", data what
  // follows; *rest gets what the stream holds after the image was read.
  gf_image* load_inline(const std::string& dict, const std::string& data, pdf_object resources,
                        std::string* rest) {
    // The stream is dropped when this function returns, so an image decoded later has to work from
    // the bytes it kept while loading.
    gf_stream_holder s(ctx, pdf_test::open_bytes(ctx, data, false));
    gf_image* image = pdf_load_image_from_stream(ctx, doc, resources, parse("<<" + dict + ">>"), s.get(), 0);
    if (rest) {
      rest->clear();
      // Runs after the load, so *rest starts at the first byte the loader left; c is an int to
      // keep GF_EOF apart from data bytes.
      for (int c; (c = gf_read_byte(ctx, s.get())) != GF_EOF;) *rest += static_cast<char>(c);
    }
    return image;
  }
  // An image that loads after all is dropped, so an absent error fails the comparison without
  // leaking.
  std::string inline_error(const std::string& dict, const std::string& data) {
    return error_of([&] { gf_drop_image(ctx, load_inline(dict, data, PDF_NULL, nullptr)); });
  }
};

// The first dictionary breaks three rules at once, with width 0, height 0 and depth 99, and
// reports the width: that check has to come first. The others have one bad value each.
TEST_F(PdfImageTest, SizeAndDepthChecks) {
  build();
  struct Case {
    const char* dict;
    const char* error;
  } cases[] = {
      {"/W 0 /H 0 /BPC 99", "2 IMG74:幅が０"},
      {"/W 1 /H 0", "2 IMG77:高さが０"},
      {"/W 1 /H 1 /BPC -2", "2 IMG80:深度が０"},
      {"/W 1 /H 1 /BPC 17", "2 IMG85:深度が過大: 17"},
      {"/W 65537 /H 1", "2 IMG86:幅過大"},
      {"/W 1 /H 65537", "2 IMG89:高さが過大"},
      {"/W 1 /H 1 /CS /Nonsense", "3 CSP449: 不明なcolorspace: Nonsense"},
  };
  for (const Case& c : cases) EXPECT_EQ(inline_error(c.dict, "x"), c.error) << c.dict;

  // 65536 is the largest width accepted, as 65537 fails above. At one bit per pixel the row takes
  // 65536 / 8 = 8192 bytes.
  image_holder wide(ctx, load_inline("/W 65536 /H 1 /IM true /BPC 8", std::string(8192, '\0'), PDF_NULL, nullptr));
  EXPECT_EQ(wide->w, 65536);
  EXPECT_EQ(wide->bpc, 1);  // an image mask has one bit
  EXPECT_EQ(wide->colorspace, nullptr);
  image_holder plain(ctx, load_inline("/W 2 /H 1 /CS /G /BPC 0", "ab", PDF_NULL, nullptr));
  EXPECT_EQ(plain->bpc, 8);
}

TEST_F(PdfImageTest, InlineDataIsReadUpToItsEndAndKeptForDecoding) {
  build();
  std::string rest;
  // 3 pixels of one 8-bit component take 3 bytes, so reading stops after "abc".
  image_holder image(ctx, load_inline("/W 3 /H 1 /CS /G /BPC 8", "abcdef EI", PDF_NULL, &rest));
  EXPECT_EQ(rest, "def EI");
  gf_compressed_buffer* cb = gf_compressed_image_buffer(ctx, image.get());
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cb->buffer->data), cb->buffer->len), "abc");
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, image.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(pix->samples[2], 'c');

  // Filtered data ends where its filter ends.
  std::string packed = pdf_test::deflate_bytes("wxyz");
  image_holder flated(ctx, load_inline("/W 2 /H 2 /CS /G /F /Fl", packed + "\nEI", PDF_NULL, &rest));
  EXPECT_EQ(rest, "\nEI");
  gf_pixmap_holder fpix(ctx, gf_get_pixmap_from_image(ctx, flated.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(fpix->samples[3], 'z');
}

// The fax decoder asks its source for bytes without a size limit; reading
// stops once both rows are out, before the end-of-block codes.
TEST_F(PdfImageTest, InlineFaxDataIsReadAsFarAsItsRows) {
  build();
  // The lengths are explicit because eofb starts with a zero byte, which would otherwise end the
  // string at once.
  const std::string rows("\x26\xa1\xa3", 3), eofb("\x00\x10\x01", 3);
  std::string rest;
  image_holder image(ctx, load_inline("/IM true /W 20 /H 2 /F /CCF /DP << /K -1 /Columns 20 >>",
                                      rows + eofb + "\nEI Q", PDF_NULL, &rest));
  EXPECT_EQ(rest, eofb + "\nEI Q");
  gf_compressed_buffer* cb = gf_compressed_image_buffer(ctx, image.get());
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cb->buffer->data), cb->buffer->len), rows);
}

TEST_F(PdfImageTest, InlineDataLengthMustFitInThirtyTwoBits) {
  build();
  // 65536 rows of 524288 bytes: 2^35 bytes.
  EXPECT_EQ(inline_error("/W 65536 /H 65536 /CS /CMYK /BPC 16", "x"), "2 inline image too large (65536 x 65536)");
}

TEST_F(PdfImageTest, InlineColourSpaceNamesComeFromTheResources) {
  build();
  pdf_object resources = parse("<< /ColorSpace << /CS1 [/Indexed /DeviceRGB 1 <000000ffffff>] >> >>");
  image_holder named(ctx, load_inline("/W 1 /H 1 /CS /CS1 /BPC 4", "a", resources, nullptr));
  EXPECT_EQ(gf_colorspace_type(named->colorspace), GF_COLORSPACE_INDEXED);
  // Decode holds a minimum and maximum per component. Indexed samples stand for themselves, so 4
  // bits give 0 to 2^4 - 1 = 15.
  EXPECT_EQ(named->decode[0], 0);
  EXPECT_EQ(named->decode[1], 15);
  image_holder device(ctx, load_inline("/W 1 /H 1 /CS /RGB", "abc", resources, nullptr));
  EXPECT_EQ(device->colorspace, gf_device_rgb(ctx));
  image_holder lab(ctx, load_inline("/W 1 /H 1 /CS [/Lab << >>]", "abc", resources, nullptr));
  const float expected[6] = {0, 100, -128, 127, -128, 127};
  for (int i = 0; i < 6; i++) EXPECT_EQ(lab->decode[i], expected[i]) << i;
  image_holder decoded(ctx, load_inline("/W 1 /H 1 /CS /G /D [1 0]", "a", resources, nullptr));
  EXPECT_EQ(decoded->decode[0], 1);
}

TEST_F(PdfImageTest, MasksAndColourKeys) {
  stm(10, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "m");
  stm(11, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 10 0 R /Mask [0 1]", "i");
  stm(12, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /Mask [0 1 2 3.5 4 5]", "rgb");
  stm(13, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /Mask [0 1 2 3 4 5]", "rgb");
  stm(14, "/Subtype /Image /Width 1 /Height 1 /SMask 15 0 R", "m");
  stm(15, "/Subtype /Image /Width 1 /Height 1", "m");
  stm(16, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /SMask 17 0 R", "rgb");
  stm(17, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /Matte [0.5 1 0]", "m");
  build();

  image_holder both(ctx, load(11));
  ASSERT_NE(both->mask, nullptr);  // SMask wins over Mask
  EXPECT_FALSE(both->flags & GF_IMAGE_FLAG_USE_COLORKEY);
  EXPECT_EQ(both->mask->colorspace, nullptr);  // a mask's samples are coverage

  clear_warning();
  // 3.5 is not an integer, so the whole key is given up with a warning and the image still loads
  // without one.
  image_holder bad_key(ctx, load(12));
  EXPECT_FALSE(bad_key->flags & GF_IMAGE_FLAG_USE_COLORKEY);
  EXPECT_EQ(warning(), "invalid value in color key mask");
  image_holder key(ctx, load(13));
  EXPECT_TRUE(key->flags & GF_IMAGE_FLAG_USE_COLORKEY);
  EXPECT_EQ(key->colorkey[5], 5);

  // The mask of a mask is ignored.
  gf_image* mask_of_mask = pdf_load_image_from_stream(ctx, doc, PDF_NULL, ref(14), nullptr, 1);
  EXPECT_EQ(mask_of_mask->mask, nullptr);
  EXPECT_EQ(warning(), "Ignoring recursive image soft mask");
  gf_drop_image(ctx, mask_of_mask);

  // A matte colour goes to the first colour-key entries, the rest cleared.
  image_holder matte(ctx, load(16));
  EXPECT_TRUE(matte->flags & GF_IMAGE_FLAG_USE_COLORKEY);
  // 0.5 x 255 = 127.5 is cut to 127, and 1 gives 255. Three matte components fill entries 0 to 2,
  // so entry 3 is the first cleared one.
  EXPECT_EQ(matte->colorkey[0], 127);
  EXPECT_EQ(matte->colorkey[1], 255);
  EXPECT_EQ(matte->colorkey[3], 0);

  // key still holds object 13, so loading it again must return the same image, not a copy.
  image_holder again(ctx, load(13));
  EXPECT_EQ(again.get(), key.get());
}

TEST_F(PdfImageTest, InlineSoftMaskIsIgnored) {
  stm(10, "/Subtype /Image /Width 1 /Height 1", "m");
  build();
  clear_warning();
  std::string rest;
  gf_stream_holder s(ctx, pdf_test::open_bytes(ctx, "a", false));
  // The mask reference is the kind a stream image may use, but in an inline dictionary it gives a
  // warning and no mask.
  image_holder image(ctx, pdf_load_image_from_stream(
                              ctx, doc, PDF_NULL, parse("<< /W 1 /H 1 /CS /G /SMask 10 0 R >>"), s.get(), 0));
  EXPECT_EQ(image->mask, nullptr);
  EXPECT_EQ(warning(), "Ignoring invalid inline image soft mask");
}

TEST_F(PdfImageTest, JpegTwoThousandSoftMaskBecomesAlpha) {
  // The callback yields red values 0 and 200 and leaves green and blue at 0: one black pixel, one
  // red.
  std::string rgb = jpx_support::make_jpx(2, 1, {{}, {}, {}}, [](int k, int x, int) { return k == 0 ? 200 * x : 0; },
                                          false);
  stm(10, "/Subtype /Image /Width 2 /Height 1 /Filter /JPXDecode /SMask 11 0 R", rgb);
  stm(11, "/Subtype /Image /Width 2 /Height 1 /Filter [/JPXDecode]", rgb);
  build();
  // Object 11 gives its filter as a one-element array, object 10 as a plain name; the array form
  // must be recognised too.
  EXPECT_TRUE(pdf_is_jpx_image(ctx, ref(11)));
  image_holder image(ctx, load(10));
  ASSERT_NE(image->mask, nullptr);
  gf_pixmap_holder alpha(ctx, gf_get_pixmap_from_image(ctx, image->mask, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(alpha->colorspace, nullptr);
  EXPECT_EQ(alpha->n, 1);
  EXPECT_EQ(alpha->samples[0], 0);
  EXPECT_GT(alpha->samples[1], 0);  // red converted to gray
}

}  // namespace
