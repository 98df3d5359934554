#include "engine/content/pdf_font.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "engine/foundation/store.h"
#include "engine/pdf/document.h"
#include "engine/text/font.h"
#include "engine/text/fontmap.h"
#include "engine/text/type3_demand.h"
#include "tests/support/pdf_font_support.h"
#include "tests/support/type1_builder.h"

#include FT_ADVANCES_H

namespace {

using pdf_font_test::PdfFontTest;

// The glyph a face's Unicode charmap gives a character.
int unicode_glyph(gf_font* font, unsigned long u) {
  FT_Face face = font->face;
  FT_CharMap saved = face->charmap;
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  int gid = int(FT_Get_Char_Index(face, u));
  FT_Set_Charmap(face, saved);
  return gid;
}

// A composite font over a bare Identity descendant (object 11) with the
// given width entries.
pdf_font_desc* load_bare_composite(PdfFontTest& t, const char* encoding, const std::string& widths) {
  t.objects[11] = "<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                  "/FontDescriptor << >> /DW 900 " + widths + " >>";
  return t.load_font(std::string("<< /Subtype /Type0 /Encoding ") + encoding +
                     " /DescendantFonts [11 0 R] >>");
}

// ---------------------------------------------------------------------------
// Simple fonts.

TEST_F(PdfFontTest, StandardFontsWithoutDescriptorUseTheBuiltInPrograms) {
  pdf_font_desc_holder f(ctx, load_font("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                        "/Encoding /WinAnsiEncoding >>"));
  ASSERT_TRUE(f->font && f->font->face);
  EXPECT_EQ(f->embedded, 0);
  EXPECT_EQ(f->glyph_table[0x41], unicode_glyph(f->font, 'A'));
  EXPECT_EQ(f->glyph_table[0x80], unicode_glyph(f->font, 0x20AC));  // WinAnsi Euro
  EXPECT_EQ(f->code_unicode[0x41], 0x41);
  EXPECT_EQ(f->code_unicode[0xE9], 0xE9);
  // Widths come from the program when the dictionary gives none.
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 0x41), 667);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 0x20), 278);
  EXPECT_GT(f->ascent, 600);
  EXPECT_LT(f->descent, -100);
  // The program's glyph widths follow the metrics.
  EXPECT_EQ(f->font->width_table[f->glyph_table[0x41]], 667);
  EXPECT_EQ(f->fontmap_index, -1);
}

// A built-in program lasts as long as the program: its face waits for the
// next font, and its glyphs' advances and boxes are measured once.
TEST_F(PdfFontTest, BuiltInFacesAdvancesAndBoxesServeOneFontAfterAnother) {
  const std::string dict = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";
  int first[256];
  FT_Face face;
  gf_rect box_w;
  {
    pdf_font_desc_holder f(ctx, load_font(dict));
    face = f->font->face;
    for (int code = 0; code < 256; code++) first[code] = pdf_lookup_horizontal_metric(f.get(), code);
    gf_bound_glyph(ctx, f->font, f->glyph_table['W'], &gf_identity, &box_w);
    EXPECT_GT(box_w.x1 - box_w.x0, 0.5f);
    // What FreeType itself measures.
    FT_Fixed adv = 0;
    ASSERT_EQ(FT_Get_Advance(face, f->glyph_table['W'], FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &adv), 0);
    EXPECT_EQ(first['W'], int(adv * 1000 / face->units_per_EM));
  }
  EXPECT_GE(ctx->font->memo_count, 2);
  gf_empty_store(ctx);
  pdf_font_desc_holder again(ctx, load_font(dict));
  EXPECT_EQ(again->font->face, face) << "the face waited";
  for (int code = 0; code < 256; code++) EXPECT_EQ(pdf_lookup_horizontal_metric(again.get(), code), first[code]) << code;
  gf_rect box;
  gf_bound_glyph(ctx, again->font, again->glyph_table['W'], &gf_identity, &box);
  EXPECT_TRUE(box.x0 == box_w.x0 && box.y0 == box_w.y0 && box.x1 == box_w.x1 && box.y1 == box_w.y1);
  // A font that slants its glyphs keeps boxes of its own.
  again->font->flags |= GF_FONT_FAKE_ITALIC;
  const int w = again->glyph_table['W'];
  again->font->bbox_table[w] = gf_infinite_rect;
  gf_bound_glyph(ctx, again->font, w, &gf_identity, &box);
  EXPECT_GT(box.x1, box_w.x1) << "slanted to the right";
}

TEST_F(PdfFontTest, NonEmbeddedSimpleFontsFallBackByNameAndStyle) {
  struct Case {
    const char* dict;
    uint32_t set, clear;  // font flags
    int weight;
    int width_of_A;
  } cases[] = {
      // An alias of a standard name gets that standard font.
      {"/BaseFont /Arial,Bold /FontDescriptor << /Flags 32 >>", GF_FONT_BOLD, GF_FONT_SUBSTITUTE, 0,
       722},
      // Any other name gets the substitute of its style.
      {"/BaseFont /Verdana-Bold /FontDescriptor << /Flags 2 >>",
       GF_FONT_SUBSTITUTE | GF_FONT_STRETCH | GF_FONT_BOLD | GF_FONT_SERIF, GF_FONT_FIXED_PITCH,
       700, 722},
      {"/BaseFont /Foo-Italic /FontDescriptor << /Flags 1 >>",
       GF_FONT_SUBSTITUTE | GF_FONT_FIXED_PITCH | GF_FONT_ITALIC, GF_FONT_BOLD | GF_FONT_SERIF, 400,
       600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    pdf_font_desc_holder f(ctx, load_font(std::string("<< /Subtype /TrueType ") + c.dict + " >>"));
    EXPECT_EQ(f->font->flags & c.set, c.set);
    EXPECT_EQ(f->font->flags & c.clear, 0u);
    if (c.weight) {
      EXPECT_EQ(f->font->weight, c.weight);
    }
    EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 0x41), c.width_of_A);
  }
}

