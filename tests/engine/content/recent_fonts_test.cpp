/*
 * Exercises a small table that maps font resource names to font descriptors, through the calls
 * that remember, find and forget. The fixture owns one table and every descriptor made for it, and
 * each test fills the table, then looks up both the names it gave and near misses. Lookups are
 * compared by pointer, so a hit must return the very descriptor given for that name.
 */
#include "engine/content/recent_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/content/pdf_font.h"
#include "tests/support/util_alloc.h"

namespace {

struct RecentFontsTest : util_test::EngineTest {
  pdf_recent_fonts fonts = {};
  // Holds the test's own references. The destructor body empties the table first, and only then
  // are these holders destroyed.
  std::vector<pdf_font_desc_holder> made;

  pdf_font_desc* font() {
    made.emplace_back(ctx, pdf_create_font_desc(ctx));
    return made.back().get();
  }
  ~RecentFontsTest() override { pdf_forget_recent_fonts(ctx, &fonts); }
};

// Names that share their first bytes, or their first eight, or differ only
// in length, are told apart.
TEST_F(RecentFontsTest, FindsEachNameAndNoOther) {
  // The empty string is a name like the others here and must be found with its own font.
  const char* names[] = {"F1", "F10", "F1x", "T1_0abcd", "T1_0abcde", "Helvetica-Bold", "Helvetica-Oblique", ""};
  std::vector<pdf_font_desc*> given;
  for (const char* name : names) {
    given.push_back(font());
    pdf_remember_font(ctx, &fonts, name, given.back());
  }
  for (size_t i = 0; i < given.size(); i++) EXPECT_EQ(pdf_find_recent_font(&fonts, names[i]), given[i]) << names[i];
  for (const char* other : {"F", "F100", "T1_0abc", "T1_0abcdef", "Helvetica-Bolc", "Helvetica", "f1"})
    EXPECT_EQ(pdf_find_recent_font(&fonts, other), nullptr) << other;
}

// The ninth name takes the oldest entry; what is left of a longer name
// there does not make a shorter one match it.
TEST_F(RecentFontsTest, ReplacesTheOldest) {
  std::vector<pdf_font_desc*> given;
  for (int i = 0; i < PDF_RECENT_FONTS; i++) {
    given.push_back(font());
    pdf_remember_font(ctx, &fonts, (std::string("LongerName_") + std::to_string(i)).c_str(), given.back());
  }
  pdf_font_desc* newer = font();
  // "Long" is a prefix of the "LongerName_0" it replaces, so its match must depend on the length
  // too.
  pdf_remember_font(ctx, &fonts, "Long", newer);
  EXPECT_EQ(pdf_find_recent_font(&fonts, "Long"), newer);
  EXPECT_EQ(pdf_find_recent_font(&fonts, "LongerName_0"), nullptr);
  EXPECT_EQ(pdf_find_recent_font(&fonts, "LongerName_1"), given[1]);
  EXPECT_EQ(pdf_find_recent_font(&fonts, "LongerName_7"), given[7]);
}

TEST_F(RecentFontsTest, LongNamesAndNullFontsAreNotRemembered) {
  const std::string longest(PDF_RECENT_FONT_NAME - 1, 'a'), too_long(PDF_RECENT_FONT_NAME, 'a');
  pdf_font_desc* kept = font();
  pdf_remember_font(ctx, &fonts, too_long.c_str(), font());
  pdf_remember_font(ctx, &fonts, "F1", nullptr);
  // Neither refused call may take up an entry, which a failed lookup alone would not show.
  EXPECT_EQ(fonts.count, 0);
  pdf_remember_font(ctx, &fonts, longest.c_str(), kept);
  EXPECT_EQ(pdf_find_recent_font(&fonts, longest.c_str()), kept);
  EXPECT_EQ(pdf_find_recent_font(&fonts, too_long.c_str()), nullptr);
  EXPECT_EQ(pdf_find_recent_font(&fonts, "F1"), nullptr);
}

}  // namespace
