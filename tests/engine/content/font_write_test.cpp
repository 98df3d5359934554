/*
 * Checks how a loaded font is written into a PDF as a simple or a composite font, together with
 * its width array and its ToUnicode CMap. A gf_font goes into pdf_add_simple_font or
 * pdf_add_cid_font, which returns a reference, and the tests read the dictionaries and streams
 * behind it back from the same document. Adding a font again has to return the object written
 * before, so object numbers are compared. The fixture's helpers turn arrays and CMaps into text
 * that can be compared as a whole.
 */
#include "engine/content/font_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/content/cmap.h"
#include "engine/foundation/buffer.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/text/font.h"
#include "tests/support/pdf_font_support.h"

namespace {

using font_holder = gf_holder<gf_font, gf_drop_font>;
using buffer_holder = gf_holder<gf_buffer, gf_drop_buffer>;

// The document lives as long as the test, so a second call for the same font can find what the
// first one wrote.
struct FontWriteTest : pdf_font_test::PdfFontTest {
  pdf_document* doc = nullptr;
  FontWriteTest() { doc = document(); }

  // Every call makes a new font that the caller has to drop, hence the font_holder around each
  // use.
  gf_font* helvetica() {
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data("Helvetica", &len);
    return gf_new_font_from_memory(ctx, "Helvetica", data, size_t(len), 0, 1);
  }
  std::string text_of(gf_buffer* buf) { return std::string(reinterpret_cast<const char*>(buf->data), buf->len); }
  std::string stream_text(pdf_object stm) {
    buffer_holder b(ctx, pdf_load_stream(ctx, stm));
    return text_of(b.get());
  }
  // The entries of a number array as text, nested arrays in brackets.
  std::string numbers(pdf_object array) {
    std::string out;
    for (int i = 0; i < pdf_array_length(ctx, array); i++) {
      pdf_object item = pdf_array_get(ctx, array, i);
      if (!out.empty()) out += ' ';
      out += pdf_is_array(ctx, item) ? "[" + numbers(item) + "]" : std::to_string(pdf_to_int(ctx, item));
    }
    return out;
  }
  // The appended 0 lies one past the count that is passed on, so that element can be read. For an
  // empty list the count is 0 while the pointer stays valid. An empty result shows as "(none)".
  std::string widths(std::vector<int> w) {
    w.push_back(0);  // what the font engine gives past the last glyph
    pdf_holder array(ctx, pdf_cid_widths_array(ctx, doc, w.data(), int(w.size()) - 1));
    return array ? numbers(array.get()) : "(none)";
  }
  // The index into chars is the glyph number and the value its code point; 0 stands for a glyph
  // without a character.
  std::string tounicode(const std::vector<uint32_t>& chars) {
    buffer_holder b(ctx, pdf_tounicode_cmap_text(ctx, chars.data(), int(chars.size())));
    return b ? text_of(b.get()) : "(none)";
  }
  // The lines between "begin<kind>" and the end of the CMap.
  std::string mappings(const std::string& cmap) {
    size_t at = cmap.find("endcodespacerange\n");
    size_t end = cmap.find("endcmap\n");
    // 18 is the length of "endcodespacerange" and its line break. Text without that line, such as
    // "(none)", is returned unchanged.
    return at == std::string::npos ? cmap : cmap.substr(at + 18, end - at - 18);
  }
};

TEST_F(FontWriteTest, BuiltInHelveticaIsWrittenOnceAsItsBase14Name) {
  font_holder font(ctx, helvetica());
  pdf_holder first(ctx, pdf_add_simple_font(ctx, doc, font.get()));
  pdf_holder again(ctx, pdf_add_simple_font(ctx, doc, font.get()));
  EXPECT_EQ(pdf_to_num(ctx, first.get()), pdf_to_num(ctx, again.get()));
  pdf_object dict = pdf_resolve_indirect(ctx, first.get());
  // The exact count catches extra entries such as a width array or a descriptor, which a standard
  // font may go without.
  EXPECT_EQ(pdf_dict_length(ctx, dict), 4);
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont))), "Helvetica");
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype))), "Type1");
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encoding))), "WinAnsiEncoding");
}