// A font the document does not embed keeps the line its own metrics give,
// whatever program stands in for it: the descriptor's Ascent and Descent
// when plausible, else a standard font's published ascender and descender
// (the built-in programs' boxes stand up to 1.4 em tall). An embedded
// program, and a stand-in of neither, keep their faces' own.
TEST_F(PdfFontTest, FontsNotEmbeddedStandOnTheirOwnLine) {
  const std::string helvetica = pdf_font_test::standard_font_bytes("Helvetica");
  const std::string dejavu = pdf_font_test::system_font_file(pdf_font_test::kDejaVuSans);
  streams[11] = {"/Subtype /Type1C", helvetica};
  installed_fonts["Verdana"] = dejavu;
  install_hooks();
  struct Case {
    const char* dict;
    int extent;  // gf_line_extent
    float ascender, descender;
  } cases[] = {
      {"/Subtype /Type1 /BaseFont /Times-Bold /FontDescriptor << /Ascent 782 /Descent -218 /Flags 32 >>",
       GF_LINE_SET, 0.782f, -0.218f},
      {"/Subtype /Type1 /BaseFont /Times-Bold", GF_LINE_SET, 0.683f, -0.217f},
      {"/Subtype /Type1 /BaseFont /Helvetica", GF_LINE_SET, 0.718f, -0.207f},
      {"/Subtype /TrueType /BaseFont /TimesNewRomanPS-BoldMT /FontDescriptor << /Flags 34 >>", GF_LINE_SET,
       0.683f, -0.217f},
      // Ascent and Descent 3 em apart, or the wrong way round, are no line.
      {"/Subtype /Type1 /BaseFont /Courier /FontDescriptor << /Ascent 2500 /Descent -500 >>", GF_LINE_SET,
       0.629f, -0.157f},
      {"/Subtype /Type1 /BaseFont /Courier-Oblique /FontDescriptor << /Ascent -200 /Descent 800 >>",
       GF_LINE_SET, 0.629f, -0.157f},
      {"/Subtype /Type1 /BaseFont /Symbol", GF_LINE_SET, 1.01f, -0.293f},
      // The built-in substitute of a style, and an installed stand-in.
      {"/Subtype /TrueType /BaseFont /Tahoma /FontDescriptor << /Ascent 1000 /Descent -207 /Flags 32 >>",
       GF_LINE_SET, 1, -0.207f},
      {"/Subtype /TrueType /BaseFont /Tahoma /FontDescriptor << /Flags 34 >>", GF_LINE_SET, 0.683f, -0.217f},
      {"/Subtype /TrueType /BaseFont /Verdana /FontDescriptor << /Ascent 1005 /Descent -210 /Flags 32 >>",
       GF_LINE_SET, 1.005f, -0.21f},
      {"/Subtype /TrueType /BaseFont /Verdana /FontDescriptor << /Flags 32 >>", GF_LINE_FROM_FONT, 0, 0},
      {"/Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /Verdana "
       "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /FontDescriptor << /Ascent 880 /Descent -120 "
       ">> >>]",
       GF_LINE_SET, 0.88f, -0.12f},
      // The document's own program.
      {"/Subtype /Type1 /BaseFont /ABCDEF+Helvetica /FontDescriptor << /FontFile3 11 0 R /Ascent 782 /Descent "
       "-218 /Flags 32 >>",
       GF_LINE_FROM_FONT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    if (dejavu.empty() && std::strstr(c.dict, "Verdana")) continue;
    pdf_font_desc_holder f(ctx, load_font(std::string("<< ") + c.dict + " >>"));
    EXPECT_EQ(f->font->line_extent, c.extent);
    if (c.extent != GF_LINE_SET) continue;
    EXPECT_FLOAT_EQ(f->font->line_ascender, c.ascender);
    EXPECT_FLOAT_EQ(f->font->line_descender, c.descender);
  }
}

TEST_F(PdfFontTest, EncodingDifferencesAndWidths) {
  pdf_font_desc_holder f(ctx, load_font(
      "<< /Subtype /Type1 /BaseFont /Times-Roman /FirstChar 65 /LastChar 67 /Widths [111 222.9] "
      "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [66 /C 67.2 /uni20AC /g12] >> >>"));
  EXPECT_EQ(f->glyph_table[66], unicode_glyph(f->font, 'C'));
  EXPECT_EQ(f->code_unicode[66], 'C');
  EXPECT_EQ(f->code_unicode[67], 0x20AC);
  EXPECT_EQ(f->code_unicode[68], 0xFFFD);  // a name the glyph list does not know
  EXPECT_EQ(f->glyph_table[65], unicode_glyph(f->font, 'A'));
  // Widths: reals truncate, missing entries are 0, codes outside the range
  // take the missing width.
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 65), 111);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 66), 222);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 67), 0);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 68), 0);

  // A range that cannot be gives one width, for code 0, from Widths[0].
  pdf_font_desc_holder g(ctx, load_font("<< /Subtype /Type1 /BaseFont /Courier /FirstChar 300 "
                                        "/LastChar 10 /Widths [444 555] >>"));
  EXPECT_EQ(g->hmetric_count, 1);
  EXPECT_EQ(pdf_lookup_horizontal_metric(g.get(), 0), 444);
  EXPECT_EQ(pdf_lookup_horizontal_metric(g.get(), 1), 0);
}

TEST_F(PdfFontTest, ToUnicodeOverridesNamesAndABadOneStillLeavesTheNames) {
  streams[11] = {"", "1 beginbfchar <41> <006600660069> endbfchar 1 beginbfrange <42> <43> <0078> endbfrange"};
  streams[12] = {"/UseCMap 12 0 R", "1 beginbfchar <41> <0041> endbfchar"};
  objects[10] = "<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R >>";
  objects[13] = "<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 12 0 R >>";
  pdf_document* doc = document();

  pdf_font_desc_holder f(ctx, load(doc, 10));
  int values[8];
  ASSERT_TRUE(f->unicode_cmap);
  ASSERT_EQ(pdf_lookup_cmap_full(f->unicode_cmap, 0x41, values), 3);
  EXPECT_EQ(values[2], 'i');
  EXPECT_EQ(pdf_lookup_cmap(f->unicode_cmap, 0x43), 'y');
  EXPECT_EQ(f->code_unicode[0x44], 'D');

  clear_warning();
  pdf_font_desc_holder g(ctx, load(doc, 13));
  EXPECT_EQ(warning(), "cannot load ToUnicode CMap");
  EXPECT_FALSE(g->unicode_cmap);
  ASSERT_TRUE(g->code_unicode);
  EXPECT_EQ(g->code_unicode[0x41], 'A');
}

TEST_F(PdfFontTest, EmbeddedProgramsAndTheirFallbacks) {
  std::string cff = pdf_font_test::standard_font_bytes("Helvetica");
  streams[11] = {"/Subtype /Type1C", cff};
  streams[12] = {"/Subtype /Type1C", "not a font program at all"};
  objects[10] = "<< /Subtype /Type1 /BaseFont /ABCDEF+Helv /FontDescriptor << /FontFile3 11 0 R "
                "/Flags 32 /FontWeight 650 /FontFamily (" + std::string(100, 'x') + ") >> >>";
  objects[13] = "<< /Subtype /Type1 /BaseFont /ABCDEF+Arial /FontDescriptor << /FontFile3 12 0 R "
                "/Flags 32 >> >>";
  objects[14] = "<< /Subtype /Type1 /BaseFont /ABCDEF+Verdana /FontDescriptor << /FontFile3 12 0 R "
                "/Flags 32 >> >>";
  install_hooks();
  pdf_document* doc = document();

  pdf_font_desc_holder f(ctx, load(doc, 10));
  EXPECT_EQ(f->embedded, 1);
  EXPECT_GE(f->size, cff.size());
  EXPECT_EQ(f->weight, 600);
  EXPECT_EQ(std::strlen(f->family), 63u);
  EXPECT_EQ(f->glyph_table['A'], unicode_glyph(f->font, 'A'));
  EXPECT_TRUE(asked_names.empty());

  // A damaged program gives way to the installed font found for the name
  // without its subset tag, else to the built-in one.
  std::string dejavu = pdf_font_test::system_font_file(pdf_font_test::kDejaVuSans);
  if (!dejavu.empty()) installed_fonts["Verdana"] = dejavu;
  for (int num : {13, 14}) {
    clear_warning();
    pdf_font_desc_holder g(ctx, load(doc, num));
    EXPECT_EQ(warning(),
              "埋め込みフォントの読み込みでエラーが発生しました。"
              "これを無視してシステムフォントをロードします。");
    EXPECT_EQ(g->embedded, 0);
    ASSERT_TRUE(g->font && g->font->face);
    EXPECT_NE(g->glyph_table['A'], 0);
  }
  EXPECT_EQ(asked_names.front(), "Arial");
  EXPECT_EQ(asked_names.back(), "Verdana");
}

TEST_F(PdfFontTest, TheSubstitutionTableCanPreferTheInstalledFont) {
  qm_fontmap_context* map = qm_new_fontmap_context(ctx);
  map->entries = gf_malloc_struct<qm_fontmap_entry>(ctx);
  map->count = 1;
  std::strcpy(map->entries[0].name, "Arial");
  map->entries[0].flags = 2;
  map->entries[0].alias = -1;
  // The program is never read: a broken one would warn.
  streams[11] = {"/Subtype /Type1C", "broken"};
  clear_warning();
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /ABCDEF+Arial "
                                        "/FontDescriptor << /FontFile3 11 0 R >> >>"));
  EXPECT_EQ(warning(), "-");
  EXPECT_EQ(f->embedded, 0);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 'A'), 667);
}

TEST_F(PdfFontTest, TrueTypeFontsFindGlyphsThroughTheirCharmaps) {
  std::string ttf = pdf_font_test::system_font_file(pdf_font_test::kDejaVuSans);
  if (ttf.empty()) GTEST_SKIP() << "DejaVu Sans not installed";
  streams[11] = {"", ttf};
  objects[12] = "<< /FontFile2 11 0 R /Flags 32 /Ascent 0 /Descent 0 >>";
  objects[10] = "<< /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 12 0 R "
                "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [1 /Iota /afii10017] >> >>";
  pdf_font_desc_holder f(ctx, load(document(), 10));
  EXPECT_EQ(f->embedded, 1);
  EXPECT_EQ(f->glyph_table[0x80], unicode_glyph(f->font, 0x20AC));
  EXPECT_EQ(f->glyph_table[1], unicode_glyph(f->font, 0x399));
  EXPECT_EQ(f->glyph_table[2], unicode_glyph(f->font, 0x410));
  EXPECT_EQ(f->code_unicode[2], 0x410);
  // Ascent and descent of 0 come from the face.
  EXPECT_NEAR(f->ascent, 928, 1);
  EXPECT_NEAR(f->descent, -236, 1);
}

