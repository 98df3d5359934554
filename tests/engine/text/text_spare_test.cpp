#include "engine/text/text_spare.h"

#include <gtest/gtest.h>

#include "engine/text/font.h"
#include "engine/text/text.h"
#include "tests/support/text_support.h"

namespace {

struct TextSpareTest : text_support::EngineTest {
  gf_font* font = gf_new_font(ctx, "unit", 0, 256);
  ~TextSpareTest() override { gf_drop_font(ctx, font); }

  // An emptied text whose spans had the given numbers of glyphs, each
  // span a matrix of its own.
  gf_text* emptied(std::initializer_list<int> glyphs) {
    gf_text* text = gf_new_text(ctx);
    float size = 1;
    for (int n : glyphs) {
      gf_matrix m = {size, 0, 0, size, 0, 0};
      for (int i = 0; i < n; i++) gf_show_glyph(ctx, text, font, &m, i, 'a', 0, 0, 37, 0);
      size += 1;
    }
    return gf_clear_text(ctx, text);
  }
};

TEST_F(TextSpareTest, KeepsOneTextUntilItIsTaken) {
  EXPECT_EQ(gf_take_spare_text(ctx), nullptr);
  gf_keep_spare_text(ctx, nullptr);
  EXPECT_EQ(gf_take_spare_text(ctx), nullptr);

  gf_text* first = emptied({3, 40});
  gf_text* second = emptied({1});
  gf_keep_spare_text(ctx, first);
  gf_keep_spare_text(ctx, second);  // one is kept already: dropped
  gf_text* taken = gf_take_spare_text(ctx);
  EXPECT_EQ(taken, first);
  EXPECT_EQ(gf_take_spare_text(ctx), nullptr);

  // Its spans' rooms are there for the next glyphs, which start afresh.
  ASSERT_NE(taken->spare, nullptr);
  const gf_text_item* room = taken->spare->items;
  gf_matrix m = {9, 0, 0, 9, 0, 0};
  gf_show_glyph(ctx, taken, font, &m, 7, 'z', 0, 0, 37, 0);
  ASSERT_NE(taken->head, nullptr);
  EXPECT_EQ(taken->head->items, room);
  EXPECT_EQ(taken->head->len, 1);
  EXPECT_EQ(taken->head->items[0].gid, 7);
  EXPECT_EQ(taken->head->font, font);
  gf_drop_text(ctx, taken);
  // A text still kept goes with the context.
  gf_keep_spare_text(ctx, emptied({5}));
}

int spare_spans(const gf_text* text) {
  int n = 0;
  for (const gf_text_span* s = text->spare; s; s = s->next) n++;
  return n;
}

// Of a text past the limits, the first spans within both are kept.
TEST_F(TextSpareTest, LargeTextsAreCutAndSharedOnesNotKept) {
  gf_text* many = gf_new_text(ctx);
  for (int i = 0; i < GF_SPARE_TEXT_SPANS + 10; i++) {
    gf_matrix m = {float(i + 1), 0, 0, 1, 0, 0};
    gf_show_glyph(ctx, many, font, &m, 1, 'a', 0, 0, 37, 0);
  }
  many = gf_clear_text(ctx, many);
  struct Case {
    const char* what;
    gf_text* text;
    int spans;
  };
  const Case cases[] = {
      {"more spans than the limit", many, GF_SPARE_TEXT_SPANS},
      {"more items than the limit in two spans", emptied({GF_SPARE_TEXT_ITEMS / 2, GF_SPARE_TEXT_ITEMS / 2 + 1}), 1},
      {"more items than the limit in the first span", emptied({GF_SPARE_TEXT_ITEMS + 1, 3}), 0},
      {"within the limits", emptied({GF_SPARE_TEXT_ITEMS / 4, 5, 6}), 3},
  };
  for (const Case& c : cases) {
    gf_keep_spare_text(ctx, c.text);
    gf_text* taken = gf_take_spare_text(ctx);
    ASSERT_EQ(taken, c.text) << c.what;
    EXPECT_EQ(spare_spans(taken), c.spans) << c.what;
    gf_drop_text(ctx, taken);
  }

  gf_text* shared = emptied({1});
  gf_keep_text(ctx, shared);
  gf_keep_spare_text(ctx, shared);  // drops the one reference
  EXPECT_EQ(gf_take_spare_text(ctx), nullptr);
  EXPECT_EQ(shared->refs, 1);
  gf_drop_text(ctx, shared);
}

}  // namespace
