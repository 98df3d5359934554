/*
 * Takes file names from a tab-separated manifest, opens the PDF files among them one by one and
 * walks the object numbers of each, so the reader meets files that no builder made.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/buffer.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/xref.h"
#include "tests/support/pdf_read_support.h"
#include "tests/support/test_support.h"

namespace {

using pdf_test::PdfReadTest;

pdf_object trailer_value(PdfReadTest& t, pdf_document* doc, const char* key) {
  return pdf_dict_get_by_string(t.ctx, pdf_document_trailer(t.ctx, doc), key);
}

// Every file of the corpus opens, its catalog is a dictionary, and every
// object and stream in it loads or fails with an engine error.
TEST_F(PdfReadTest, CorpusFilesOpen) {
  CORPUS_FILE_OR_SKIP(manifest, "MANIFEST.tsv");
  std::string rows = test_support::read_file(manifest);
  int opened = 0;
  // The header row is skipped by starting after the first newline; without one, npos + 1 wraps to
  // 0 and reading starts at the top.
  for (size_t at = rows.find('\n') + 1; at < rows.size();) {
    size_t end = rows.find('\n', at);
    std::string name = rows.substr(at, rows.find('\t', at) - at);
    at = end == std::string::npos ? rows.size() : end + 1;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pdf") != 0) continue;
    std::string bytes = test_support::read_file(test_support::corpus_path(name));
    pdf_document* doc = nullptr;
    EXPECT_EQ(error_of([&] { doc = open(bytes); }), "(no error)") << name;
    if (!doc) continue;
    EXPECT_TRUE(pdf_is_dict(ctx, trailer_value(*this, doc, "Root"))) << name;
    opened++;
    for (int n = 1; n < doc->xref_length; n++) {
      pdf_holder ref(ctx, pdf_new_reference(ctx, doc, n, 0));
      pdf_resolve_indirect(ctx, ref.get());
      // The text from error_of is dropped on purpose: a stream may fail to load.
      if (pdf_is_stream(ctx, ref.get())) error_of([&] { gf_drop_buffer(ctx, pdf_load_stream(ctx, ref.get())); });
    }
  }
  // Without this bound, a manifest whose names were all skipped would pass.
  EXPECT_GT(opened, 90);
}

}  // namespace
