// The page tree of every corpus file: its count against the manifest's,
// each page found by its index and its index by the page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/document.h"
#include "engine/foundation/sdk_context.h"
#include "engine/pdf/page_tree.h"
#include "engine/pdf/xref.h"
#include "sdk/core/sdk.h"
#include "tests/support/pdf_read_support.h"
#include "tests/support/test_support.h"

namespace {

using PageTreeTest = pdf_test::PdfReadTest;

// The password a manifest row names: the user password when two are given,
// none for an empty user password.
std::string manifest_password(const std::string& field) {
  size_t user = field.find("user \"");
  if (user != std::string::npos) {
    size_t start = user + 6;
    return field.substr(start, field.find('"', start) - start);
  }
  return field.empty() || field[0] == '(' ? std::string() : field;
}

// Files where the count that the page tree gives differs from what the
// independent tools counted, with the reason.
struct CountException {
  std::string path;
  int count;           // what the Count gives
  int tree_pages;      // pages the lookup by index finds
  std::string map_error;
};
const std::vector<CountException> count_exceptions = {
    // Its /Count is a reference to a stream, which counts as no number; the
    // lookup, which steps through Kids, still finds the one page, and the
    // page map has no room for it.
    {"real/fuzzed-length-self-reference.pdf", 0, 1, "2 PG68:kids過多"},
};

TEST_F(PageTreeTest, CorpusFilesCountAndFindEveryPage) {
  CORPUS_FILE_OR_SKIP(manifest, "MANIFEST.tsv");
  qm_register_document_handlers(ctx);
  std::ifstream in(manifest);
  std::string line;
  std::getline(in, line);
  int files = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, '\t');) f.push_back(cell);
    ASSERT_GE(f.size(), 4u) << line;
    SCOPED_TRACE(f[0]);
    int expected = std::stoi(f[2]), tree_pages = expected;
    std::string map_error = "(no error)";
    for (const CountException& e : count_exceptions)
      if (e.path == f[0]) {
        expected = e.count;
        tree_pages = e.tree_pages;
        map_error = e.map_error;
      }

    qm_settinga* s = qm_settings(ctx);
    s->clear_passwords(ctx);
    s->set_password1(ctx, manifest_password(f[3]).c_str());
    gf_document* doc = nullptr;
    ASSERT_EQ(error_of([&] { doc = gf_open_document(ctx, test_support::corpus_path(f[0]).c_str()); }),
              "(no error)");
    pdf_document* pdf = reinterpret_cast<pdf_document*>(doc);
    EXPECT_TRUE(s->access & QM_ACCESS_OPEN);
    EXPECT_EQ(gf_count_pages(ctx, doc), expected);
    for (int i = 0; i < tree_pages; i++) {
      pdf_object page = PDF_NULL;
      EXPECT_EQ(error_of([&] { page = pdf_lookup_page_object(ctx, pdf, i); }), "(no error)") << i;
      int number = -1;
      EXPECT_EQ(error_of([&] { number = pdf_lookup_page_number(ctx, pdf, page); }), "(no error)") << i;
      EXPECT_EQ(number, i);
    }
    EXPECT_EQ(error_of([&] { pdf_lookup_page_object(ctx, pdf, tree_pages); }),
              "2 PG232:ページ(" + std::to_string(tree_pages) + ")無し");
    EXPECT_EQ(error_of([&] { pdf_load_page_map(ctx, pdf); }), map_error);
    if (map_error == "(no error)") {
      EXPECT_EQ(pdf->page_map_count, expected);
    }
    gf_drop_document(ctx, doc);
    files++;
  }
  EXPECT_GT(files, 100);
}

}  // namespace