// ---------------------------------------------------------------------------
// Composite fonts.

// A descendant dictionary whose "%s" becomes the collection's ordering.
std::string with_ordering(std::string dict, const std::string& ordering) {
  return dict.replace(dict.find("%s"), 2, ordering);
}

TEST_F(PdfFontTest, CompositeFontsReadWidthsAndFindGlyphsOfSubstitutes) {
  streams[11] = {"", "1 beginbfrange <0001> <0003> <0041> endbfrange"};
  objects[10] = "<< /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /ToUnicode 11 0 R "
                "/DescendantFonts [12 0 R] >>";
  objects[12] = "<< /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) "
                "/Ordering (Identity) >> /FontDescriptor << /Flags 32 >> /W [1 [500 600.6] 7 9 300] >>";
  clear_warning();
  pdf_font_desc_holder f(ctx, load(document(), 10));
  EXPECT_EQ(warning(), "non-embedded font using identity encoding: Foo");
  ASSERT_TRUE(f->font->flags & GF_FONT_SUBSTITUTE);
  EXPECT_EQ(f->substitute_unicode_cmap, f->unicode_cmap);
  EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), 2), unicode_glyph(f->font, 'B'));
  EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), 40), 0);  // not in the ToUnicode data
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 1), 500);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 2), 601);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 3), 1000);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 8), 300);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 10), 1000);
}

TEST_F(PdfFontTest, WidthRunsPastTheLargestCidAreCutThere) {
  pdf_font_desc_holder f(ctx, load_bare_composite(*this, "/Identity-V",
                                                  "/W [2147483647 [500 600 700] 5 [400]] "
                                                  "/DW2 [800 -900] /W2 [2147483647 [-1000 450 870 "
                                                  "-500 400 860]]"));
  // Counting on from the largest integer would come back round to CID 0.
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 0), 900);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 1), 900);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 5), 400);
  EXPECT_EQ(pdf_lookup_vertical_metric(f.get(), 0).w, -900);
}

TEST_F(PdfFontTest, LongWidthArraysGrowTheirRunsByAShare) {
  pdf_font_desc_holder f(ctx, load_bare_composite(*this, "/Identity-H", ""));
  const int first = f->hmetric_count;
  int grown = 0;
  for (int i = 0, cap = f->hmetric_capacity; i < 60000; i++) {
    pdf_add_horizontal_metric(ctx, f.get(), i, i, 500 + i % 7);
    if (f->hmetric_capacity != cap) grown++, cap = f->hmetric_capacity;
  }
  EXPECT_EQ(f->hmetric_count, first + 60000);
  EXPECT_LT(grown, 40) << "runs copied over and over";
  pdf_end_horizontal_metrics(ctx, f.get());
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 59999), 500 + 59999 % 7);
}

// A key takes the width of the run that holds it, else the default, however
// the runs lie: one key each from FirstChar on (found by place), with a gap,
// added out of order, or spanning several keys.
TEST_F(PdfFontTest, MetricLookupsGiveEachKeyItsRunsWidth) {
  struct Run {
    int lo, hi, w;
  };
  struct Case {
    const char* what;
    std::vector<Run> runs;
    std::vector<std::pair<int, int>> widths;  // key, width
  };
  const Case cases[] = {
      {"one key each from 32", {{32, 32, 250}, {33, 33, 333}, {34, 34, 408}},
       {{31, 1000}, {32, 250}, {33, 333}, {34, 408}, {35, 1000}, {-5, 1000}, {INT_MIN, 1000}, {INT_MAX, 1000}}},
      {"a gap", {{30, 30, 1}, {31, 31, 2}, {33, 33, 3}}, {{30, 1}, {31, 2}, {32, 1000}, {33, 3}, {34, 1000}}},
      {"out of order", {{66, 66, 6}, {64, 64, 4}, {65, 65, 5}}, {{63, 1000}, {64, 4}, {65, 5}, {66, 6}, {67, 1000}}},
      {"spans", {{0, 9, 500}, {10, 10, 600}, {20, 29, 700}}, {{5, 500}, {10, 600}, {15, 1000}, {29, 700}, {30, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pdf_font_desc_holder f(ctx, pdf_create_font_desc(ctx));
    for (const Run& r : c.runs) pdf_add_horizontal_metric(ctx, f.get(), r.lo, r.hi, r.w);
    pdf_end_horizontal_metrics(ctx, f.get());
    for (const auto& [key, w] : c.widths) EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), key), w) << key;
  }
  // A run added after the others were ended counts once they are ended again.
  pdf_font_desc_holder f(ctx, pdf_create_font_desc(ctx));
  for (int code = 0; code < 256; code++) pdf_add_horizontal_metric(ctx, f.get(), code, code, code);
  pdf_end_horizontal_metrics(ctx, f.get());
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 255), 255);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 256), 1000);
  pdf_add_horizontal_metric(ctx, f.get(), 256, 300, 77);
  pdf_end_horizontal_metrics(ctx, f.get());
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 255), 255);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 280), 77);
}

TEST_F(PdfFontTest, VerticalMetricsOfCompositeFonts) {
  pdf_font_desc_holder f(ctx, load_bare_composite(*this, "/Identity-V",
                                                  "/DW2 [800 -900] /W2 [10 [-1000 450 870 -500 400 "
                                                  "860] 20 30 -700 300 820]"));
  EXPECT_EQ(f->writing_mode, 1);
  struct Case {
    int cid, x, y, w;
  } cases[] = {{10, 450, 870, -1000}, {11, 400, 860, -500}, {25, 300, 820, -700},
               {5, 450, 800, -900}};
  for (const Case& c : cases) {
    pdf_vmtx v = pdf_lookup_vertical_metric(f.get(), c.cid);
    EXPECT_EQ(v.x, c.x) << c.cid;
    EXPECT_EQ(v.y, c.y) << c.cid;
    EXPECT_EQ(v.w, c.w) << c.cid;
  }

  // Without W2 the origin sits at half the width.
  pdf_font_desc* plain = pdf_create_font_desc(ctx);
  pdf_vmtx v = pdf_lookup_vertical_metric(plain, 5);
  EXPECT_EQ(v.x, 500);
  EXPECT_EQ(v.y, 880);
  EXPECT_EQ(v.w, -1000);
  pdf_drop_font_desc(ctx, plain);
}

TEST_F(PdfFontTest, CollectionsChooseTheSubstitute) {
  const std::string cid = "<< /Subtype /CIDFontType0 /BaseFont /Mincho /FontDescriptor << /Flags 34 >> "
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (%s) >> >>";
  auto load_collection = [&](const std::string& ordering) {
    objects[11] = with_ordering(cid, ordering);
    return load_font("<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [11 0 R] >>");
  };
  install_hooks();

  // A CJK collection needs an installed font.
  EXPECT_EQ(error_of([&] { pdf_drop_font_desc(ctx, load_collection("Japan1")); }),
            "2 CRYPT552:ビルトインCJKフォント検索失敗");
  EXPECT_EQ(asked_names.back(), "Mincho/2");

  // A collection without a built-in Unicode CMap gets a substitute and no
  // Unicode CMap, like any unknown one.
  for (const char* ordering : {"Japan2", "Foo"}) {
    clear_warning();
    pdf_font_desc_holder f(ctx, load_collection(ordering));
    EXPECT_EQ(warning(), std::string("unknown cid collection: Adobe-") + ordering);
    EXPECT_FALSE(f->substitute_unicode_cmap);
    EXPECT_FALSE(f->unicode_cmap);
    EXPECT_TRUE(f->font->flags & GF_FONT_SERIF);
  }

  std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  if (ipa.empty()) return;
  PdfFontTest::cjk_font = ipa;
  pdf_font_desc_holder f(ctx, load_collection("Japan1"));
  EXPECT_EQ(f->cjk_substitute, 1);
  EXPECT_TRUE(f->font->flags & GF_FONT_SUBSTITUTE);
  EXPECT_FALSE(f->font->flags & GF_FONT_STRETCH);
  // CID 843 is HIRAGANA LETTER A in Adobe-Japan1.
  EXPECT_EQ(pdf_lookup_cmap(f->unicode_cmap, 843), 0x3042);
  EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), 843), unicode_glyph(f->font, 0x3042));
}

