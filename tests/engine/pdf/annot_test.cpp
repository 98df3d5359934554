/*
 * Checks the annotation and form-field helpers against small documents built in memory. Each test
 * lists objects as number and body; the fixture writes them into a PDF with a cross-reference
 * table, opens it, and the test fetches objects by number to hand to the helper. Results are
 * compared as type codes, matrix entries, field kinds or UTF-16 units, with -1 standing for no
 * answer in several of them.
 */
#include "engine/pdf/annot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/memory.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/parser.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;

struct AnnotTest : pdf_test::PdfReadTest {
  // A document whose objects are given as (number, body) pairs; object 1 is
  // the catalog.
  pdf_document* doc_with(const std::vector<std::pair<int, std::string>>& objects) {
    PdfBuilder b;
    for (const auto& [num, body] : objects) {
      // A body with the prefix becomes a stream object holding the bytes after those seven
      // characters; other bodies are written as they stand.
      if (body.rfind("stream:", 0) == 0) b.stream(num, "", body.substr(7));
      else b.object(num, body);
    }
    b.startxref(b.xref_table("/Root 1 0 R"));
    return open(b.str());
  }

  // Takes ownership of the zero-terminated text and frees it. Each unit is read high byte first,
  // so the result does not depend on the host's byte order. Null gives {-1}, which keeps it apart
  // from an empty text, {}.
  std::vector<int> units(uint16_t* text) {
    std::vector<int> out;
    if (!text) return {-1};
    for (const uint16_t* u = text;; ++u) {
      const auto* b = reinterpret_cast<const unsigned char*>(u);
      int v = b[0] << 8 | b[1];
      if (!v) break;
      out.push_back(v);
    }
    gf_free(ctx, text);
    return out;
  }
};

TEST(AnnotTypes, NamesToNumbers) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {{"Text", 0},   {"Link", 1},        {"Highlight", 8}, {"Popup", 15},
               {"Widget", 19}, {"Watermark", 23}, {"3D", 24},       {"3d", -1},
               {"Textx", -1},  {"", -1},           {nullptr, -1}};
  for (const Case& c : cases) EXPECT_EQ(pdf_annot_type_from_name(c.name), c.type) << (c.name ? c.name : "null");
}

TEST_F(AnnotTest, TypeAndBorderWidthOfDictionaries) {
  pdf_document* doc = doc_with({{1, "<< /Type /Catalog >>"},
                                {2, "<< /Subtype /Widget /BS << /W 3 >> >>"},
                                {3, "<< /Subtype /Squiggly /BS << /W 0.5 >> >>"},
                                {4, "<< /Subtype (Text) /BS << /W /Thick >> >>"},
                                {5, "<< /Subtype /MyStamp >>"}});
  // Object 4 has a string as Subtype and a name as W, so neither counts: the type is -1 and the
  // width falls back to 1, as when BS is missing.
  struct Case {
    int num, type;
    float width;
  } cases[] = {{2, 19, 3}, {3, 10, 0.5f}, {4, -1, 1}, {5, -1, 1}};
  for (const Case& c : cases) {
    pdf_object obj = object(doc, c.num);
    EXPECT_EQ(pdf_annot_obj_type(ctx, obj), c.type) << c.num;
    EXPECT_FLOAT_EQ(pdf_annot_obj_border_width(ctx, obj), c.width) << c.num;
  }
}

TEST_F(AnnotTest, AppearanceTransform) {
  pdf_document* doc = doc_with({{1, "<< /Type /Catalog >>"},
                                {2, "<< /Rect [0 0 200 100] >>"},
                                {3, "<< /BBox [10 10 110 60] >>"},
                                {4, "<< /BBox [10 10 10 60] >>"},
                                {5, "<< /BBox [0 0 100 50] /Matrix [0 1 -1 0 0 0] >>"}});
  // Scale is 200/100 = 2 across and 100/50 = 2 up; the box's corner at 10 then lands on 20, so the
  // offset is -20.
  gf_matrix m = pdf_appearance_transform(ctx, object(doc, 2), object(doc, 3));
  EXPECT_EQ(std::vector<float>({m.a, m.b, m.c, m.d, m.e, m.f}),
            (std::vector<float>{2, 0, 0, 2, -20, -20}));
  // This box has no width, so the horizontal scale becomes 0 instead of a division by zero; the
  // height still gives 100/50 = 2.
  m = pdf_appearance_transform(ctx, object(doc, 2), object(doc, 4));
  EXPECT_EQ(m.a, 0);
  EXPECT_EQ(m.e, 0);
  EXPECT_EQ(m.d, 2);
  // The box turned by its Matrix is -50..0 x 0..100.
  m = pdf_appearance_transform(ctx, object(doc, 2), object(doc, 5));
  // Scales are 200/50 = 4 and 100/100 = 1; the left edge -50 maps to -200, so e is 200.
  EXPECT_EQ(std::vector<float>({m.a, m.d, m.e, m.f}), (std::vector<float>{4, 1, 200, 0}));
}

