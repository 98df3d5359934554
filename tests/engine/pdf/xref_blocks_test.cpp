#include "engine/pdf/xref_blocks.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "tests/support/pdf_object_support.h"

namespace {

using pdf_test::ObjectTest;

constexpr int kBlock = 1 << PDF_XREF_BLOCK_BITS;
constexpr int kGroup = kBlock << PDF_XREF_GROUP_BITS;
constexpr int kPage = 1 << PDF_XREF_PAGE_BITS;
constexpr int kLargest = 0x7FFFFF;

struct XrefBlocksTest : ObjectTest {
  pdf_xref_blocks t{};
  pdf_xref_index x{};
  ~XrefBlocksTest() override {
    pdf_xref_blocks_free(ctx, &t);
    pdf_xref_index_free(ctx, &x);
  }
  std::vector<int> listed() {
    std::vector<int> numbers;
    pdf_xref_blocks_each(&t, [&](int num, pdf_xref_entry* e) {
      EXPECT_EQ(e, pdf_xref_blocks_find(&t, num));
      numbers.push_back(num);
    });
    return numbers;
  }
};

// Runs that start and end at the first and last entry of a block and of a
// group, single numbers far apart, and the largest number: exactly the
// numbers listed are found, visited in rising order and stepped through.
TEST_F(XrefBlocksTest, RunsAcrossBlockAndGroupEdges) {
  const std::vector<std::pair<int, int>> runs = {
      {0, 1},                  // the first entry of all
      {kBlock - 1, 2},         // the last of block 0, the first of block 1
      {3 * kBlock, kBlock},    // one block exactly
      {kGroup - 1, 1},         // the last entry of group 0
      {kGroup, 1},             // the first of group 1
      {2 * kGroup, 1},         // the first of group 2, stepped to from group 1
      {5 * kGroup - 3, 6},     // across the edge of groups 4 and 5
      {kLargest - 1, 2},       // the largest numbers
  };
  std::set<int> expected;
  for (auto [start, count] : runs) {
    pdf_xref_blocks_list(ctx, &t, start, count);
    for (int n = start; n < start + count; n++) expected.insert(n);
  }
  EXPECT_EQ(listed(), std::vector<int>(expected.begin(), expected.end()));
  for (int n : {1, kBlock - 2, kBlock + 1, 3 * kBlock - 1, 4 * kBlock, kGroup - 2, kGroup + 1, 5 * kGroup - 4,
                5 * kGroup + 3, 2 * kGroup + 1, kLargest - 2, kLargest + 1, -1})
    EXPECT_EQ(pdf_xref_blocks_find(&t, n), nullptr) << n;

  // next from every number listed and from the one after each.
  for (int n : expected) {
    EXPECT_EQ(pdf_xref_blocks_next(&t, n), n);
    auto after = expected.upper_bound(n);
    EXPECT_EQ(pdf_xref_blocks_next(&t, n + 1), after == expected.end() ? -1 : *after) << n;
  }
  EXPECT_EQ(pdf_xref_blocks_next(&t, -5), 0);
  EXPECT_EQ(pdf_xref_blocks_next(&t, kLargest + 1), -1);
  EXPECT_EQ(pdf_xref_blocks_next(&t, 1 << 30), -1);
}

// Listing again makes the entries missing, clear, and leaves the others
// where they are with what they hold.
TEST_F(XrefBlocksTest, ListingAgainKeepsEntriesAndTheirPlaces) {
  pdf_xref_blocks_list(ctx, &t, 10, 5);
  pdf_xref_entry* held = pdf_xref_blocks_find(&t, 12);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->type, PDF_XREF_UNSET);
  EXPECT_EQ(held->obj, PDF_NULL);
  held->type = PDF_XREF_IN_FILE;
  held->ofs = 1234;
  // Grows the block's group and the directory of groups.
  pdf_xref_blocks_list(ctx, &t, 0, 200);
  pdf_xref_blocks_list(ctx, &t, 3 * kGroup, 1);
  EXPECT_EQ(pdf_xref_blocks_find(&t, 12), held);
  EXPECT_EQ(held->ofs, 1234);
  EXPECT_EQ(pdf_xref_blocks_find(&t, 150)->type, PDF_XREF_UNSET);
  pdf_xref_blocks_list(ctx, &t, 7, 0);  // an empty run lists nothing
  EXPECT_EQ(listed().size(), 201u);
}

// Sparse numbers cost a block each and a group each, not the numbers
// between them; freeing gives everything back.
TEST_F(XrefBlocksTest, SparseNumbersCostABlockEach) {
  const long before = live_blocks();
  for (int n : {1, 100000, 4000000, kLargest}) pdf_xref_blocks_list(ctx, &t, n, 1);
  // Four blocks, four groups and the directory, which may have moved.
  EXPECT_LE(live_blocks() - before, 9);
  EXPECT_EQ(listed(), (std::vector<int>{1, 100000, 4000000, kLargest}));
  pdf_xref_blocks_free(ctx, &t);
  EXPECT_EQ(live_blocks(), before);
  EXPECT_EQ(listed(), std::vector<int>{});
  EXPECT_EQ(pdf_xref_blocks_find(&t, 1), nullptr);
}

// The index has slots where pages were made, from a page's first slot to
// its last, and none elsewhere.
TEST_F(XrefBlocksTest, IndexSlotsAtPageEdges) {
  const long before = live_blocks();
  pdf_xref_index_cover(ctx, &x, kPage - 1, 2);  // the last slot of page 0, the first of page 1
  pdf_xref_index_cover(ctx, &x, kLargest, 1);
  pdf_xref_index_cover(ctx, &x, 5 * kPage, 0);  // nothing to cover
  for (int n : {0, kPage - 1, kPage, 2 * kPage - 1, (kLargest >> PDF_XREF_PAGE_BITS) << PDF_XREF_PAGE_BITS,
                kLargest})
    EXPECT_NE(pdf_xref_index_slot(&x, n), nullptr) << n;
  for (int n : {2 * kPage, 5 * kPage, kLargest - kPage, kLargest + 1, -1})
    EXPECT_EQ(pdf_xref_index_slot(&x, n), nullptr) << n;
  EXPECT_NE(pdf_xref_index_slot(&x, 0), pdf_xref_index_slot(&x, kPage));
  *pdf_xref_index_slot(&x, kLargest) = 3;
  // Covering again keeps what the slots hold.
  pdf_xref_index_cover(ctx, &x, kLargest - 5, 6);
  EXPECT_EQ(*pdf_xref_index_slot(&x, kLargest), 3);
  int slots = 0, set = 0;
  pdf_xref_index_each(&x, [&](int32_t* slot) {
    slots++;
    set += *slot != 0;
  });
  EXPECT_EQ(slots, 3 * kPage);
  EXPECT_EQ(set, 1);
  pdf_xref_index_free(ctx, &x);
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace
