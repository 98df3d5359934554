/*
 * Builds small PDFs in memory, loads their outlines and checks the resulting trees: titles,
 * targets, nesting and open state. Damaged input is covered too, with looping and extremely deep
 * chains that must end and leave no marks on the objects. The fixture writes the outline root and
 * renders a tree as a string, so most tests compare shapes; the last one checks reference counting
 * on drop.
 */
#include "engine/pdf/outline.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/pdf/document.h"
#include "tests/support/nav_support.h"

namespace {

using pdf_test::NavTest;

struct OutlineTest : NavTest {
  // The outline root is 10; items from 11 on.
  pdf_document* doc_with(const Objects& items) {
    Objects objects = three_pages("/Outlines 10 0 R");
    // The root always points at 11, so the items passed in must define that object.
    objects[10] = "<< /Type /Outlines /First 11 0 R >>";
    for (const auto& [num, body] : items) objects[num] = body;
    return doc_of(objects);
  }
  // "title(children) title ..." for a quick look at the shape.
  static std::string shape(const gf_outline* o) {
    // Siblings are walked by the loop and children by recursion, so a null outline gives an empty
    // string.
    std::string s;
    for (; o; o = o->next) {
      s += o->title ? o->title : "-";
      if (o->down) s += "(" + shape(o->down) + ")";
      if (o->next) s += " ";
    }
    return s;
  }
  using outline_holder = gf_holder<gf_outline, gf_drop_outline>;
  outline_holder load(pdf_document* d) { return outline_holder(ctx, pdf_load_outline(ctx, d)); }
};

TEST_F(OutlineTest, ItemsWithTitlesTargetsAndChildren) {
  pdf_document* d = doc_with({
      {11, "<< /Title (Chapter) /Dest [4 0 R /XYZ 72 720 0] /Count 3 /First 12 0 R /Next 14 0 R >>"},
      {12, "<< /Title (Web) /A << /S /URI /URI (http://example.org) >> /Next 13 0 R >>"},
      {13, "<< /Title (Other file) /A << /S /GoToR /F (b.pdf) /D [0 /Fit] >> >>"},
      {14, "<< /Title <FEFF00C9007400E9> /Count -3 /First 15 0 R /Next 16 0 R >>"},
      {15, "<< /Title (Tall) /A << /S /GoTo /D [5 0 R /XYZ 10 900] >> >>"},
      {16, "<< /Title (Lost) /Dest (nowhere) >>"},
  });
  // Cleared first so that the warning checked at the end comes from this load.
  clear_warning();
  outline_holder o = load(d);
  // The third title is UTF-16BE behind a FEFF mark and comes out as UTF-8.
  EXPECT_EQ(shape(o.get()), "Chapter(Web Other file) Été(Tall) Lost");
  EXPECT_EQ(d->page_map, nullptr);  // built for the loading, then released
  EXPECT_EQ(d->page_map_count, 0);

  const gf_outline* chapter = o.get();
  // URI pages count from one, the page field from zero. The y field is measured from the top: 792
  // - 720 = 72.
  EXPECT_STREQ(chapter->uri, "#2,72,720");
  EXPECT_EQ(chapter->page, 1);
  EXPECT_FLOAT_EQ(chapter->x, 72);
  EXPECT_FLOAT_EQ(chapter->y, 72);
  // A positive Count means open; the negative one on the next item means closed.
  EXPECT_EQ(chapter->is_open, 1);
  EXPECT_STREQ(chapter->down->uri, "http://example.org");
  EXPECT_EQ(chapter->down->page, -1);
  // The zero-based page 0 of the remote destination becomes page=1. Targets outside this document
  // keep page -1.
  EXPECT_STREQ(chapter->down->next->uri, "file://b.pdf#page=1");
  EXPECT_EQ(chapter->down->next->page, -1);

  const gf_outline* accented = chapter->next;
  EXPECT_EQ(accented->is_open, 0);
  EXPECT_EQ(accented->uri, nullptr);
  EXPECT_EQ(accented->page, -1);
  EXPECT_EQ(accented->down->page, 2);
  EXPECT_FLOAT_EQ(accented->down->y, 100);  // through the taller page's transform

  const gf_outline* lost = accented->next;
  EXPECT_EQ(lost->uri, nullptr);
  EXPECT_EQ(lost->page, -1);
  EXPECT_EQ(warning(), "undefined link destination");
}

TEST_F(OutlineTest, TheDocumentSlotsLoadTheOutlineAndResolveItsTargets) {
  pdf_document* d = doc_with({{11, "<< /Title (t) /Dest [5 0 R /XYZ 1 2] >>"}});
  gf_document* g = &d->super;
  ASSERT_NE(g->load_outline, nullptr);
  outline_holder o(ctx, g->load_outline(ctx, g));
  ASSERT_NE(o.get(), nullptr);
  EXPECT_STREQ(o->uri, "#3,1,2");
  float x = 0, y = 0;
  ASSERT_NE(g->resolve_link, nullptr);
  // Page 3 of the URI is index 2, and on the 1000-high page y becomes 1000 - 2 = 998.
  EXPECT_EQ(g->resolve_link(ctx, g, o->uri, &x, &y), 2);
  EXPECT_FLOAT_EQ(y, 998);
}

TEST_F(OutlineTest, NoOutlineGivesNoTree) {
  EXPECT_EQ(load(doc_of(three_pages())).get(), nullptr);
  EXPECT_EQ(load(doc_of(three_pages("/Outlines << /Count 0 >>"))).get(), nullptr);
}

// An item is marked only while its chain is being walked. In the "a(c b) b" case, 13 is reached
// through the child 12 and stops at 11, which is still marked; once the child chain is done its
// marks are gone, so 13 loads again as the sibling of 11.
TEST_F(OutlineTest, LoopingChainsEndAtTheFirstItemMetAgain) {
  struct Case {
    Objects items;
    const char* shape;
  } cases[] = {
      {{{11, "<< /Title (a) /Next 11 0 R >>"}}, "a"},
      {{{11, "<< /Title (a) /Next 12 0 R >>"}, {12, "<< /Title (b) /Next 11 0 R >>"}}, "a b"},
      // A First back to its own item gives no children.
      {{{11, "<< /Title (a) /First 11 0 R /Next 12 0 R >>"}, {12, "<< /Title (b) >>"}}, "a b"},
      // A child whose Next leads back up: the enclosing chain is not
      // entered again, however its own Next loops.
      {{{11, "<< /Title (a) /First 12 0 R /Next 11 0 R >>"}, {12, "<< /Title (c) /Next 11 0 R >>"}}, "a(c)"},
      {{{11, "<< /Title (a) /First 12 0 R /Next 13 0 R >>"},
        {12, "<< /Title (c) /Next 13 0 R >>"},
        {13, "<< /Title (b) /Next 11 0 R >>"}},
       "a(c b) b"},
      {{{11, "<< /Title (a) /Next 5 >>"}}, "a"},
  };
  for (const Case& c : cases) {
    pdf_document* d = doc_with(c.items);
    // A mark left by the first round would cut the second round's tree short.
    for (int round = 0; round < 2; round++) {  // the marks are all cleared
      outline_holder o = load(d);
      EXPECT_EQ(shape(o.get()), c.shape) << round;
    }
  }
}

TEST_F(OutlineTest, EndlesslyNestedItemsStopAtTheTryLimit) {
  Objects items;
  const int depth = 2000;
  for (int i = 0; i < depth; i++)
    items[11 + i] = "<< /Title (x) /First " + std::to_string(12 + i) + " 0 R >>";
  items[11 + depth] = "<< /Title (leaf) >>";
  pdf_document* d = doc_with(items);
  // Either a nested object no longer loads (the tree ends there) or the
  // loader's own try is refused (no tree, the error).
  for (int round = 0; round < 2; round++) {
    // The holder lives inside the lambda, so the tree is dropped before the marks are checked.
    std::string err = error_of([&] {
      outline_holder o = load(d);
      int levels = 0;
      for (const gf_outline* n = o.get(); n; n = n->down) levels++;
      // The complete tree would have 2001 levels, so a smaller count shows that loading stopped
      // early.
      EXPECT_LT(levels, depth);
    });
    EXPECT_TRUE(err == "(no error)" || err == "2 exception stack overflow!") << err;
    // The page map must be released on the error path as well.
    EXPECT_EQ(d->page_map, nullptr);
    for (int i = 0; i <= depth; i++) ASSERT_EQ(object(d, 11 + i)->flags & PDF_FLAG_MARKED, 0) << i;
  }
}

TEST_F(OutlineTest, DropStopsAtANodeStillReferenced) {
  pdf_document* d = doc_with({{11, "<< /Title (a) /First 14 0 R /Next 12 0 R >>"},
                              {12, "<< /Title (b) /Next 13 0 R >>"},
                              {13, "<< /Title (c) >>"},
                              {14, "<< /Title (child) >>"}});
  // Loading once beforehand keeps cached objects out of the block count, leaving only the
  // outline's own blocks to compare.
  gf_drop_outline(ctx, pdf_load_outline(ctx, d));  // objects now cached
  long before = live_blocks();
  gf_outline* o = pdf_load_outline(ctx, d);
  gf_outline* b = o->next;
  // With two references on b, dropping the tree frees a and its child, lowers b to 1 and stops
  // there, so c survives behind it.
  b->refs++;
  gf_drop_outline(ctx, o);
  EXPECT_EQ(b->refs, 1);
  EXPECT_EQ(shape(b), "b c");
  // The last reference goes here, taking b and c with it, and the block count returns to its
  // starting value.
  gf_drop_outline(ctx, b);
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace
