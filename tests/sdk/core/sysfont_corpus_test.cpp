// Japanese PDF files whose fonts are not embedded, read with the installed
// fonts standing in, as the search program reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/content/pdf_font.h"
#include "engine/content/run_processor.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/text/device.h"
#include "engine/text/font.h"
#include "engine/text/fontmap.h"
#include "engine/text/stext.h"
#include "engine/text/vert.h"
#include "platform/font_provider.h"
#include "sdk/core/sysfont.h"
#include "tests/support/pdf_read_support.h"
#include "tests/support/sysfont_support.h"
#include "tests/support/test_support.h"

namespace {

struct text_line {
  std::string text;
  int wmode;
  std::vector<gf_stext_char*> chars;
};

// Vertical lines: characters stack downwards in one column, each box about
// as tall as the font size.
void expect_vertical(const std::vector<text_line>& lines, const std::string& where, int at_least) {
  int vertical = 0;
  for (const text_line& line : lines) {
    std::vector<const gf_stext_char*> glyphs;  // the spaces between words have no glyph
    for (const gf_stext_char* c : line.chars)
      if (c->c != ' ') glyphs.push_back(c);
    if (line.wmode != 1 || glyphs.size() < 2) continue;
    vertical++;
    for (size_t i = 1; i < glyphs.size(); i++) {
      const gf_stext_char* a = glyphs[i - 1];
      const gf_stext_char* b = glyphs[i];
      EXPECT_GT(b->origin.y, a->origin.y) << where << " " << line.text;
      EXPECT_NEAR(b->origin.x, a->origin.x, 0.5f) << where << " " << line.text;
      EXPECT_GE(b->bbox.y0, a->bbox.y1 - 0.5f) << where << " " << line.text;
      EXPECT_GT(b->bbox.y1 - b->bbox.y0, 0.5f * b->size) << where << " " << line.text;
      EXPECT_LT(b->bbox.y1 - b->bbox.y0, 1.5f * b->size) << where << " " << line.text;
    }
  }
  EXPECT_GE(vertical, at_least) << where;
}

struct SysfontCorpusTest : pdf_test::PdfReadTest {
  sysfont_support::test_font_provider fonts;
  std::unique_ptr<sysfont_support::scoped_provider> scope;
  std::vector<gf_stext_page*> pages;

  SysfontCorpusTest() {
    fonts.system = &plat::installed_fonts();
    scope = std::make_unique<sysfont_support::scoped_provider>(&fonts);
    gf_install_load_system_font_funcs(ctx, qm_system_font_callback, qm_load_system_font, nullptr);
    qm_settings(ctx)->unencodable = 2;  // as the search program sets it
  }
  ~SysfontCorpusTest() override {
    for (gf_stext_page* p : pages) gf_drop_stext_page(ctx, p);
    for (pdf_font_desc* f : loaded) pdf_drop_font_desc(ctx, f);
    qm_clear_fontdata_context(ctx);
    plat::release_installed_fonts();  // what the SDK's end would do
  }

  // The fonts of a page's resources, loaded as the interpreter loads them.
  std::vector<pdf_font_desc*> page_fonts(pdf_document* doc, int number) {
    pdf_page* page = pdf_load_page(ctx, doc, number);
    pdf_object resources = pdf_lookup_inherited_item(ctx, page->obj, PDF_NAME(Resources));
    pdf_object dict = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    std::vector<pdf_font_desc*> out;
    for (int i = 0; i < pdf_dict_length(ctx, dict); i++) {
      try {
        gf_try_scope guard(ctx);
        out.push_back(pdf_load_font(ctx, doc, resources, pdf_dict_value_at(ctx, dict, i), 0));
      } catch (const gf_error& e) {
        ADD_FAILURE() << "font " << i << " of page " << number + 1 << ": " << e.what();
        continue;
      }
      loaded.push_back(out.back());
    }
    pdf_drop_page(ctx, page);
    return out;
  }
  std::vector<pdf_font_desc*> loaded;