// A /W array mixes two forms: "first last width" for a run of equal widths and "first [widths]"
// for differing ones. In the first case glyphs 0 to 2 share 500 and give "0 2 500", then 600 and
// 700 are listed from glyph 3 on. Two equal widths already make a run, and no glyphs give no
// array.
TEST_F(FontWriteTest, WidthArraysGroupRunsAndLists) {
  struct Case {
    std::vector<int> w;
    const char* expected;
  } cases[] = {
      {{500, 500, 500, 600, 700}, "0 2 500 3 [600 700]"},
      {{600, 700, 700, 700}, "0 [600] 1 3 700"},
      {{250}, "0 [250]"},
      {{300, 300}, "0 1 300"},
      {{}, "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(widths(c.w), c.expected);
}

TEST_F(FontWriteTest, ToUnicodeRangesStayInABlockAndPairsGoBeyondTheBmp) {
  std::vector<uint32_t> chars(301, 0);
  // Glyphs 1 to 3 and their characters both rise by one, so they form one range. Glyph 300, which
  // is 0x12c, stands alone and becomes a bfchar entry.
  chars[1] = 0x41, chars[2] = 0x42, chars[3] = 0x43, chars[300] = 0xE9;
  EXPECT_EQ(mappings(tounicode(chars)),
            "1 beginbfrange\n<0001> <0003> <0041>\nendbfrange\n1 beginbfchar\n<012c> <00e9>\nendbfchar\n");

  std::vector<uint32_t> split(0x101, 0);
  // Both numbers are consecutive, but the glyph's high byte changes from 00 to 01. A range may
  // vary only in the last byte of its code, so two single entries are expected.
  split[0xFF] = 0x3041, split[0x100] = 0x3042;
  EXPECT_EQ(mappings(tounicode(split)), "2 beginbfchar\n<00ff> <3041>\n<0100> <3042>\nendbfchar\n");

  // Beyond U+FFFF the target is a surrogate pair. For 0x1F600, subtracting 0x10000 leaves 0xF600;
  // its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
  std::vector<uint32_t> astral = {0, 0x1F600, 0x10000};
  EXPECT_EQ(mappings(tounicode(astral)), "2 beginbfchar\n<0001> <d83dde00>\n<0002> <d800dc00>\nendbfchar\n");

  EXPECT_EQ(tounicode({0, 0, 0}), "(none)");
}

// A CMap block may hold at most 100 entries, so 250 ranges are split into 100, 100 and 50.
// Characters keep a constant distance of 0x100 from their glyph numbers, so only the unmapped
// glyphs keep neighbouring ranges apart.
TEST_F(FontWriteTest, ManyRangesAreWrittenInBlocksOfAHundred) {
  std::vector<uint32_t> chars;
  for (int i = 0; i < 250; i++) {  // 250 ranges of two glyphs, each with a gap after it
    chars.push_back(uint32_t(0x100 + 4 * i));
    chars.push_back(uint32_t(0x101 + 4 * i));
    chars.push_back(0);
    chars.push_back(0);
  }
  std::string cmap = tounicode(chars);
  EXPECT_NE(cmap.find("100 beginbfrange\n<0000> <0001> <0100>\n"), std::string::npos);
  size_t first = cmap.find("100 beginbfrange"), second = cmap.find("100 beginbfrange", first + 1);
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(cmap.find("50 beginbfrange", second), std::string::npos);
  EXPECT_EQ(cmap.find("beginbfchar"), std::string::npos);
  // The last range has i = 249: glyph 996 is 0x3e4, and its character is 0x100 + 0x3e4 = 0x4e4.
  EXPECT_NE(cmap.find("<03e4> <03e5> <04e4>\nendbfrange\nendcmap"), std::string::npos);
}

TEST_F(FontWriteTest, CompositeFontsEmbedTheProgramWithWidthsAndToUnicode) {
  std::string dejavu = pdf_font_test::system_font_file(pdf_font_test::kDejaVuSans);
  if (dejavu.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
  font_holder font(ctx, gf_new_font_from_memory(ctx, "DejaVuSans", reinterpret_cast<const unsigned char*>(dejavu.data()),
                                                dejavu.size(), 0, 1));
  pdf_holder ref(ctx, pdf_add_cid_font(ctx, doc, font.get()));
  pdf_object type0 = pdf_resolve_indirect(ctx, ref.get());
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, type0, PDF_NAME(Subtype))), "Type0");
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, type0, PDF_NAME(Encoding))), "Identity-H");
  pdf_object cid = pdf_array_get(ctx, pdf_dict_get(ctx, type0, PDF_NAME(DescendantFonts)), 0);
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, cid, PDF_NAME(Subtype))), "CIDFontType2");
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, cid, PDF_NAME(BaseFont))), "DejaVuSans");
  EXPECT_TRUE(pdf_is_array(ctx, pdf_dict_get(ctx, cid, PDF_NAME(W))));
  pdf_object file = pdf_dict_get_key_path(ctx, cid, {PDF_NAME(FontDescriptor), PDF_NAME(FontFile2)});
  // Length1 gives the size of the font program before any compression. The comparison below shows
  // that the whole file is embedded, byte for byte, and not a subset.
  EXPECT_EQ(pdf_dict_get_int(ctx, file, PDF_NAME(Length1)), int(dejavu.size()));
  EXPECT_EQ(stream_text(file), dejavu);

  // A second call must reuse the first object, or every use of the font would embed its program
  // again.
  pdf_holder again(ctx, pdf_add_cid_font(ctx, doc, font.get()));
  EXPECT_EQ(pdf_to_num(ctx, again.get()), pdf_to_num(ctx, ref.get()));
}