TEST_F(PdfFontTest, VerticalSubstitutesTakeTheVerticalForms) {
  std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  if (ipa.empty()) GTEST_SKIP() << "IPA Gothic not installed";
  install_hooks();
  PdfFontTest::cjk_font = ipa;
  objects[11] = "<< /Subtype /CIDFontType2 /BaseFont /Gothic /FontDescriptor << >> "
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>";
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type0 /Encoding /UniJIS-UCS2-V "
                                        "/DescendantFonts [11 0 R] >>"));
  ASSERT_TRUE(f->vert_table);
  EXPECT_TRUE(f->font->flags & GF_FONT_HAS_VERT);
  int horizontal = unicode_glyph(f->font, 0x3001);
  int status = 1;
  int vertical = pdf_ft_glyph_for_char_vertical(f.get(), 0x3001, &status);
  EXPECT_NE(vertical, horizontal);
  EXPECT_GT(vertical, 0);
  EXPECT_EQ(status, horizontal);
  // A glyph without a vertical form stays, and says so.
  status = 1;
  EXPECT_EQ(pdf_ft_glyph_for_char_vertical(f.get(), 0x65E5, &status), unicode_glyph(f->font, 0x65E5));
  EXPECT_EQ(status, -2);
  // Through the collection's CID the same vertical glyph is found.
  int cid = -1;
  for (int c = 1; c < 20000 && cid < 0; c++)
    if (pdf_lookup_cmap(f->substitute_unicode_cmap, uint32_t(c)) == 0x3001) cid = c;
  ASSERT_GT(cid, 0);
  EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), cid), vertical);
}

TEST_F(PdfFontTest, BrokenCompositeFontsFailWithTheirMessages) {
  streams[20] = {"", "1 begincidrange <00> <FF> 0 endcidrange"};
  const std::string ok = "/Subtype /CIDFontType2 /CIDSystemInfo << >> /FontDescriptor << >>";
  struct Case {
    std::string type0, descendant, error;
  } cases[] = {
      {"/Encoding /Identity-H", "", "3 PFONT1385:CIDフォントdescendant無し"},
      {"/Encoding /Identity-H /DescendantFonts [11 0 R]", "/Subtype /Type1",
       "3 PFONT1398:CIDフォントタイプ不明"},
      {"/Encoding /Identity-H /DescendantFonts [11 0 R]", "/Subtype /CIDFontType0",
       "3 PFONT1175:CIDフォントinfo不足"},
      {"/Encoding 5 /DescendantFonts [11 0 R]", ok, "3 PFONT1195:フォントencoding無し"},
      {"/Encoding /Nope-H /DescendantFonts [11 0 R]", ok, "2 CMap305: no builtin cmap file: Nope-H"},
  };
  long before = 0;
  for (int round = 0; round < 2; round++) {
    if (round == 1) before = live_blocks();
    for (const Case& c : cases) {
      objects[11] = "<< " + c.descendant + " >>";
      objects[10] = "<< /Subtype /Type0 " + c.type0 + " >>";
      pdf_document* doc = document();
      EXPECT_EQ(error_of([&] { pdf_drop_font_desc(ctx, load(doc, 10)); }), c.error) << c.type0;
      pdf_release_document(ctx, doc);
      docs.pop_back();
    }
  }
  EXPECT_EQ(live_blocks(), before);
}

// Producers leave the descriptor out of CID fonts they do not embed: the
// font is read as with an empty one, its collection choosing the substitute.
TEST_F(PdfFontTest, CompositeFontsWithoutDescriptorGetASubstitute) {
  install_hooks();
  const std::string cid = "<< /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /W [1 [250]] "
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (%s) >> >>";
  auto load_collection = [&](const std::string& ordering) {
    objects[11] = with_ordering(cid, ordering);
    clear_warning();
    return load_font("<< /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [11 0 R] >>");
  };
  {
    pdf_font_desc_holder f(ctx, load_collection("Identity"));
    EXPECT_EQ(warning(), "CID font without a font descriptor: HeiseiMin-W3");
    EXPECT_TRUE(f->font->flags & GF_FONT_SUBSTITUTE);
    EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 1), 250);
  }
  // Japanese goes to the CJK hook by the font's name.
  EXPECT_EQ(error_of([&] { pdf_drop_font_desc(ctx, load_collection("Japan1")); }),
            "2 CRYPT552:ビルトインCJKフォント検索失敗");
  EXPECT_EQ(asked_names.back(), "HeiseiMin-W3/2");
  std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  if (ipa.empty()) return;
  PdfFontTest::cjk_font = ipa;
  pdf_font_desc_holder f(ctx, load_collection("Japan1"));
  EXPECT_EQ(f->cjk_substitute, 1);
  EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), 843), unicode_glyph(f->font, 0x3042));
}

TEST_F(PdfFontTest, WidthKeysAreCidsAndReachOnlyGlyphsTheProgramHas) {
  // The encoding sends code 2 to CID 5 and code 5 nowhere: the widths, keyed
  // by CID, must not follow the codes. CID 60000 lies past the program's
  // glyphs and gets no entry.
  std::string cff = pdf_font_test::standard_font_bytes("Helvetica");
  streams[11] = {"/Subtype /Type1C", cff};
  streams[12] = {"", "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                     "2 begincidrange <0000> <0001> 2147483000 <0002> <0002> 5 endcidrange"};
  objects[13] = "<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                "/FontDescriptor << /FontFile3 11 0 R >> /DW 250 "
                "/W [0 [700 800 900] 5 [400] 9 [123] 60000 [555]] >>";
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type0 /Encoding 12 0 R /DescendantFonts [13 0 R] >>"));
  gf_font* font = f->font;
  ASSERT_EQ(font->width_count, 10);
  struct {
    int gid, w;
  } widths[] = {{0, 700}, {1, 800}, {2, 900}, {3, 250}, {5, 400}, {9, 123}};
  for (auto& c : widths) EXPECT_EQ(font->width_table[c.gid], c.w) << c.gid;
  EXPECT_EQ(font->width_default, 250);

  // Runs far longer than the keys give the same answer: the widest wins.
  std::string runs;
  for (int i = 0; i < 10; i++) runs += "0 65535 " + std::to_string(300 + i) + " ";
  objects[13] = "<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                "/FontDescriptor << /FontFile3 11 0 R >> /W [" + runs + "3 [999]] >>";
  pdf_font_desc_holder g(ctx, load_font("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [13 0 R] >>"));
  ASSERT_EQ(g->font->width_count, g->font->face->num_glyphs);
  EXPECT_EQ(g->font->width_table[2], 309);
  EXPECT_EQ(g->font->width_table[3], 999);
}

// A substitute gives one glyph to several CIDs of the collection: what the
// encoding can show decides each glyph's width, and a glyph's own CIDs come
// before those that reach it as a stand-in.
TEST_F(PdfFontTest, SubstituteGlyphWidthsFollowTheCidsTheEncodingGives) {
  std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  if (ipa.empty()) GTEST_SKIP() << "IPA Gothic not installed";
  install_hooks();
  PdfFontTest::cjk_font = ipa;
  // Japan1: CID 1 is the proportional space, 19 the proportional "2", 249
  // the half-width one; the half-width forms 231..632 include one (CID 401)
  // whose Unicode value is that of the full-width katakana GO (CID 944,
  // default width). CID 231, the half-width space, is U+2002, which the face
  // lacks: its space stands in. GB1: the face lacks the simplified hanzi,
  // which go to the missing glyph, as do other CIDs of half the width.
  const char* japan1 = "/Ordering (Japan1) >> /W [1 [250] 19 [668] 231 632 500]";
  const char* gb1 = "/Ordering (GB1) >> /W [814 907 500 7716 7716 500]";
  // Overlapping runs: each CID takes the run its lookup finds (the first of
  // the two for CID 231), not the widest.
  const char* japan1_overlap = "/Ordering (Japan1) >> /W [1 [250] 19 [668] 231 632 500 231 231 700]";
  struct {
    const char *collection, *encoding;
    int u, width;
  } cases[] = {
      {japan1, "UniJIS-UCS2-H", '2', 668}, {japan1, "UniJIS-UCS2-H", 0x30B4, 1000},
      {japan1, "UniJIS-UCS2-H", ' ', 250}, {japan1, "90ms-RKSJ-H", '2', 500},
      {japan1, "90ms-RKSJ-H", 0x30B4, 1000}, {japan1, "90ms-RKSJ-H", ' ', 500},
      {gb1, "GBK-EUC-H", 0x8C08, 1000}, {japan1_overlap, "90ms-RKSJ-H", ' ', 500},
  };
  for (const auto& c : cases) {
    objects[11] = std::string("<< /Subtype /CIDFontType2 /BaseFont /Gothic /FontDescriptor << >> "
                              "/CIDSystemInfo << /Registry (Adobe) ") + c.collection + " >>";
    objects[10] = std::string("<< /Subtype /Type0 /Encoding /") + c.encoding + " /DescendantFonts [11 0 R] >>";
    pdf_font_desc_holder f(ctx, load(document(), 10));
    int gid = unicode_glyph(f->font, c.u);
    ASSERT_LT(gid, f->font->width_count);
    EXPECT_EQ(f->font->width_table[gid], c.width) << c.encoding << " U+" << std::hex << c.u;
    if (c.u == ' ' && c.encoding[0] == '9') {
      EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), 231), gid);
    }
  }
}

