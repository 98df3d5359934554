// Pages of the shared corpus through the page-image pipeline (display list,
// band workers, page image) at 72 dpi, against poppler's pdftoppm at the
// same resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "sdk/core/sdk.h"
#include "sdk/images/images_state.h"
#include "sdk/images/render_pages.h"
#include "tests/support/render_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

// The relative path is also the key into the manifest and the order of the run.
struct corpus_file {
  std::string relative;  // below the corpus root
  std::string password;  // the user password, empty when none
};

// Every PDF of the corpus, sorted, with its user password from the
// manifest.
std::vector<corpus_file> corpus_files(const std::string& root) {
  std::map<std::string, std::string> passwords;
  std::ifstream manifest(root + "/MANIFEST.tsv");
  for (std::string line; std::getline(manifest, line);) {
    // Cells are split at tabs: the first is the path, the fourth the password. A row that ends
    // before a fourth cell has no password to give.
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    // A fourth cell that opens with a bracket is taken as a remark, not as a password.
    if (f.size() < 4 || f[3].empty() || f[3][0] == '(') continue;
    size_t q = f[3].find("user \"");
    // The text searched for is six characters long, so q + 6 is the first one after the quote. A
    // cell of user "abc", owner "xyz" gives abc; a cell without that text is the password as it
    // stands.
    passwords[f[0]] = q == std::string::npos ? f[3] : f[3].substr(q + 6, f[3].find('"', q + 6) - q - 6);
  }
  std::vector<corpus_file> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".pdf") continue;
    std::string rel = std::filesystem::relative(e.path(), root).string();
    out.push_back({rel, passwords.count(rel) ? passwords[rel] : ""});
  }
  // The directory walk has no fixed order; sorting makes batches and reports the same on each run.
  std::sort(out.begin(), out.end(), [](const corpus_file& a, const corpus_file& b) { return a.relative < b.relative; });
  return out;
}

struct page_result {
  std::string file;
  render_support::Comparison c;
};

TEST(CorpusPagesTest, FirstPagesMatchPdftoppm) {
  CORPUS_FILE_OR_SKIP(manifest, "MANIFEST.tsv");
  if (!render_support::have_pdftoppm()) GTEST_SKIP() << "pdftoppm is not installed";
  // The corpus root is the manifest's folder: its path up to the last slash.
  const std::string root = manifest.substr(0, manifest.rfind('/'));
  const std::vector<corpus_file> files = corpus_files(root);
  // Guards against a corpus that is only partly there, which could pass with hardly a page
  // compared.
  ASSERT_GT(files.size(), 50u);
  test_support::temp_folder tmp;
  ASSERT_EQ(qm_api_init(), QM_OK);
  // Has to agree with the -r 72 given to pdftoppm, or the sizes would not match.
  qm_api_set_option(11, 72);

  // pdftoppm runs four at a time while the pipeline renders in between.
  std::vector<page_result> results;
  const size_t batch = 4;
  for (size_t first = 0; first < files.size(); first += batch) {
    const size_t end = std::min(files.size(), first + batch);
    std::vector<std::unique_ptr<plat::child_process>> children;
    for (size_t i = first; i < end; ++i) {
      // Renders page 1 alone. With -singlefile no page number is added to the output name, so file
      // i becomes i.ppm.
      std::vector<std::string> argv = {"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile"};
      if (!files[i].password.empty()) argv.insert(argv.end(), {"-upw", files[i].password});
      argv.insert(argv.end(), {root + "/" + files[i].relative, tmp / std::to_string(i)});
      children.push_back(std::make_unique<plat::child_process>());
      children.back()->start(argv);
    }
    std::vector<render_support::Image> ours;
    // Each file adds an image, even when it fails to open or render. That keeps ours in step with
    // children; a width of 0 marks a failure.
    for (size_t i = first; i < end; ++i) {
      render_support::Image img;
      const std::string path = root + "/" + files[i].relative;
      if (qm_api_open_document(path.c_str(), files[i].password.c_str(), files[i].password.c_str()) == QM_OK) {
        if (qm_api_render_pages(1, 1) == QM_OK) {
          const qm_page_image* p = qm_images.page_images.items[0];
          img.w = p->width;
          img.h = p->height;
          // Copies the pixels out while the page image is still there, before the document is
          // closed.
          img.rgb.assign(p->samples, p->samples + p->size);
        }
        qm_api_close_document();
      }
      ours.push_back(std::move(img));
    }
    for (size_t i = first; i < end; ++i) {
      // The output may be incomplete until the process has ended.
      children[i - first]->wait();
      const render_support::Image theirs = render_support::read_ppm(tmp / (std::to_string(i) + ".ppm"));
      if (theirs.w == 0) continue;  // pdftoppm could not read it either
      SCOPED_TRACE(files[i].relative);
      const render_support::Image& mine = ours[i - first];
      EXPECT_NE(mine.w, 0) << "pdftoppm renders it, the pipeline does not";
      // One pixel of difference is allowed, as the two renderers may round a page size
      // differently.
      EXPECT_LE(std::abs(mine.w - theirs.w), 1) << "width";
      EXPECT_LE(std::abs(mine.h - theirs.h), 1) << "height";
      results.push_back({files[i].relative, render_support::compare(mine, theirs, 64)});
      // Above 1% of differing pixels both images are written out for a look. Slashes in the name
      // become underscores, so that it is a single file name.
      if (results.back().c.differing > 0.01) {
        std::string name = files[i].relative;
        std::replace(name.begin(), name.end(), '/', '_');
        render_support::write_images(name, mine, theirs);
      }
    }
  }
  qm_api_terminate();

  // Worst first: the report below prints the first 15, and the middle element is the median.
  std::sort(results.begin(), results.end(),
            [](const page_result& a, const page_result& b) { return a.c.differing > b.c.differing; });
  for (size_t i = 0; i < results.size() && i < 15; ++i)
    std::printf("%-48s %6.2f%% of pixels differ by more than 64, mean %5.2f\n", results[i].file.c_str(),
                100 * results[i].c.differing, results[i].c.mean);
  // Must stop the test here, as the median below would otherwise be read from an empty list.
  ASSERT_FALSE(results.empty());
  const page_result& median = results[results.size() / 2];
  std::printf("%zu pages compared, the median %s with %.2f%%; images of the worst in %s\n", results.size(),
              median.file.c_str(), 100 * median.c.differing, render_support::output_folder().c_str());
  // Glyph and image smoothing, colour conversion without profiles and fonts
  // pdftoppm lacks make up what differs: a few per cent on the worst pages.
  for (const page_result& r : results) EXPECT_LT(r.c.differing, 0.10) << r.file;
  // Stricter than the 10% allowed to a single page: half of the pages must stay at or below the
  // median, which has to be under 1%.
  EXPECT_LT(median.c.differing, 0.01);
}

}  // namespace
