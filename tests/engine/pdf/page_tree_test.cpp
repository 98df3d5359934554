// The page tree: trees that loop, lie about their Count or hold odd kids.
// The corpus files' counts against the manifest are in
// page_tree_corpus_test.cpp.
#include "engine/pdf/page_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/document.h"
#include "engine/foundation/sdk_context.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/xref.h"
#include "tests/support/pdf_read_support.h"

namespace {

using pdf_test::PdfBuilder;
using pdf_test::PdfReadTest;

// Builds small page trees from object text and inspects the two things the page tree code leaves
// behind: the page map, and the marks its walks put on objects to notice loops.
struct PageTreeTest : PdfReadTest {
  // Objects numbered from 1 in the order given; object 1 is the catalog.
  pdf_document* tree(const std::vector<std::string>& bodies, const std::string& trailer = "/Root 1 0 R") {
    PdfBuilder b;
    for (size_t i = 0; i < bodies.size(); i++) b.object(static_cast<int>(i + 1), bodies[i]);
    b.startxref(b.xref_table(trailer));
    return open(b.str());
  }
  pdf_object obj(pdf_document* d, int num) { return object(d, num); }
  // Marking reports whether the object was marked already. A mark set by this probe is taken off
  // again, so asking changes nothing. A mark left by a walk that ended early would make a later
  // walk report a repeated page where there is none.
  bool marked(pdf_document* d, int num) {
    bool was = pdf_mark_object(ctx, obj(d, num)) != 0;
    if (!was) pdf_unmark_object(ctx, obj(d, num));
    return was;
  }
  // Prints each entry as (page index, object number) in the order the map stores them, which is by
  // object number and not by page.
  std::string map_of(pdf_document* d) {
    std::string s;
    for (int i = 0; i < d->page_map_count; i++)
      s += "(" + std::to_string(d->page_map[i].page) + "," + std::to_string(d->page_map[i].object) + ")";
    return s;
  }
};

// A tree and the error a walk of it ends with.
struct BrokenTree {
  const char* what;
  // Object bodies numbered from 1, as tree() takes them.
  std::vector<std::string> objects;
  const char* error;
};

TEST_F(PageTreeTest, PageMapTakesKidsAsPagesWhenTheCountAgrees) {
  // The kids 12, 7 and 30 do not exist: a node whose Count matches its Kids
  // is not read below.
  pdf_document* d = tree({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [12 0 R 7 0 R 30 0 R] /Count 3 >>"});
  // Kids in order are pages 0, 1 and 2, being objects 12, 7 and 30; sorted by object number this
  // reads (1,7)(0,12)(2,30).
  pdf_load_page_map(ctx, d);
  EXPECT_EQ(map_of(d), "(1,7)(0,12)(2,30)");
}

TEST_F(PageTreeTest, PageMapWalksSubtreesWhoseCountDisagrees) {
  pdf_document* d = tree({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
      "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Page >>",
      "<< /Type /Page >>",
      "<< /Type /Page >>",
  });
  // The root has 2 kids but Count 3, so each kid is read. Node 3 has 2 kids and Count 2, so 5 and
  // 6 are taken as pages 0 and 1 unread; page 4 then gets index 2.
  pdf_load_page_map(ctx, d);
  EXPECT_EQ(map_of(d), "(2,4)(0,5)(1,6)");
}

TEST_F(PageTreeTest, BrokenPageMapsEndWithTheirErrors) {
  // The map has room for as many pages as the root's Count. In the third case node 3 agrees with
  // itself, so its two kids would be entered together where there is room for one, which is a
  // different check from the single page that does not fit in the second. No Count works as 0, so
  // the first page is already too many. The last case needs Count 2: with 1 it would match the
  // single kid, which would then be taken as a page without being read.
  const BrokenTree cases[] = {
      {"a Pages node among its own kids",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 5 >>", "<< /Type /Page >>"},
       "2 PG54:page繰り返し"},
      {"more kids than the root's Count",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>",
        "<< /Type /Page >>", "<< /Type /Page >>"},
       "2 PG68:kids過多"},
      {"a subtree whose Count agrees with it but not with the root",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>",
        "<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2 >>", "<< /Type /Page >>"},
       "2 PG42:kids過多"},
      {"pages under a root without Count",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page >>"},
       "2 PG68:kids過多"},
      {"a kid that is neither",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2 >>", "<< /Type /Annot >>"},
       "2 PG76:pageオブジェクトではない"},
  };
  for (const BrokenTree& c : cases) {
    pdf_document* d = tree(c.objects);
    EXPECT_EQ(error_of([&] { pdf_load_page_map(ctx, d); }), c.error) << c.what;
    // A failed walk leaves neither a partly filled map on the document nor a mark on the root
    // node.
    EXPECT_EQ(d->page_map, nullptr) << c.what;
    EXPECT_FALSE(marked(d, 2)) << c.what;
  }
}

// The document's page count (what the SDK asks) tells a file whose catalog
// or page tree cannot be found from one whose tree holds no page.
TEST_F(PageTreeTest, DocumentWithoutCatalogOrPageTreeHasNoPageCount) {
  struct Case {
    const char* what;
    std::vector<std::string> objects;
    std::string trailer;
    // Either the error text or, when the call succeeds, the page count as a string.
    std::string result;
  } cases[] = {
      {"no Root", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}, "",
       "2 PG243:カタログ無し"},
      {"a Root that names no object", {"<< /Type /Catalog /Pages 2 0 R >>"}, "/Root 9 0 R", "2 PG243:カタログ無し"},
      {"a Root that is no dictionary", {"[1 2 3]"}, "/Root 1 0 R", "2 PG243:カタログ無し"},
      {"no Pages", {"<< /Type /Catalog >>"}, "/Root 1 0 R", "2 PG245:ページツリー無し"},
      {"Pages lost", {"<< /Type /Catalog /Pages 7 0 R >>"}, "/Root 1 0 R", "2 PG245:ページツリー無し"},
      {"an empty tree", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
       "/Root 1 0 R", "0"},
      {"one page", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R >>"},
       "/Root 1 0 R", "1"},
  };
  for (const Case& c : cases) {
    pdf_document* d = tree(c.objects, c.trailer);
    int count = -1;
    // Starts from -1 so that a count that was never written cannot pass for an empty tree.
    const std::string err = error_of([&] { count = gf_count_pages(ctx, &d->super); });
    EXPECT_EQ(err == "(no error)" ? std::to_string(count) : err, c.result) << c.what;
    // The PDF-level count raises no error for a lost catalog or tree: it answers 0, the same as
    // for an empty tree. Only gf_count_pages tells the two apart.
    EXPECT_EQ(pdf_count_pages(ctx, d), c.result == "1" ? 1 : 0) << c.what;
  }
}