TEST_F(FontWriteTest, AGlyphOfSeveralCharactersMapsToTheFirst) {
  // IPA Gothic's hyphen glyph also serves U+00AD and its space U+00A0; text
  // searched for "-" needs U+002D.
  std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  if (ipa.empty()) GTEST_SKIP() << "IPA Gothic is not installed";
  font_holder font(ctx, gf_new_font_from_memory(ctx, "IPAGothic", reinterpret_cast<const unsigned char*>(ipa.data()),
                                                ipa.size(), 0, 1));
  pdf_holder ref(ctx, pdf_add_cid_font(ctx, doc, font.get()));
  pdf_cmap_holder cmap(ctx, pdf_load_embedded_cmap(ctx, doc, pdf_dict_get(ctx, ref.get(), PDF_NAME(ToUnicode))));
  const int hyphen = gf_encode_character(ctx, font.get(), '-'), space = gf_encode_character(ctx, font.get(), ' ');
  // These two establish the premise: if the installed font gave these characters glyphs of their
  // own, the lookups below would prove nothing about shared glyphs.
  ASSERT_EQ(gf_encode_character(ctx, font.get(), 0xAD), hyphen);
  ASSERT_EQ(gf_encode_character(ctx, font.get(), 0xA0), space);
  // Composite fonts are written with Identity-H, so the character code in a text string is the
  // glyph number, and the CMap is looked up by it.
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), uint32_t(hyphen)), 0x2D);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), uint32_t(space)), 0x20);
  EXPECT_EQ(pdf_lookup_cmap(cmap.get(), uint32_t(gf_encode_character(ctx, font.get(), 0x65E5))), 0x65E5);
}

TEST_F(FontWriteTest, SubstitutesAreDescribedWithoutAProgramAndKeptApart) {
  font_holder a(ctx, helvetica());
  // The font still holds its bytes; it is the flag that keeps them out of the file. The
  // descriptor, name and ToUnicode map are written all the same, so a viewer can pick a font and
  // text can be searched.
  a->flags |= GF_FONT_SUBSTITUTE;
  pdf_holder ref(ctx, pdf_add_cid_font(ctx, doc, a.get()));
  pdf_object cid = pdf_array_get(ctx, pdf_dict_get(ctx, ref.get(), PDF_NAME(DescendantFonts)), 0);
  pdf_object desc = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
  EXPECT_TRUE(pdf_is_dict(ctx, desc));
  EXPECT_FALSE(pdf_dict_get(ctx, desc, PDF_NAME(FontFile3)));
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, cid, PDF_NAME(BaseFont))), "Helvetica");
  EXPECT_TRUE(pdf_is_stream(ctx, pdf_dict_get(ctx, ref.get(), PDF_NAME(ToUnicode))));

  // Fonts that keep no bytes are told apart by name, not all taken for one.
  font_holder b(ctx, helvetica()), c(ctx, helvetica());
  gf_drop_buffer(ctx, b->buffer);
  // The pointer is cleared after the drop so that dropping the font later does not release the
  // same buffer again.
  b->buffer = nullptr;
  gf_drop_buffer(ctx, c->buffer);
  c->buffer = nullptr;
  // Only the name now tells c from b, so different object numbers below can come from nothing
  // else.
  std::snprintf(c->name, sizeof c->name, "%s", "Other");
  pdf_holder rb(ctx, pdf_add_cid_font(ctx, doc, b.get())), rc(ctx, pdf_add_cid_font(ctx, doc, c.get()));
  EXPECT_NE(pdf_to_num(ctx, rb.get()), pdf_to_num(ctx, rc.get()));
}

}  // namespace
