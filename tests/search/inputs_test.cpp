/*
 * Tests the way from a named input to its pages, with a recording visitor and a counting page step
 * in place of a real search. The folder tests build a scratch tree, let search_folder report to
 * the visitor and compare the paths. search_input is judged by its message on standard error. The
 * page tests choose the failing page indexes through globals, which the fixture's constructor
 * resets, then check the messages of search_pages, the step count and the exit code.
 */
#include "search/inputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "engine/foundation/context.h"
#include "platform/codepage.h"
#include "sdk/core/sdk.h"
#include "tests/support/search_fixture.h"

namespace {

// The files the walk visits, in its order.
struct recording final : file_visitor {
  // Converts the path back to ANSI bytes, undoing wide(), so that it compares directly with what
  // at() builds.
  void visit(const std::u16string& path, const found_file&, search_run&) override {
    std::string ansi;
    plat::utf16_to_ansi(path, &ansi);
    visited.push_back(ansi);
  }
  std::vector<std::string> visited;
};

std::u16string wide(const std::string& s) {
  std::u16string w;
  EXPECT_TRUE(plat::ansi_to_utf16(s, &w));
  return w;
}

struct WalkTest : ::testing::Test {
  test_support::scratch_folder dir;
  WalkTest() {
    dir.write("a.PDF");
    dir.write("b.pdf");
    dir.write("c.txt");
    dir.write("x.pd");
    dir.write("ro.pdf");
    dir.chmod("ro.pdf", 0444);
    dir.write(".hidden.pdf");
    dir.write("sub/e.pdf");
    dir.write("sub/deeper/f.Pdf");
    dir.write(".secret/g.pdf");
    dir.write("平成.pdf");
    dir.symlink("b.pdf", "link.pdf");
    dir.symlink(".", "loop");
    dir.symlink("sub", "sublink");
  }
  // Returns a set, since folder entries come in no fixed order. Duplicates show only in
  // visits.visited, which grows over calls, so its size is exact after a single walk.
  std::set<std::string> walk(bool subfolders) {
    search_options given;
    given.subfolders = subfolders;
    search_run o(given);
    search_folder(wide(dir.path()), o, &visits);
    return {visits.visited.begin(), visits.visited.end()};
  }
  std::string at(const std::string& name) { return dir.path() + "/" + name; }
  recording visits;
};

TEST_F(WalkTest, TakesPdfNamesInAnyCaseAndSkipsEverythingElse) {
  EXPECT_EQ(walk(false), (std::set<std::string>{at("a.PDF"), at("b.pdf"), at("平成.pdf")}));
  EXPECT_EQ(visits.visited.size(), 3u) << "no file is visited twice";
}

// Following loop, which points at its own folder, or sublink would give the same files again under
// other paths. The hidden folder .secret is not entered either.
TEST_F(WalkTest, SubfoldersOnlyWithTheFlagAndLinksNeverFollowed) {
  EXPECT_EQ(walk(true), (std::set<std::string>{at("a.PDF"), at("b.pdf"), at("平成.pdf"), at("sub/e.pdf"),
                                               at("sub/deeper/f.Pdf")}));
  EXPECT_EQ(visits.visited.size(), 5u);
}

TEST_F(WalkTest, FolderThatCannotBeReadIsLeftQuietly) {
  search_options given;
  given.subfolders = true;
  search_run o(given);
  ::testing::internal::CaptureStderr();
  search_folder(wide(at("missing")), o, &visits);
  // A file given as the folder is treated like the missing one: no visit, no message.
  search_folder(wide(at("b.pdf")), o, &visits);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(visits.visited.empty());
}

// Inputs named on the command line: the message each one gets (files that
// are searched cannot be opened before the engine reads documents).
TEST_F(WalkTest, EachRefusedInputGetsItsMessage) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  const struct {
    std::string argument;
    std::string message;
  } cases[] = {
      {at("x*.pdf"), "このファイル名\"" + at("x*.pdf") + "\"は使えません。"},
      {at("x?.pdf"), "このファイル名\"" + at("x?.pdf") + "\"は使えません。"},
      {at("none.pdf"), "ファイル\"" + at("none.pdf") + "\"を検索できません。"},
      {at("ro.pdf"), "ファイル\"" + at("ro.pdf") + "\"を検索できません。"},
      {at(".hidden.pdf"), "ファイル\"" + at(".hidden.pdf") + "\"を検索できません。"},
      {at("pipe"), "ファイル\"" + at("pipe") + "\"を検索できません。"},
      {at("ab\xFF.pdf"), "ファイル名\"" + at("ab\xFF.pdf") + "\"が不正です。\n"},
      {"/" + std::string(5000, 'n'), "ファイル名\"/" + std::string(5000, 'n') + "\"が不正です。\n"},
      {at("c.txt"), "解析できません\n"},
      {at("link.pdf"), "解析できません\n"},
      {at("sub/"), "解析できません\n"},
  };
  // The walk passes over c.txt and link.pdf, but named outright both get as far as the parse
  // message.
  for (const auto& c : cases) {
    search_run o{search_options()};
    ::testing::internal::CaptureStderr();
    search_input(c.argument.c_str(), o);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.argument;
  }
}