TEST_F(PageTreeTest, PageMapOfADocumentWithoutRootOrWithANegativeCount) {
  pdf_document* rootless = tree({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}, "");
  EXPECT_EQ(pdf_count_pages(ctx, rootless), 0);
  // With no catalog there is no Pages node to start from, and the walk refuses what it gets as
  // neither a page nor a node.
  EXPECT_EQ(error_of([&] { pdf_load_page_map(ctx, rootless); }), "2 PG76:pageオブジェクトではない");

  pdf_document* negative = tree({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count -1 >>"});
  // Count -1 turned into an unsigned size is 18446744073709551615, and times the 8 bytes of an
  // entry it overflows, so the request is refused before any page is read.
  EXPECT_EQ(error_of([&] { pdf_load_page_map(ctx, negative); }),
            "1 M89:配列領域サイズオーバーフロー(18446744073709551615 x 8)");
}

TEST_F(PageTreeTest, PageMapOfAHugeCountTakesOnlyWhatTheTreeHolds) {
  // Room for 2000000000 entries of 8 bytes would take 16 GB, far above this limit of 1048576. The
  // map can therefore not be allocated from Count alone; it has to follow the pages really found.
  max_block = 1 << 20;
  pdf_document* d = tree({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>",
                          "<< /Type /Page >>"});
  // One kid against so large a Count disagrees, so the kid is read, and the finished map holds
  // just that one page.
  EXPECT_EQ(error_of([&] { pdf_load_page_map(ctx, d); }), "(no error)");
  EXPECT_EQ(map_of(d), "(0,3)");
}

TEST_F(PageTreeTest, LookupSkipsSubtreesByTheirCount) {
  pdf_document* d = tree({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
      "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /N 0 >>",
      "<< /Type /Page /N 1 >>",
      "<< /Type /Page /N 2 >>",
  });
  pdf_object parent = PDF_NULL;
  int pos = -1;
  // Node 3 has Count 2, so index 2 passes over it without a look at its kids and leaves 0, which
  // is object 6 at position 1 of the root.
  pdf_object page = pdf_lookup_page_object(ctx, d, 2, &parent, &pos);
  EXPECT_EQ(pdf_to_num(ctx, page), 6);
  // The parent may come back as a reference, so it is resolved before it is compared with the
  // object itself.
  EXPECT_EQ(pdf_resolve_indirect(ctx, parent), obj(d, 2));
  EXPECT_EQ(pos, 1);
  // Index 1 is less than the Count of 2, so the lookup goes down into node 3, and parent and
  // position now describe that node's Kids.
  EXPECT_EQ(pdf_to_num(ctx, pdf_lookup_page_object(ctx, d, 1, &parent, &pos)), 5);
  EXPECT_EQ(pdf_resolve_indirect(ctx, parent), obj(d, 3));
  EXPECT_EQ(error_of([&] { pdf_lookup_page_object(ctx, d, 3); }), "2 PG232:ページ(3)無し");
  EXPECT_EQ(error_of([&] { pdf_lookup_page_object(ctx, d, -1); }), "2 PG232:ページ(-1)無し");
}

// Lookups go on from the last page found when the next index lies in the
// same node; any order gives the pages a walk from the root gives.
TEST_F(PageTreeTest, LookupsInAnyOrderAgreeWithTheTree) {
  // Root: page, subtree (2 pages), page, subtree (1 page holding a subtree
  // of 1), page.
  pdf_document* d = tree({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 7 0 R 8 0 R 11 0 R] /Count 6 >>",
      "<< /Type /Page /N 0 >>",
      "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Page /N 1 >>",
      "<< /Type /Page /N 2 >>",
      "<< /Type /Page /N 3 >>",
      "<< /Type /Pages /Kids [9 0 R] /Count 1 >>",
      "<< /Type /Pages /Kids [10 0 R] /Count 1 >>",
      "<< /Type /Page /N 4 >>",
      "<< /Type /Page /N 5 >>",
  });
  // Object number of each page by index, and below it the object number of the node whose Kids
  // lists the page. Page 4 sits two levels down, so its parent is 9 and not 8.
  const int page_numbers[] = {3, 5, 6, 7, 10, 11};
  const int parents[] = {2, 4, 4, 2, 9, 2};
  // All three orders run on the same document, so each starts from the place the one before it
  // left behind. The last order jumps both ways and asks for page 4 twice in a row.
  for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {1, 3, 0, 5, 2, 4, 4}}) {
    for (int i : order) {
      pdf_object parent = PDF_NULL;
      int pos = -1;
      pdf_object page = pdf_lookup_page_object(ctx, d, i, &parent, &pos);
      EXPECT_EQ(pdf_to_num(ctx, page), page_numbers[i]) << i;
      EXPECT_EQ(pdf_resolve_indirect(ctx, parent), obj(d, parents[i])) << i;
      // Each page carries its own index as N, so reading Kids at the returned position proves that
      // parent and position belong together.
      EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, parent, PDF_NAME(Kids)), pos),
                                            PDF_NAME(N))),
                i);
    }
    // A lookup past the end must fail without spoiling the remembered place, since the next order
    // goes on from it.
    EXPECT_EQ(error_of([&] { pdf_lookup_page_object(ctx, d, 6); }), "2 PG232:ページ(6)無し");
    for (int n = 2; n <= 11; n++) EXPECT_FALSE(marked(d, n)) << n;
  }

  // A subtree after the last page found that leads back to the root ends as
  // a walk from the root does.
  pdf_document* cyclic = tree({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
      "<< /Type /Page >>",
      "<< /Type /Pages /Kids [2 0 R] /Count 2 >>",
  });
  // This lookup has to come first: it leaves the remembered place in the root node, so the next
  // one goes on from there and does not start at the top.
  EXPECT_EQ(pdf_to_num(ctx, pdf_lookup_page_object(ctx, cyclic, 0)), 3);
  // Index 1 falls in node 4, whose only kid is the root. The root must count as being on the path
  // even though this lookup did not enter through it, or the walk would go round again.
  EXPECT_EQ(error_of([&] { pdf_lookup_page_object(ctx, cyclic, 1); }), "2 PG157:page繰り返し");
  for (int n = 2; n <= 4; n++) EXPECT_FALSE(marked(cyclic, n)) << n;
}

