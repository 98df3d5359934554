/*
 * Checks how names are looked up in a tree's fontmap table, and how that table and the font data
 * cache beside it are emptied and freed. The tests write records straight into the table or cache
 * of a tree, then call the lookup, clear or drop functions and read back indices, counts and live
 * heap blocks. What they put there is allocated from the fixture's context, because the functions
 * under test release it through that context.
 */
#include "engine/text/fontmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/text/font.h"
#include "tests/support/sdk_context_support.h"

namespace {

struct FontmapTest : test_support::SdkTreeTest {
  qm_fontmap_context* table = nullptr;
  void SetUp() override { table = build_tree()->fontmap; }

  // Fills the table: each entry's name, alias index and flags.
  void fill(std::initializer_list<qm_fontmap_entry> entries) {
    // Overwrites the entries pointer without freeing an earlier array, so a test calls this once,
    // on the empty table.
    table->count = static_cast<int>(entries.size());
    table->entries = static_cast<qm_fontmap_entry*>(gf_calloc(ctx, entries.size(), sizeof(qm_fontmap_entry)));
    int i = 0;
    for (const auto& e : entries) table->entries[i++] = e;
  }
  static qm_fontmap_entry entry(const char* name, int alias, int flags, int weight) {
    qm_fontmap_entry e{};
    std::strcpy(e.name, name);
    e.alias = alias;
    e.flags = flags;
    e.weight = weight;
    return e;
  }
};

TEST_F(FontmapTest, EmptyTableFindsNothingAndCopiesNothing) {
  EXPECT_EQ(table->refs, 1);
  EXPECT_EQ(table->message(ctx, 0, "x", nullptr), 0);
  EXPECT_EQ(table->second(ctx), 0);
  // Recognisable values, so that a miss which wrote to the caller's record would show.
  qm_fontmap_entry out = entry("untouched", 9, 9, 9);
  EXPECT_EQ(qm_lookup_fontmap(ctx, "Arial", &out), -1);
  EXPECT_EQ(qm_lookup_fontmap_alt(ctx, "Arial", &out), -1);
  EXPECT_STREQ(out.name, "untouched");
  EXPECT_EQ(qm_lookup_fontmap(nullptr, "Arial", nullptr), -1);
}

TEST_F(FontmapTest, LookupsFollowTheirAliasRules) {
  const int F = QM_FONTMAP_FOLLOW_ALIAS;
  fill({entry("Plain", -1, 0, 400),    // 0
        entry("Follow", 3, F, 500),    // 1
        entry("NoFlag", 3, 0, 600),    // 2
        entry("Target", -1, 0, 700),   // 3
        entry("Flagged", -1, F, 800),  // 4
        entry("Plain", -1, 0, 900),    // 5: a later duplicate is never reached
        entry("Wild", 40, F, 100)});   // 6: alias beyond the table
  // With the flag, the first lookup returns the alias index and the second the entry's own, so
  // Follow gives 3 and 1. Without it the roles swap, so NoFlag gives 2 and 3. An alias of -1
  // leaves Flagged at 4 in both, while Wild's 40 makes the first lookup miss.
  const struct {
    const char* name;
    int index;
    int alt_index;
  } cases[] = {
      {"Plain", 0, -1},   {"Follow", 3, 1}, {"NoFlag", 2, 3}, {"Target", 3, -1},
      {"Flagged", 4, 4},  {"plain", -1, -1}, {"Missing", -1, -1}, {"Wild", -1, 6},
  };
  for (const auto& c : cases) {
    qm_fontmap_entry out{};
    EXPECT_EQ(qm_lookup_fontmap(ctx, c.name, &out), c.index) << c.name;
    // Weights differ from row to row and so tell which one was copied: Follow must deliver
    // Target's 700, not its own 500.
    if (c.index >= 0) {
      EXPECT_EQ(out.weight, table->entries[c.index].weight) << c.name;
    }
    EXPECT_EQ(qm_lookup_fontmap_alt(ctx, c.name, nullptr), c.alt_index) << c.name;
  }
}

TEST_F(FontmapTest, DroppingTheTableReleasesEntryFontsAndData) {
  fill({entry("A", -1, 0, 0), entry("B", -1, 0, 0)});
  table->entries[1].data = gf_malloc(ctx, 64);
  table->entries[0].font = gf_new_font(ctx, "Sub", 0, 1);
  qm_drop_fontmap_context(ctx);
  EXPECT_EQ(qm_tree(ctx)->fontmap, nullptr);
  EXPECT_EQ(qm_lookup_fontmap(ctx, "A", nullptr), -1);
}

TEST_F(FontmapTest, ClearingTheFontDataCacheKeepsItsCapacity) {
  qm_fontdata_context* cache = qm_tree(ctx)->fontdata;
  ASSERT_EQ(cache->capacity, QM_FONTDATA_GROWTH);
  for (int i = 0; i < 2; ++i) {
    cache->entries[i].kind = QM_FONTDATA_BY_PATH;
    cache->entries[i].data = static_cast<unsigned char*>(gf_malloc(ctx, 100));
    cache->entries[i].size = 100;
  }
  cache->count = 2;
  long before = heap.live;
  qm_clear_fontdata_context(ctx);
  // The two data blocks go and the entries array stays, hence exactly 2 fewer.
  EXPECT_EQ(heap.live, before - 2);
  EXPECT_EQ(cache->count, 0);
  EXPECT_EQ(cache->capacity, QM_FONTDATA_GROWTH);
  EXPECT_EQ(cache->entries[0].data, nullptr);
  EXPECT_EQ(cache->entries[1].size, 0u);
  // A cache with data is freed whole with the tree (the fixture checks).
  cache->entries[0].data = static_cast<unsigned char*>(gf_malloc(ctx, 10));
  cache->count = 1;
}

TEST_F(FontmapTest, FontDataCacheArrayFailureWarns) {
  qm_drop_fontdata_context(ctx);
  heap.fail_after = heap.requests + 1;  // the record succeeds, its entries fail
  EXPECT_EQ(qm_new_fontdata_context(ctx), nullptr);
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "qm_new_fontdata_context(1): メモリーエラー");
  // Now the very next request fails, so the record itself cannot be allocated and the warning
  // carries no "(1)".
  heap.fail_after = heap.requests;
  EXPECT_EQ(qm_new_fontdata_context(ctx), nullptr);
  EXPECT_STREQ(gf_last_warning(ctx, nullptr), "qm_new_fontdata_context: メモリーエラー");
  heap.fail_after = -1;
}

}  // namespace
