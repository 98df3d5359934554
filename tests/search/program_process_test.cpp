// End-to-end runs of the built search program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

using test_support::run_search_program;

// Nine columns in UTF-8, the line ended by CRLF. It is expected even where a search has no hits,
// unless -H leaves it out; -P, -Q and -R together drop the first three columns.
const std::string kHeader =
    "\"パス名\",\"ファイル名\",\"検索文字列\",\"ページ番号\",\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n";

// Each test gets a scratch folder of its own, which is also the folder the program runs in, so
// relative names on its command line and in its messages resolve there.
struct ProgramTest : ::testing::Test {
  test_support::scratch_folder dir;
  std::string usage = test_support::read_file(test_support::source_path("tests/search/usage.golden"));
};

TEST_F(ProgramTest, HelpPrintsTheUsageText) {
  auto r = run_search_program({"-h"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, usage);
  EXPECT_EQ(r.err, "");
  // -x is an unknown option that gives exit code 100 when it is reached, so a 0 here shows that
  // options are handled from left to right.
  r = run_search_program({"-s", "-h", "-x"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << "help ends the run before later options";
  EXPECT_EQ(r.out, usage);
}

// Exit codes by kind: 101 when the search string or the input is missing, 100 for an unknown
// option or one without its argument, 99 for a bad -F value, 1 for a search string that is not
// valid UTF-8. A file that cannot be found or parsed leaves the code at 0. Options end at the
// first operand or at "--", so "-O" after "s" is taken as a file name and "-x" after "--" as the
// search string.
TEST_F(ProgramTest, CommandLinesAgainstExitCodesAndOutput) {
  dir.mkdir("empty");
  // Exists but holds nothing, so it is opened and fails to parse. A case below names it twice and
  // expects the message twice: repeated inputs are not merged.
  dir.write("zero.pdf");
  // This message goes to standard output along with the usage text, while the one for an unknown
  // option goes to standard error.
  const std::string missing = "検索文字列、入力を指定してください。\n\n" + usage;
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, 101, missing, ""},
      {{"平成"}, 101, missing, ""},
      {{"-s", "-v", "平成"}, 101, missing, ""},
      {{"-x", "s", "a.pdf"}, 100, usage, "Zodara.rov: unknown option -x\n"},
      {{"-mx", "s", "a.pdf"}, 100, usage, "Zodara.rov: unknown option -x\n"},
      {{"s", "-O"}, 0, kHeader, "ファイル\"-O\"を検索できません。"},
      {{"-s", "-O"}, 100, usage, "Zodara.rov: option requires argument -O\n"},
      {{"-F", "gif", "s", "a.pdf"}, 99, "\nオプション　-F gif は不正です。\n\n" + usage, ""},
      {{"-F", "PNG", "s", "empty"}, 0, kHeader, ""},
      {{"-H", "s", "empty"}, 0, "", ""},
      {{"-HPQR", "-a", "5", "-w", "-1", "-C", "zz", "s", "empty/"}, 0, "", ""},
      {{"-P", "-Q", "-R", "s", "empty"}, 0, "\"ページ番号\",\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n", ""},
      {{"-H", "--", "-x", "empty"}, 0, "", ""},
      {{"-H", "s", "nothing.pdf", "-s"}, 0, "", "ファイル\"nothing.pdf\"を検索できません。ファイル\"-s\"を検索できません。"},
      {{"-H", "s", "zero.pdf", "empty", "zero.pdf"}, 0, "", "解析できません\n解析できません\n"},
      {{"-H", "s", "a*.pdf"}, 0, "", "このファイル名\"a*.pdf\"は使えません。"},
      {{"-H", "\xFF", "empty"}, 1, "", "検索文字列エラー\n"},
      {{"\xFF", "empty"}, 1, kHeader, "検索文字列エラー\n"},
  };
  for (const auto& c : cases) {
    auto r = run_search_program(c.args, dir.path());
    // The cases have no names, so a failure is told apart by its printed arguments.
    const std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << line;
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
  }
}

TEST_F(ProgramTest, CsvFileGoesIntoTheOutputFolderOrTheCurrentOne) {
  dir.mkdir("empty");
  dir.mkdir("out");
  // Without -O the file lands in the folder the program was started in.
  auto r = run_search_program({"-o", "here.csv", "s", "empty"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test_support::read_file(dir.path() + "/here.csv"), kHeader);

  r = run_search_program({"-O", "out", "-o", "r.csv", "-m", "s", "empty"}, dir.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test_support::read_file(dir.path() + "/out/r.csv"), kHeader);

  // An existing file is truncated.
  dir.write("out/old.csv", "old rows\r\nmore\r\n");
  // With -H and no hits there is nothing to write, so an empty file can only come from dropping
  // the old rows.
  r = run_search_program({"-H", "-O", "out", "-o", "old.csv", "s", "empty"}, dir.path());
  EXPECT_EQ(test_support::read_file(dir.path() + "/out/old.csv"), "");

  r = run_search_program({"-O", "out", "s", "empty"}, dir.path());
  EXPECT_EQ(r.out, kHeader) << "without -o the CSV goes to standard output";
}

TEST_F(ProgramTest, CsvFileThatCannotBeCreatedFallsBackToStandardOutputWithAMessage) {
  dir.mkdir("empty");
  // The folder "nowhere" is not made beforehand, and the program is expected not to make it. The
  // message goes to standard error, so the CSV on standard output stays whole, and the run still
  // counts as a success.
  auto r = run_search_program({"-O", "nowhere", "-o", "r.csv", "s", "empty"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kHeader);
  EXPECT_EQ(r.err, "CSVファイル\"nowhere/r.csv\"を作成できません。標準出力に出力します。\n");
}

// Every PDF file found is opened (and cannot be parsed: these are empty), so
// the count of messages tells how many files the walk took.
TEST_F(ProgramTest, FolderWalkWithSubfoldersNeverFollowsLinks) {
  dir.write("docs/a.pdf");
  dir.write("docs/B.PDF");
  dir.write("docs/c.txt");
  dir.write("docs/.h.pdf");
  dir.write("docs/sub/d.Pdf");
  dir.write("docs/sub/deeper/e.pdf");
  // Points at docs itself, so a walk that followed it would go round in a circle and count files
  // again.
  dir.symlink(".", "docs/loop");
  dir.symlink("a.pdf", "docs/link.pdf");
  auto count = [](const std::string& err) {
    size_t n = 0;
    for (size_t at = err.find("解析できません\n"); at != std::string::npos; at = err.find("解析できません\n", at + 1)) ++n;
    return n;
  };
  auto r = run_search_program({"-H", "s", "docs"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  // a.pdf and B.PDF: the extension matches in either case, while c.txt, the hidden .h.pdf and the
  // link are left out. With -s below, d.Pdf and deeper/e.pdf make it four.
  EXPECT_EQ(count(r.err), 2u);
  r = run_search_program({"-H", "-s", "s", "docs/"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(count(r.err), 4u);
  // Four messages and not a byte more: files passed over are not reported.
  EXPECT_EQ(r.err.size(), 4 * std::string("解析できません\n").size());
}

}  // namespace

namespace {

// The run that the README shows, from the repository's root.
TEST(ExampleTest, BundledExampleGivesItsRows) {
  // Run from the repository's root because the path as given, "examples/", is repeated in the
  // first column of each row.
  auto r = test_support::run_search_program({"-H", "Orvane", "examples/"}, test_support::source_path(""));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Rows are compared up to x0 only. The fifth column counts hits within a page and begins again
  // at 1 on page 2. The closing comma matters: "72," does not match a row with 72.5.
  const std::vector<std::string> starts = {"\"examples/\",\"sample.pdf\",\"Orvane\",1,1,72,",
                                           "\"examples/\",\"sample.pdf\",\"Orvane\",1,2,72,",
                                           "\"examples/\",\"sample.pdf\",\"Orvane\",2,1,177.384,"};
  std::vector<std::string> rows;
  // Takes only rows ended by CRLF; a last row without it would be missing from the count checked
  // next.
  for (size_t at = 0, end; (end = r.out.find("\r\n", at)) != std::string::npos; at = end + 2)
    rows.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(rows.size(), starts.size()) << r.out;
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].rfind(starts[i], 0), 0u) << rows[i];
}

}  // namespace