TEST_F(PdfFontTest, CidToGidMapsAndEmbeddedCidFonts) {
  std::string cff = pdf_font_test::standard_font_bytes("Helvetica");
  streams[11] = {"/Subtype /Type1C", cff};
  streams[12] = {"", std::string("\x00\x00\x00\x07\x00\x09", 6)};
  objects[13] = "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                "/FontDescriptor << /FontFile3 11 0 R >> /CIDToGIDMap 12 0 R >>";
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [13 0 R] >>"));
  EXPECT_EQ(f->embedded, 1);
  EXPECT_EQ(f->glyph_table_len, 3u);
  EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), 1), 7);
  EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), 2), 9);
  EXPECT_EQ(pdf_font_glyph_for_cid(f.get(), 3), 3);
  EXPECT_FALSE(f->unicode_cmap);  // Adobe-Identity has no Unicode CMap
}

// ---------------------------------------------------------------------------
// Glyphs and widths of each kind of font, loaded afresh and again (when what
// the faces keep serves), against what they were before those were kept.

// FNV-1a over the values.
struct digest {
  uint64_t h = 1469598103934665603ull;
  void add(int64_t v) {
    for (int i = 0; i < 8; i++, v >>= 8) h = (h ^ uint64_t(v & 0xFF)) * 1099511628211ull;
  }
};

// The glyph of each code or CID, its Unicode value and its width, and the
// width of each glyph, as text measurement and drawing read them.
uint64_t font_digest(gf_context* ctx, pdf_font_desc* f, int keys) {
  digest d;
  for (int k = 0; k < keys; k++) {
    d.add(pdf_font_glyph_for_cid(f, k));
    d.add(pdf_lookup_horizontal_metric(f, k));
    d.add(f->code_unicode && size_t(k) < f->code_unicode_len ? f->code_unicode[k] : -1);
  }
  gf_font* font = f->font;
  d.add(font->width_count);
  d.add(font->width_default);
  const int glyphs = font->face ? int(font->face->num_glyphs) : 256;
  for (int g = 0; g <= glyphs; g++) d.add(int64_t(gf_glyph_advance(ctx, font, g, 0) * 1000.0f + 0.5f));
  return d.h;
}

// A Japanese descendant that a substitute serves.
const char* const kJapan1Substitute =
    "<< /Subtype /CIDFontType2 /BaseFont /Gothic /FontDescriptor << >> "
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> /W [1 [250] 19 [668] 231 632 500 7712 7716 333] >>";

TEST_F(PdfFontTest, GlyphsAndWidthsOfEachKindOfFontAreThoseRecorded) {
  const std::string cff = pdf_font_test::standard_font_bytes("Helvetica");
  const std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  install_hooks();
  // The installed face lasts, as the SDK's do, so that what it reaches is kept.
  PdfFontTest::cjk_font = ipa;
  const auto* cjk_bytes = reinterpret_cast<const unsigned char*>(PdfFontTest::cjk_font.data());
  if (!ipa.empty()) gf_keep_font_faces(ctx, cjk_bytes, ipa.size());
  const std::string identity_cid = "<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                                   "/FontDescriptor << /FontFile3 11 0 R >> ";
  const std::string japan1 = kJapan1Substitute;
  struct {
    const char* what;
    std::string font, descendant;
    int keys;
    bool cjk;
    uint64_t recorded;
  } cases[] = {
      {"simple with Widths",
       "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 70 "
       "/Widths [278 278 355 556 556 889 667 191 333 333 389 584 278] /Encoding /WinAnsiEncoding >>", "", 256, false, 69917732026809346ull},
      {"base-14 without Widths", "<< /Subtype /Type1 /BaseFont /Times-Roman >>", "", 256, false, 6636611162252720065ull},
      {"base-14 with Differences",
       "<< /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding << /BaseEncoding /MacRomanEncoding "
       "/Differences [65 /Delta /increment /uni20AC /a65 /nosuchglyph 128 /Euro /fi] >> >>", "", 256, false, 2904290572504654903ull},
      {"base-14 read as TrueType", "<< /Subtype /TrueType /BaseFont /Courier /Encoding /WinAnsiEncoding >>", "", 256, false, 9247415576008075166ull},
      {"symbolic base-14", "<< /Subtype /Type1 /BaseFont /Symbol >>", "", 256, false, 12943928855995274095ull},
      {"CID with W, DW and a CIDToGIDMap",
       "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [13 0 R] >>",
       identity_cid + "/CIDToGIDMap 12 0 R /DW 640 /W [0 [700 800] 3 9 400 2 [900] 5000 5005 111] >>", 6000, false, 13887009324407510595ull},
      {"CID with runs past the glyphs",
       "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [13 0 R] >>",
       identity_cid + "/W [0 65535 300 40 60 700 1 [444 555] 65000 [9]] >>", 65536, false, 10490148212538684074ull},
      {"CID with a CIDToGIDMap longer than the glyphs",
       "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [13 0 R] >>",
       identity_cid + "/CIDToGIDMap 15 0 R /W [1500 [777] 1999 [888] 2000 [999] 100 1600 50] >>", 3000, false,
       7648058983141824508ull},
      {"Identity substitute with ToUnicode",
       "<< /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /ToUnicode 14 0 R /DescendantFonts [13 0 R] >>",
       "<< /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
       "/FontDescriptor << /Flags 32 >> /DW 800 /W [1 [500 600] 7 9 300 40 [1200]] >>", 65536, false, 18234410148484712069ull},
      {"CJK substitute", "<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [13 0 R] >>", japan1, 20000,
       true, 5402396567266641431ull},
      {"CJK substitute, another encoding of the collection",
       "<< /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [13 0 R] >>", japan1, 20000, true,
       1296006556667407831ull},
      {"vertical CJK substitute", "<< /Subtype /Type0 /Encoding /90ms-RKSJ-V /DescendantFonts [13 0 R] >>", japan1,
       20000, true, 15687115493074168735ull},
  };
  streams[11] = {"/Subtype /Type1C", cff};
  streams[12] = {"", std::string("\x00\x00\x00\x07\x00\x09\x00\x00\x01\x00", 10)};
  std::string long_map(4000, '\0');
  long_map[2 * 1500 + 1] = 3;
  long_map[2 * 1999 + 1] = 4;
  streams[15] = {"", long_map};
  streams[14] = {"", "2 beginbfrange <0001> <0003> <0041> <0028> <0030> <0061> endbfrange "
                     "2 beginbfchar <0007> <00A0> <0040> <2002> endbfchar"};
  // Each font afresh and again at once, then all again, with what every
  // font before kept.
  for (int round = 0; round < 2; round++)
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.cjk && ipa.empty()) continue;
      objects[13] = c.descendant;
      for (int pass = 0; pass < 2; pass++) {
        if (round == 0 && pass == 0) gf_close_waiting_font_faces(ctx);
        pdf_font_desc_holder f(ctx, load_font(c.font));
        const uint64_t got = font_digest(ctx, f.get(), c.keys);
        EXPECT_EQ(got, c.recorded) << "round " << round << " pass " << pass;
      }
    }
  gf_empty_store(ctx);
  if (!ipa.empty()) gf_forget_font_faces(ctx, cjk_bytes);
}

