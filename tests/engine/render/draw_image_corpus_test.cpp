#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/render_support.h"
#include "tests/support/test_support.h"

// Pages of the corpus, their shadings and images drawn by the draw device,
// against poppler's rendering of the same page.
namespace {

struct CorpusPage {
  const char* name;
  const char* file;
  int page;
  double differing, mean;  // limits, about a third above what was measured
};
void PrintTo(const CorpusPage& page, std::ostream* os) { *os << page.file << " page " << page.page + 1; }

const CorpusPage kCorpusPages[] = {
    // Radial shadings, every extend and circle arrangement; the edges of
    // their cones and bands land a pixel apart from poppler's (rows are
    // sampled at their top here), 2.6 to 4.2% of these pages.
    {"radial1", "real/radial_gradients.pdf", 0, 0.035, 4.8},
    {"radial2", "real/radial_gradients.pdf", 1, 0.035, 5.0},
    {"radial3", "real/radial_gradients.pdf", 2, 0.035, 4.8},
    {"radial4", "real/radial_gradients.pdf", 3, 0.055, 7.8},
    {"radial5", "real/radial_gradients.pdf", 4, 0.055, 7.8},
    // An axial shading and a photograph at half opacity.
    {"alphatrans", "real/alphatrans.pdf", 0, 0.006, 0.8},
    // Text filled with an axial shading pattern.
    {"shadedtext", "real/ShowText-ShadingPattern.pdf", 0, 0.014, 2.0},
    // Inline and JPEG images; JPEG 2000 with transparency; fax and JPEG.
    {"inlinedct", "real/bug1065245.pdf", 0, 0.002, 0.4},
    {"jpx", "real/issue19326.pdf", 0, 0.004, 2.9},
    {"fax", "real/bug1795263.pdf", 0, 0.004, 0.6},
};

struct CorpusOracleTest : render_support::RenderTest, ::testing::WithParamInterface<CorpusPage> {};

TEST_P(CorpusOracleTest, MatchesPoppler) {
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm not installed";
  CORPUS_FILE_OR_SKIP(path, GetParam().file);
  const CorpusPage& page = GetParam();
  render_support::Comparison c = render_support::render_and_compare(ctx, path, page.page, 72, page.name, 48);
  EXPECT_LT(c.differing, page.differing);
  EXPECT_LT(c.mean, page.mean);
}

INSTANTIATE_TEST_SUITE_P(ImagesAndShadings, CorpusOracleTest, ::testing::ValuesIn(kCorpusPages),
                         [](const ::testing::TestParamInfo<CorpusPage>& info) { return std::string(info.param.name); });

}  // namespace
