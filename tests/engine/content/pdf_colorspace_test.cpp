/*
 * Checks how PDF colour space objects load: device names, ICC profiles, Indexed tables, tint
 * spaces, self-referring definitions and output intents. A test first registers its numbered
 * objects and streams, then calls build, and only then loads by reference or from parsed text.
 * Most outcomes are reduced by load to one string, so a successful space and an error compare
 * alike. Where the data behind a space matters, the test holds the space itself and reads its
 * fields.
 */
#include "engine/content/pdf_colorspace.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/image/color_convert.h"
#include "tests/support/forms_support.h"

namespace {

struct PdfColorspaceTest : forms_test::FormsTest {
  // "name n" of the space obj gives, or the error.
  std::string load(pdf_object obj) {
    std::string result;
    // The name and count are copied into result inside the lambda, while cs still holds the space;
    // a throw leaves result empty and the error text is returned instead.
    std::string error = error_of([&] {
      gf_colorspace_holder cs(ctx, pdf_load_colorspace(ctx, obj));
      result = std::string(cs->name) + " " + std::to_string(gf_colorspace_n(cs.get()));
    });
    return error == "(no error)" ? result : error;
  }
  std::string load(int num) { return load(ref(num)); }
};

// Exponent 1 makes the tint linear between C0 and C1: 0.5 gives CMYK 0.5 0 0 0, and 1 gives pure
// cyan.
const std::string kTint = "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [1 0 0 0] >>";

TEST_F(PdfColorspaceTest, NamesAndDeviceArrays) {
  build();
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"/DeviceRGB", "DeviceRGB 3"},
      {"/G", "DeviceGray 1"},
      {"/CMYK", "DeviceCMYK 4"},
      {"/Pattern", "DeviceGray 1"},
      {"/Foo", "3 CSP449: 不明なcolorspace: Foo"},
      {"[/CalRGB << /WhitePoint [1 1 1] >>]", "DeviceRGB 3"},
      {"[/CalGray << >>]", "DeviceGray 1"},
      {"[/CalCMYK]", "DeviceCMYK 4"},
      {"[/Lab << >>]", "Lab 3"},
      {"[/Pattern]", "DeviceGray 1"},
      {"[/Pattern /DeviceRGB]", "DeviceRGB 3"},
      {"[/Foo]", "3 CSP525:不明なcolorspace Foo"},
      {"[1 2]", "3 CSP551:解析不能 (0 0 R)"},
  };
  for (const Case& c : cases) EXPECT_EQ(load(parse(c.text)), c.expected) << c.text;
}

TEST_F(PdfColorspaceTest, IccBasedSpaces) {
  stm(10, "/N 3", "profile");
  stm(11, "/N 2", "profile");
  stm(12, "/N 1 /Alternate /DeviceGray", "profile");
  // Two components are refused with or without an Alternate, but under different errors: CSP108
  // here, CSP125 for object 11.
  stm(13, "/N 2 /Alternate /DeviceCMYK", "profile");
  stm(14, "/N 4 /Alternate /Nonsense", "profile");  // an unreadable Alternate is ignored
  // The Alternate wins even though its single component disagrees with N 3, so the result is
  // Indexed 1.
  stm(15, "/N 3 /Alternate [/Indexed /DeviceRGB 0 <000000>]", "profile");
  obj(16, "[/ICCBased 10 0 R]");
  obj(17, "7");
  build();
  EXPECT_EQ(load(10), "DeviceRGB 3");
  EXPECT_EQ(load(11), "3 CSP125:ICCBased は 1, 3, 4 が必須");
  EXPECT_EQ(load(12), "DeviceGray 1");
  EXPECT_EQ(load(13), "2 CSP108:ICC Based は 1, 3, 4 が必須");
  EXPECT_EQ(load(14), "DeviceCMYK 4");
  EXPECT_EQ(load(15), "Indexed 1");
  EXPECT_EQ(load(16), "DeviceRGB 3");
  EXPECT_EQ(load(17), "3 CSP551:解析不能 (17 0 R)");
}

TEST_F(PdfColorspaceTest, IndexedSpaces) {
  // Two hex digits make a byte, so this is 768 bytes of 0xaa: 256 entries of 3 RGB components.
  std::string lut(768 * 2, 'a');
  stm(10, "", std::string("\x10\x20\x30", 3));  // short table stream: the rest stays 0
  obj(11, "[/Indexed /DeviceRGB 2 10 0 R]");
  obj(12, "[/Indexed /DeviceRGB 300 <" + lut + ">]");
  build();
  // Two entries of RGB need 6 bytes. A string of 2 is refused, unlike the short stream in object
  // 10, which is padded with zeros.
  EXPECT_EQ(load(parse("[/Indexed /DeviceRGB 1 <0102>]")), "3 CSP302:LUT解析不能");
  EXPECT_EQ(load(parse("[/Indexed /DeviceRGB 1 /Table]")), "3 CSP302:LUT解析不能");
  EXPECT_EQ(load(parse("[/Indexed /Foo 1 <000000000000>]")), "3 CSP449: 不明なcolorspace: Foo");

  gf_colorspace_holder big(ctx, pdf_load_colorspace(ctx, ref(12)));
  auto* data = static_cast<gf_indexed_data*>(big->data);
  EXPECT_EQ(data->high, 255);  // clamped; 768 table bytes
  EXPECT_EQ(data->lookup[767], 0xaa);

  gf_colorspace_holder streamed(ctx, pdf_load_colorspace(ctx, ref(11)));
  data = static_cast<gf_indexed_data*>(streamed->data);
  EXPECT_EQ(data->high, 2);
  EXPECT_EQ(data->lookup[2], 0x30);
  // High 2 means 3 entries of 3 bytes, so index 8 is the table's last byte, well past the 3 the
  // stream supplies.
  EXPECT_EQ(data->lookup[8], 0);

  // A negative high becomes 0, leaving one entry, for which a single gray byte is enough.
  gf_colorspace_holder none(ctx, pdf_load_colorspace(ctx, parse("[/I /G -4 <7f>]")));
  EXPECT_EQ(static_cast<gf_indexed_data*>(none->data)->high, 0);
}

