/*
 * Draws paths, strokes and text through a device that writes PDF content stream operators, then
 * compares the bytes written. start() gives the device an empty buffer and a resource dictionary;
 * drawing adds operators to the first and font or graphics-state entries to the second. The device
 * remembers the state it has written, so the expected strings depend on the order of the calls.
 * Tests close the device before they read the buffer.
 */
#include "engine/content/pdf_write_device.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/buffer.h"
#include "engine/image/colorspace.h"
#include "engine/pdf/accessors.h"
#include "engine/text/device.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/text.h"
#include "engine/text/type3.h"
#include "tests/support/forms_support.h"

namespace {

using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;
using font_holder = gf_holder<gf_font, gf_drop_font>;

struct WriteDeviceTest : forms_test::FormsTest {
  pdf_object resources = PDF_NULL;
  buffer_holder buf;
  gf_device* dev = nullptr;
  gf_path* path = nullptr;

  WriteDeviceTest() {
    build();
    path = gf_new_path(ctx);
    gf_moveto(ctx, path, 0, 0);
    gf_lineto(ctx, path, 10, 0);
    gf_curveto(ctx, path, 10, 5, 5, 10, 0, 10);
    gf_closepath(ctx, path);
  }
  ~WriteDeviceTest() override {
    // dev stays null until start() runs; when it exists it goes first, ahead of the buffer and
    // resources it was given.
    if (dev) gf_drop_device(ctx, dev);
    gf_drop_path(ctx, path);
    buf.reset();
    pdf_drop_object(ctx, resources);
  }
  void start(const std::string& res = "<< >>", const gf_matrix& m = gf_identity) {
    // The destructor gives this reference back. Call start() once per test, as a second call would
    // overwrite dev and resources without dropping them.
    resources = pdf_keep_object(ctx, parse(res));
    buf.reset(ctx, gf_new_buffer(ctx, 64));
    dev = pdf_write_device(ctx, doc, &m, resources, buf.get());
  }
  std::string written() { return std::string(reinterpret_cast<const char*>(buf->data), buf->len); }
  void fill(float gray, float alpha, const gf_matrix& m = gf_identity) {
    gf_fill_path(ctx, dev, path, 0, &m, gf_device_gray(ctx), &gray, alpha, nullptr);
  }
  float alpha_of(const char* name, pdf_object key) {
    return pdf_to_real(ctx, pdf_dict_get(ctx, pdf_dict_get_path(ctx, resources, name), key));
  }
};

TEST_F(WriteDeviceTest, ColoursAlphasAndMatricesAreWrittenWhenTheyChange) {
  start();
  fill(0, 1);    // black is where the stream starts
  fill(1, 1);
  fill(1, 0.5f);
  // Going back to full alpha needs an entry of its own, Alp1, because no earlier entry sets 1. The
  // next fill returns to 0.5 and reuses Alp0.
  fill(1, 1);
  const gf_matrix twice = {2, 0, 0, 2, 5, 5};
  fill(1, 0.5f, twice);
  const float red[3] = {1, 0, 0};
  // Matrix and alpha match the fill before, so neither is written again. The 1 after path selects
  // the even-odd rule, hence f*.
  gf_fill_path(ctx, dev, path, 1, &twice, gf_device_rgb(ctx), red, 0.5f, nullptr);
  gf_close_device(ctx, dev);
  const std::string shape = "0 0 m\n10 0 l\n10 5 5 10 0 10 c\nh\n";
  EXPECT_EQ(written(), shape + "f\n" +                                          //
                           "1 g\n" + shape + "f\n" +                            //
                           "/Alp0 gs\n" + shape + "f\n" +                       //
                           "/Alp1 gs\n" + shape + "f\n" +                       //
                           "/Alp0 gs\n2 0 0 2 5 5 cm\n" + shape + "f\n" +       //
                           "1 0 0 rg\n" + shape + "f*\n");
  EXPECT_FLOAT_EQ(alpha_of("ExtGState/Alp0", PDF_NAME(ca)), 0.5f);
  EXPECT_FLOAT_EQ(alpha_of("ExtGState/Alp1", PDF_NAME(ca)), 1);
}

TEST_F(WriteDeviceTest, StrokesWriteTheirStateAndAlphaOfTheirOwnKind) {
  start();
  // This fill takes Alp0 with ca 0.5; the strokes use the same 0.5 but need CA, so a second entry,
  // Alp1, appears.
  fill(0, 0.5f);
  gf_stroke_state* s = gf_new_stroke_state_with_dash_len(ctx, 2);
  s->linewidth = 3;
  // PDF has no triangle cap, so this one comes out as a butt cap, 0 J.
  s->start_cap = GF_LINECAP_TRIANGLE;
  s->linejoin = GF_LINEJOIN_ROUND;
  const float blue[3] = {0, 0, 1};
  gf_stroke_path(ctx, dev, path, s, &gf_identity, gf_device_rgb(ctx), blue, 0.5f, nullptr);
  gf_stroke_path(ctx, dev, path, s, &gf_identity, gf_device_rgb(ctx), blue, 0.5f, nullptr);
  // The added reference makes s shared, so the dashes go into a separate state; both are dropped
  // at the end.
  gf_stroke_state* dashed = gf_unshare_stroke_state_with_dash_len(ctx, gf_keep_stroke_state(ctx, s), 2);
  dashed->dash_len = 2;
  dashed->dash_list[0] = 4;
  dashed->dash_list[1] = 2;
  dashed->dash_phase = 1;
  gf_stroke_path(ctx, dev, path, dashed, &gf_identity, gf_device_rgb(ctx), blue, 0.5f, nullptr);
  gf_close_device(ctx, dev);
  const std::string shape = "0 0 m\n10 0 l\n10 5 5 10 0 10 c\nh\n";
  EXPECT_EQ(written(), "/Alp0 gs\n" + shape + "f\n" + "/Alp1 gs\n0 0 1 RG\n3 w\n0 J\n1 j\n10 M\n" + shape + "S\n" +
                           shape + "S\n" + "[4 2]1 d\n" + shape + "S\n");
  EXPECT_FLOAT_EQ(alpha_of("ExtGState/Alp1", PDF_NAME(CA)), 0.5f);
  gf_drop_stroke_state(ctx, s);
  gf_drop_stroke_state(ctx, dashed);
}

TEST_F(WriteDeviceTest, AStartingMatrixIsWrittenFirst) {
  // The matrix must reach the stream even though nothing is drawn after it.
  start("<< >>", {1, 0, 0, -1, 0, 100});
  gf_close_device(ctx, dev);
  EXPECT_EQ(written(), "1 0 0 -1 0 100 cm\n");
}

TEST_F(WriteDeviceTest, TextRunsFollowTheAdvancesAndNameTheirFont) {
  // F0 and Alp0 are taken already: they are shared with other streams.
  start("<< /Font << /F0 5 0 R >> /ExtGState << /Alp0 6 0 R >> >>");
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data("Helvetica", &len);
  font_holder font(ctx, gf_new_font_from_memory(ctx, "Helvetica", data, size_t(len), 0, 1));
  gf_text* text = gf_new_text(ctx);
  gf_matrix trm = {10, 0, 0, 10, 100, 200};
  const int a = gf_encode_character(ctx, font.get(), 'A'), b = gf_encode_character(ctx, font.get(), 'B');
  gf_show_glyph(ctx, text, font.get(), &trm, a, 'A', 0, 0, 0, 0);
  trm.e += gf_glyph_advance(ctx, font.get(), a, 0) * 10;
  gf_show_glyph(ctx, text, font.get(), &trm, b, 'B', 0, 0, 0, 0);
  // At size 10 the extra 2 units are 2 / 10 x 1000 = 200 thousandths, and TJ subtracts its
  // numbers, so a move to the right is -200. The first gap equals the advance, which keeps A and B
  // in one string.
  trm.e += gf_glyph_advance(ctx, font.get(), b, 0) * 10 + 2;  // 2 units further than the advance
  gf_show_glyph(ctx, text, font.get(), &trm, a, 'A', 0, 0, 0, 0);
  const float black = 0;
  gf_fill_text(ctx, dev, text, &gf_identity, gf_device_gray(ctx), &black, 0.5f, nullptr);
  // The alpha set inside the text object still holds after ET, so this path follows with no gs of
  // its own.
  gf_fill_path(ctx, dev, path, 0, &gf_identity, gf_device_gray(ctx), &black, 0.5f, nullptr);
  gf_close_device(ctx, dev);
  gf_drop_text(ctx, text);

  char expected[256];
  std::snprintf(expected, sizeof expected,
                "BT\n/F1 1 Tf\n/Alp1 gs\n10 0 0 10 100 200 Tm\n[<%04x%04x>-200<%04x>]TJ\nET\n0 0 m\n", a, b, a);
  EXPECT_EQ(written().substr(0, std::strlen(expected)), expected);
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_get_path(ctx, resources, "Font/F0")), 5);
  EXPECT_EQ(pdf_to_num(ctx, pdf_dict_get_path(ctx, resources, "ExtGState/Alp0")), 6);
  pdf_object type0 = pdf_dict_get_path(ctx, resources, "Font/F1");
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, type0, PDF_NAME(Subtype))), "Type0");
}

TEST_F(WriteDeviceTest, Type3TextFailsAndTheReplayGoesOn) {
  start();
  const gf_matrix unit = gf_identity;
  font_holder t3(ctx, gf_new_type3_font(ctx, "T3", &unit));
  gf_text* text = gf_new_text(ctx);
  gf_show_glyph(ctx, text, t3.get(), &unit, 65, 'A', 0, 0, 0, 0);
  const float black = 0;
  std::string message;
  try {
    gf_try_scope guard(ctx);
    gf_fill_text(ctx, dev, text, &gf_identity, gf_device_gray(ctx), &black, 1, nullptr);
  } catch (const gf_error& e) {
    message = e.what();
  }
  gf_drop_text(ctx, text);
  EXPECT_EQ(message, "PDFDEV379:フォントエラー");
  gf_close_device(ctx, dev);
  // BT was already written when the font was refused; its ET must still follow, or later operators
  // would land inside a text object.
  EXPECT_EQ(written(), "BT\nET\n");
}

}  // namespace