// An embedded Type 1 program that the reader reads loads without a face,
// as the same program loads through its face when the reader refuses it
// (its private part in hexadecimal digits): glyphs, widths, characters,
// box and style. The face opens when something asks for it, with the
// charmap the face's loading leaves.
TEST_F(PdfFontTest, EmbeddedType1ProgramsLoadWithoutAFaceAsThroughTheirFace) {
  type1_builder::font program;
  program.glyphs = {{"A", 600}, {".notdef", 0}, {"B", 550}, {"space", 250}, {"Aring", 600}, {"uni0416", 700}};
  program.encoding = "256 array\ndup 65 /A put\ndup 66 /B put\ndup 32 /space put\ndup 200 /uni0416 put\nreadonly";
  program.info = "/Weight (Bold) def\n/ItalicAngle -11 def\n";
  const struct {
    const char* what;
    std::string font;
    int flags;
    bool needs_face;  // for widths the dictionary lacks
  } cases[] = {
      {"built-in encoding and widths", "<< /Subtype /Type1 /BaseFont /ABCDEF+T /FirstChar 32 /LastChar 66 "
                                       "/Widths [250 32 [] 0] /FontDescriptor 14 0 R >>", 4, false},
      {"WinAnsi and the program's widths",
       "<< /Subtype /Type1 /BaseFont /T /Encoding /WinAnsiEncoding /FontDescriptor 14 0 R >>", 32, true},
      {"differences", "<< /Subtype /Type1 /BaseFont /T /FirstChar 0 /LastChar 0 /Widths [0] /Encoding << "
                      "/Differences [67 /B /nosuch /Aring /uni0416 /afii10024 90 /space] >> /FontDescriptor 14 0 R >>",
       4, false},
      {"read as TrueType", "<< /Subtype /TrueType /BaseFont /T /Encoding /WinAnsiEncoding /FontDescriptor 14 0 R >>",
       32, true},
      {"a CID font", "<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [13 0 R] >>", 4, false},
  };
  objects[13] = "<< /Subtype /CIDFontType0 /BaseFont /T /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                "/FontDescriptor 14 0 R /W [0 [500 600 700]] >>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    objects[14] = "<< /FontFile 11 0 R /Flags " + std::to_string(c.flags) + " /Ascent 700 /Descent -200 >>";
    const std::string& dict = c.font;
    struct loaded {
      std::vector<int64_t> values;
      int charmap_platform;
    } got[2];
    for (int hex = 0; hex < 2; hex++) {
      streams[11] = {"/Length1 0", program.program(hex == 1)};
      pdf_font_desc_holder f(ctx, load_font(dict));
      gf_font* font = f->font;
      ASSERT_TRUE(font);
      EXPECT_EQ(f->embedded, 1);
      EXPECT_EQ(font->type1 != nullptr, hex == 0);
      if (hex == 0) {
        EXPECT_EQ(font->face != nullptr, c.needs_face);
      }
      std::vector<int64_t>& v = got[hex].values;
      const int keys = c.font.find("Type0") != std::string::npos ? 8 : 256;
      for (int k = 0; k < keys; k++) {
        v.push_back(pdf_font_glyph_for_cid(f.get(), k));
        v.push_back(pdf_lookup_horizontal_metric(f.get(), k));
        v.push_back(f->code_unicode && size_t(k) < f->code_unicode_len ? f->code_unicode[k] : -1);
      }
      for (float x : {f->ascent, f->descent, font->bbox.x0, font->bbox.y0, font->bbox.x1, font->bbox.y1})
        v.push_back(int64_t(x * 1000));
      for (int64_t x : {int64_t(font->flags), int64_t(font->glyph_count), int64_t(font->units_per_em),
                        int64_t(font->ascender), int64_t(font->descender), int64_t(font->width_count)})
        v.push_back(x);
      FT_Face face = gf_font_face(ctx, font);
      ASSERT_TRUE(face);
      got[hex].charmap_platform = face->charmap ? face->charmap->platform_id : -1;
      for (int g = 0; g < font->glyph_count; g++) v.push_back(int64_t(gf_glyph_advance(ctx, font, g, 0) * 1000));
    }
    ASSERT_EQ(got[0].values.size(), got[1].values.size());
    for (size_t i = 0; i < got[0].values.size(); i++)
      EXPECT_EQ(got[0].values[i], got[1].values[i]) << "value " << i;
    EXPECT_EQ(got[0].charmap_platform, got[1].charmap_platform);
  }
}

// Font dictionaries that share a program decode and read it once, and each
// keeps its own widths and encoding.
TEST_F(PdfFontTest, FontsSharingAProgramShareItsBytesAndReading) {
  type1_builder::font program;
  streams[11] = {"/Length1 0", program.program()};
  streams[12] = {"", pdf_font_test::standard_font_bytes("Helvetica")};
  objects[14] = "<< /FontFile 11 0 R /Flags 4 >>";
  objects[15] = "<< /FontFile3 12 0 R /Flags 32 >>";
  objects[20] = "<< /Subtype /Type1 /BaseFont /A /FirstChar 65 /LastChar 65 /Widths [700] /FontDescriptor 14 0 R >>";
  objects[21] = "<< /Subtype /Type1 /BaseFont /B /FirstChar 65 /LastChar 66 /Widths [300 400] /Encoding << "
                "/Differences [65 /B] >> /FontDescriptor 14 0 R >>";
  objects[22] = "<< /Subtype /Type1 /BaseFont /C /Encoding /WinAnsiEncoding /FontDescriptor 15 0 R >>";
  objects[23] = "<< /Subtype /Type1 /BaseFont /D /Encoding /MacRomanEncoding /FontDescriptor 15 0 R >>";
  pdf_document* doc = document();
  pdf_font_desc_holder a(ctx, load(doc, 20)), b(ctx, load(doc, 21)), c(ctx, load(doc, 22)), d(ctx, load(doc, 23));
  EXPECT_EQ(a->font->buffer, b->font->buffer);
  ASSERT_NE(a->font->type1, nullptr);
  EXPECT_EQ(a->font->type1, b->font->type1);
  EXPECT_EQ(c->font->buffer, d->font->buffer);
  EXPECT_NE(c->font->face, d->font->face);
  EXPECT_EQ(pdf_lookup_horizontal_metric(a.get(), 'A'), 700);
  EXPECT_EQ(pdf_lookup_horizontal_metric(b.get(), 'A'), 300);
  EXPECT_EQ(a->glyph_table['A'], 1);
  EXPECT_EQ(b->glyph_table['A'], 2);
  EXPECT_EQ(c->glyph_table[0x80], unicode_glyph(c->font, 0x20AC));  // WinAnsi's Euro
  EXPECT_EQ(d->glyph_table[0x80], unicode_glyph(d->font, 0xC4));    // MacRoman's Adieresis
}

