/*
 * Loads the optional content of a real PDF and checks the resulting descriptor, its group's state
 * and the visibility answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/pdf/document.h"
#include "engine/pdf/optional_content.h"
#include "tests/support/nav_support.h"
#include "tests/support/test_support.h"

namespace {

using OptionalContentTest = pdf_test::NavTest;

TEST_F(OptionalContentTest, CorpusFileWithLayers) {
  CORPUS_FILE_OR_SKIP(path, "real/inks.pdf");
  pdf_document* d = open(test_support::read_file(path));
  EXPECT_EQ(error_of([&] { pdf_load_optional_content(ctx, d); }), "(no error)");
  ASSERT_NE(d->ocg, nullptr);
  // One group, listed in the default configuration's ON array: shown.
  ASSERT_EQ(d->ocg->count, 1);
  EXPECT_EQ(d->ocg->groups[0].state, 1);
  // The group is passed as an object, not a name to look up, so null resources suffice.
  EXPECT_EQ(pdf_is_hidden_content(ctx, d->ocg, PDF_NULL, "View", d->ocg->groups[0].obj), 0);
}

}  // namespace