// One node holding every page: looking them all up in order takes time in
// proportion to their number, not to its square.
TEST_F(PageTreeTest, PagesOfAWideNodeAreLookedUpInLinearTime) {
  const int pages = 20000;
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  // Objects 1 and 2 are the catalog and the node, so page i is object i + 3.
  for (int i = 0; i < pages; i++) kids += std::to_string(i + 3) + " 0 R ";
  bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; i++) bodies.push_back("<< /Type /Page /N " + std::to_string(i) + " >>");
  pdf_document* d = tree(bodies);
  // The clock starts after the document is opened, so only the lookups are timed. Searching Kids
  // from the start each time would take about 200 million steps for 20000 pages.
  auto started = std::chrono::steady_clock::now();
  // An assertion, not an expectation, so a wrong page ends the test at once and does not print
  // thousands of failures.
  for (int i = 0; i < pages; i++) ASSERT_EQ(pdf_to_num(ctx, pdf_lookup_page_object(ctx, d, i)), i + 3);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(PageTreeTest, LookupClassifiesKidsWithoutTypeAndWarnsOfOddOnes) {
  struct Case {
    const char* kid;
    const char* warning;
    // Whether the kid is entered as a node. Without a Type, Kids makes it a node unless a MediaBox
    // is there too, which makes it a page. Whatever is neither is still taken as a page, with a
    // warning that names its Type, or an empty name when it has none.
    bool subtree;
  } cases[] = {
      {"<< /Type /Annot >>", "non-page object in page tree (Annot)", false},
      {"<< /MediaBox [0 0 1 1] >>", "", false},
      {"<< /Kids [4 0 R] /MediaBox [0 0 1 1] >>", "", false},
      {"<< /Kids [4 0 R] /Count 1 >>", "", true},
      {"<< /Other 1 >>", "non-page object in page tree ()", false},
      {"42", "non-page object in page tree ()", false},
  };
  for (const Case& c : cases) {
    pdf_document* d = tree({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", c.kid,
                            "<< /Type /Page >>"});
    // Opening the document may warn as well, so only warnings from the lookup are kept.
    clear_warning();
    pdf_object page = pdf_lookup_page_object(ctx, d, 0);
    // When the kid is a node the lookup goes on to object 4; otherwise it returns the kid's own
    // reference, even for the number 42.
    EXPECT_EQ(pdf_to_num(ctx, page), c.subtree ? 4 : 3) << c.kid;
    // With nothing to report, warning() gives "-".
    EXPECT_EQ(warning(), c.warning[0] ? c.warning : "-") << c.kid;
  }
}

