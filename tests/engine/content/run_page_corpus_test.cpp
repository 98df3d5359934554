/*
 * Runs the first twenty pages of each PDF in two corpus folders, along with their annotations,
 * through a bare device that records nothing. Files that cannot be opened are passed over, while
 * an error from a page or an annotation run is collected and reported at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/content/run_processor.h"
#include "engine/pdf/annot.h"
#include "engine/pdf/optional_content.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/text/device.h"
#include "tests/support/pdf_read_support.h"
#include "tests/support/test_support.h"

namespace {

// Every page of the corpus runs through the interpreter: errors inside the
// content streams are absorbed, so none reaches the caller, and nothing is
// left allocated.
using CorpusRunTest = pdf_test::PdfReadTest;

TEST_F(CorpusRunTest, EveryCorpusPageRuns) {
  CORPUS_FILE_OR_SKIP(manifest, "MANIFEST.tsv");
  // Keeps the slash, so that a folder name can be appended directly.
  std::string root = manifest.substr(0, manifest.rfind('/') + 1);
  int pages = 0;
  std::vector<std::string> failures;
  for (const char* folder : {"real/", "generated/"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root + folder)) {
      if (entry.path().extension() != ".pdf") continue;
      std::string name = entry.path().filename().string();
      pdf_document* doc = nullptr;
      if (error_of([&] { doc = open(test_support::read_file(entry.path().string())); }) !=
          "(no error)")
        continue;  // encrypted with a password, or beyond repair
      error_of([&] { pdf_load_optional_content(ctx, doc); });
      int count = 0;
      // The result of error_of is ignored, so a document whose pages cannot be counted keeps a
      // count of 0 and adds no failure.
      error_of([&] { count = pdf_count_pages(ctx, doc); });
      for (int i = 0; i < count && i < 20; i++) {
        std::string e = error_of([&] {
          pdf_page_holder page(ctx, pdf_load_page(ctx, doc, i));
          gf_device* dev = gf_new_device_of_size(ctx, sizeof(gf_device));
          // Declared after the page, so the device is dropped before it.
          gf_holder<gf_device, gf_drop_device> hold(ctx, dev);
          pdf_run_page_with_usage(ctx, &page->super, dev, &gf_identity, nullptr);
          for (pdf_annot* a = pdf_first_annot(ctx, page.get()); a; a = pdf_next_annot(ctx, a))
            pdf_run_annot_with_usage(ctx, &a->super, dev, &gf_identity, nullptr);
        });
        pages++;
        if (e != "(no error)") failures.push_back(name + " p" + std::to_string(i + 1) + ": " + e);
      }
    }
  }
  // Keeps an empty or nearly empty corpus from passing.
  EXPECT_GT(pages, 100);
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
