/*
 * Checks the appearance streams written for form widgets: text fields, combo and list boxes, and
 * push buttons. A test describes a small PDF through the fixture's catalog_extra, objects, streams
 * and annots, which have to be filled before load() reads them. After that, normal(i) gives the
 * appearance of the widget at index i as text, and annot_text() gives what text extraction finds
 * in them. Further tests call the lower steps directly: parsing a default appearance, replacing
 * marked content and splitting text into lines.
 */
#include "engine/content/field_appearance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "engine/content/appearance.h"
#include "engine/content/pdf_font.h"
#include "engine/foundation/buffer.h"
#include "engine/text/font.h"
#include "tests/support/appearance_support.h"
#include "tests/support/pdf_font_support.h"

namespace {

using appearance_test::AppearanceTest;
using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

// The constructor gives every test a form whose resources hold Helvetica as /Helv, with a default
// size of 0 and black text. A widget without its own /DA falls back on these. Tests that need
// other resources overwrite catalog_extra before load().
struct FieldTest : AppearanceTest {
  FieldTest() {
    catalog_extra = "/AcroForm << /DR << /Font << /Helv 100 0 R >> >> /DA (/Helv 0 Tf 0 g) >>";
    objects = {{100, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}};
  }
  static std::string widget(const std::string& entries) { return "<< /Type /Annot /Subtype /Widget " + entries + " >>"; }
};

TEST_F(FieldTest, ValuesAreWrittenInTheirFieldsFont) {
  annots = {
      // A DA size of 0 takes the inner height; Helvetica has no ToUnicode
      // and still writes and measures its text.
      widget("/FT /Tx /Rect [100 100 300 120] /V (Hello \\(World\\))"),
      // Right-aligned, over its background; the DA colour is written again.
      widget("/FT /Tx /Rect [100 200 300 224] /V (Right) /Q 2 /DA (/Helv 12 Tf 0 0 1 rg) /MK << /BG [0.9] >>"),
      // Five comb cells; CMYK is not taken from a DA. Every character is
      // an escaped string.
      widget("/FT /Tx /Ff 16777216 /MaxLen 5 /Rect [100 300 200 320] /V (AB\\)\\\\CDEF) /DA (/Helv 12 Tf 0 0 0 1 k)"),
      // Word-wrapped at the size of the settings.
      widget("/FT /Tx /Ff 4096 /Rect [100 400 160 440] /V (The quick brown fox jumps over the lazy dog)"),
      // A combo box shows the first value.
      widget("/FT /Ch /Ff 131072 /V [(Choice) (x)] /Rect [300 300 400 320] /DA (/Helv 12 Tf 0 g)"),
  };
  load();
  // The 200 by 20 rectangle loses 1 on each side, which leaves the clip 1 1 198 18, and that inner
  // height of 18 becomes the font size. Coordinates count from the widget's own corner, not from
  // the page.
  EXPECT_EQ(normal(0), "/Tx BMC q 1 1 198 18 re W n BT /Helv 18 Tf 0 g 1 0 0 1 1 3.0159998 Tm (Hello \\(World\\)) Tj ET Q EMC");
  EXPECT_EQ(normal(1), "/Tx BMC q 1 1 198 22 re W .9 g f BT /Helv 12 Tf 0 0 1 rg 1 0 0 1 171.28 8.934 Tm (Right) Tj ET Q EMC");
  // The box is 100 wide, so a cell is 20. Only the first Td centres its letter; the later steps
  // are exactly 20 whatever the width of the glyph. MaxLen 5 drops D, E and F, and the CMYK colour
  // falls back to 0 g.
  EXPECT_EQ(normal(2),
            "/Tx BMC q 1 1 98 18 re W n BT /Helv 12 Tf 0 g 1 0 0 1 1 6.8619995 Tm 5.002 0 Td (A) Tj 20 0 Td (B) Tj "
            "20 0 Td (\\)) Tj 20 0 Td (\\\\) Tj 20 0 Td (C) Tj ET Q EMC");
  // A Td is relative to the start of the previous piece, so a new line has to undo the steps of
  // the line before: 11.66583 + 15.227958 + 17.495827 gives the -44.389614 in front of "jumps".
  // Each line goes down by 7.557.
  EXPECT_EQ(normal(3),
            "/Tx BMC q 1 1 58 38 re W n BT /Helv 5.5 Tf 0 g 1 0 0 1 1 34.116 Tm 0 0 Td (The) Tj 11.66583 0 Td (quick) Tj "
            "15.227958 0 Td (brown) Tj 17.495827 0 Td (fox) Tj -44.389614 -7.5569997 Td (jumps) Tj 17.16935 0 Td (over) Tj "
            "12.960091 0 Td (the) Tj 9.724438 0 Td (lazy) Tj -39.853878 -7.5569997 Td (dog) Tj ET Q EMC");
  EXPECT_EQ(normal(4), "/Tx BMC q 1 1 98 18 re W n BT /Helv 12 Tf 0 g 1 0 0 1 1 6.8619995 Tm (Choice) Tj ET Q EMC");
  // The wrapped words are written without spaces, so the spaces found here come from the gaps
  // between the pieces. The comb cells lie so far apart that each letter is extracted as a line of
  // its own.
  EXPECT_EQ(annot_text(), "Hello (World)\nRight\nA\nB\n)\n\\\nC\nThe quick brown fox\njumps over the lazy\ndog\nChoice\n");
}

// Measures the text separately and compares, so the test holds the alignment to the measured
// bounds of the glyphs instead of to a fixed number.
TEST_F(FieldTest, ARightAlignedLineEndsAtTheInnerBox) {
  annots = {widget("/FT /Tx /Rect [100 200 300 224] /V (Right) /Q 2 /DA (/Helv 12 Tf 0 g)")};
  load();
  pdf_text_field_info info{};
  pdf_load_text_field_info(ctx, doc, dict(0), &info);
  // On a little-endian host 0x5200 lies in memory as the bytes 00 52, which is "R" in big-endian
  // UTF-16. The count of 5 passed below leaves out the closing zero.
  const uint16_t right[] = {0x5200, 0x6900, 0x6700, 0x6800, 0x7400, 0};  // "Right", big-endian
  gf_rect b;
  const gf_matrix unit = gf_identity;
  pdf_measure_text_scaled(ctx, &info.da, &unit, right, 5, &b);
  // Released by hand before the ASSERT below, which would leave the function early when it fails.
  pdf_drop_default_appearance_info(ctx, &info.da);
  const std::string n = normal(0);
  float e = 0;
  // The 8 skips "1 0 0 1 " itself, so sscanf reads the horizontal offset of the text matrix.
  ASSERT_EQ(std::sscanf(n.c_str() + n.find("1 0 0 1 ") + 8, "%f", &e), 1) << n;
  // The box is 200 wide and inset by 1, so its inner right edge is at 199. The tolerance absorbs
  // the rounding of numbers written as text.
  EXPECT_NEAR(e + b.x1, 199, 1e-3);
}

TEST_F(FieldTest, ListBoxesHighlightTheirValuesInOrder) {
  annots = {
      widget("/FT /Ch /Opt [(One) [(b) (Tw\\)o)] (Three)] /V [(Three) (One)] /Rect [300 100 400 160] /DA (/Helv 12 Tf 0 g)"),
      widget("/FT /Ch /Opt [(One) (Two)] /V (Four) /Rect [300 200 400 260] /DA (/Helv 12 Tf 0 g)"),
  };
  load();
  // Rows are 8.892 high and start from the inner top at 59, so the first baseline is 59 - 8.892 =
  // 50.108. "One" is highlighted at 49.108 and "Three", two rows down, at 49.108 - 17.784 =
  // 31.324. The rectangles follow the order of /V, so that of "Three" comes first. An option given
  // as a pair shows its second string.
  EXPECT_EQ(normal(0),
            "/Tx BMC q 1 1 98 58 re W n .6 .75 .85 rg 0 31.324 98 8.892 re f .6 .75 .85 rg 0 49.108 98 8.892 re f "
            "BT /Helv 12 Tf 0 g 1 0 0 1 1 50.108 Tm 0 0 Td (One) Tj 0 -8.892 Td (Tw\\)o) Tj 0 -8.892 Td (Three) Tj "
            "ET Q EMC");
  // The clip rectangle ends in "re W n", so only a highlight can match this search.
  EXPECT_EQ(normal(1).find(" re f "), std::string::npos) << "an option that does not exist is not highlighted";
}

// The values run in the opposite order to the options. Searching the options from the start for
// each value would take about 200 million string comparisons, which the time limit is meant to
// catch.
TEST_F(FieldTest, ListBoxesOfManyOptionsAndValuesStayQuick) {
  std::string opt, v;
  for (int i = 0; i < 20000; i++) {
    opt += "(o" + std::to_string(i) + ")";
    v += "(o" + std::to_string(19999 - i) + ")";
  }
  annots = {widget("/FT /Ch /Opt [(dup) (dup) " + opt + "] /V [(dup) " + v + "] /Rect [0 0 100 60] /DA (/Helv 12 Tf)")};
  const auto start = std::chrono::steady_clock::now();
  load();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
  const std::string n = normal(0);
  // The first of two equal options is the one selected, and the box shows
  // from the first value on.
  EXPECT_NE(n.find("rg 0 49.252 98 8.74799"), std::string::npos);
  // A second highlight, for the other "dup", would lie one row lower, at 49.252 - 8.748 = 40.504.
  EXPECT_EQ(n.find("rg 0 40.50"), std::string::npos);
  EXPECT_NE(n.find("(o19999) Tj"), std::string::npos);
}

// The parts are painted in the order background, bevel, border, caption, because later paint
// covers earlier. The light polygon runs along the left and top edges and the grey one along the
// right and bottom. The caption is clipped to 2 2 76 16, inside the bevel, and centred in the 80
// wide box.
TEST_F(FieldTest, PushButtonsDrawBackgroundBevelBorderAndCaption) {
  annots = {widget("/FT /Btn /Ff 65536 /Rect [300 400 380 420] /BS << /W 0 /S /B >> "
                   "/MK << /BG [0.75] /BC [0 0 1] /CA (OK) >> /DA (/Helv 12 Tf 0 g)")};
  load();
  EXPECT_EQ(normal(0),
            ".75 g\n0 0 80 20 re\nf\n"
            "1 g\n1 1 m\n1 19 l\n79 19 l\n78 18 l\n2 18 l\n2 2 l\nf\n"
            ".5 g\n79 19 m\n79 1 l\n1 1 l\n2 2 l\n78 2 l\n78 18 l\nf\n"
            "0 0 1 RG\n1 w\n.5 .5 79.5 19.5 re\ns\n"
            "q\n2 2 76 16 re\nW\nn\nBT\n/Helv 12 Tf 0 g\n1 0 0 1 31.383999 5.554 Tm\n(OK) Tj\nET\nQ\n");
  EXPECT_EQ(annot_text(), "OK\n");
}

// The form's font dictionary starts out empty. A name that is missing from it is added as
// Helvetica, while a DA that names no font at all leaves its widget without an appearance and only
// a warning behind.
TEST_F(FieldTest, DefaultAppearanceFontsAreFoundOrAdded) {
  catalog_extra = "/AcroForm << /DR << /Font << >> >> >>";
  annots = {widget("/FT /Tx /Rect [0 0 100 20] /V (Added) /DA (/Zz 10 Tf)"),
            widget("/FT /Tx /Rect [0 0 100 20] /V (None) /DA (0 g)")};
  load();
  EXPECT_EQ(warning(), "update_text_appearance failed");
  // Looked up through the catalog to show that the font was added to the form's shared resources,
  // where the /Zz in the stream can be resolved.
  pdf_object added = pdf_dict_get_path(ctx, pdf_dict_get_path(ctx, object(doc, 1), "AcroForm/DR"), "Font/Zz");
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, added, PDF_NAME(BaseFont))), "Helvetica");
  EXPECT_NE(normal(0).find("(Added) Tj"), std::string::npos);
  EXPECT_EQ(normal(1), "") << "a DA without Tf names no font";

  std::string message;
  // Called directly, the loader lets its error reach the caller, whereas load() above turned it
  // into a warning. If nothing were thrown, message would stay empty and the comparison below
  // would fail.
  try {
    gf_try_scope guard(ctx);
    pdf_default_appearance_scope da(ctx);
    pdf_load_default_appearance_font(ctx, doc, PDF_NULL, "0 g", 3, &da.info);
  } catch (const gf_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "APP193:既定フォント指定無し");
}

