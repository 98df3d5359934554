/*
 * Loads the outline of a real PDF and checks its single bookmark.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/pdf/document.h"
#include "engine/pdf/outline.h"
#include "tests/support/nav_support.h"
#include "tests/support/test_support.h"

namespace {

using OutlineTest = pdf_test::NavTest;

TEST_F(OutlineTest, CorpusFileOutline) {
  CORPUS_FILE_OR_SKIP(path, "real/inks.pdf");
  pdf_document* d = open(test_support::read_file(path));
  gf_holder<gf_outline, gf_drop_outline> o(ctx, pdf_load_outline(ctx, d));
  // One bookmark, without children, to the top of the first page.
  ASSERT_NE(o.get(), nullptr);
  EXPECT_STREQ(o->title, "Page vierge");
  EXPECT_EQ(o->down, nullptr);
  EXPECT_EQ(o->next, nullptr);
  // The URI holds a one-based page and bottom-up y; the fields hold page 0 and top-down y, so 792
  // becomes 0.
  EXPECT_STREQ(o->uri, "#1,0,792");
  EXPECT_EQ(o->page, 0);
  EXPECT_FLOAT_EQ(o->y, 0);
}

}  // namespace
