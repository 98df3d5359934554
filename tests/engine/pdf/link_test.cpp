/*
 * Checks how destinations, actions and file specifications turn into link URIs, and how internal
 * URIs resolve back to a page and a point. The table cases become numbered objects in a small
 * three-page document built in memory, and the resolvers get references to them. Internal URIs
 * read #page,x,y with the page counted from 1, while the page indexes passed to and returned by
 * the functions count from 0. The tests on annotations cover the order of a page's links, their
 * rectangles and how the list is shared and dropped.
 */
#include "engine/pdf/link.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/document.h"
#include "engine/pdf/document.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "tests/support/nav_support.h"

namespace {

using pdf_test::NavTest;

// The pages are objects 3, 4 and 5, so a destination on 5 0 R gives #3.
struct LinkTest : NavTest {
  // Objects from 20 on hold one case each.
  pdf_document* doc_with(const std::vector<std::string>& bodies, const std::string& catalog_extra = "") {
    Objects objects = three_pages(catalog_extra);
    // Body i becomes object 20 + i, so bodies that refer to one another must count from 20: the
    // second body is 21 0 R.
    for (size_t i = 0; i < bodies.size(); i++) objects[20 + static_cast<int>(i)] = bodies[i];
    return doc_of(objects);
  }
  std::string dest_uri(pdf_document* d, int num) {
    return take(pdf_resolve_link_destination(ctx, d, ref(d, num)));
  }
};

struct Case {
  const char* body;
  const char* uri;
};

// Coordinates are rounded to whole numbers, so 100.6 and 700.4 give 101 and 700. A fit that names
// one coordinate leaves the other 0, FitR gives its left and top edges, and a point of 0,0 is left
// out of the URI altogether.
const Case kDestinations[] = {
    {"[5 0 R /XYZ 100 700 0]", "#3,100,700"},
    {"[5 0 R /Fit]", "#3"},
    {"[2 /XYZ 0 0 null]", "#3"},  // an integer is the page index
    {"[5 0 R /FitH 500]", "#3,0,500"},
    {"[5 0 R /FitBH 500]", "#3,0,500"},
    {"[5 0 R /FitV 7]", "#3,7,0"},
    {"[5 0 R /FitR 10 20 30 40]", "#3,10,40"},
    {"[5 0 R /XYZ 100.6 700.4]", "#3,101,700"},
    {"[5 0 R /XYZ]", "#3"},
    {"[5 0 R /Other 1 2]", "#3"},
    {"<< /D [4 0 R /Fit] >>", "#2"},
    {"[2 0 R /Fit]", "(none)"},  // not a page
    {"[-1 /Fit]", "(none)"},
    {"(chapter)", "#2,0,9"},     // through the Names tree
    {"(missing)", "(none)"},
};

TEST_F(LinkTest, DestinationsBecomeInternalUris) {
  std::vector<std::string> bodies;
  for (const Case& c : kDestinations) bodies.push_back(c.body);
  bodies.push_back("<< /Names [(chapter) << /D [4 0 R /FitH 9] >>] >>");
  // The tree is the last body, so its number is taken after the push: 15 cases and the tree make
  // 16 bodies, and 20 + 16 - 1 gives 35 0 R.
  const std::string names = "/Names << /Dests " + std::to_string(20 + bodies.size() - 1) + " 0 R >>";
  pdf_document* d = doc_with(bodies, names);
  for (int round = 0; round < 2; round++) {
    // The second round finds pages through the page map.
    for (size_t i = 0; i < std::size(kDestinations); i++)
      EXPECT_EQ(dest_uri(d, 20 + static_cast<int>(i)), kDestinations[i].uri) << kDestinations[i].body << " " << round;
    pdf_load_page_map(ctx, d);
  }
  gf_free(ctx, d->page_map);
  // Pointer and count are reset along with the block, so the document does not keep an address
  // that has been freed.
  d->page_map = nullptr;
  d->page_map_count = 0;
}

TEST_F(LinkTest, NamedChainsAreFollowedTenLevelsDeep) {
  // /N0 names /N1 ... /N11 names the array.
  std::string dests;
  // Starting at N2, the names N2 to N11 take ten lookups and reach the array; starting at N1 takes
  // eleven, one too many. Loop names itself, so it never reaches an array and must end without a
  // URI.
  for (int i = 0; i < 11; i++) dests += "/N" + std::to_string(i) + " /N" + std::to_string(i + 1) + " ";
  dests += "/N11 [3 0 R /Fit] /Loop /Loop";
  pdf_document* d = doc_of(three_pages("/Dests << " + dests + " >>"));
  clear_warning();
  EXPECT_EQ(take(pdf_resolve_link_destination(ctx, d, name("N2"))), "#1");  // ten lookups
  EXPECT_EQ(take(pdf_resolve_link_destination(ctx, d, name("N1"))), "(none)");
  EXPECT_EQ(warning(), "undefined link destination");
  EXPECT_EQ(take(pdf_resolve_link_destination(ctx, d, string("N11"))), "#1");  // a string key by its text
  EXPECT_EQ(take(pdf_resolve_link_destination(ctx, d, name("Loop"))), "(none)");
}

TEST_F(LinkTest, ActionsAndFileSpecifications) {
  struct ActionCase {
    const char* action;
    // Zero-based index of the page the action belongs to. The Named actions count from it, so
    // NextPage on 0 gives #2, and with -1 there is no page to count from.
    int page;
    // In file paths a first component of one letter becomes a drive, /c/docs to c:\docs, while
    // /cd/x only has its slashes turned. A specification with /FS /URL keeps its slashes. DOS is
    // taken before UF, and UF before F. A remote page index of 4 is written as page=5.
    const char* uri;
  } cases[] = {
      {"<< /S /GoTo /D [4 0 R /Fit] >>", 0, "#2"},
      {"<< /S /GoToR /F (/c/docs/a.pdf) /D [4 /Fit] >>", 0, "file://c:\\docs\\a.pdf#page=5"},
      {"<< /S /GoToR /F << /FS /URL /F (/c/docs/a.pdf) >> /D (chap) >>", 0, "file:///c/docs/a.pdf#chap"},
      {"<< /S /GoToR /F << /DOS (d.pdf) /UF (u.pdf) /F (f.pdf) >> /D /nm >>", 0, "file://d.pdf#nm"},
      {"<< /S /Launch /F << /UF (dir/u.pdf) /F (f.pdf) >> >>", 0, "file://dir\\u.pdf"},
      {"<< /S /Launch /F << /F (/cd/x) >> >>", 0, "file://\\cd\\x"},  // no drive letter
      {"<< /S /Launch /F 5 >>", 0, "(none)"},
      {"<< /S /URI /URI (http://example.org/a) >>", 0, "http://example.org/a"},
      {"<< /S /URI /URI (:odd) >>", 0, ":odd"},
      {"<< /S /URI /URI (HTTP://EXAMPLE.ORG) >>", 0, "file://HTTP://EXAMPLE.ORG"},
      {"<< /S /URI /URI (rel/page.html) >>", 0, "file://rel/page.html"},
      {"<< /S /Named /N /FirstPage >>", 1, "#1"},
      {"<< /S /Named /N /LastPage >>", 0, "#3"},
      {"<< /S /Named /N /NextPage >>", 0, "#2"},
      {"<< /S /Named /N /NextPage >>", 2, "#3"},  // stays on the last page
      {"<< /S /Named /N /PrevPage >>", 0, "#1"},  // stays on the first
      {"<< /S /Named /N /PrevPage >>", 2, "#2"},
      {"<< /S /Named /N /NextPage >>", -1, "(none)"},
      {"<< /S /Named /N /Print >>", 0, "(none)"},
      {"<< /S /JavaScript /JS (x) >>", 0, "(none)"},
  };
  std::vector<std::string> bodies;
  for (const auto& c : cases) bodies.push_back(c.action);
  pdf_document* d = doc_with(bodies);
  for (size_t i = 0; i < std::size(cases); i++)
    EXPECT_EQ(take(pdf_parse_link_action(ctx, d, ref(d, 20 + static_cast<int>(i)), cases[i].page)), cases[i].uri)
        << cases[i].action << " on " << cases[i].page;
  EXPECT_EQ(take(pdf_parse_link_action(ctx, d, PDF_NULL, 0)), "(none)");

  clear_warning();
  EXPECT_EQ(take(pdf_parse_file_spec(ctx, integer(5), PDF_NULL)), "(none)");
  EXPECT_EQ(warning(), "cannot parse file specification");
}

TEST_F(LinkTest, RelativeUrisTakeTheDocumentsBase) {
  // Only the URI without a scheme gets the base put in front; mailto:a@b already has one and stays
  // as it is.
  pdf_document* d = doc_with({"<< /S /URI /URI (rel/page.html) >>", "<< /S /URI /URI (mailto:a@b) >>"},
                             "/URI << /Base (http://base.example/) >>");
  EXPECT_EQ(take(pdf_parse_link_action(ctx, d, ref(d, 20), 0)), "http://base.example/rel/page.html");
  EXPECT_EQ(take(pdf_parse_link_action(ctx, d, ref(d, 21), 0)), "mailto:a@b");
}

TEST_F(LinkTest, PageLinksInAnnotsOrderWithTransformedRects) {
  pdf_document* d = doc_with({
      "[21 0 R 22 0 R 23 0 R 24 0 R 25 0 R 26 0 R 27 0 R 28 0 R]",
      "<< /Subtype /Link /Rect [10 20 30 40] /Dest [4 0 R /Fit] >>",
      "<< /Subtype /Text /Rect [0 0 1 1] /Dest [4 0 R /Fit] >>",
      "<< /Subtype /Link /Dest [4 0 R /Fit] >>",  // no Rect
      "<< /Subtype /Link /Rect [0 0 5 5] /A << /S /URI /URI (http://a) >> >>",
      "<< /Subtype /Link /Rect [0 0 5 5] /AA << /U << /S /Named /N /NextPage >> /D << /S /URI /URI (x:d) >> >> >>",
      "<< /Subtype /Link /Rect [0 0 5 5] /AA << /D << /S /URI /URI (x:d) >> >> >>",
      "<< /Subtype /Link /Rect [0 0 5 5] /Dest (nowhere) >>",
      "<< /Subtype /Link /Rect [0 0 5 5] >>",
  });
  // Maps y to 792 - y, turning the rectangle upside down: the edges 20 and 40 become 772 and 752,
  // and the smaller one must end up in y0.
  const gf_matrix flip = {1, 0, 0, -1, 0, 792};
  gf_link* links = pdf_load_link_annotations(ctx, d, ref(d, 20), 0, flip);
  std::string uris;
  for (gf_link* l = links; l; l = l->next) uris += std::string(l->uri) + " ";
  // Objects 21, 24, 25 and 26 give the four links. In 25 the U action is taken before D, and
  // NextPage from index 0 gives #2; 26 has only D. Skipped are 22 (not a link), 23 (no Rect), 27
  // (destination not found) and 28 (nothing to follow).
  EXPECT_EQ(uris, "#2 http://a #2 x:d ");
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->doc, &d->super);
  EXPECT_FLOAT_EQ(links->rect.x0, 10);
  EXPECT_FLOAT_EQ(links->rect.y0, 752);
  EXPECT_FLOAT_EQ(links->rect.x1, 30);
  EXPECT_FLOAT_EQ(links->rect.y1, 772);
  gf_drop_link(ctx, links);
  // An Annots value that is not an array gives an empty list.
  EXPECT_EQ(pdf_load_link_annotations(ctx, d, integer(3), 0, flip), nullptr);
}

