/*
 * Opens a real PDF, loads the link annotations of each page in turn and compares the collected
 * URIs, each tagged with its page index, with one expected string.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/document.h"
#include "engine/pdf/document.h"
#include "engine/pdf/link.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "tests/support/nav_support.h"
#include "tests/support/test_support.h"

namespace {

using LinkTest = pdf_test::NavTest;

TEST_F(LinkTest, CorpusFileWithLinkAnnotations) {
  CORPUS_FILE_OR_SKIP(path, "real/ZapfDingbats.pdf");
  pdf_document* d = open(test_support::read_file(path));
  std::string uris;
  for (int i = 0; i < pdf_count_pages(ctx, d); i++) {
    pdf_object annots = pdf_dict_get(ctx, pdf_lookup_page_object(ctx, d, i), PDF_NAME(Annots));
    // Each page gives a separate list, which the caller drops once its URIs are copied into the
    // string.
    gf_link* links = pdf_load_link_annotations(ctx, d, annots, i, gf_identity);
    for (gf_link* l = links; l; l = l->next) uris += "p" + std::to_string(i) + " " + l->uri + " ";
    gf_drop_link(ctx, links);
  }
  // One URI link on each page; the FreeText and Text annotations give none.
  EXPECT_EQ(uris, "p0 http://www.renderx.com/ p1 http://www.renderx.com/ ");
}

}  // namespace