int g_steps = 0;
int g_fail_below = 0;   // pages with an index below this fail
int g_fail_from = 1 << 30;  // and those from this index on

// Counts before it throws, so failing pages are counted too. The index starts at 0, the page
// number in the message at 1.
int counting_step(const std::string&, const std::u16string&, int page, search_run&) {
  ++g_steps;
  if (page < g_fail_below || page >= g_fail_from)
    gf_throw(qm_state.context, GF_ERROR_GENERIC, "PG232:ページ(%d)無し", page + 1);
  return 0;
}

struct PagesTest : ::testing::Test {
  PagesTest() {
    EXPECT_EQ(qm_api_init(), QM_OK);
    g_steps = 0;
    g_fail_below = 0;
    g_fail_from = 1 << 30;
  }
  ~PagesTest() override { qm_api_terminate(); }
  std::string run(int count, search_run& o, const std::u16string& path = u"/d/a.pdf") {
    ::testing::internal::CaptureStderr();
    search_pages("/d/a.pdf", path, count, o, counting_step);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(PagesTest, ProgressShowsEachPageThenALineFeed) {
  search_run o{search_options()};
  o.options.progress = 1;
  EXPECT_EQ(run(3, o), "/d/a.pdf page-1\r/d/a.pdf page-2\r/d/a.pdf page-3\r\n");
  EXPECT_EQ(run(0, o), "\n");
  o.options.progress = 0;
  EXPECT_EQ(run(3, o), "");
  EXPECT_EQ(o.exit_code, 0);
}

TEST_F(PagesTest, FailingPageIsReportedAndTheRunGoesOn) {
  search_run o{search_options()};
  g_fail_below = 1;
  g_fail_from = 3;  // pages 1, 4 and 5 fail
  EXPECT_EQ(run(5, o),
            "ファイル\"/d/a.pdf\"のページ1を検索できません。(PG232:ページ(1)無し)\n"
            "ファイル\"/d/a.pdf\"のページ4を検索できません。(PG232:ページ(4)無し)\n"
            "ファイル\"/d/a.pdf\"のページ5を検索できません。(PG232:ページ(5)無し)\n");
  EXPECT_EQ(g_steps, 5);
  EXPECT_EQ(o.exit_code, 1);
  // A depth of 0 shows that each try entered for a page was also left, on failing pages as on good
  // ones.
  EXPECT_EQ(gf_try_depth(qm_state.context), 0);
}

TEST_F(PagesTest, TenFailingPagesInARowSkipTheRestOfTheFile) {
  search_run o{search_options()};
  g_fail_from = 0;
  // The huge page count makes the test finish quickly only if the loop really stops after the
  // tenth failure.
  std::string err = run(2000000000, o);
  EXPECT_EQ(g_steps, 10);
  EXPECT_NE(err.find("のページ10を検索できません。"), std::string::npos);
  EXPECT_NE(err.find("ファイル\"/d/a.pdf\"の残りのページを省略します。\n"), std::string::npos);
  EXPECT_EQ(o.exit_code, 1);
  // Nine failures, a good page, nine more: the count starts again.
  g_steps = 0;
  // Indexes 0 to 8 fail, 9 succeeds and 10 to 18 fail: 18 failures, but never ten in a row.
  g_fail_below = 9;
  g_fail_from = 10;
  err = run(19, o);
  EXPECT_EQ(g_steps, 19);
  EXPECT_EQ(err.find("省略"), std::string::npos);
  // Exactly ten failing pages that end the file need no skip message.
  g_steps = 0;
  g_fail_below = 10;
  err = run(10, o);
  EXPECT_EQ(err.find("省略"), std::string::npos);
}

TEST(ProgressLabelTest, LongPathsShowTheirEnd) {
  // The label is the last 49 of 60 characters, so it starts at index 11; the X at index 10 is the
  // last one cut.
  std::u16string sixty(60, u'p');
  sixty[10] = u'X';
  EXPECT_EQ(progress_label(sixty), std::string(49, 'p'));
  EXPECT_EQ(progress_label(u"/docs/a.pdf"), "/docs/a.pdf");
  EXPECT_EQ(progress_label(std::u16string(49, u'q')), std::string(49, 'q'));
  // Three bytes a character in UTF-8: the label keeps whole characters.
  std::string label = progress_label(std::u16string(60, u'平'));
  // 49 bytes have room for 16 characters of three bytes, 48 in all; a 17th would need 51.
  EXPECT_EQ(label.size(), 48u);
  EXPECT_EQ(label.substr(0, 3), "平");
}

}  // namespace