TEST_F(LinkTest, LoadedPagesCarryTheirLinks) {
  Objects objects = three_pages();
  objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [20 0 R] >>";
  objects[20] = "<< /Subtype /Link /Rect [10 20 30 40] /A << /S /Named /N /NextPage >> >>";
  pdf_document* d = doc_of(objects);
  // Index 1 is object 4, the page that carries the annotation, so its NextPage action must give
  // #3.
  pdf_page_holder page(ctx, pdf_load_page(ctx, d, 1));
  // Read when first asked for, once, through the page's slot too.
  EXPECT_EQ(page->links, nullptr);
  gf_link* links = page->super.load_links(ctx, &page->super);
  ASSERT_NE(links, nullptr);
  EXPECT_STREQ(links->uri, "#3");  // the page's own number
  EXPECT_FLOAT_EQ(links->rect.y0, 752);  // in device space
  EXPECT_EQ(links->next, nullptr);
  gf_link* again = pdf_load_links(ctx, page.get());
  EXPECT_EQ(again, links);
  // Both calls returned the same list and each result counts as a reference of its own, so it is
  // dropped twice.
  gf_drop_link(ctx, again);
  gf_drop_link(ctx, links);
}

TEST_F(LinkTest, InternalUrisResolveToPagesAndPoints) {
  pdf_document* d = doc_of(three_pages());
  // -1 is a marker no case here produces, which shows whether the call wrote to x and y.
  float x = -1, y = -1;
  EXPECT_EQ(pdf_resolve_link(ctx, d, "#3", &x, &y), 2);
  EXPECT_EQ(x, -1);  // no point named: untouched
  EXPECT_EQ(pdf_resolve_link(ctx, d, "#3,100,700", nullptr, nullptr), 2);
  EXPECT_EQ(pdf_resolve_link(ctx, d, "#3,100,700", &x, &y), 2);
  EXPECT_FLOAT_EQ(x, 100);
  EXPECT_FLOAT_EQ(y, 300);  // page 3 is 1000 high
  EXPECT_EQ(pdf_resolve_link(ctx, d, "#1,5,7,9", nullptr, &y), 0);  // y after the last comma
  EXPECT_FLOAT_EQ(y, 792 - 9);
  // The number is held at INT_MAX before one is taken off for the index. With no point asked for,
  // the index comes back without a check against the page count.
  EXPECT_EQ(pdf_resolve_link(ctx, d, "#99999999999999", nullptr, nullptr), INT_MAX - 1);

  clear_warning();
  EXPECT_EQ(pdf_resolve_link(ctx, d, "http://x", &x, &y), -1);
  EXPECT_EQ(warning(), "unknown link uri 'http://x'");
  // The page lookup's error goes on for a page beyond the document.
  EXPECT_NE(error_of([&] { pdf_resolve_link(ctx, d, "#9,1,1", &x, &y); }), "(no error)");
}

}  // namespace
