/*
 * Checks the page search at two levels. The matcher runs directly on short chains of characters
 * built in memory, which pins down overlaps, boxes and code points without any page. search_page
 * then runs against a made-up document whose page and annotation callbacks draw text into the
 * device the search hands them. Those callbacks use the global g_font and the context in qm_state,
 * so they work only while an OpenDocumentTest fixture is alive.
 */
#include "search/page_search.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/document.h"
#include "engine/text/font.h"
#include "engine/text/stext.h"
#include "sdk/core/sdk.h"

namespace {

// A text line as a chain of characters with boxes.
struct test_char {
  uint32_t c;
  gf_rect box;
  const test_char* next;
};

// Owns its chain: the next pointers lead into its own vector, so a copy would still point into the
// original. A character given no box gets one 10 wide and 12 high, so the one at index 2 spans x
// 20 to 30.
struct line {
  std::vector<test_char> chars;
  line(std::u32string text, std::vector<gf_rect> boxes = {}) {
    for (size_t i = 0; i < text.size(); ++i) {
      gf_rect b = i < boxes.size() ? boxes[i] : gf_rect{float(10 * i), 0, float(10 * i + 10), 12};
      chars.push_back({text[i], b, nullptr});
    }
    // Linked once the vector is full, since a push_back that reallocates would leave earlier
    // pointers dangling. The last character keeps its null, which ends the line.
    for (size_t i = 0; i + 1 < chars.size(); ++i) chars[i].next = &chars[i + 1];
  }
  std::vector<gf_rect> find(std::u16string search) const {
    std::vector<gf_rect> hits;
    match_line(
        chars.empty() ? nullptr : &chars[0], [](const test_char* ch) { return ch->next; },
        [](const test_char* ch) { return ch->c; }, [](const test_char* ch) { return ch->box; },
        search_code_points(search), hits);
    return hits;
  }
};

::testing::AssertionResult IsBox(const gf_rect& r, float x0, float y0, float x1, float y1) {
  // Exact float comparison holds here because the expected values are small whole numbers, which a
  // float represents exactly.
  if (r.x0 == x0 && r.y0 == y0 && r.x1 == x1 && r.y1 == y1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1;
}

TEST(PageSearchTest, OccurrencesOverlapAndStayInTheirLine) {
  auto hits = line(U"aaa").find(u"aa");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_TRUE(IsBox(hits[0], 0, 0, 20, 12));
  EXPECT_TRUE(IsBox(hits[1], 10, 0, 30, 12));
  EXPECT_EQ(line(U"xabxab").find(u"ab").size(), 2u);
  EXPECT_EQ(line(U"ab").find(u"abc").size(), 0u) << "the line ends before the string";
  EXPECT_EQ(line(U"ABC abc").find(u"abc").size(), 1u) << "letters are compared exactly";
  EXPECT_EQ(line(U"").find(u"a").size(), 0u);
}

TEST(PageSearchTest, BoxIsTheUnionOfTheNonEmptyCharacterBoxes) {
  // The space has no width but starts at y 0. Were it counted, the union would start at y 0; from
  // a and b alone it starts at min(5, 2) = 2.
  const gf_rect a = {10, 5, 20, 15}, space = {20, 0, 20, 15}, b = {25, 2, 30, 14};
  auto hits = line(U"a b", {a, space, b}).find(u"a b");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(IsBox(hits[0], 10, 2, 30, 15));
  const gf_rect empty = {3, 3, 3, 9};
  hits = line(U"  ", {empty, empty}).find(u"  ");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(IsBox(hits[0], 0, 0, 0, 0));
  const gf_rect infinite = {1, 1, -1, -1};
  hits = line(U"ab", {a, infinite}).find(u"ab");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(IsBox(hits[0], 1, 1, -1, -1)) << "an infinite box wins";
}

TEST(PageSearchTest, CharactersAboveTheBasicPlaneAreMatchedWhole) {
  // Three UTF-16 units but two code points: the first character is a surrogate pair, while the
  // line holds it as one 32-bit character.
  const std::u16string search = u"\U0002000B\u91CE";  // CJK extension B, then 野
  EXPECT_EQ(search_code_points(search), (std::vector<uint32_t>{0x2000B, 0x91CE}));
  auto hits = line(U"x\U0002000B\u91CE").find(search);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(IsBox(hits[0], 10, 0, 30, 12));
  // A lone surrogate stays a unit of its own.
  EXPECT_EQ(search_code_points(std::u16string(1, char16_t(0xD840)) + u"a"),
            (std::vector<uint32_t>{0xD840, 'a'}));
}

// A document of one page whose contents and single annotation each draw a
// line of 10-unit characters straight into the structured-text device.
gf_font* g_font = nullptr;

// The cast holds only for a structured-text device, which is what search_page must pass to the run
// callbacks. The matrix scales the glyph by 10 and puts character i at x = 10 * i on the baseline
// y.
void draw_line(gf_device* dev, const char* text, float y) {
  gf_context* ctx = qm_state.context;
  for (int i = 0; text[i]; ++i) {
    gf_matrix m = {10, 0, 0, 10, 10.0f * i, y};
    gf_stext_append_char(ctx, reinterpret_cast<gf_stext_device*>(dev), g_font, text[i], 1, &m, 1, 0);
  }
}

gf_annot fake_annot = {0, nullptr, nullptr,
                       [](gf_context*, gf_annot*, gf_device* dev, const gf_matrix*, gf_cookie*) {
                         draw_line(dev, "a cat", 300);
                       },
                       [](gf_context*, gf_annot*) -> gf_annot* { return nullptr; }};

gf_page fake_page = {0,
                     nullptr,
                     [](gf_context*, gf_page*, gf_rect* r) { return &(*r = {0, 0, 612, 792}); },
                     [](gf_context*, gf_page*, gf_device* dev, const gf_matrix*, gf_cookie*) {
                       draw_line(dev, "the cat sat", 100);
                     },
                     nullptr,
                     [](gf_context*, gf_page*) { return &fake_annot; },
                     nullptr,
                     {},
                     nullptr,
                     nullptr};

// The font is made in the context that qm_api_init sets up, so it is dropped before
// qm_api_terminate. The global document pointer is cleared first, as doc dies with the fixture.
struct OpenDocumentTest : ::testing::Test {
  gf_document doc{};
  OpenDocumentTest() {
    EXPECT_EQ(qm_api_init(), QM_OK);
    g_font = gf_new_font(qm_state.context, "Test", 0, 0);
    // Reaches below and above the baseline, so that a hit's box can be expected to straddle the y
    // its line was drawn at.
    g_font->bbox = {0, -0.25f, 1, 0.75f};
    doc.load_page = [](gf_context*, gf_document*, int) { return &fake_page; };
    qm_state.document = &doc;
  }
  ~OpenDocumentTest() override {
    qm_state.document = nullptr;
    gf_drop_font(qm_state.context, g_font);
    qm_api_terminate();
  }
};

TEST_F(OpenDocumentTest, FindsTheStringInTheContentsThenInEachAnnotation) {
  std::vector<gf_rect> hits;
  gf_rect bounds = {1, 2, 3, 4};
  ASSERT_EQ(search_page(0, u"cat", &hits, &bounds), 2);
  EXPECT_TRUE(IsBox(bounds, 0, 0, 612, 792));
  // In "the cat sat" the c is character 4, so the hit spans x 40 to 70; in the annotation's "a
  // cat" it is character 2, hence 20 below.
  EXPECT_EQ(hits[0].x0, 40);
  EXPECT_EQ(hits[0].x1, 70);
  EXPECT_LT(hits[0].y0, 100);
  EXPECT_GT(hits[0].y1, 100) << "the box holds the baseline";
  EXPECT_EQ(hits[1].x0, 20);
  EXPECT_LT(hits[1].y0, 300);
  // The contents end in "t" and the annotation begins with "a", so joining the two lines would
  // give a false hit.
  EXPECT_EQ(search_page(0, u"ta", &hits), 0) << "no match across lines";
}

TEST_F(OpenDocumentTest, PageThatCannotBeLoadedHasNoBoundsAndNoText) {
  doc.load_page = nullptr;
  // Filled with other values beforehand, so the zeros expected below show that search_page writes
  // the bounds even when it has no page.
  gf_rect bounds = {1, 2, 3, 4};
  std::vector<gf_rect> hits;
  EXPECT_EQ(search_page(0, u"cat", &hits, &bounds), 0);
  EXPECT_TRUE(IsBox(bounds, 0, 0, 0, 0));
}

// Runs without the fixture, so the answer must not depend on an open document.
TEST(PageSearchTest, EmptySearchStringFindsNothing) {
  std::vector<gf_rect> hits;
  EXPECT_EQ(search_page(0, u"", &hits), 0);
  EXPECT_TRUE(hits.empty());
}

}  // namespace
