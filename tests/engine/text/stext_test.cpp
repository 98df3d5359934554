#include "engine/text/stext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/shade.h"
#include "engine/text/path.h"
#include "engine/text/font.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/text.h"
#include "engine/text/type3.h"
#include "engine/text/unicode_records.h"
#include "tests/support/render_support.h"
#include "tests/support/text_support.h"

namespace {

using text_support::expect_rect;

constexpr float kSize = 10;

// A page, its device and a font with a box of -0.25..0.75 em in height.
struct Page {
  gf_context* ctx;
  gf_rect media = {0, 0, 600, 800};
  gf_stext_page* page = gf_new_stext_page(ctx, &media);
  gf_device* dev = gf_new_stext_device(ctx, page, nullptr);
  gf_font* font = gf_new_font(ctx, "Test", 0, 0);

  explicit Page(gf_context* c) : ctx(c) { font->bbox = {0, -0.25f, 1, 0.75f}; }
  ~Page() {
    gf_drop_device(ctx, dev);
    gf_drop_stext_page(ctx, page);
    gf_drop_font(ctx, font);
  }

  gf_stext_device* sdev() { return reinterpret_cast<gf_stext_device*>(dev); }

  // One character of the test font at (x, y), advance in em units.
  void put(int c, float x, float y, float advance = 0.5f, float degrees = 0, int wmode = 0) {
    float r = degrees * float(M_PI) / 180;
    gf_matrix m = {kSize * std::cos(r), kSize * std::sin(r), -kSize * std::sin(r),
                   kSize * std::cos(r), x, y};
    gf_stext_append_char(ctx, sdev(), font, c, 1, &m, advance, wmode);
  }

  // The page as text: blocks split by "|", lines by "/".
  std::string layout() {
    std::string s;
    for (gf_stext_block* b = page->first_block; b; b = b->next) {
      if (!s.empty()) s += "|";
      for (gf_stext_line* l = b->u.t.first_line; l; l = l->next) {
        if (l != b->u.t.first_line) s += "/";
        for (gf_stext_char* ch = l->first_char; ch; ch = ch->next)
          s += ch->c < 128 ? char(ch->c) : '?';
      }
    }
    return s;
  }

  // A glyph of the test font shown into a text object at (x, y), hscale
  // times as wide as high, with its advance in em units.
  void show(gf_text* text, int c, float x, float y, float advance = 0.5f, float hscale = 1, int glyph = 1) {
    gf_matrix m = {kSize * hscale, 0, 0, kSize, x, y};
    gf_show_glyph(ctx, text, font, &m, glyph, c, 0, 0, 0, advance);
  }

