// End-to-end runs over form fields and annotations without an appearance
// stream: the appearance made when the page loads carries their text, which
// the search finds where the field or annotation stands, in corpus files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/search/synthesised_text_fixture.h"
#include "tests/support/test_support.h"

namespace {

using synthesised_text_test::hit;
using synthesised_text_test::inside;
using synthesised_text_test::SynthesisedTextTest;

TEST_F(SynthesisedTextTest, TheValueOfATextFieldIsFoundInItsBox) {
  CORPUS_FILE_OR_SKIP(path, "generated/form-text-field-no-ap.pdf");
  const std::string file = dir.copy(path, "form.pdf");
  for (const char* word : {"Margarethe", "Okonkwo-Lindqvist"}) {
    SCOPED_TRACE(word);
    std::vector<hit> found = search(word, file);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(inside(found[0], 72, 610, 372, 634)) << found[0].x0 << "," << found[0].y0;
  }
  // The field with an appearance shows its own, once.
  std::vector<hit> kept = search("QX-4471", file);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(inside(kept[0], 72, 520, 372, 544));
}

TEST_F(SynthesisedTextTest, FreeTextAnnotationsAreFoundWhereTheyStand) {
  CORPUS_FILE_OR_SKIP(path, "generated/freetext-annotation.pdf");
  const std::string file = dir.copy(path, "freetext.pdf");
  std::vector<hit> second = search("Second note without appearance", file);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(inside(second[0], 300, 400, 520, 440)) << second[0].x0 << "," << second[0].y0;
  std::vector<hit> first = search("turbines", file);
  ASSERT_EQ(first.size(), 1u) << "the annotation with an appearance keeps its own";
  EXPECT_TRUE(inside(first[0], 300, 500, 520, 540));
}

}  // namespace
