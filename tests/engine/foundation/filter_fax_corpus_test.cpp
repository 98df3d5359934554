/*
 * Decodes embedded fax streams taken from corpus PDFs and checks the output by size, silence of
 * errors and warnings, and share of black pixels, since there is no reference bitmap to compare
 * with.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/foundation/filter_fax_fixture.h"
#include "tests/support/image_support.h"
#include "tests/support/test_support.h"

namespace {

using filter_fax_test::fax_params;
using filter_fax_test::FaxTest;

// Scanned images from the corpus: every row decodes without a fault, and a
// scanned text page is mostly white.
TEST_F(FaxTest, DecodesCorpusScans) {
  struct scan {
    const char* file;
    const char* object;
    int k, columns, rows;
    bool text_page;  // mostly white
  };
  const scan scans[] = {
      {"real/issue5747.pdf", "9 0 obj", 0, 2480, 1748, true},
      {"real/bug1795263.pdf", "323 0 obj", -1, 930, 90, false},
  };
  for (const scan& s : scans) {
    SCOPED_TRACE(s.file);
    const std::string path = test_support::corpus_path(s.file);
    // GTEST_SKIP returns from the test body, so one absent file also leaves out the scans after
    // it.
    if (path.empty()) GTEST_SKIP() << "corpus file not present: " << s.file;
    const std::string data = image_support::pdf_stream_bytes(path, s.object);
    ASSERT_FALSE(data.empty());
    fax_params p;
    p.k = s.k;
    p.columns = s.columns;
    p.black_is_1 = 1;
    clear_messages();
    const std::string out = decode(data, p);
    // Rows are padded to whole bytes: 930 columns take 937 / 8 = 117 bytes, so 90 rows give 10530.
    EXPECT_EQ(out.size(), static_cast<size_t>((s.columns + 7) / 8) * s.rows);
    EXPECT_EQ(caught(), "");
    EXPECT_EQ(last_warning(), "");
    long black = 0;
    for (unsigned char c : out) black += __builtin_popcount(c);
    EXPECT_GT(black, 0);
    // Set bits are black here: under a quarter of them for a text page, otherwise merely not all.
    EXPECT_LT(black, static_cast<long>(out.size()) * 8 / (s.text_page ? 4 : 1));
  }
}

}  // namespace
