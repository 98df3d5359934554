#include <gtest/gtest.h>

#include <string>

#include "tests/engine/render/draw_text_fixture.h"
#include "tests/support/render_support.h"
#include "tests/support/test_support.h"

namespace {

using draw_text_test::Ink;
using draw_text_test::ink_of;
using TextPageTest = render_support::RenderTest;

// Type3 fonts of real files, whose glyph procedures draw image masks
// (inline, or objects whose Length objects read as no number), rendered
// through the glyph cache: the same ink in the same place.
// A page of little text compares well even without it, so the ink is
// weighed rather than the pages compared.
TEST_F(TextPageTest, Type3FontsOfRealFilesMatchPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  // Measured: the amounts within 2%, except where poppler enlarges small
  // masks by whole source pixels (bug1011159: ours 10% lighter at 100 dpi,
  // 1% at 72); the boxes within a pixel.
  const struct {
    const char* name;
    double amount;
  } files[] = {{"real/issue19532.pdf", 0.08}, {"real/french_diacritics.pdf", 0.08}, {"real/bug1011159.pdf", 0.15}};
  for (const auto& [name, amount] : files) {
    CORPUS_FILE_OR_SKIP(path, name);
    const render_support::Image ours = render_support::render_page(ctx, path, 0, 100);
    const render_support::Image theirs = render_support::render_with_pdftoppm(path, 0, 100);
    render_support::write_images(std::string(name).substr(5), ours, theirs);
    const Ink a = ink_of(ours), b = ink_of(theirs);
    EXPECT_NEAR(a.amount / b.amount, 1.0, amount) << name;
    for (auto [p, q] : {std::pair{a.x0, b.x0}, {a.y0, b.y0}, {a.x1, b.x1}, {a.y1, b.y1}})
      EXPECT_NEAR(p, q, 2) << name;
  }
}

}  // namespace
