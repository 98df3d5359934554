/*
 * Checks the lookup of named destinations, first in the catalog's Dests dictionary and then in the
 * tree under its Names entry. Each test builds a tiny document from object bodies and looks keys
 * up by name or by string. Wherever a key appears in several places it has a different value in
 * each, so the result tells which node answered. The last tests cover cycles and very deep trees,
 * where the walk marks nodes on its way down and must leave none marked.
 */
#include "engine/pdf/name_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/nav_support.h"

namespace {

using pdf_test::NavTest;

// A leaf at 2 and 3 under a root whose own Names must never be reached for
// keys inside a kid's range.
const NavTest::Objects kTree = {
    {1, "<< /Type /Catalog /Names << /Dests 2 0 R >> >>"},
    {2, "<< /Kids [3 0 R 4 0 R] >>"},
    {3, "<< /Limits [(a) (m)] /Names [(a) 1 (apple) 2 (m) 3 (p) 99] >>"},
    {4, "<< /Limits [(n) (z)] /Names [(n) 4 (p) 5 (z) 6] >>"},
};

TEST_F(NavTest, CatalogDestsDictionaryIsLookedUpByNameAndByText) {
  // Chapter1 is an array in the dictionary and the number 7 in the tree, so the array check below
  // shows which of the two was used.
  pdf_document* doc = doc_of({{1, "<< /Type /Catalog /Dests << /Chapter1 [3 0 R /Fit] >> "
                                  "/Names << /Dests << /Names [(Chapter1) 7] >> >> >>"}});
  pdf_object by_name = pdf_lookup_name_tree(ctx, doc, name("Chapter1"));
  ASSERT_TRUE(pdf_is_array(ctx, by_name));
  EXPECT_EQ(pdf_lookup_name_tree(ctx, doc, string("Chapter1")), by_name);
  // Dests wins over the Names tree; an unknown key gives null.
  EXPECT_EQ(pdf_lookup_name_tree(ctx, doc, string("Chapter2")), PDF_NULL);
  // A key that is neither a name nor a string finds nothing.
  EXPECT_EQ(pdf_lookup_name_tree(ctx, doc, integer(1)), PDF_NULL);
}

TEST_F(NavTest, TreeDescendsOnlyIntoTheKidWhoseLimitsHoldTheKey) {
  pdf_document* doc = doc_of(kTree);
  struct Case {
    const char* key;
    int value;  // 0: not found
  } cases[] = {{"a", 1}, {"apple", 2}, {"m", 3}, {"p", 5}, {"z", 6}, {"mz", 0}, {"0", 0}, {"zz", 0}, {"ap", 0}};
  // The key p is also in the first leaf with 99, outside that leaf's limits, so 5 shows that the
  // limits choose the kid. mz falls in the gap between the two leaves, 0 and zz lie outside both,
  // and ap is in range but has no exact match.
  for (const Case& c : cases) {
    pdf_object v = pdf_lookup_name_tree(ctx, doc, string(c.key));
    EXPECT_EQ(v ? pdf_to_int(ctx, v) : 0, c.value) << c.key;
  }
  // Names keys are strings: a name key finds nothing in them.
  EXPECT_EQ(pdf_lookup_name_tree(ctx, doc, name("a")), PDF_NULL);
}

TEST_F(NavTest, LeafPairsOutOfOrderAreStillFoundAndAnOddLastElementIgnored) {
  pdf_document* doc = doc_of({{1, "<< /Type /Catalog /Names << /Dests 2 0 R >> >>"},
                              {2, "<< /Names [(d) 4 (b) 2 (c) 3 (a) 1 (e)] >>"}});
  // With the keys stored as d, b, c, a, a binary search alone would miss d at the front: it is
  // greater than b and c, so the search would move right.
  for (int i = 0; i < 4; i++) {
    const char key[2] = {static_cast<char>('a' + i), 0};
    EXPECT_EQ(pdf_to_int(ctx, pdf_lookup_name_tree(ctx, doc, string(key))), i + 1) << key;
  }
  EXPECT_EQ(pdf_lookup_name_tree(ctx, doc, string("e")), PDF_NULL);
}

TEST_F(NavTest, KidsWithoutLimitsAreSkippedForTheNodesOwnNames) {
  // Object 3 has no Limits and object 4 has only one, so neither kid can be chosen and the root's
  // own 9 is the answer.
  pdf_document* doc = doc_of({{1, "<< /Type /Catalog /Names << /Dests 2 0 R >> >>"},
                              {2, "<< /Kids [3 0 R 4 0 R] /Names [(k) 9] >>"},
                              {3, "<< /Names [(k) 1] >>"},
                              {4, "<< /Limits [(a)] /Names [(k) 2] >>"}});
  EXPECT_EQ(pdf_to_int(ctx, pdf_lookup_name_tree(ctx, doc, string("k"))), 9);
}

TEST_F(NavTest, KidsLeadingBackToAnAncestorEndTheDescentThereAndClearTheMarks) {
  pdf_document* doc = doc_of({{1, "<< /Type /Catalog /Names << /Dests 2 0 R >> >>"},
                              {2, "<< /Limits [(a) (z)] /Kids [3 0 R] /Names [(q) 42] >>"},
                              {3, "<< /Limits [(a) (z)] /Kids [2 0 R] /Names [(q) 7] >>"}});
  // The walk goes from 2 to 3 and back to 2, which is already marked. It stops there and reads
  // that node's own Names, giving 42 and not the 7 of object 3.
  EXPECT_EQ(error_of([&] { EXPECT_EQ(pdf_to_int(ctx, pdf_lookup_name_tree(ctx, doc, string("q"))), 42); }),
            "(no error)");
  // A mark left behind would make a later lookup take the node for an ancestor.
  EXPECT_EQ(object(doc, 2)->flags & PDF_FLAG_MARKED, 0);
  EXPECT_EQ(object(doc, 3)->flags & PDF_FLAG_MARKED, 0);
}

// A chain of single kids, each level holding the previous node marked.
NavTest::Objects chain_tree(int depth) {
  NavTest::Objects objects = {{1, "<< /Type /Catalog /Names << /Dests 2 0 R >> >>"}};
  // Inner nodes are objects 2 to depth + 1 and the leaf is depth + 2, so a depth of 100 puts the
  // leaf at 102.
  for (int i = 2; i < 2 + depth; i++)
    objects[i] = "<< /Limits [(a) (z)] /Kids [" + std::to_string(i + 1) + " 0 R] >>";
  objects[2 + depth] = "<< /Limits [(a) (z)] /Names [(q) 1] >>";
  return objects;
}

TEST_F(NavTest, DeepTreesAreSearchedUpToTheTryLimit) {
  pdf_document* doc = doc_of(chain_tree(100));
  EXPECT_EQ(pdf_to_int(ctx, pdf_lookup_name_tree(ctx, doc, string("q"))), 1);
}

TEST_F(NavTest, AbsurdlyDeepTreeEndsAtTheTryLimitWithItsMarksCleared) {
  const int depth = 2000;
  pdf_document* doc = doc_of(chain_tree(depth));
  // Twice: the first walk meets the limit while objects still load, the
  // second with them cached, where the walk's own try is refused.
  for (int round = 0; round < 2; round++) {
    // Starts as null because a lookup that throws assigns nothing; either outcome accepted below
    // must leave it null.
    pdf_object v = PDF_NULL;
    std::string err = error_of([&] { v = pdf_lookup_name_tree(ctx, doc, string("q")); });
    EXPECT_EQ(v, PDF_NULL);
    EXPECT_TRUE(err == "(no error)" || err == "2 exception stack overflow!") << err;
  }
  for (int i = 2; i < 2 + depth; i++) ASSERT_EQ(object(doc, i)->flags & PDF_FLAG_MARKED, 0) << i;
}

}  // namespace