TEST_F(PageTreeTest, LookupRefusesBrokenTreesAndLeavesNoMark) {
  // Kids that is empty and Kids that is not an array end alike. In the last case the Count of 5
  // sends the lookup down from 2 to 3 and back to 2, which is still marked.
  const BrokenTree cases[] = {
      {"no Pages", {"<< /Type /Catalog >>"}, "2 PG227:ページツリー無し"},
      {"empty Kids", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 1 >>"},
       "2 PG139:不正ページツリー"},
      {"Kids not an array", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 3 /Count 1 >>"},
       "2 PG139:不正ページツリー"},
      {"a subtree holding its parent",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 5 >>",
        "<< /Type /Pages /Kids [2 0 R] /Count 5 >>"},
       "2 PG157:page繰り返し"},
  };
  for (const BrokenTree& c : cases) {
    pdf_document* d = tree(c.objects);
    EXPECT_EQ(error_of([&] { pdf_lookup_page_object(ctx, d, 0); }), c.error) << c.what;
    // Starts at the Pages node; the case with only a catalog has nothing to check and skips the
    // loop.
    for (int n = 2; n <= static_cast<int>(c.objects.size()); n++) EXPECT_FALSE(marked(d, n)) << c.what << " " << n;
  }
}

TEST_F(PageTreeTest, PageNumbersCountThroughTheParentChain) {
  pdf_document* d = tree({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 3 0 R >>",
      "<< /Type /Page /Parent 3 0 R >>",
      "<< /Type /Page /Parent 2 0 R >>",
  });
  pdf_holder p4(ctx, pdf_new_reference(ctx, d, 4, 0)), p5(ctx, pdf_new_reference(ctx, d, 5, 0)),
      p6(ctx, pdf_new_reference(ctx, d, 6, 0)), p3(ctx, pdf_new_reference(ctx, d, 3, 0));
  // The number is the sum, at each level up, of the pages that stand before the branch. Object 5
  // has one page before it in node 3, and node 3 has nothing before it in the root: 1. Object 6
  // has node 3 before it, which adds its Count of 2.
  EXPECT_EQ(pdf_lookup_page_number(ctx, d, p4.get()), 0);
  EXPECT_EQ(pdf_lookup_page_number(ctx, d, p5.get()), 1);
  EXPECT_EQ(pdf_lookup_page_number(ctx, d, p6.get()), 2);
  // Only a page has a number; a Pages node is refused even though it is in the tree.
  EXPECT_EQ(error_of([&] { pdf_lookup_page_number(ctx, d, p3.get()); }), "2 PG277:不正page object");
}