TEST_F(AnnotTest, InheritedFieldValuesAndKinds) {
  pdf_document* doc = doc_with({
      {1, "<< /Type /Catalog /AcroForm << /DA (/Helv 0 Tf) /FT /Tx >> >>"},
      {2, "<< /FT /Ch /Ff 131072 >>"},
      {3, "<< /Parent 2 0 R /T (combo) >>"},
      {4, "<< /Parent 2 0 R /FT /Btn /Ff 32768.2 >>"},
      {5, "<< /FT /Btn /Ff 65536 >>"},
      {6, "<< /FT /Btn >>"},
      {7, "<< /Parent 8 0 R >>"},  // a Parent loop that never holds FT
      {8, "<< /Parent 7 0 R >>"},
      {9, "<< /FT /Sig >>"},
      {10, "<< /FT /Xyz >>"},
      {11, "<< /FT /Ch >>"},
  });
  // Object 3 takes both FT and Ff from its parent: 131072 is 1 << 17, a combo box, kind 5. Object
  // 4 overrides both, and 32768.2 counts as 32768, a radio button. Object 7 finds no FT in its
  // loop and ends with the form's /Tx, kind 3.
  struct Case {
    int num, kind;
  } cases[] = {{3, 5}, {4, 2}, {5, 0}, {6, 1}, {7, 3}, {9, 6}, {10, -1}, {11, 4}};
  for (const Case& c : cases) EXPECT_EQ(pdf_field_kind(ctx, doc, object(doc, c.num)), c.kind) << c.num;

  pdf_holder da_key(ctx, pdf_new_name(ctx, "DA"));
  pdf_object da = pdf_get_inheritable_field_value(ctx, doc, object(doc, 3), da_key.get());
  EXPECT_STREQ(pdf_string_bytes(ctx, da), "/Helv 0 Tf");
  pdf_holder key(ctx, pdf_new_name(ctx, "Nothing"));
  EXPECT_EQ(pdf_get_inheritable_field_value(ctx, doc, object(doc, 7), key.get()), nullptr);
  // The loop's objects are left unmarked: a second walk finds the same.
  EXPECT_EQ(pdf_field_kind(ctx, doc, object(doc, 8)), 3);
  // Getting 0 means the walk took its own mark off again; the mark set by this check must be
  // removed too.
  EXPECT_EQ(pdf_mark_object(ctx, object(doc, 7)), 0);
  pdf_unmark_object(ctx, object(doc, 7));
}

TEST_F(AnnotTest, FieldTextAsUtf16) {
  pdf_document* doc = doc_with({{1, "<< /Type /Catalog >>"},
                                {2, "stream:\xFE\xFF\x30\x42\x00"},
                                {3, "42"}});
  struct Case {
    std::string bytes;
    std::vector<int> units;
  } cases[] = {
      {"AB", {0x41, 0x42}},
      {std::string("\xFE\xFF\x00\x41", 4), {0x41}},
      {std::string("\xFF\xFE\x41\x00", 4), {0x41}},
      {std::string("\xFE\xFF\x00\x41\x42", 5), {0x41}},  // the odd last byte goes
      {"\xFE\xFF", {}},
      {"\xE9", {0xE9}},  // no PDFDocEncoding mapping
      {"", {}},
  };
  for (const Case& c : cases) {
    // The size is passed because several cases contain zero bytes.
    pdf_holder s(ctx, pdf_new_string(ctx, c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(units(pdf_load_field_text_utf16be(ctx, s.get())), c.units) << c.bytes;
  }
  pdf_holder stream_ref(ctx, pdf_new_reference(ctx, doc, 2, 0));
  EXPECT_EQ(units(pdf_load_field_text_utf16be(ctx, stream_ref.get())), std::vector<int>{0x3042});
  pdf_holder number_ref(ctx, pdf_new_reference(ctx, doc, 3, 0));
  // An object that is neither string nor stream, here a number and then a name, yields null rather
  // than empty text.
  EXPECT_EQ(units(pdf_load_field_text_utf16be(ctx, number_ref.get())), std::vector<int>{-1});
  EXPECT_EQ(units(pdf_load_field_text_utf16be(ctx, PDF_NAME(Widget))), std::vector<int>{-1});
}

}  // namespace
