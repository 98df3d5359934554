/*
 * Checks how a text gathers shown glyphs into spans, how it reuses those spans once cleared, and
 * how its bounds follow from the fonts' boxes. The fixture owns an empty text; the tests add
 * glyphs with gf_show_glyph or gf_show_wide_string, then read the span list from its head.
 * Ownership matters throughout: spans hold references to their fonts, and a text with more than
 * one reference can be neither added to nor cleared.
 */
#include "engine/text/text.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/standard_fonts.h"
#include "tests/support/text_support.h"

namespace {

using text_support::expect_rect;

struct TextTest : text_support::EngineTest {
  gf_text* text = gf_new_text(ctx);
  // Fonts without faces, boxes from the font box alone.
  gf_font* unit = gf_new_font(ctx, "unit", 0, 256);
  gf_font* other = gf_new_font(ctx, "other", 0, 256);

  ~TextTest() override {
    gf_drop_text(ctx, text);
    gf_drop_font(ctx, unit);
    gf_drop_font(ctx, other);
  }

  // Counts only the spans in use; those a cleared text keeps for later hang from its spare list
  // and are left out.
  int spans() const {
    int n = 0;
    for (gf_text_span* s = text->head; s; s = s->next) n++;
    return n;
  }
};

TEST_F(TextTest, GlyphsShareASpanUntilTheStyleChanges) {
  gf_matrix m = {12, 0, 0, 12, 0, 0};
  gf_show_glyph(ctx, text, unit, &m, 1, 'a', 0, 0, 37, 0);
  m.e = 30;
  m.f = 5;
  gf_show_glyph(ctx, text, unit, &m, 2, 'b', 0, 0, 37, 0);
  ASSERT_EQ(spans(), 1);
  EXPECT_EQ(text->head->len, 2);
  EXPECT_EQ(text->head->items[1].x, 30);
  EXPECT_EQ(text->head->items[1].y, 5);
  EXPECT_EQ(text->head->trm.e, 0);  // positions live in the items

  struct Change {
    const char* what;
    gf_font* font;
    gf_matrix m;
    int wmode, markup, language;
  };
  // The rows build on one another: each differs from the row before, and the first from the glyphs
  // above, in one property alone. One new span per row therefore shows that this property by
  // itself ends a span.
  const Change changes[] = {
      {"font", other, {12, 0, 0, 12, 0, 0}, 0, 0, 37},
      {"matrix", other, {12, 0, 0.5f, 12, 0, 0}, 0, 0, 37},
      {"writing mode", other, {12, 0, 0.5f, 12, 0, 0}, 1, 0, 37},
      {"markup direction", other, {12, 0, 0.5f, 12, 0, 0}, 1, 2, 37},
      {"language", other, {12, 0, 0.5f, 12, 0, 0}, 1, 2, 12},
  };
  int expected = 1;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    gf_show_glyph(ctx, text, c.font, &c.m, 3, 'c', c.wmode, c.markup, c.language, 0);
    EXPECT_EQ(spans(), ++expected);
    EXPECT_EQ(text->tail->wmode, unsigned(c.wmode));
    EXPECT_EQ(text->tail->markup_dir, unsigned(c.markup));
    EXPECT_EQ(text->tail->language, unsigned(c.language));
  }
  EXPECT_EQ(other->refs, 1 + 5);  // each span holds its font
}

TEST_F(TextTest, SpansGrowBy36ThenByHalfAndSharedTextIsRefused) {
  for (int i = 0; i < 37; i++) {
    gf_show_glyph(ctx, text, unit, &gf_identity, i, -1, 0, 0, 37, 0);
    EXPECT_EQ(text->head->cap, i < 36 ? 36 : 72);
  }
  // A second reference makes the text shared, so the next glyph throws; the length of 37 after the
  // drop shows that the refused call added nothing.
  gf_keep_text(ctx, text);
  EXPECT_EQ(thrown([&] { gf_show_glyph(ctx, text, unit, &gf_identity, 1, 1, 0, 0, 37, 0); }),
            "TXT116:共有データ変更不可");
  gf_drop_text(ctx, text);
  EXPECT_EQ(text->head->len, 37);

  // A long run grows by a share of its room, not 36 at a time.
  int grown = 0;
  // From 72, growth by half passes 100000 in 18 steps (108, 162, 243 and so on), where 36 at a
  // time would need 2776. The limit of 40 tells the two apart without fixing the exact sizes.
  for (int i = 37, cap = 72; i < 100000; i++) {
    gf_show_glyph(ctx, text, unit, &gf_identity, i, -1, 0, 0, 37, 0);
    if (text->head->cap != cap) grown++, cap = text->head->cap;
  }
  EXPECT_LT(grown, 40);
  EXPECT_EQ(text->head->len, 100000);
}