// Sizes lose their fraction, so 9.7 becomes 9. In single precision both huge sizes round to
// 2147483648 in magnitude: the positive one has to be held at INT_MAX, the negative one is exactly
// INT_MIN. When the name is missing or the size is 0, the font part is left out and only " 0 g" is
// written. In the last row 33 numbers precede Tf; the 1 falls out, and the size is the oldest
// number kept, 2.
TEST_F(FieldTest, DefaultAppearanceStringsAreParsed) {
  load();
  struct Case {
    std::string da;
    const char* font;
    int size;
    int colors;
    float first;
    const char* written;
  } cases[] = {
      {"/Helv 12 Tf 0 g", "Helv", 12, 1, 0, "/Helv 12 Tf 0 g"},
      {"/F1 9.7 Tf 0 0 1 rg", "F1", 9, 3, 0, "/F1 9 Tf 0 0 1 rg"},
      {"/F1 2147483647.9 Tf", "F1", INT_MAX, 0, 0, "/F1 2147483647 Tf 0 g"},
      {"/F1 -2147483647.9 Tf .5 g", "F1", INT_MIN, 1, 0.5f, "/F1 -2147483648 Tf .5 g"},
      {"/F1 0 Tf 0 0 0 1 k", "F1", 0, 0, 0, " 0 g"},
      {"/A /B 3 Tf", "B", 3, 0, 0, "/B 3 Tf 0 g"},
      {"/A q 3 Tf", nullptr, 3, 0, 0, " 0 g"},  // a keyword frees the pending name
      {"/A#20#29 3 Tf", "A )", 3, 0, 0, "/A#20#29 3 Tf 0 g"},  // names are written back escaped
      {"/F ) 4 Tf", "F", 4, 0, 0, "/F 4 Tf 0 g"},               // a stray delimiter is passed over
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 /X Tf", "X", 2, 0, 0,
       "/X 2 Tf 0 g"},  // 32 numbers are kept: the first fell out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.da);
    pdf_default_appearance_scope da(ctx);
    pdf_parse_default_appearance(ctx, c.da.data(), c.da.size(), &da.info);
    EXPECT_STREQ(da.info.font_name ? da.info.font_name : nullptr, c.font);
    EXPECT_EQ(da.info.size, c.size);
    EXPECT_EQ(da.info.color_count, c.colors);
    EXPECT_FLOAT_EQ(da.info.color[0], c.first);
    buffer_holder buf(ctx, gf_new_buffer(ctx, 32));
    pdf_write_default_appearance(ctx, buf.get(), &da.info);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf->data), buf->len), c.written);
  }
}