TEST_F(PageTreeTest, PageNumberErrorsLeaveNoMark) {
  // Kids before the page must have a Count that is a whole number and not negative, because the
  // result is a sum of them. A real 1.5 is refused here, although the lookup by index accepts and
  // rounds it. In the Parent loop, 4 leads to 2, 2 to 3 and 3 back to 2.
  const BrokenTree cases[] = {
      {"a Parent loop",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Parent 3 0 R /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R >>"},
       "2 PG287:ページ繰り返し(親)"},
      {"a page its parent does not list",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Type /Pages >>",
        "<< /Type /Page /Parent 2 0 R >>"},
       "2 PG265:kidが親kids array無し"},
      {"a real Count before the page",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
        "<< /Type /Pages /Kids [] /Count 1.5 >>", "<< /Type /Page /Parent 2 0 R >>"},
       "2 PG258:ページを計数不可"},
      {"a negative Count before the page",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
        "<< /Type /Pages /Kids [] /Count -2 >>", "<< /Type /Page /Parent 2 0 R >>"},
       "2 PG258:ページを計数不可"},
      {"no Count before the page",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
        "<< /Type /Pages /Kids [] >>", "<< /Type /Page /Parent 2 0 R >>"},
       "2 PG258:ページを計数不可"},
  };
  for (const BrokenTree& c : cases) {
    pdf_document* d = tree(c.objects);
    // Every case is laid out so that the page asked about is object 4, with a filler object where
    // one is needed.
    pdf_holder page(ctx, pdf_new_reference(ctx, d, 4, 0));
    EXPECT_EQ(error_of([&] { pdf_lookup_page_number(ctx, d, page.get()); }), c.error) << c.what;
    for (int n = 2; n <= 4; n++) EXPECT_FALSE(marked(d, n)) << c.what << " " << n;
  }
}

TEST_F(PageTreeTest, ARealCountIsRoundedForTheLookupByIndex) {
  pdf_document* d = tree({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 3 >>",
      "<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 1.5 >>",
      "<< /Type /Page >>",
      "<< /Type /Page >>",
  });
  // 1.5 rounds to 2, so indexes 0 and 1 lie in node 3 and index 2 is object 5. Cut down to 1
  // instead, index 1 would already give object 5. Object 4 listed twice is no loop, as a page is
  // not entered.
  EXPECT_EQ(pdf_to_num(ctx, pdf_lookup_page_object(ctx, d, 1)), 4);
  EXPECT_EQ(pdf_to_num(ctx, pdf_lookup_page_object(ctx, d, 2)), 5);
}

TEST_F(PageTreeTest, InheritedItemsComeFromTheNearestAncestor) {
  pdf_document* d = tree({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 /MediaBox [0 0 1 1] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /MediaBox [0 0 2 2] >>",
      "<< /Type /Page /Parent 3 0 R >>",
      "<< /Type /Page /Parent 6 0 R >>",
      "<< /Type /Pages /Parent 7 0 R >>",
      "<< /Type /Pages /Parent 6 0 R >>",
  });
  // Rotate stands only on the root node, two steps up. MediaBox stands on both nodes, and the
  // nearer one, 2 units wide, wins.
  EXPECT_EQ(pdf_to_int(ctx, pdf_lookup_inherited_item(ctx, obj(d, 4), PDF_NAME(Rotate))), 90);
  EXPECT_EQ(pdf_array_get_real(ctx, pdf_lookup_inherited_item(ctx, obj(d, 4), PDF_NAME(MediaBox)), 2), 2.0f);
  EXPECT_EQ(pdf_lookup_inherited_item(ctx, obj(d, 4), PDF_NAME(CropBox)), PDF_NULL);
  // Objects 6 and 7 are each other's Parent. Rotate is on neither, so the search goes on until it
  // meets a marked node again.
  EXPECT_EQ(error_of([&] { pdf_lookup_inherited_item(ctx, obj(d, 5), PDF_NAME(Rotate)); }),
            "2 PG389:ページ繰り返し(親)");
  for (int n = 5; n <= 7; n++) EXPECT_FALSE(marked(d, n)) << n;
}