  std::vector<text_line> page_lines(pdf_document* doc, int number) {
    pdf_page* page = pdf_load_page(ctx, doc, number);
    gf_rect bounds;
    pdf_bound_page(ctx, &page->super, &bounds);
    gf_stext_page* text = gf_new_stext_page(ctx, &bounds);
    pages.push_back(text);
    gf_device* dev = gf_new_stext_device(ctx, text, nullptr);
    pdf_run_page_with_usage(ctx, &page->super, dev, &gf_identity, nullptr);
    gf_close_device(ctx, dev);
    gf_drop_device(ctx, dev);
    pdf_drop_page(ctx, page);
    std::vector<text_line> lines;
    for (gf_stext_block* b = text->first_block; b; b = b->next) {
      if (b->type != 0) continue;
      for (gf_stext_line* l = b->u.t.first_line; l; l = l->next) {
        text_line line{"", l->wmode, {}};
        for (gf_stext_char* c = l->first_char; c; c = c->next) {
          char utf8[4];
          line.text.append(utf8, size_t(gf_utf8_encode(utf8, c->c)));
          line.chars.push_back(c);
        }
        lines.push_back(std::move(line));
      }
    }
    return lines;
  }

  // Every word stands in one line, and each of its characters has a box.
  void expect_words(const std::vector<text_line>& lines, const std::vector<std::string>& words,
                    const std::string& where) {
    for (const std::string& word : words) {
      bool found = false;
      for (const text_line& line : lines) {
        size_t at = line.text.find(word);
        if (at == std::string::npos) continue;
        found = true;
        for (gf_stext_char* c : line.chars) {
          EXPECT_GT(c->bbox.x1 - c->bbox.x0, 0.5f) << where << " " << word;
          EXPECT_GT(c->bbox.y1 - c->bbox.y0, 0.5f) << where << " " << word;
        }
      }
      EXPECT_TRUE(found) << where << ": " << word;
    }
  }
};

// Hiragana CIDs of Adobe-Japan1 (842 "ぁ" to 924 "ん") have glyphs in the
// face that stands in.
void expect_japanese_glyphs(pdf_font_desc* f, const std::string& where) {
  ASSERT_NE(f->font, nullptr) << where;
  ASSERT_NE(f->font->face, nullptr) << where;
  EXPECT_TRUE(f->font->flags & GF_FONT_SUBSTITUTE) << where;
  int missing = 0;
  for (int cid = 842; cid <= 924; cid++) missing += pdf_font_glyph_for_cid(f, cid) == 0;
  EXPECT_EQ(missing, 0) << where << ": " << f->font->name;
}

TEST_F(SysfontCorpusTest, NonEmbeddedJapaneseCidFontsGetAnInstalledFaceReadOnce) {
  CORPUS_FILE_OR_SKIP(path, "generated/japanese-cid.pdf");
  pdf_document* doc = open(test_support::read_file(path));
  int fonts_seen = 0, vertical = 0;
  for (int page = 0; page < pdf_count_pages(ctx, doc); page++) {
    for (pdf_font_desc* f : page_fonts(doc, page)) {
      if (!f->cjk_substitute) continue;  // the page numbers' Helvetica
      fonts_seen++;
      expect_japanese_glyphs(f, "page " + std::to_string(page + 1));
      if (f->writing_mode != 1) continue;
      vertical++;
      ASSERT_NE(f->vert_table, nullptr);
      EXPECT_GT(f->vert_table->count, 0);
    }
  }
  EXPECT_GE(fonts_seen, 4);
  EXPECT_GE(vertical, 1);
  // Both Heisei fonts, under every encoding, ask for the system's default
  // face: one request, asked of the system and read once.
  EXPECT_EQ(fonts.matches, 1);
  EXPECT_EQ(fonts.reads, 1);
  EXPECT_EQ(qm_tree(ctx)->fontdata->count, 1);
}

// The glyphs that a substitute's CIDs reach are worked out once per face and
// encoding and kept with the installed font's bytes; the widths built from
// them are those built without.
TEST_F(SysfontCorpusTest, SubstituteWidthsFromTheKeptGlyphsAreThoseWorkedOutAnew) {
  CORPUS_FILE_OR_SKIP(path, "generated/japanese-cid.pdf");
  pdf_document* doc = open(test_support::read_file(path));
  std::vector<pdf_font_desc*> fonts_seen;
  for (int page = 0; page < pdf_count_pages(ctx, doc); page++)
    for (pdf_font_desc* f : page_fonts(doc, page))
      if (f->cjk_substitute) fonts_seen.push_back(f);
  ASSERT_GE(fonts_seen.size(), 4u);
  const int memos = ctx->font->memo_count;
  EXPECT_GE(memos, 1);
  EXPECT_LT(memos, int(fonts_seen.size())) << "fonts of one face and encoding share one";
  std::vector<std::vector<int16_t>> kept;
  for (pdf_font_desc* f : fonts_seen)
    kept.emplace_back(f->font->width_table, f->font->width_table + f->font->width_count);
  const unsigned char* bytes = fonts_seen[0]->font->face->stream->base;
  gf_forget_font_faces(ctx, bytes);
  EXPECT_LT(ctx->font->memo_count, memos) << "the memos go with the bytes";
  for (size_t i = 0; i < fonts_seen.size(); i++) {
    pdf_build_glyph_width_table(ctx, fonts_seen[i]);
    gf_font* f = fonts_seen[i]->font;
    EXPECT_EQ(std::vector<int16_t>(f->width_table, f->width_table + f->width_count), kept[i]) << i;
  }
}

TEST_F(SysfontCorpusTest, NonEmbeddedJapaneseCidFontsGiveTheirWordsWithBoxes) {
  CORPUS_FILE_OR_SKIP(path, "generated/japanese-cid.pdf");
  pdf_document* doc = open(test_support::read_file(path));
  ASSERT_EQ(pdf_count_pages(ctx, doc), 4);
  struct {
    int page;
    std::vector<std::string> words;
  } cases[] = {
      {0, {"日本語", "検索", "テスト", "元号", "平成", "令和", "東京都", "全文", "行う",
           "平成三十一年と令和元年", "PDF検索2024", "mixed", "ASCII", "text", "ひらがな",
           "カタカナ", "漢字"}},
      {1, {"ゴシック体", "ページ", "東京都庁", "大阪府庁", "検索検索"}},
      {2, {"シフトJIS", "符号化", "平成", "令和", "検索", "東京都", "ASCII", "and", "全角", "mixed",
           "Tokyo", "東京", "半角", "ｶﾀｶﾅ", "ﾃｽﾄ"}},
      {3, {"縦書き", "ページ", "縦組み", "テキスト", "平成", "令和"}},
  };
  for (auto& c : cases) {
    std::vector<text_line> lines = page_lines(doc, c.page);
    expect_words(lines, c.words, "page " + std::to_string(c.page + 1));
  }
  EXPECT_EQ(fonts.reads, 1);
}

// The Shift-JIS text is set in HeiseiMin-W3, whose CID font has no
// FontDescriptor (the installed face stands in all the same); the Latin text
// in Helvetica.
TEST_F(SysfontCorpusTest, ShiftJisSampleGetsAFaceForItsJapaneseText) {
  CORPUS_FILE_OR_SKIP(path, "real/90ms_rksj_h_sample.pdf");
  gf_font* f = qm_load_system_font(ctx, "HeiseiMin-W3", 2, 1, nullptr);
  ASSERT_NE(f, nullptr);
  for (char32_t c : std::u32string(U"日本語テスト"))
    EXPECT_NE(FT_Get_Char_Index(f->face, c), 0u) << std::hex << uint32_t(c);
  gf_drop_font(ctx, f);
  pdf_document* doc = open(test_support::read_file(path));
  std::vector<text_line> lines = page_lines(doc, 0);
  expect_words(lines, {"Hello", "ASCII", "日本語テスト"}, "page 1");
}

TEST_F(SysfontCorpusTest, VerticalWritingGivesVerticalGlyphBoxes) {
  CORPUS_FILE_OR_SKIP(generated, "generated/japanese-cid.pdf");
  std::vector<text_line> lines = page_lines(open(test_support::read_file(generated)), 3);
  expect_vertical(lines, "japanese-cid p4", 3);
  CORPUS_FILE_OR_SKIP(path, "real/vertical.pdf");
  pdf_document* doc = open(test_support::read_file(path));
  // Its first page holds the text, in vertical lines of embedded glyphs.
  expect_vertical(page_lines(doc, 0), "vertical.pdf", 2);
}

}  // namespace