// What a collection's CIDs reach in a lasting face is filled as fonts ask
// for it: the widths of fonts of two encodings of the collection, made at
// once on several threads, are those each gets alone.
TEST_F(PdfFontTest, CidGlyphsKeptForACollectionFillSafelyAcrossThreads) {
  const std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  if (ipa.empty()) GTEST_SKIP() << "IPA Gothic not installed";
  // The fixture's counting allocator serves one thread; the plain heap is
  // the same memory.
  ctx->alloc = saved;
  install_hooks();
  PdfFontTest::cjk_font = ipa;
  const auto* bytes = reinterpret_cast<const unsigned char*>(PdfFontTest::cjk_font.data());
  gf_keep_font_faces(ctx, bytes, ipa.size());
  struct {
    const char* encoding;
    uint64_t recorded;  // as in the table above
  } encodings[] = {{"/UniJIS-UCS2-H", 5402396567266641431ull}, {"/90ms-RKSJ-H", 1296006556667407831ull}};
  objects[11] = kJapan1Substitute;
  std::vector<pdf_font_desc_holder> fonts;
  for (int t = 0; t < 6; t++) {
    fonts.emplace_back(ctx, load_font(std::string("<< /Subtype /Type0 /Encoding ") + encodings[t % 2].encoding +
                                      " /DescendantFonts [11 0 R] >>"));
  }
  gf_close_waiting_font_faces(ctx);  // nothing kept: the threads fill it
  std::vector<std::thread> workers;
  for (int t = 0; t < 6; t++)
    workers.emplace_back([&, t] {
      gf_context* clone = gf_clone_context(ctx);
      pdf_build_glyph_width_table(clone, fonts[size_t(t)].get());
      gf_drop_context(clone);
    });
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < 6; t++) EXPECT_EQ(font_digest(ctx, fonts[size_t(t)].get(), 20000), encodings[t % 2].recorded) << t;
  fonts.clear();
  gf_empty_store(ctx);
  gf_forget_font_faces(ctx, bytes);
}

// The table of what a lasting face's charmap gives the codes below 0x10000
// holds, for every code, what a lookup gives; a face whose charmap is not
// of the kind the table is walked from, or whose bytes do not last, has
// none.
TEST_F(PdfFontTest, ACharmapTableGivesWhatEachLookupGives) {
  const std::string ipa = pdf_font_test::system_font_file(pdf_font_test::kIpaGothic);
  if (ipa.empty()) GTEST_SKIP() << "IPA Gothic not installed";
  install_hooks();
  PdfFontTest::cjk_font = ipa;
  const auto* bytes = reinterpret_cast<const unsigned char*>(PdfFontTest::cjk_font.data());
  objects[11] = kJapan1Substitute;
  const std::string type0 = "<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [11 0 R] >>";
  {
    pdf_font_desc_holder passing(ctx, load_font(type0));
    EXPECT_EQ(pdf_charmap_memo(ctx, passing.get()), nullptr) << "the bytes do not last";
  }
  gf_empty_store(ctx);
  gf_keep_font_faces(ctx, bytes, ipa.size());
  {
    pdf_font_desc_holder font(ctx, load_font(type0));
    FT_Face face = font->font->face;
    ASSERT_EQ(FT_Get_CMap_Format(face->charmap), 12);
    const uint16_t* table = pdf_charmap_memo(ctx, font.get());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(pdf_charmap_memo(ctx, font.get()), table) << "made once";
    int mapped = 0, differ = 0;
    for (FT_ULong code = 0; code < kCharmapMemoCodes; code++) {
      FT_UInt gid = FT_Get_Char_Index(face, code);
      if (gid >= FT_UInt(face->num_glyphs)) gid = 0;
      mapped += gid != 0;
      differ += table[code] != gid;
    }
    EXPECT_GT(mapped, 10000);
    EXPECT_EQ(differ, 0);
    // The first code mapped above them: none is mapped between.
    const uint32_t first_above = uint32_t(table[kCharmapMemoCodes + 1]) << 16 | table[kCharmapMemoCodes];
    for (FT_ULong code = kCharmapMemoCodes; code < std::min<FT_ULong>(first_above, 0x110000); code++)
      differ += FT_Get_Char_Index(face, code) != 0;
    if (first_above < 0x110000) {
      EXPECT_NE(FT_Get_Char_Index(face, first_above), 0u);
    }
    EXPECT_EQ(differ, 0);
    // Another charmap of the face, of format 4, gives no table.
    const FT_CharMap twelve = face->charmap;
    for (int i = 0; i < face->num_charmaps; i++)
      if (FT_Get_CMap_Format(face->charmaps[i]) == 4) FT_Set_Charmap(face, face->charmaps[i]);
    if (face->charmap != twelve) {
      EXPECT_EQ(pdf_charmap_memo(ctx, font.get()), nullptr);
    }
    FT_Set_Charmap(face, twelve);
  }
  gf_empty_store(ctx);
  gf_forget_font_faces(ctx, bytes);
}

// A face over lasting bytes (a built-in font, an installed one) keeps what
// the codes reach for the last few encodings it was read with: an encoding
// that comes back after others took its place, one that differs from
// another in a single code, and the same encoding read by another font kind
// each get the glyphs they get with nothing kept.
TEST_F(PdfFontTest, KeptCodeGlyphsOfALastingFaceFollowEachEncoding) {
  std::vector<std::string> faces = {"/Helvetica"};
  install_hooks();
  std::string& dejavu = installed_fonts["DejaVuTest"];
  dejavu = pdf_font_test::system_font_file(pdf_font_test::kDejaVuSans);
  const auto* dejavu_bytes = reinterpret_cast<const unsigned char*>(dejavu.data());
  if (!dejavu.empty()) {
    gf_keep_font_faces(ctx, dejavu_bytes, dejavu.size());
    faces.push_back("/DejaVuTest");
  }
  const char* encodings[] = {"/WinAnsiEncoding", "/MacRomanEncoding", "/StandardEncoding", "/MacExpertEncoding",
                             "<< /Differences [65 /B /A] >>",
                             "<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /A] >>",
                             "<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /B] >>",
                             "<< /Differences [66 /a65] >>"};
  const char* kinds[] = {"/Type1", "/TrueType"};
  auto dict_of = [](const std::string& face, const char* kind, const char* encoding) {
    return std::string("<< /Subtype ") + kind + " /BaseFont " + face + " /Encoding " + encoding + " >>";
  };
  using codes = std::pair<std::vector<uint16_t>, std::vector<uint16_t>>;  // glyphs, Unicode values
  auto codes_of = [&](const std::string& dict) {
    pdf_font_desc_holder f(ctx, load_font(dict));
    return codes{{f->glyph_table, f->glyph_table + 256}, {f->code_unicode, f->code_unicode + 256}};
  };
  std::map<std::string, codes> fresh;
  for (const std::string& face : faces)
    for (const char* kind : kinds)
      for (const char* encoding : encodings) {
        gf_close_waiting_font_faces(ctx);
        fresh[dict_of(face, kind, encoding)] = codes_of(dict_of(face, kind, encoding));
      }
  const codes& swapped = fresh[dict_of("/Helvetica", "/Type1", encodings[5])];
  EXPECT_EQ(swapped.first['A'], fresh[dict_of("/Helvetica", "/Type1", encodings[0])].first['B']);
  EXPECT_NE(swapped.first['B'], fresh[dict_of("/Helvetica", "/Type1", encodings[6])].first['B']);
  if (!dejavu.empty()) {
    // By name the TrueType face has no "a65"; through its charmap it is "A".
    EXPECT_NE(fresh[dict_of("/DejaVuTest", "/Type1", encodings[7])].first['B'],
              fresh[dict_of("/DejaVuTest", "/TrueType", encodings[7])].first['B']);
  }
  // Encodings met again while kept, after being pushed out, and after
  // pushing others out.
  const int order[] = {0, 1, 2, 0, 1, 2, 3, 4, 5, 6, 7, 5, 6, 7, 0, 7, 3};
  for (const std::string& face : faces)
    for (int e : order)
      for (const char* kind : kinds) {
        const std::string dict = dict_of(face, kind, encodings[e]);
        EXPECT_EQ(codes_of(dict), fresh[dict]) << dict;
      }
  gf_empty_store(ctx);
  if (!dejavu.empty()) gf_forget_font_faces(ctx, dejavu_bytes);
}

// ---------------------------------------------------------------------------
// Dispatch, fallback and Type3 fonts.

TEST_F(PdfFontTest, AFontDictionaryIsLoadedOncePerDocument) {
  objects[10] = "<< /Subtype /Type1 /BaseFont /Helvetica >>";
  objects[11] = "<< /Subtype /Type1 /BaseFont /Helvetica >>";
  pdf_document* doc = document();
  pdf_font_desc* a = load(doc, 10);
  pdf_font_desc* b = load(doc, 10);
  pdf_font_desc* c = load(doc, 11);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->refs, 3);  // two callers and the store
  for (pdf_font_desc* f : {a, b, c}) pdf_drop_font_desc(ctx, f);
}

TEST_F(PdfFontTest, UnknownSubtypesAreGuessedAndTheFallbackIsShared) {
  struct Case {
    const char* dict;
    const char* warning;
  } cases[] = {
      {"<< /Subtype /Foo /Encoding /WinAnsiEncoding /CharProcs << >> /Widths [] /Resources << >> >>",
       "unknown font format, guessing type3."},
      {"<< /Subtype /Foo /BaseFont /Courier >>", "unknown font format, guessing type1 or truetype."},
      {"<< /Subtype /Foo /Encoding /UniJIS-UCS2-H /DescendantFonts [11 0 R] >>",
       "unknown font format, guessing type0."},
  };
  objects[11] = "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                "/FontDescriptor << >> >>";
  for (const Case& c : cases) {
    clear_warning();
    EXPECT_EQ(error_of([&] { pdf_drop_font_desc(ctx, load_font(c.dict)); }), "(no error)");
    EXPECT_EQ(warning(), c.warning);
  }

  pdf_font_desc* a = pdf_load_fallback_font(ctx, nullptr);
  pdf_font_desc* b = pdf_load_fallback_font(ctx, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a->font->name, "Helvetica");
  pdf_drop_font_desc(ctx, a);
  pdf_drop_font_desc(ctx, b);
}

TEST_F(PdfFontTest, Type3FontsCarryTheirProceduresWidthsAndCharacters) {
  streams[11] = {"", "500 0 d0 0 0 500 700 re f"};
  objects[12] = "<< /ProcSet [/PDF] >>";
  objects[10] = "<< /Type /Font /Subtype /Type3 /Name /T3 /FontMatrix [0.001 0 0 0.001 0 0] "
                "/FontBBox [0 0 0 0] /FirstChar 65 /LastChar 66 /Widths [500 250.5] "
                "/Encoding << /Differences [65 /g1 /B /C] >> /Resources 12 0 R "
                "/CharProcs << /g1 11 0 R /B << /Length 0 >> >> >>";
  pdf_document* doc = document();
  pdf_font_desc_holder f(ctx, load(doc, 10));
  gf_font* font = f->font;
  EXPECT_STREQ(font->name, "T3");
  EXPECT_FALSE(font->face);
  EXPECT_TRUE(font->flags & GF_FONT_INVALID_BBOX);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 65), 500);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 66), 250);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 67), 0);
  EXPECT_FLOAT_EQ(font->t3widths[65], 0.5f);
  EXPECT_FALSE(font->t3procs[65]) << "read when its glyph is first needed";
  gf_buffer* procedure = gf_type3_procedure(ctx, font, 65);
  ASSERT_TRUE(procedure);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(procedure->data), procedure->len), "500 0 d0 0 0 500 700 re f");
  EXPECT_FALSE(gf_has_type3_procedure(font, 66));  // a direct dictionary is no procedure
  // Without a font box, the glyph's box comes from what its procedure draws.
  EXPECT_TRUE(gf_need_type3_glyph(ctx, font, 65));
  gf_rect box = font->bbox_table[65];
  EXPECT_NEAR(box.x0, 0, 0.01);
  EXPECT_NEAR(box.y0, 0, 0.01);
  EXPECT_NEAR(box.x1, 0.5, 0.01);
  EXPECT_NEAR(box.y1, 0.7, 0.01);
  // An unknown name in the printable range stands for its code.
  EXPECT_EQ(f->code_unicode[65], 0x41);
  EXPECT_EQ(f->code_unicode[66], 'B');
  EXPECT_EQ(doc->type3_count, 1);
  EXPECT_EQ(doc->type3_fonts[0], font);
  EXPECT_TRUE(font->t3resources);
}

TEST_F(PdfFontTest, WidthsBeyondTheIntRangeSaturate) {
  // The lexer wraps -2147483649 to 2147483647; as floats both are 2^31.
  pdf_font_desc_holder f(ctx, load_font(
      "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 67 "
      "/Widths [2147483647 -2147483649 -2147483648] /FontDescriptor << /MissingWidth 2147483647.0 >> >>"));
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 65), INT32_MAX);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 66), INT32_MAX);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 67), INT32_MIN);
  EXPECT_EQ(pdf_lookup_horizontal_metric(f.get(), 68), INT32_MAX);

  // Type3 widths are scaled by the font matrix first: 1.2e9 x 1 x 1000.
  streams[11] = {"", "0 0 d0"};
  objects[10] = "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] "
                "/FirstChar 65 /LastChar 66 /Widths [1200000000 -1200000000] "
                "/Encoding << /Differences [65 /A /B] >> /CharProcs << /A 11 0 R /B 11 0 R >> >>";
  pdf_font_desc_holder t3(ctx, load(document(), 10));
  EXPECT_EQ(pdf_lookup_horizontal_metric(t3.get(), 65), INT32_MAX);
  EXPECT_EQ(pdf_lookup_horizontal_metric(t3.get(), 66), INT32_MIN);
  EXPECT_FLOAT_EQ(t3->font->t3widths[65], 1.2e9f);
}

TEST_F(PdfFontTest, Type3FontsMissingPartsFail) {
  struct Case {
    const char* dict;
    const char* error;
  } cases[] = {
      {"<< /Subtype /Type3 /Widths [] /CharProcs << >> >>", "3 T3F79:Encoding無し"},
      {"<< /Subtype /Type3 /Encoding /WinAnsiEncoding /CharProcs << >> >>", "3 T3F136:Widths無し"},
      {"<< /Subtype /Type3 /Encoding /WinAnsiEncoding /Widths [] >>", "3 T3F169:CharProcs無し"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { pdf_drop_font_desc(ctx, load_font(c.dict)); }), c.error) << c.dict;
  clear_warning();
  pdf_drop_font_desc(ctx, load_font("<< /Subtype /Type3 /Encoding /WinAnsiEncoding /Widths [] /CharProcs << >> >>"));
  EXPECT_EQ(warning(), "no resource dictionary for type 3 font!");
}

// ---------------------------------------------------------------------------
// Measurement.

TEST_F(PdfFontTest, MeasuringText) {
  streams[11] = {"", "1 begincodespacerange <00> <FF> endcodespacerange "
                     "1 beginbfrange <20> <7E> <0020> endbfrange"};
  pdf_font_desc_holder f(ctx, load_font("<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R "
                                        "/FirstChar 97 /LastChar 98 /Widths [500 600] >>"));
  gf_rect r;
  pdf_measure_text(ctx, f.get(), nullptr, 0, &r);
  EXPECT_TRUE(r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0);

  const unsigned char ab[] = {'a', 'b'};
  pdf_measure_text(ctx, f.get(), ab, 2, &r);
  EXPECT_GT(r.x1, 0.5f);  // the b sits after the a's 500 thousandths
  EXPECT_LT(r.x1, 1.2f);
  EXPECT_GT(r.y1, 0.5f);

  size_t used = 9;
  EXPECT_FLOAT_EQ(pdf_fit_text_width(ctx, f.get(), 10, ab, 2, 100, &used), 11);
  EXPECT_EQ(used, 2u);
  EXPECT_FLOAT_EQ(pdf_fit_text_width(ctx, f.get(), 10, ab, 2, 10, &used), 5);
  EXPECT_EQ(used, 1u);
  EXPECT_FLOAT_EQ(pdf_fit_text_width(ctx, f.get(), 10, ab, 2, 4, &used), 0);
  EXPECT_EQ(used, 0u);

  EXPECT_FLOAT_EQ(pdf_width_of_m(ctx, f.get(), 10, 100), 0);  // M is outside Widths
  f->missing_width = 0;
  f->default_hmetric.w = 833;
  EXPECT_FLOAT_EQ(pdf_width_of_m(ctx, f.get(), 10, 100), 8.33f);
  EXPECT_FLOAT_EQ(pdf_width_of_m(ctx, f.get(), 10, 8), 0);
}

}  // namespace
