// The README's recipe for an archive searched over several machines, run on
// this one with GNU parallel's local jobs: the CSVs of the jobs join into
// what one run writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/pdf_builder.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

// A document of `pages` pages, each showing "Hello" as many times as its
// number.
std::string hello_document(int pages) {
  pdf_test::PdfBuilder b;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    b.object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents " +
                             std::to_string(11 + 2 * i) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    std::string text = "BT /F1 12 Tf";
    for (int j = 0; j <= i; ++j) text += " 1 0 0 1 10 " + std::to_string(20 + 14 * j) + " Tm (Hello) Tj";
    b.stream(11 + 2 * i, "", text + " ET");
  }
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

TEST(ArchiveTest, JobsOfGnuParallelJoinIntoWhatOneRunWrites) {
  ASSERT_EQ(std::system("command -v parallel >/dev/null 2>&1"), 0)
      << "GNU parallel is not installed: scripts/setup.sh installs it";
  test_support::scratch_folder dir;
  const std::vector<std::string> names = {"archive/a.pdf", "archive/b c.pdf", "archive/sub/d.pdf",
                                          "archive/sub/e.PDF", "archive/z.pdf"};
  for (size_t i = 0; i < names.size(); ++i) dir.write(names[i], hello_document(int(i) + 1));
  dir.write("archive/junk.pdf", "not a PDF");
  dir.mkdir("archive/none");
  // The recipe, with this machine as its only host and three files a job.
  const std::string script =
      "cd '" + dir.path() + "' && PATH='" + test_support::binary_dir() + "':\"$PATH\" && export LC_ALL=C && "
      "find \"$PWD/archive\" -iname '*.pdf' -type f | LC_ALL=C sort > files && "
      "mkdir -p empty && Zodara.rov Hello empty > hits.csv && "
      "parallel -k -j1 -N 3 -S : Zodara.rov -H Hello {} < files >> hits.csv 2> jobs.err";
  EXPECT_EQ(std::system(script.c_str()), 0);
  std::vector<std::string> files = {"Hello"};
  for (const char* n : {"archive/a.pdf", "archive/b c.pdf", "archive/junk.pdf", "archive/sub/d.pdf",
                               "archive/sub/e.PDF", "archive/z.pdf"})
    files.push_back(dir.path() + "/" + n);
  const auto one = test_support::run_search_program(files, dir.path());
  const std::string joined = test_support::read_file(dir.path() + "/hits.csv");
  EXPECT_EQ(joined, one.out);
  EXPECT_NE(joined.find("\"e.PDF\",\"Hello\",4,4,"), std::string::npos) << joined;
  EXPECT_EQ(test_support::read_file(dir.path() + "/jobs.err"), one.err);
}

}  // namespace