TEST_F(PageTreeTest, BlendingAndOverprintOfResources) {
  // Resources are searched through graphics states, patterns and forms, including the resources
  // those carry. Any blend mode other than Normal counts, also inside an array, and so does a
  // transparency group on a form. Overprint needs OP to be true.
  struct Case {
    const char* resources;
    int blending;
    int overprint;
  } cases[] = {
      {"<< >>", 0, 0},
      {"<< /ExtGState << /G << /BM /Multiply >> >> >>", 1, 0},
      {"<< /ExtGState << /G << /BM /Normal /OP true >> >> >>", 0, 1},
      {"<< /ExtGState << /G << /BM [/Multiply] /OP false >> >> >>", 1, 0},
      {"<< /Pattern << /P << /ExtGState << /BM /Screen >> >> >> >>", 1, 0},
      {"<< /Pattern << /P << /Resources << /ExtGState << /G << /OP true >> >> >> >> >> >>", 0, 1},
      {"<< /XObject << /X << /Group << /S /Transparency >> >> >> >>", 1, 0},
      {"<< /XObject << /X << /Resources << /ExtGState << /G << /BM /Darken /OP true >> >> >> >> >> >>", 1, 1},
      // A form naming the same resources again: the cycle counts as neither.
      {"<< /XObject << /X << /Resources 2 0 R >> >> >>", 0, 0},
  };
  for (const Case& c : cases) {
    pdf_document* d = tree({"<< /Type /Catalog >>", c.resources});
    // Passed as a reference to object 2, the same object that the last row's form names as its own
    // Resources, so the search meets it twice.
    pdf_holder res(ctx, pdf_new_reference(ctx, d, 2, 0));
    EXPECT_EQ(pdf_resources_use_blending(ctx, res.get()), c.blending) << c.resources;
    EXPECT_EQ(pdf_resources_use_overprint(ctx, res.get()), c.overprint) << c.resources;
    EXPECT_FALSE(marked(d, 2)) << c.resources;
  }
  EXPECT_EQ(pdf_resources_use_blending(ctx, PDF_NULL), 0);
}

TEST_F(PageTreeTest, BlendingAnswersAreKeptInTheResources) {
  // The graphics state is an object of its own, so the test can change it after the first answer.
  // Code that edits resources once they have been asked about must expect the earlier answer.
  pdf_document* d = tree({"<< /Type /Catalog >>", "<< /ExtGState << /G 3 0 R >> >>", "<< /BM /Multiply >>"});
  pdf_holder res(ctx, pdf_new_reference(ctx, d, 2, 0));
  EXPECT_EQ(pdf_resources_use_blending(ctx, res.get()), 1);
  // The memo answers now, whatever the graphics state says.
  pdf_dict_put(ctx, obj(d, 3), PDF_NAME(BM), PDF_NAME(Normal));
  EXPECT_EQ(pdf_resources_use_blending(ctx, res.get()), 1);
}

TEST_F(PageTreeTest, DeepTreesEndWithAnErrorNotACrash) {
  // Nested forms and Pages nodes deeper than the try limit.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const int depth = 5000;
  // One kid against a Count of 9 disagrees at every level, so the page map has to read and enter
  // each node down to the page, object 5000. The Count also keeps index 0 inside each node for the
  // lookup by index.
  for (int i = 2; i < depth; i++) b.object(i, "<< /Type /Pages /Kids [" + std::to_string(i + 1) + " 0 R] /Count 9 >>");
  b.object(depth, "<< /Type /Page >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  pdf_document* d = open(b.str());
  // Wherever the try limit strikes (the walk or the object loads under it),
  // the walk ends with an error and leaves no mark.
  EXPECT_NE(error_of([&] { pdf_load_page_map(ctx, d); }), "(no error)");
  EXPECT_EQ(d->page_map, nullptr);
  // Steps of 499 sample eleven nodes from 2 to 4992, which covers the whole depth without loading
  // every object.
  for (int n = 2; n < depth; n += 499) EXPECT_FALSE(marked(d, n)) << n;
  // The lookup by index reaches the page through the same 4998 nodes on the same document, so it
  // is not held back by the nesting limit that ends the map, nor by anything the failed walk left.
  EXPECT_EQ(error_of([&] { pdf_lookup_page_object(ctx, d, 0); }), "(no error)");
}

}  // namespace