// Three old streams meet the same new block. With a complete /Tx BMC ... EMC only that block is
// replaced; without any marker the new block is appended; with an opening marker alone it goes in
// at the marker, ahead of the old content.
TEST_F(FieldTest, OldStreamsKeepWhatLiesOutsideTheirMarkedContent) {
  streams = {{200, {"/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "0 0 1 rg /Tx BMC (old) Tj EMC 1 g"}},
             {201, {"/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "0 0 1 rg (old) Tj"}},
             {202, {"/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "0 0 1 rg /Tx BMC (old) Tj 1 g"}}};
  load();
  for (int num : {200, 201, 202}) {
    pdf_holder form(ctx, pdf_new_reference(ctx, doc, num, 0));
    buffer_holder content(ctx, gf_new_buffer(ctx, 16));
    gf_append_string(ctx, content.get(), "/Tx BMC\n(new) Tj\nEMC\n");
    pdf_update_marked_content(ctx, doc, form.get(), content.get());
  }
  pdf_holder a(ctx, pdf_new_reference(ctx, doc, 200, 0)), b(ctx, pdf_new_reference(ctx, doc, 201, 0)),
      c(ctx, pdf_new_reference(ctx, doc, 202, 0));
  EXPECT_EQ(stream_text(a.get()), "0 0 1 rg /Tx BMC (new) Tj EMC 1 g");
  EXPECT_EQ(stream_text(b.get()), "0 0 1 rg (old) Tj /Tx BMC (new) Tj EMC");
  // Without its EMC the old content is not lost.
  EXPECT_EQ(stream_text(c.get()), "0 0 1 rg /Tx BMC (new) Tj EMC (old) Tj 1 g");
}

// Taking 1 from each side of a box 3 wide would leave a width of only 1, so the clip is the full 0
// 0 3 20. The baseline 4 comes from the old matrix 1 0 0 1 7 4.
TEST_F(FieldTest, SmallBoxesAreNotInsetAndOldMatricesAreKept) {
  streams = {{200, {"/Type /XObject /Subtype /Form /BBox [0 0 3 20]", "/Tx BMC BT 1 0 0 1 7 4 Tm (x) Tj ET EMC"}}};
  annots = {widget("/FT /Tx /Rect [0 0 3 20] /V (y) /DA (/Helv 10 Tf) /AP << /N 200 0 R >>")};
  load();
  EXPECT_EQ(normal(0), "/Tx BMC BT 1 0 0 1 7 4 Tm (x) Tj ET EMC") << "an appearance that exists is kept";
  // Rewritten on demand: the old Tm stays, its e moved to the box's left edge.
  annot(0)->needs_new_ap = 1;
  pdf_update_annot_appearance(ctx, annot(0));
  EXPECT_EQ(normal(0), "/Tx BMC q 0 0 3 20 re W n BT /Helv 10 Tf 0 g 1 0 0 1 1 4 Tm (y) Tj ET Q EMC");
}

TEST_F(FieldTest, WrappingEndsLinesOnceAndNeverReadsPastTheText) {
  load();
  pdf_default_appearance_scope da(ctx);
  pdf_load_default_appearance_font(ctx, doc, pdf_dict_get_path(ctx, object(doc, 1), "AcroForm/DR"), "/Helv 10 Tf", 11,
                                   &da.info);
  // Drives the wrapper to its end and collects the lines. A true result means the piece from
  // word_start up to offset belongs to the current line; false without done means the line has
  // ended. The state only points into text and keys, so both have to outlive the loop.
  auto lines = [&](const std::u16string& text) {
    std::vector<int> keys(text.size(), 'a');
    pdf_word_wrap_state st{};
    st.da = &da.info;
    st.W = st.F = 1000;
    st.H = 1000;
    st.k = 1;
    st.s = 10;
    st.L = 12;
    st.units = reinterpret_cast<const uint16_t*>(text.data());
    st.keys = keys.data();
    st.len = text.size();
    st.N = INT_MAX;
    std::vector<std::string> out(1);
    // The guard turns a state that never reaches done into a failed comparison instead of an
    // endless loop.
    for (int guard = 0; guard < 100 && !st.done; guard++) {
      if (pdf_wrap_next_piece(ctx, &st)) {
        for (size_t i = st.word_start; i < st.offset; i++) out.back() += char(text[i]);
      } else if (!st.done) {
        out.emplace_back();
      }
      EXPECT_LE(st.offset, st.len);
    }
    return out;
  };
  EXPECT_EQ(lines(u"ab\r\ncd"), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(lines(u"ab\ncd\rx"), (std::vector<std::string>{"ab", "cd", "x"}));
  // A closing line break ends its line without opening another. done has to be set by the time
  // that break is used up, or the loop above would add an empty line.
  EXPECT_EQ(lines(u"ab cd\n"), (std::vector<std::string>{"ab cd"}));
  EXPECT_EQ(lines(u"\n"), (std::vector<std::string>{""}));
}

// Some 35,000 characters meet an inner box of about 28 by 10. Finding both the first and the last
// word shows that text which cannot fit is still written, and the limit bounds the time spent on
// fitting it.
TEST_F(FieldTest, AHugeValueInATinyBoxIsCutShortWithEveryWordWritten) {
  std::string value;
  for (int i = 0; i < 4000; i++) value += "word" + std::to_string(i) + " ";
  annots = {widget("/FT /Tx /Ff 4096 /Rect [0 0 30 12] /V (" + value + ")")};
  const auto start = std::chrono::steady_clock::now();
  load();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5);
  const std::string n = normal(0);
  EXPECT_NE(n.find("(word0) Tj"), std::string::npos);
  EXPECT_NE(n.find("(word3999) Tj"), std::string::npos);
}

TEST_F(FieldTest, ShiftJisFontsWriteCodePage932) {
  std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  if (ipa.empty()) GTEST_SKIP() << "IPA Gothic is not installed";
  // The callback below has to convert to a plain function pointer, so it cannot capture; a static
  // pointer hands it the bytes. ipa has to stay alive as long as the callback can run.
  static std::string* font_bytes = nullptr;
  font_bytes = &ipa;
  gf_install_load_system_font_funcs(
      ctx, nullptr,
      [](gf_context* c, const char* name, int, int, pdf_font_desc*) {
        return gf_new_font_from_memory(c, name, reinterpret_cast<const unsigned char*>(font_bytes->data()),
                                       font_bytes->size(), 0, 1);
      },
      nullptr);
  catalog_extra = "/AcroForm << /DR << /Font << /J 100 0 R >> >> >>";
  objects = {{100, "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiKakuGo-W5 /Encoding /90ms-RKSJ-H "
                   "/DescendantFonts [101 0 R] >>"},
             {101, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiKakuGo-W5 "
                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 102 0 R >>"},
             {102, "<< /Type /FontDescriptor /FontName /HeiseiKakuGo-W5 /Flags 4 /FontBBox [0 -120 1000 880] >>"}};
  // 日本語 and a full-width A, in UTF-16 with its mark.
  annots = {widget("/FT /Tx /Rect [0 0 200 20] /V <FEFF65E5672C8A9EFF21> /DA (/J 12 Tf 0 g)")};
  load();
  // In code page 932 the four characters are 93 FA, 96 7B, 8C EA and 82 60. The second bytes 7B
  // and 60 are the ASCII characters { and `, which is why these show up in the expected string.
  EXPECT_NE(normal(0).find("(\x93\xfa\x96{\x8c\xea\x82`) Tj"), std::string::npos) << normal(0);
  EXPECT_EQ(annot_text(), "日本語Ａ\n");
}

}  // namespace