  std::vector<gf_stext_char*> chars() {
    std::vector<gf_stext_char*> all;
    for (gf_stext_block* b = page->first_block; b; b = b->next)
      for (gf_stext_line* l = b->u.t.first_line; l; l = l->next)
        for (gf_stext_char* ch = l->first_char; ch; ch = ch->next) all.push_back(ch);
    return all;
  }
};

struct StextTest : text_support::EngineTest, Page {
  StextTest() : Page(EngineTest::ctx) {}
  using EngineTest::ctx;
};

TEST_F(StextTest, GapsOnOneBaseline) {
  // b ends at x = 10; c starts 0.3 x size later: a space spans the gap.
  put('a', 0, 100);
  put('b', 5, 100);
  put('c', 13, 100);
  put('d', 18, 100);
  gf_close_device(ctx, dev);
  EXPECT_EQ(layout(), "ab cd");
  std::vector<gf_stext_char*> all = chars();
  expect_rect(all[2]->bbox, 10, 97.5f, 13, 107.5f);
  expect_rect(all[0]->bbox, 0, 97.5f, 5, 107.5f);
  EXPECT_EQ(all[0]->size, kSize);
  EXPECT_EQ(all[3]->origin.x, 13);
  expect_rect(page->first_block->bbox, 0, 97.5f, 23, 107.5f);
  expect_rect(page->first_block->u.t.first_line->bbox, 0, 97.5f, 23, 107.5f);
}

TEST_F(StextTest, GapThresholds) {
  struct Case {
    float gap;  // in font sizes, from the end of the first character
    const char* layout;
  } cases[] = {
      {0.1f, "ab"},  {0.14f, "ab"}, {0.15f, "a b"}, {0.79f, "a b"},
      {0.8f, "a/b"}, {2.0f, "a/b"}, {-0.1f, "ab"},
      // Backwards, over a (0.5 em wide) but not behind its start: the glyphs
      // overlap and the word goes on; behind its start: a new line.
      {-0.2f, "ab"}, {-0.49f, "ab"}, {-0.5f, "ab"}, {-0.51f, "a/b"}, {-2.0f, "a/b"},
  };
  for (const Case& c : cases) {
    Page t(ctx);
    t.put('a', 0, 100);
    t.put('b', 5 + c.gap * kSize, 100);
    EXPECT_EQ(t.layout(), c.layout) << c.gap;
  }
  // A space already there is not doubled.
  put('a', 0, 100);
  put(' ', 5, 100);
  put('b', 13, 100);
  EXPECT_EQ(layout(), "a b");
}

// Everything a page holds, to the bit: blocks, lines with their modes and
// directions, and each character's value, origin, end, box and size.
std::string bits_of(const gf_stext_page* page) {
  std::string s;
  auto add = [&](const void* p, size_t n) { s.append(static_cast<const char*>(p), n); };
  for (const gf_stext_block* b = page->first_block; b; b = b->next) {
    s += '|';
    for (const gf_stext_line* l = b->u.t.first_line; l; l = l->next) {
      s += '/';
      add(&l->wmode, sizeof l->wmode);
      add(&l->dir, sizeof l->dir);
      add(&l->bbox, sizeof l->bbox);
      for (const gf_stext_char* ch = l->first_char; ch; ch = ch->next) {
        add(&ch->c, sizeof ch->c);
        add(&ch->origin, sizeof ch->origin);
        add(&ch->end, sizeof ch->end);
        add(&ch->bbox, sizeof ch->bbox);
        add(&ch->size, sizeof ch->size);
      }
    }
  }
  return s;
}

// The characters of a span are placed as the same characters placed one by
// one: along their line after a gap or a space, in a word pulled back, on
// new lines and blocks, drawn again, turned, right to left, at the page's
// zero (whose sign the corners of a box decide) and at numbers too large.
TEST_F(StextTest, ASpansCharactersArePlacedAsCharactersOneByOne) {
  struct Glyph {
    int c;
    float x, y, advance, degrees;
  };
  const std::vector<std::vector<Glyph>> scripts = {
      {{'a', 0, 100, 0.5f, 0}, {'b', 5, 100, 0.5f, 0}, {'c', 13, 100, 0.5f, 0}, {'d', 18, 100, 0.5f, 0},
       {' ', 23, 100, 0.25f, 0}, {'e', 30, 100, 0.5f, 0}, {0xA0, 35, 100, 0.25f, 0}, {'f', 45, 100, 0.5f, 0}},
      {{'a', 0, 100, 0.5f, 0}, {'b', 6.5f, 100, 0.5f, 0}, {'c', 11.4f, 100, 0.5f, 0}, {'d', 24, 100, 0.5f, 0},
       {'e', 27, 100, 0.5f, 0}, {'f', 24.8f, 100, 0.5f, 0}, {'g', 9, 100, 0.5f, 0}, {'h', 14, 100, 0.5f, 0}},
      {{'a', 0, 100, 0.5f, 0}, {'b', 5, 100, 0.5f, 0}, {'c', 0, 88, 0.5f, 0}, {'d', 5, 88, 0.5f, 0},
       {'e', 0, 73, 0.5f, 0}, {'f', 5, 70, 0.5f, 0}, {'g', 300, 70, 0.5f, 0}},
      {{'w', 0, 100, 0.5f, 0}, {'o', 5, 100, 0.5f, 0}, {'w', 0.3f, 100, 0.5f, 0}, {'o', 5.3f, 100, 0.5f, 0},
       {'x', 10, 100, 0.5f, 0}, {'x', 10, 100, 0.5f, 0}, {'x', 15, 100, 0.6f, 0}, {'y', 21, 100, 0.5f, 0},
       {'.', 26, 100, 0.1f, 0}, {'.', 26, 100, 0.1f, 0}, {',', 26, 100, 0.1f, 0}},
      // A mark drawn again with its letter lies on from the pen, as no jump
      // does: it is matched with the mark of the first drawing.
      {{'e', 0, 100, 0.5f, 0}, {0x301, 5, 100, 0, 0}, {'e', 0.3f, 100, 0.5f, 0}, {0x301, 5.3f, 100, 0, 0},
       {'f', 6, 100, 0.5f, 0}},
      {{'a', 0, 100, 0.5f, 0}, {'b', 5, 100, 0.5f, 10}, {'c', 9.9f, 100.9f, 0.5f, 10}, {'d', 20, 100, 0.5f, 0},
       {'e', 25, 100, 0.5f, 180}, {'f', 20, 100, 0.5f, 180}, {'g', 30, 100, 0.5f, 90}},
      {{0x05D0, 20, 100, 0.5f, 0}, {0x05D1, 10, 100, 0.5f, 0}, {'1', 5, 100, 0.5f, 0}, {0x05D2, 0, 100, 0.5f, 0},
       {'x', 40, 100, 0.5f, 0}, {0x4E00, 45, 100, 1, 0}, {0x0627, 60, 100, 0.5f, 0}},
      {{'a', -0.0f, 100, 0.5f, 0}, {'b', 5, 100, 0.5f, 0}, {'c', 0, 100, 0.5f, 0}, {'d', -5, 100, 0.5f, 0},
       {'e', 0, 97.5f, 0.5f, 0}, {'f', -0.0f, 107.5f, 0.5f, 0}, {'g', 0, -107.5f, -0.5f, 0}},
      {{'a', 0, 100, NAN, 0}, {'b', 5, 100, 0.5f, 0}, {'c', 3e38f, 100, 1e30f, 0}, {'d', 3.3e38f, 100, 1e37f, 0},
       {'e', INFINITY, 100, 0.5f, 0}, {'f', 5, NAN, 0.5f, 0}, {'g', 10, 100, 0.5f, 0}, {'h', 15, 100, -INFINITY, 0}},
  };
  const gf_matrix ctms[] = {gf_identity, {1, 0, 0, -1, 0, 800}, {0.5f, 0.25f, -0.25f, 0.5f, 3, 7}};
  int case_number = 0;
  for (const gf_matrix& ctm : ctms)
    for (const std::vector<Glyph>& script : scripts) {
      SCOPED_TRACE(case_number++);
      auto span_matrix = [](float degrees) {
        const float r = degrees * float(M_PI) / 180;
        return gf_matrix{kSize * std::cos(r), kSize * std::sin(r), -kSize * std::sin(r), kSize * std::cos(r), 0, 0};
      };
      Page one(ctx), spans(ctx);
      gf_text* text = gf_new_text(ctx);
      for (const Glyph& g : script) {
        const gf_matrix linear = span_matrix(g.degrees);
        gf_matrix m = linear;
        m.e = g.x;
        m.f = g.y;
        gf_show_glyph(ctx, text, spans.font, &m, 1, g.c, 0, 0, 0, g.advance);
        // What the span's loop makes of the glyph's matrix.
        gf_matrix placed;
        gf_concat(&placed, &linear, &ctm);
        const gf_point at = gf_transform_point({g.x, g.y}, ctm);
        placed.e = at.x;
        placed.f = at.y;
        gf_stext_append_char(ctx, one.sdev(), one.font, g.c, 1, &placed, g.advance, 0);
      }
      for (const gf_text_span* span = text->head; span; span = span->next)
        gf_stext_append_span(ctx, spans.sdev(), span, &ctm);
      gf_drop_text(ctx, text);
      gf_close_device(ctx, one.dev);
      gf_close_device(ctx, spans.dev);
      EXPECT_EQ(spans.layout(), one.layout());
      EXPECT_TRUE(bits_of(spans.page) == bits_of(one.page));
    }
}

TEST_F(StextTest, BoxesLeaveOutCornersThatAreNotNumbers) {
  // An advance that is not a number (a hostile font's width) leaves the box
  // to the corners at the glyph's start.
  put('a', 0, 100, NAN);
  gf_close_device(ctx, dev);
  ASSERT_EQ(layout(), "a");
  const gf_rect box = chars()[0]->bbox;
  EXPECT_EQ(box.x0, 0);
  EXPECT_EQ(box.x1, 0);
  EXPECT_EQ(box.y0, 97.5f);
  EXPECT_EQ(box.y1, 107.5f);
}

TEST_F(StextTest, RepeatedCharacterIsKeptOnce) {
  put('a', 0, 100);
  put('a', 0, 100);  // drawn again for a bold effect
  put('a', 5, 100);  // the same character further on stays
  put('a', 5, 100, 0.6f);  // and so does one that ends elsewhere (drawn over the last one)
  EXPECT_EQ(layout(), "aaa");
}

// The same characters drawn again over themselves (same text, font, size
// and advance, the origin less than a tenth of the size away) are kept
// once, with the boxes of the first drawing; text that merely overlaps
// stays.
TEST_F(StextTest, TextDrawnAgainOverItselfIsKeptOnce) {
  gf_font* other = gf_new_font(ctx, "Other", 0, 0);
  other->bbox = font->bbox;
  struct Case {
    const char* again;
    float dx, dy;  // of the second drawing, in sizes
    float size;
    bool other_font;
    float advance;
    const char* layout;
  } cases[] = {
      {"word", 0.03f, 0, kSize, false, 0.5f, "word"},  // wkhtmltopdf's 0.3 points at 10
      {"word", 0.05f, 0.05f, kSize, false, 0.5f, "word"},
      {"word", -0.09f, 0, kSize, false, 0.5f, "word"},
      {"wo", 0.03f, 0, kSize, false, 0.5f, "word"},  // a part of it
      {"word", 0.11f, 0, kSize, false, 0.5f, "word/word"},
      {"word", 0.5f, 0, kSize, false, 0.5f, "word/word"},  // over half a letter on
      {"word", 0, 0.3f, kSize, false, 0.5f, "word/word"},
      {"word", 0.03f, 0, kSize * 1.1f, false, 0.5f, "word/word"},  // another size
      {"word", 0.03f, 0, kSize, true, 0.5f, "word/word"},          // another font
      {"word", 0.03f, 0, kSize, false, 0.55f, "word/word"},        // other widths
      {"xxxx", 0.03f, 0, kSize, false, 0.5f, "word/xxxx"},         // other text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.again) + " " + std::to_string(c.dx) + " " + std::to_string(c.size));
    Page t(ctx);
    for (int i = 0; i < 4; ++i) t.put("word"[i], 5.0f * i, 100);
    const std::vector<gf_rect> first = [&] {
      std::vector<gf_rect> boxes;
      for (gf_stext_char* ch : t.chars()) boxes.push_back(ch->bbox);
      return boxes;
    }();
    for (int i = 0; c.again[i]; ++i) {
      gf_matrix m = {c.size, 0, 0, c.size, (5.0f * i + c.dx * kSize) * c.size / kSize, 100 - c.dy * kSize};
      gf_stext_append_char(ctx, t.sdev(), c.other_font ? other : t.font, c.again[i], 1, &m, c.advance, 0);
    }
    EXPECT_EQ(t.layout(), c.layout);
    std::vector<gf_stext_char*> all = t.chars();
    for (size_t i = 0; i < first.size(); ++i) expect_rect(all[i]->bbox, first[i].x0, first[i].y0, first[i].x1, first[i].y1);
  }
  gf_drop_font(ctx, other);

  // Each letter drawn twice in turn, a ligature with its letters, and lines
  // drawn again after a whole paragraph, each line a block of its own.
  put('a', 0, 100);
  put('a', 0.3f, 100);
  put(0xFB01, 5, 100);
  put(0xFB01, 5.3f, 100);
  put('b', 10, 100);
  gf_matrix m = {kSize, 0, 0, kSize, 10.3f, 100};
  gf_stext_append_char(ctx, sdev(), font, 'b', 1, &m, 0.5f, 0);
  gf_stext_append_char(ctx, sdev(), font, 'c', -1, &m, 0, 0);  // a further letter of b's code
  EXPECT_EQ(layout(), "afib");
  Page t(ctx);
  for (int pass = 0; pass < 2; ++pass)
    for (int line = 0; line < 3; ++line) t.put('a' + line, pass * 0.3f, 100 - 20.0f * line);
  EXPECT_EQ(t.layout(), "a|b|c");
}

// The gaps of a Type3 font are judged by the size its glyphs have: a bitmap
// font of pixel units used at 0.12 has glyphs 66 units wide, eight points.
TEST_F(StextTest, Type3GapsFollowTheSizeOfTheGlyphs) {
  struct Case {
    float matrix, width, size;  // font matrix scale, glyph width in its units, font size
    float dx, dy;               // where the second glyph starts, after the first one's end
    const char* layout;
  } cases[] = {
      {1, 66, 0.12f, 0.24f, 0, "be"},  // TJ kerning, no space
      {1, 66, 0.12f, 3, 0, "b e"},
      {1, 66, 0.12f, 13, 0, "b/e"},
      {1, 66, 0.12f, -7.92f, -15, "b/e"},  // the next line, in the same block
      {0.001f, 500, 10, 0.24f, 0, "be"},  // widths in thousandths: the font size stands
      {0.001f, 500, 10, 3, 0, "b e"},
      {0.001f, 500, 10, -5, -15, "b|e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.dx) + " " + std::to_string(c.dy));
    gf_matrix fm = {c.matrix, 0, 0, c.matrix, 0, 0};
    gf_font* t3 = gf_new_type3_font(ctx, "T3", &fm);
    t3->bbox = {0, -0.2f, 1, 0.8f};
    for (int code = 'a'; code <= 'z'; ++code) t3->t3widths[code] = c.width * c.matrix;
    gf_settle_type3_em(t3);
    {
      Page t(ctx);
      const float advance = c.width * c.matrix;
      gf_matrix m = {c.size, 0, 0, c.size, 100, 100};
      gf_stext_append_char(ctx, t.sdev(), t3, 'b', 'b', &m, advance, 0);
      m.e += advance * c.size + c.dx;
      m.f += c.dy;
      gf_stext_append_char(ctx, t.sdev(), t3, 'e', 'e', &m, advance, 0);
      EXPECT_EQ(t.layout(), c.layout);
    }
    gf_drop_font(ctx, t3);
  }
}

TEST_F(StextTest, OverlappingGlyphsStayInTheirWord) {
  // Tight tracking: each letter starts 0.2 em before the previous one ends.
  for (int i = 0; i < 4; ++i) put("word"[i], 3.0f * i, 100);
  EXPECT_EQ(layout(), "word");
  // The overlap is measured from the start of the last letter that has a
  // glyph of its own, not from the letters of a ligature placed at its end.
  Page t(ctx);
  t.put('a', 0, 100);
  t.put(0xFB01, 5, 100);  // "fi", 0.5 em wide: ends at 10
  t.put('x', 7, 100);     // 0.3 em back, still after the ligature's start
  EXPECT_EQ(t.layout(), "afix");
  // Drawn backwards letter by letter, each jump goes behind the previous
  // start: separate lines, as before.
  Page r(ctx);
  for (int i = 3; i >= 0; --i) r.put("word"[i], 5.0f * i, 100);
  EXPECT_EQ(r.layout(), "d/r/o/w");
  // Overlap on a vertical line follows the line's own direction.
  Page v(ctx);
  v.put('a', 100, 100, 0.5f, 0, 1);
  v.put('b', 100, 97, 0.5f, 0, 1);  // starts 0.2 em before where a ended
  EXPECT_EQ(v.layout(), "ab");
}

TEST_F(StextTest, LinesAndBlocks) {
  struct Case {
    float below;     // in font sizes
    bool new_object;
    float right;     // start of the second line, right of the first's, in sizes
    const char* layout;
  } cases[] = {
      {1.2f, false, 0, "ab/cd"},
      {1.5f, false, 0, "ab|cd"},
      {1.0f, true, 0.6f, "ab|cd"},  // a new text object far to the right
      {1.0f, true, 0.4f, "ab/cd"},
      {1.0f, false, 0.6f, "ab/cd"},
      {0.5f, false, -1.0f, "ab/cd"},  // on the same line but backwards
  };
  for (const Case& c : cases) {
    Page t(ctx);
    t.put('a', 0, 100);
    t.put('b', 5, 100);
    if (c.new_object) t.sdev()->new_obj = 1;
    float x = c.right * kSize, y = 100 - c.below * kSize;
    t.put('c', x, y);
    t.put('d', x + 5, y);
    EXPECT_EQ(t.layout(), c.layout) << c.below << " " << c.right;
  }
}

TEST_F(StextTest, DirectionAndWritingModeChanges) {
  put('a', 0, 100);
  put('b', 5, 100, 0.5f, 2.0f);  // within the line's direction
  put('c', 12, 100, 0.5f, 3.0f);  // turned too far, a little after b's end
  put('d', 10, 120, 0.5f, 0, 1);  // vertical
  EXPECT_EQ(layout(), "ab|c|d");
  EXPECT_EQ(page->last_block->u.t.first_line->wmode, 1);
  EXPECT_NEAR(page->last_block->u.t.first_line->dir.y, -1, 1e-6);
}

// Text set along a curve: each glyph turned on its own, starting where the
// one before it ends. It reads as one line; glyphs that turn and start
// anywhere else, or in another font or size, do not join it.
TEST_F(StextTest, GlyphsAlongACurveJoinTheirLine) {
  gf_font* other = gf_new_font(ctx, "Other", 0, 0);
  other->bbox = font->bbox;
  struct Case {
    const char* what;
    float turn;         // degrees from one glyph to the next
    float along, away;  // where each glyph starts from the end of the last, in sizes
    bool fonts_alternate;
    float size_step;    // each glyph this much larger than the last
    const char* layout;
  } cases[] = {
      {"an arc", 5, 0, 0, false, 0, "curve"},
      {"an arc, kerned", 5, -0.1f, 0.05f, false, 0, "curve"},
      {"a tight bend", 30, 0, 0, false, 0, "curve"},
      {"a space's gap", 5, 0.3f, 0, false, 0, "c|u|r|v|e"},
      {"off the curve", 5, 0, 0.3f, false, 0, "c|u|r|v|e"},
      {"turned back", 120, 0, 0, false, 0, "c|u|r|v|e"},
      {"other fonts", 5, 0, 0, true, 0, "c|u|r|v|e"},
      {"other sizes", 5, 0, 0, false, 0.2f, "c|u|r|v|e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page t(ctx);
    gf_point pen = {100, 100};
    for (int pass = 0; pass < 2; ++pass) {  // the second drawn again over the first, as for a bold effect
      pen = {100.3f, 100};
      float size = kSize;
      for (int i = 0; i < 5; ++i) {
        const float r = float(i) * c.turn * float(M_PI) / 180, last = float(i - 1) * c.turn * float(M_PI) / 180;
        gf_point p = pen;
        if (i > 0) {
          p.x += (c.along * std::cos(last) - c.away * std::sin(last)) * size;
          p.y += (c.along * std::sin(last) + c.away * std::cos(last)) * size;
        }
        if (i > 0) size += c.size_step * kSize;
        const gf_matrix m = {size * std::cos(r), size * std::sin(r), -size * std::sin(r), size * std::cos(r), p.x, p.y};
        gf_stext_append_char(ctx, t.sdev(), c.fonts_alternate && i % 2 ? other : t.font, "curve"[i], 1, &m, 0.5f, 0);
        pen = {p.x + 0.5f * m.a, p.y + 0.5f * m.b};
      }
      if (pass == 0) pen = {100, 100};
    }
    EXPECT_EQ(t.layout(), c.layout);
  }
  gf_drop_font(ctx, other);

  // The box of a turned glyph holds its advance and its line's height,
  // turned with it: from 0.75 em above the baseline to 0.25 below.
  put('a', 100, 100);
  put('b', 105, 100, 0.5f, 60);
  gf_close_device(ctx, dev);
  EXPECT_EQ(layout(), "ab");
  expect_rect(chars()[1]->bbox, 98.5048f, 98.75f, 109.665f, 108.080f, 1e-3f);
  expect_rect(page->first_block->bbox, 98.5048f, 97.5f, 109.665f, 108.080f, 1e-3f);
}

TEST_F(StextTest, RightToLeftStaysOnItsLine) {
  // Hebrew letters drawn right to left: each jumps back along the line.
  put(0x05D0, 20, 100);
  put(0x05D1, 10, 100);
  put(0x05D2, 0, 100);
  EXPECT_EQ(layout(), "???");
  EXPECT_EQ(sdev()->last_dir, -1);
  // Digits keep the direction before them.
  put('1', 40, 100);
  EXPECT_EQ(sdev()->last_dir, -1);
  put('x', 80, 100);
  EXPECT_EQ(sdev()->last_dir, 1);
}

TEST_F(StextTest, LigaturesAndSpaces) {
  put(0xFB01, 0, 100, 1.0f);  // fi: one glyph of one em
  put(0xA0, 10, 100);
  put(0x3000, 15, 100);
  put(-1, 20, 100);  // no Unicode value: nothing
  gf_close_device(ctx, dev);
  EXPECT_EQ(layout(), "fi  ");
  std::vector<gf_stext_char*> all = chars();
  // The letters share the glyph's width.
  expect_rect(all[0]->bbox, 0, 97.5f, 5, 107.5f);
  expect_rect(all[1]->bbox, 5, 97.5f, 10, 107.5f);
  EXPECT_EQ(all[1]->origin.x, 5);
  expect_rect(page->first_block->bbox, 0, 97.5f, 20, 107.5f);

  Page t(ctx);
  t.put(0xFB03, 0, 100, 1.5f);
  t.put(0xFB05, 15, 100, 1.0f);
  t.put('x', 25, 100);
  EXPECT_EQ(t.layout(), "ffistx");
  all = t.chars();
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(all[i]->origin.x, 5.0f * float(i), 1e-4) << i;
  EXPECT_NEAR(all[4]->end.x, 25, 1e-4);
}

// A glyph that carries several characters (a ligature named by its letters,
// a ToUnicode mapping of one code to several) shares its advance among their
// letters, each where the one before it ends; in vertical writing too.
TEST_F(StextTest, CharactersOfOneGlyphShareItsAdvance) {
  struct Case {
    std::vector<int> characters;  // of one glyph, the first shown with it
    int wmode;
    const char* layout;
    std::vector<float> starts;  // of each letter along the writing direction, from the glyph's start
  } cases[] = {
      {{'f', 'i'}, 0, "fi", {0, 6}},
      {{'f', 'f', 'i'}, 0, "ffi", {0, 4, 8}},
      {{0xFB01, 'x'}, 0, "fix", {0, 4, 8}},
      {{'f', 'i'}, 1, "fi", {0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout + std::string(c.wmode ? " vertical" : ""));
    Page t(ctx);
    gf_text* text = gf_new_text(ctx);
    gf_matrix m = {kSize, 0, 0, kSize, 100, 100};
    for (size_t i = 0; i < c.characters.size(); ++i)
      gf_show_glyph(ctx, text, t.font, &m, i == 0 ? 1 : -1, c.characters[i], c.wmode, 0, 0, i == 0 ? 1.2f : 0);
    gf_fill_text(ctx, t.dev, text, &gf_identity, nullptr, nullptr, 1, nullptr);
    gf_drop_text(ctx, text);
    EXPECT_EQ(t.layout(), c.layout);
    const std::vector<gf_stext_char*> all = t.chars();
    ASSERT_EQ(all.size(), c.starts.size());
    // Horizontal glyphs run right from their position; vertical ones end at
    // it, having come from 12 below (the test matrix does not flip y).
    for (size_t i = 0; i < all.size(); ++i) {
      const float start = c.wmode ? 112 - c.starts[i] : 100 + c.starts[i];
      const float end = c.wmode ? start - 12.0f / float(all.size()) : start + 12.0f / float(all.size());
      EXPECT_NEAR(c.wmode ? all[i]->origin.y : all[i]->origin.x, start, 1e-4) << i;
      if (c.wmode)
        expect_rect(all[i]->bbox, 100, end, 110, start);
      else
        expect_rect(all[i]->bbox, start, 97.5f, end, 107.5f);
    }
  }
}

// Tesseract shows each word of its invisible layer and the space after it
// in its glyphless font, stretched over the word's image: the word's letters
// spread over the space, so that its box covers the image, however a
// rewrite cut its strings, and its box spans the line's size above the
// baseline and 0.35 of it below. Other text keeps its boxes.
TEST_F(StextTest, TesseractsWordsStretchOverTheSpaceShownWithThem) {
  gf_font* glyphless = gf_new_font(ctx, "GlyphLessFont", 0, 0);
  gf_font* tagged = gf_new_font(ctx, "KPQXIV+GlyphLessFont", 0, 0);
  glyphless->bbox = tagged->bbox = {0, 0, 0.5f, 1};
  struct Case {
    const char* what;
    const char* shown;  // 0.5 em each, at size 10 from x = 100
    float spacing;      // between its glyphs, in sizes
    float next;         // where another word starts, in sizes after the last glyph's end
    bool invisible;
    gf_font* font;      // every other glyph in `tagged`, when the font is glyphless
    float space;        // the space's advance in em
    float word_end;     // of the first word
    const char* layout;
  } cases[] = {
      {"a word", "ab ", 0, 0.4f, true, glyphless, 0.5f, 115, "ab x"},
      {"a word, the last of its text", "ab ", 0, -1, true, glyphless, 0.5f, 115, "ab "},
      {"a word whose space is narrower", "ab ", 0, 0.4f, true, glyphless, 0.25f, 112.5f, "ab x"},
      {"the next word starts at the space's end", "ab ", 0, 0, true, glyphless, 0.5f, 115, "ab x"},
      {"two words in one string", "ab c", 0, 0.4f, true, glyphless, 0.5f, 115, "ab c x"},
      {"a word in two fonts by turns, as Ghostscript rewrites it", "ab ", 0, 0.4f, true, tagged, 0.5f, 115, "ab x"},
      {"letter spacing", "ab ", 0.1f, 0.4f, true, glyphless, 0.5f, 111, "ab x"},
      {"no space: the last word of a block", "ab", 0, 0.4f, true, glyphless, 0.5f, 110, "ab x"},
      {"only a space", " ", 0, 0.4f, true, glyphless, 0.5f, 100, " x"},
      {"visible", "ab ", 0, 0.4f, false, glyphless, 0.5f, 110, "ab x"},
      {"another font", "ab ", 0, 0.4f, true, font, 0.5f, 110, "ab x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page t(ctx);
    gf_text* text = gf_new_text(ctx);
    float x = 100;
    int k = 0;
    for (const char* s = c.shown; *s; ++s, ++k) {
      const float advance = *s == ' ' ? c.space : 0.5f;
      gf_font* f = c.font == tagged && k % 2 == 0 ? glyphless : c.font == font ? t.font : c.font;
      gf_matrix m = {kSize, 0, 0, kSize, x, 100};
      gf_show_glyph(ctx, text, f, &m, 1, *s, 0, 0, 0, advance);
      x += advance * kSize + c.spacing * kSize;
    }
    x -= c.spacing * kSize;
    if (c.next >= 0) t.show(text, 'x', x + c.next * kSize, 100, 0.5f, 0.9f);  // another word, stretched otherwise
    if (c.invisible)
      gf_ignore_text(ctx, t.dev, text, &gf_identity);
    else
      gf_fill_text(ctx, t.dev, text, &gf_identity, nullptr, nullptr, 1, nullptr);
    gf_drop_text(ctx, text);
    gf_close_device(ctx, t.dev);
    const std::vector<gf_stext_char*> all = t.chars();
    float end = 100;
    for (gf_stext_char* ch : all) {
      if (ch->c == ' ') break;
      end = ch->bbox.x1;
    }
    EXPECT_NEAR(end, c.word_end, 1e-3);
    std::string layout;
    for (gf_stext_char* ch : all) layout += char(ch->c);
    EXPECT_EQ(layout, c.layout);
    // The glyphless font's own line is its em on the baseline; the test
    // font's -0.25 to 0.75.
    const bool ocr = c.invisible && c.font != font;
    if (!all.empty() && all[0]->c != ' ') {
      EXPECT_NEAR(all[0]->bbox.y0, ocr ? 96.5f : c.font == font ? 97.5f : 100, 1e-3);
      EXPECT_NEAR(all[0]->bbox.y1, ocr ? 110 : c.font == font ? 107.5f : 110, 1e-3);
    }
  }
  // The stretched word's letters share its image; a word turned with its
  // line spans the line turned too.
  for (float degrees : {0.0f, 30.0f}) {
    SCOPED_TRACE(degrees);
    Page t(ctx);
    gf_text* text = gf_new_text(ctx);
    const float r = degrees * float(M_PI) / 180, cos = std::cos(r), sin = std::sin(r);
    for (int i = 0; i < 4; ++i) {
      gf_matrix m = {kSize * cos, kSize * sin, -kSize * sin, kSize * cos, 100 + 5 * i * cos, 100 + 5 * i * sin};
      gf_show_glyph(ctx, text, glyphless, &m, 1, "abc "[i], 0, 0, 0, 0.5f);
    }
    gf_ignore_text(ctx, t.dev, text, &gf_identity);
    gf_drop_text(ctx, text);
    const std::vector<gf_stext_char*> all = t.chars();
    ASSERT_EQ(all.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      // The corners of the letter's share: along the line from its start to
      // its end, across it from 0.35 em below to 1 em above.
      const float a = 20.0f / 3 * float(i), b = a + 20.0f / 3;
      float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
      for (float along : {a, b})
        for (float across : {-3.5f, 10.0f}) {
          const float px = 100 + along * cos - across * sin, py = 100 + along * sin + across * cos;
          x0 = std::fmin(x0, px), y0 = std::fmin(y0, py), x1 = std::fmax(x1, px), y1 = std::fmax(y1, py);
        }
      expect_rect(all[size_t(i)]->bbox, x0, y0, x1, y1);
    }
    EXPECT_EQ(all[3]->origin.x, all[3]->end.x) << "the space keeps no width";
    EXPECT_EQ(all[3]->origin.y, all[3]->end.y);
  }
  gf_drop_font(ctx, glyphless);
  gf_drop_font(ctx, tagged);
}

TEST_F(StextTest, ImageBlocksOnlyWhenAsked) {
  gf_pixmap* pix = gf_new_pixmap(ctx, gf_device_rgb(ctx), 2, 2, nullptr, 0);
  gf_image* image = gf_new_image_from_pixmap(ctx, pix, nullptr);
  gf_drop_pixmap(ctx, pix);
  gf_matrix m = {100, 0, 0, 50, 10, 20};

  // Without bit 4 (the search passes flags 2) images are ignored.
  gf_fill_image(ctx, dev, image, &m, 1, nullptr);
  EXPECT_EQ(page->first_block, nullptr);

  {
    gf_stext_settings images = {GF_STEXT_PRESERVE_IMAGES};
    gf_stext_page* p = gf_new_stext_page(ctx, &media);
    gf_device* d = gf_new_stext_device(ctx, p, &images);
    EXPECT_TRUE(d->hints & GF_MAINTAIN_CONTAINER_STACK);
    gf_fill_image(ctx, d, image, &m, 0.4f, nullptr);
    gf_fill_image(ctx, d, image, &m, 0.5f, nullptr);
    gf_fill_image_mask(ctx, d, image, &m, nullptr, nullptr, 0.49f, nullptr);
    gf_close_device(ctx, d);
    ASSERT_NE(p->first_block, nullptr);
    EXPECT_EQ(p->first_block, p->last_block);
    EXPECT_EQ(p->first_block->type, GF_STEXT_BLOCK_IMAGE);
    EXPECT_EQ(p->first_block->u.i.image, image);
    expect_rect(p->first_block->bbox, 10, 20, 110, 70);
    EXPECT_EQ(image->key_storable.storable.refs, 2);
    gf_drop_device(ctx, d);
    gf_drop_stext_page(ctx, p);
  }
  // Dropping the page released the block's reference.
  EXPECT_EQ(image->key_storable.storable.refs, 1);
  gf_drop_image(ctx, image);
}

TEST_F(StextTest, ShadingsBecomeImageBlocksWhenAsked) {
  // From black at x = 20 to white at x = 80, without a box.
  gf_shade shade = render_support::gray_axial_shade(ctx, 20, 80);
  gf_fill_shade(ctx, dev, &shade, &gf_identity, 1, nullptr);
  EXPECT_EQ(page->first_block, nullptr) << "the search's flags ask for no images";

  const gf_rect small = {0, 0, 100, 50};
  gf_stext_settings images = {GF_STEXT_PRESERVE_IMAGES};
  gf_stext_page* p = gf_new_stext_page(ctx, &small);
  gf_device* d = gf_new_stext_device(ctx, p, &images);
  // Unbounded and outside any clip, the shading is an image of the page.
  gf_fill_shade(ctx, d, &shade, &gf_identity, 1, nullptr);
  gf_fill_shade(ctx, d, &shade, &gf_identity, 0.4f, nullptr);
  gf_path* clip = gf_new_path(ctx);
  gf_rectto(ctx, clip, 10, 10, 30, 20);
  gf_clip_path(ctx, d, clip, 0, &gf_identity, nullptr);
  gf_fill_shade(ctx, d, &shade, &gf_identity, 0.5f, nullptr);
  gf_pop_clip(ctx, d);
  gf_drop_path(ctx, clip);
  gf_close_device(ctx, d);

  std::vector<gf_stext_block*> blocks;
  for (gf_stext_block* b = p->first_block; b; b = b->next) blocks.push_back(b);
  ASSERT_EQ(blocks.size(), 2u);
  expect_rect(blocks[0]->bbox, 0, 0, 100, 50);
  expect_rect(blocks[1]->bbox, 10, 10, 30, 20);
  gf_pixmap_holder pix(ctx, gf_get_pixmap_from_image(ctx, blocks[0]->u.i.image, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(pix->w, 100);
  const unsigned char* row = pix->samples + 25 * pix->stride;
  EXPECT_EQ(row[10 * pix->n], 0);    // extended black
  EXPECT_EQ(row[90 * pix->n], 255);  // extended white
  EXPECT_GT(row[50 * pix->n], 100);
  EXPECT_LT(row[50 * pix->n], 155);
  gf_drop_device(ctx, d);
  gf_drop_stext_page(ctx, p);
}

TEST_F(StextTest, EmptyPage) {
  gf_close_device(ctx, dev);
  EXPECT_EQ(page->first_block, nullptr);
  expect_rect(page->mediabox, 0, 0, 600, 800);
}

TEST_F(StextTest, TextCallsThroughTheDevice) {
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data("Helvetica", &len);
  ASSERT_NE(data, nullptr);
  gf_font* helv = gf_new_font_from_memory(ctx, "Helvetica", data, size_t(len), 0, 0);
  gf_text* text = gf_new_text(ctx);
  gf_matrix trm = {12, 0, 0, 12, 0, 0};
  const char16_t hi[] = u"Hi";
  gf_show_wide_string(ctx, text, helv, &trm, hi);

  // Page space: y down, the baseline at 700 units from the bottom of a
  // 792-unit page.
  gf_matrix ctm = {1, 0, 0, -1, 72, 792 - 700};
  gf_fill_text(ctx, dev, text, &ctm, nullptr, nullptr, 1, nullptr);
  gf_matrix below = {1, 0, 0, -1, 72, 792 - 686};
  gf_ignore_text(ctx, dev, text, &below);  // invisible text is text too
  gf_close_device(ctx, dev);
  EXPECT_EQ(layout(), "Hi/Hi");

  gf_stext_char* h = page->first_block->u.t.first_line->first_char;
  float adv = gf_glyph_advance(ctx, helv, gf_encode_character(ctx, helv, 'H'), 0) * 12;
  float asc = float(helv->ft_face->ascender) / helv->ft_face->units_per_EM * 12;
  float desc = float(helv->ft_face->descender) / helv->ft_face->units_per_EM * 12;
  EXPECT_GT(asc, 0);
  expect_rect(h->bbox, 72, 92 - asc, 72 + adv, 92 - desc);
  EXPECT_FLOAT_EQ(h->size, 12);
  EXPECT_FLOAT_EQ(h->next->origin.x, 72 + adv);

  gf_drop_text(ctx, text);
  gf_drop_font(ctx, helv);
}

TEST(UnicodeRecords, ClassesAndScripts) {
  struct Case {
    int c, bidi, script, category;
  } cases[] = {
      {'A', GF_BIDI_L, GF_SCRIPT_LATIN, GF_UCAT_LU},
      {'1', GF_BIDI_EN, GF_SCRIPT_COMMON, GF_UCAT_ND},
      {' ', GF_BIDI_WS, GF_SCRIPT_COMMON, GF_UCAT_ZS},
      {0x05D0, GF_BIDI_R, GF_SCRIPT_HEBREW, GF_UCAT_LO},
      {0x0627, GF_BIDI_AL, GF_SCRIPT_ARABIC, GF_UCAT_LO},
      {0x0301, GF_BIDI_NSM, GF_SCRIPT_INHERITED, GF_UCAT_MN},
      {0x3042, GF_BIDI_L, GF_SCRIPT_HIRAGANA, GF_UCAT_LO},
      {0x30A2, GF_BIDI_L, GF_SCRIPT_KATAKANA, GF_UCAT_LO},
      {0x4E00, GF_BIDI_L, GF_SCRIPT_HAN, GF_UCAT_LO},     // inside a range of UnicodeData
      {0xAC00, GF_BIDI_L, GF_SCRIPT_HANGUL, GF_UCAT_LO},
      {0x3001, GF_BIDI_ON, GF_SCRIPT_COMMON, GF_UCAT_PO},
      {0x2066, GF_BIDI_LRI, GF_SCRIPT_COMMON, GF_UCAT_CF},
      {0x20BF, GF_BIDI_ET, GF_SCRIPT_COMMON, GF_UCAT_SC},  // Bitcoin sign, new in 10.0
      {0x1F97A, GF_BIDI_ON, gf_unicode_script_count - 1, GF_UCAT_CN},  // 11.0: not yet
      {0x0870, GF_BIDI_ON, gf_unicode_script_count - 1, GF_UCAT_CN},   // 14.0: not yet
      {0x110000, GF_BIDI_ON, gf_unicode_script_count - 1, GF_UCAT_CN},
      {-5, GF_BIDI_ON, gf_unicode_script_count - 1, GF_UCAT_CN},
  };
  for (const Case& c : cases) {
    const gf_unicode_record* r = gf_unicode_record_of(c.c);
    EXPECT_EQ(r->bidi, c.bidi) << std::hex << c.c;
    EXPECT_EQ(r->script, c.script) << std::hex << c.c;
    EXPECT_EQ(r->category, c.category) << std::hex << c.c;
  }
  EXPECT_EQ(gf_unicode_record_of(0x0301)->combining, 230);
  EXPECT_EQ(gf_unicode_record_of(0x4E00)->east_asian_width, GF_EAW_W);
}

}  // namespace
