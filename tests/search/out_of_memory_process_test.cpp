// Memory that runs out while a page is searched is said: the page fails with
// its message and the exit code is 1, on all processors and held to one,
// however deep inside a reader the allocation was refused; the pages after
// it are searched as memory allows.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pdf_builder.h"
#include "tests/support/search_fixture.h"

namespace {

using test_support::program_setup;
using test_support::run_search_program;

// The sanitizers reserve far more address space than any such limit.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// Three pages that show "alpha" in Helvetica, each content stream deflated;
// before it the first holds a string of 40 million bytes, which a run
// limited to 48 MB cannot read. The string stands before an operator that
// draws nothing, so the run without the limit stays small.
std::string file_with_a_page_too_large() {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>");
  const std::string word = "BT /F1 12 Tf 72 700 Td (alpha) Tj ET\n";
  const std::string large = "(" + std::string(40'000'000, 'x') + ") MP\n" + word;
  for (int page = 0; page < 3; page++) {
    const int num = 3 + 2 * page;
    b.object(num, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(num + 1) +
                      " 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
    b.stream(num + 1, "/Filter /FlateDecode", pdf_test::deflate_bytes(page == 0 ? large : word));
  }
  b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

TEST(OutOfMemoryTest, APageWhoseMemoryRunsOutFailsWithItsMessage) {
  test_support::scratch_folder dir;
  dir.write("large.pdf", file_with_a_page_too_large());
  const std::vector<std::string> args = {"-H", "-P", "-Q", "-R", "alpha", "large.pdf"};
  const auto whole = run_search_program(args, dir.path(), 60);
  ASSERT_EQ(whole.exit_code, 0);
  ASSERT_EQ(whole.err, "");
  const size_t second = whole.out.find("\r\n") + 2;
  ASSERT_EQ(whole.out.substr(0, 2), "1,");
  for (bool one : {false, true}) {
    SCOPED_TRACE(one ? "held to one processor" : "on all processors");
    program_setup setup;
    setup.address_space_limit = 48ul << 20;
    setup.one_processor = one;
    setup.seconds_limit = 60;
    const auto r = run_search_program(args, dir.path(), setup);
    EXPECT_EQ(r.exit_code, 1);
    const std::string said = "ファイル\"large.pdf\"のページ1を検索できません。(M";
    EXPECT_EQ(r.err.substr(0, said.size()), said) << r.err;
    EXPECT_EQ(r.err.find("ページ2"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, whole.out.substr(second));
  }
}
#endif

}  // namespace