TEST_F(TextTest, AClearedTextLendsItsSpansToTheNextGlyphs) {
  const gf_matrix a = {12, 0, 0, 12, 0, 0}, b = {10, 0, 0, 10, 0, 0};
  // Forty glyphs push the first span beyond its initial 36, so the capacity compared later is one
  // that had grown.
  for (int i = 0; i < 40; i++) gf_show_glyph(ctx, text, unit, &a, i, 'a', 0, 0, 37, 0);
  gf_show_glyph(ctx, text, other, &b, 1, 'b', 0, 0, 37, 0);
  ASSERT_EQ(spans(), 2);
  const gf_text_span* first = text->head;
  const gf_text_item* items = first->items;
  const int cap = first->cap;

  ASSERT_EQ(gf_clear_text(ctx, text), text);
  EXPECT_EQ(text->head, nullptr);
  EXPECT_EQ(text->tail, nullptr);
  EXPECT_EQ(unit->refs, 1);  // the spans' fonts are released
  EXPECT_EQ(other->refs, 1);
  gf_rect r;
  expect_rect(*gf_bound_text(ctx, text, nullptr, &gf_identity, &r), 0, 0, 0, 0);

  // The next spans take the old ones, their items and their room, with
  // nothing of what they held.
  gf_show_glyph(ctx, text, other, &b, 7, 'c', 1, 2, 12, 0.5f);
  ASSERT_EQ(spans(), 1);
  const gf_text_span* s = text->head;
  EXPECT_EQ(s, first);
  EXPECT_EQ(s->items, items);
  EXPECT_EQ(s->cap, cap);
  EXPECT_EQ(s->len, 1);
  EXPECT_EQ(s->font, other);
  EXPECT_EQ(other->refs, 2);
  EXPECT_EQ(s->wmode, 1u);
  EXPECT_EQ(s->markup_dir, 2u);
  EXPECT_EQ(s->language, 12u);
  EXPECT_EQ(s->trm.a, 10);
  EXPECT_EQ(s->next, nullptr);
  EXPECT_EQ(s->items[0].gid, 7);
  gf_show_glyph(ctx, text, unit, &a, 8, 'd', 0, 0, 37, 0);
  gf_show_glyph(ctx, text, other, &a, 9, 'e', 0, 0, 37, 0);  // one span more than it had
  EXPECT_EQ(spans(), 3);
  EXPECT_EQ(text->tail->len, 1);

  // A text another owner holds is left to it as it is.
  gf_keep_text(ctx, text);
  // The refusal still gives up the caller's reference: the count falls from 2 to 1, and the
  // destructor drops the last.
  EXPECT_EQ(gf_clear_text(ctx, text), nullptr);
  EXPECT_EQ(text->refs, 1);
  EXPECT_EQ(spans(), 3);
}

TEST_F(TextTest, WideStringsJoinSurrogatesAndAdvanceThePen) {
  int len = 0;
  const unsigned char* data = gf_lookup_standard_font_data("Courier", &len);
  gf_font* courier = gf_new_font_from_memory(ctx, "Courier", data, size_t(len), 0, 1);
  gf_matrix m = {10, 0, 0, 10, 5, 7};
  // The literal is split because B is a hexadecimal digit and would otherwise belong to the
  // escape. Five UTF-16 units give four items: the pair joins into one character, and the high
  // surrogate without a partner stands alone as 0xD800.
  gf_show_wide_string(ctx, text, courier, &m, u"A\U0001F600\xD800" u"B");
  ASSERT_EQ(spans(), 1);
  const gf_text_span* s = text->head;
  ASSERT_EQ(s->len, 4);
  const int chars[] = {'A', 0x1F600, 0xD800, 'B'};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s->items[i].ucs, chars[i]);
    EXPECT_FLOAT_EQ(s->items[i].x, 5 + 6.0f * i);  // 600 units at size 10
    EXPECT_EQ(s->items[i].y, 7);
  }
  EXPECT_GT(s->items[0].gid, 0);
  EXPECT_EQ(s->items[1].gid, 0);  // not in the font: glyph 0 still advances
  EXPECT_EQ(s->language, 37u);
  EXPECT_FLOAT_EQ(m.e, 5 + 24);
  EXPECT_EQ(m.f, 7);
  gf_drop_font(ctx, courier);
}

TEST_F(TextTest, BoundsCoverEveryGlyphBox) {
  gf_rect r;
  expect_rect(*gf_bound_text(ctx, text, nullptr, &gf_identity, &r), 0, 0, 0, 0);

  gf_show_glyph(ctx, text, unit, &gf_identity, 0, 'x', 0, 0, 37, 0);
  gf_show_glyph(ctx, text, unit, &gf_identity, -1, 'y', 0, 0, 37, 0);  // no glyph: no box
  expect_rect(*gf_bound_text(ctx, text, nullptr, &gf_identity, &r), -1, -1, 2, 2);

  const gf_matrix glyph = {10, 0, 0, 10, 20, 0};
  gf_show_glyph(ctx, text, unit, &glyph, 1, 'z', 0, 0, 37, 0);
  const gf_matrix ctm = {1, 0, 0, -1, 0, 100};  // flip y
  // The second glyph's box is 20 to 30 by 0 to 10, flipped to y 90 to 100; with a margin of 1 it
  // gives 19, 89, 31, 101. The first glyph reaches left to -1.
  expect_rect(*gf_bound_text(ctx, text, nullptr, &ctm, &r), -1, 89, 31, 101);

  gf_stroke_state* s = gf_new_stroke_state(ctx);
  s->linejoin = GF_LINEJOIN_ROUND;
  s->linewidth = 2;
  expect_rect(*gf_bound_text(ctx, text, s, &ctm, &r), -3, 87, 33, 103);
  gf_drop_stroke_state(ctx, s);
}

TEST_F(TextTest, EmptyAndInfiniteGlyphBoxes) {
  gf_rect r;
  unit->bbox = gf_empty_rect;
  gf_show_glyph(ctx, text, unit, &gf_identity, 3, 'a', 0, 0, 37, 0);
  expect_rect(*gf_bound_text(ctx, text, nullptr, &gf_identity, &r), 0, 0, 0, 0);  // not grown

  // An infinite box stays infinite rather than growing into an empty one.
  other->bbox = gf_infinite_rect;
  gf_show_glyph(ctx, text, other, &gf_identity, 3, 'a', 0, 0, 37, 0);
  // The text still holds the glyph with the empty box, so this also shows that an empty box does
  // not hide a later one.
  EXPECT_TRUE(gf_is_infinite_rect(*gf_bound_text(ctx, text, nullptr, &gf_identity, &r)));
}

}  // namespace