TEST_F(PdfColorspaceTest, SeparationAndDeviceN) {
  obj(10, kTint);
  // Two Domain pairs declare two inputs, one for each colorant of the Cyan and Magenta space
  // below.
  obj(11, "<< /FunctionType 2 /Domain [0 1 0 1] /N 1 /C0 [0 0 0 0] /C1 [1 0 0 0] >>");
  std::string names;
  for (int i = 0; i < 33; i++) names += "/C" + std::to_string(i) + " ";
  obj(12, "[/DeviceN [" + names + "] /DeviceCMYK 11 0 R]");
  build();

  gf_colorspace_holder sep(ctx, pdf_load_colorspace(ctx, parse("[/Separation /Spot /DeviceCMYK 10 0 R]")));
  EXPECT_STREQ(sep->name, "Separation");
  EXPECT_EQ(gf_colorspace_n(sep.get()), 1);
  EXPECT_STREQ(sep->colorants[0], "Spot");
  EXPECT_TRUE(pdf_is_tint_colorspace(sep.get()));
  // Pointers are compared: the alternate must be the context's own DeviceCMYK object, not an equal
  // copy.
  EXPECT_EQ(pdf_tint_alternate(sep.get()), gf_device_cmyk(ctx));
  EXPECT_EQ(sep->base(sep.get()), gf_device_cmyk(ctx));
  // Full tint is cyan in the alternate, converted to RGB as the alternate's
  // colours are.
  float tint = 1, rgb[3] = {}, cyan[4] = {1, 0, 0, 0}, expected[3] = {};
  sep->to_rgb(ctx, sep.get(), &tint, rgb);
  gf_colorspace_to_rgb(ctx, gf_device_cmyk(ctx), cyan, expected);
  for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(rgb[i], expected[i]);
  EXPECT_LT(rgb[0], 0.1f);

  gf_colorspace_holder dn(ctx, pdf_load_colorspace(ctx, parse("[/DeviceN [/Cyan /Magenta] /DeviceCMYK 11 0 R]")));
  EXPECT_STREQ(dn->name, "DeviceN");
  EXPECT_EQ(gf_colorspace_n(dn.get()), 2);
  EXPECT_STREQ(dn->colorants[1], "Magenta");
  EXPECT_FALSE(pdf_is_tint_colorspace(gf_device_cmyk(ctx)));

  EXPECT_EQ(load(12), "3 CSP202: too many components");
  EXPECT_EQ(load(parse("[/DeviceN [] /DeviceCMYK 11 0 R]")), "3 CSP199: insufficient components");
  EXPECT_EQ(load(parse("[/Separation /Spot /Foo 10 0 R]")), "3 CSP449: 不明なcolorspace: Foo");
  // Object 99 is never defined, so the tint function cannot load and its own error comes through.
  EXPECT_EQ(load(parse("[/Separation /Spot /DeviceCMYK 99 0 R]")), "3 PDFFn965:過小");
}

TEST_F(PdfColorspaceTest, RecursionIsStoppedAndLoadsAreStored) {
  obj(10, "[/Pattern 10 0 R]");
  // Objects 11 and 12 name each other as base, so the loop only shows at the second level, unlike
  // object 10, which names itself.
  obj(11, "[/Indexed 12 0 R 0 <00>]");
  obj(12, "[/Indexed 11 0 R 0 <00>]");
  obj(13, "[/Separation /Spot /DeviceCMYK " + kTint + "]");
  build();
  EXPECT_EQ(load(10), "3 CSP429: 再帰定義");
  EXPECT_EQ(load(11), "3 CSP429: 再帰定義");
  gf_colorspace_holder a(ctx, pdf_load_colorspace(ctx, ref(13)));
  // Holding a during this load matters: were it released first, a new space could land at the same
  // address and pass the comparison.
  gf_colorspace_holder b(ctx, pdf_load_colorspace(ctx, ref(13)));
  EXPECT_EQ(a.get(), b.get());
}

TEST_F(PdfColorspaceTest, OutputIntentProfilesAreNotRead) {
  stm(10, "/N 3", "profile");
  catalog_extra = "/OutputIntents [<< /S /GTS_PDFX /DestOutputProfile 10 0 R >>]";
  build();
  // Clears whatever was recorded earlier, so the warning checked below can only come from the
  // output intent load.
  clear_warning();
  EXPECT_EQ(pdf_load_output_intent(ctx, doc), nullptr);
  // Failure shows as a null result and a warning, not as a thrown error.
  EXPECT_EQ(warning(), "Attempt to read Output Intent failed");
  EXPECT_EQ(pdf_document_output_intent(ctx, &doc->super), nullptr);
}

TEST_F(PdfColorspaceTest, NoOutputIntentIsQuiet) {
  build();
  clear_warning();
  EXPECT_EQ(pdf_load_output_intent(ctx, doc), nullptr);
  // A dash is what warning gives when nothing was recorded since the clearing.
  EXPECT_EQ(warning(), "-");
}

}  // namespace
