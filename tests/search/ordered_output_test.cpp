// The ordered output from made-up events: what goes out, in which order,
// what waits, and what a worker's death or a page out of sequence makes of
// a document.
#include "search/ordered_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <climits>

#include <string>
#include <vector>

#include "search/rules.h"
#include "search/texts.h"

namespace {

// Notes what goes out as lines: "text:...", "rows:...", "image:NAME",
// "discard:NAME", "again d1 resumed 5", "out d1", "death 9".
class fake_link final : public output_link {
 public:
  void put_text(const std::string& text) override { log.push_back("text:" + text); }
  void put_rows(csv_text rows) override { log.push_back("rows:" + rows.text); }
  bool name_image(const output_part& image, const std::string& ansi, int page) override {
    if (fail_at_image) broken = true;
    if (broken) return false;
    log.push_back("image:" + image.name + " of " + ansi + " " + std::to_string(page));
    return true;
  }
  void discard_image(const output_part& image) override { log.push_back("discard:" + image.name); }
  bool failed() override { return broken; }
  void set_exit_code_1() override { exit_code = 1; }
  uint32_t search_again(uint32_t doc, search_kind kind, int from, bool careful, int alone_until) override {
    const char* kinds[] = {"fresh", "resumed", "in_order"};
    log.push_back("again d" + std::to_string(doc) + " " + kinds[int(kind)] + " " + std::to_string(from) +
                  (careful ? " careful" : "") +
                  (alone_until < 0           ? ""
                   : alone_until == INT_MAX ? " alone"
                                            : " alone to " + std::to_string(alone_until)));
    return next_id++;
  }
  void document_out(uint32_t doc) override { log.push_back("out d" + std::to_string(doc)); }
  void end_by_death(int status) override { log.push_back("death " + std::to_string(status)); }
  bool writes_ahead() override { return !alone; }
  void search_alone() override {
    log.push_back("alone");
    alone = true;
  }
  bool going_alone() override { return alone; }
  void ansi_path(uint32_t doc, std::string* ansi) override { *ansi = "found" + std::to_string(doc) + ".pdf"; }

  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }

  std::vector<std::string> log;
  int exit_code = 0;
  bool broken = false;
  bool fail_at_image = false;  // the output fails as an image is to be named
  bool alone = false;
  uint32_t next_id = 100;
};

using lines = std::vector<std::string>;

output_part text(const std::string& t, int worker = 0) {
  output_part p;
  p.kind = piece_kind::text;
  p.text.text = t;
  p.worker = worker;
  return p;
}

output_part rows(const std::string& t) {
  output_part p;
  p.kind = piece_kind::rows;
  p.text = {t, {t.size()}};
  return p;
}

output_part image(const std::string& name) {
  output_part p;
  p.kind = piece_kind::image;
  p.text.text = ".~" + name;
  p.name = name;
  return p;
}

// A document opened by its first worker, `count` pages.
void open(ordered_output& out, uint32_t doc, int count) { out.opened(doc, count, "", 0); }

// Each page's rows, then its end.
void page(ordered_output& out, uint32_t doc, int k, bool in_sequence, uint32_t outcome = 0) {
  out.piece(doc, k, rows("p" + std::to_string(k + 1) + "\n"));
  out.page_ended(doc, k, in_sequence, outcome, outcome & PAGE_FAILED ? 1 : 0);
}

void close(ordered_output& out, uint32_t doc, int sequence_end) {
  out.closed(doc, 0, sequence_end, 0);
  out.all_closed(doc);
}

// Pages go out in order whatever order they end in, the walk's messages
// between the documents, images in their pages' places; a page searched
// out of sequence goes out when its search said nothing that could depend
// on the pages before it, and is searched again in order otherwise.
TEST(OrderedOutputTest, PagesGoOutInOrderAndOnlyAsOneRunPutsThemOut) {
  fake_link link;
  ordered_output out(link, true);
  out.add_document(1, "a.pdf");
  out.add_text("walk says\n");
  out.add_document(2, "b.pdf");
  out.piece(1, kOpenPhase, text("opened a\n"));
  open(out, 1, 3);
  out.write();
  EXPECT_EQ(link.take(), (lines{"text:opened a\n"}));
  page(out, 1, 2, false);
  out.piece(1, 1, image("a-2.png"));
  page(out, 1, 1, false);
  out.write();
  EXPECT_EQ(link.take(), lines{}) << "page 1 has not ended";
  page(out, 1, 0, true);
  close(out, 1, 1);
  open(out, 2, 2);
  page(out, 2, 0, true);
  page(out, 2, 1, false, PAGE_LIBRARY);
  out.write();
  EXPECT_EQ(link.take(), (lines{"rows:p1\n", "image:a-2.png of a.pdf 2", "rows:p2\n", "rows:p3\n", "text:\n", "out d1",
                                "text:walk says\n", "rows:p1\n", "again d2 in_order 1"}));
  // What the first search put out past page 1 goes; the new record goes on.
  page(out, 2, 1, true);  // too late: the old record is gone
  page(out, 100, 1, true, PAGE_LIBRARY);
  close(out, 100, 2);
  out.write();
  EXPECT_EQ(link.take(), (lines{"rows:p2\n", "text:\n", "out d100"}));
  EXPECT_TRUE(out.done());
  EXPECT_EQ(out.held(), 0u);
}

// A worker killed from outside has its document searched on from the page
// it had; a second death there ends the run, saying which file and page;
// a crash on a page searched in sequence, answered page by page, ends the
// run as one run would, and any other crash has the document searched
// again in order.
TEST(OrderedOutputTest, ADeathIsSearchedAgainOrEndsTheRunWhereOneRunWould) {
  const int killed = SIGKILL, crashed = SIGSEGV;
  const struct {
    const char* what;
    int status;
    bool exact, in_sequence;
    lines then;
  } cases[] = {
      {"killed", killed, false, true, {"again d1 resumed 2 careful alone"}},
      {"killed, exactly there", killed, true, true, {"again d1 resumed 2 careful alone"}},
      {"crashed in sequence", crashed, true, true, {"rows:half of p3\n", "death 11"}},
      {"crashed out of sequence", crashed, true, false, {"again d1 in_order 2 careful"}},
      {"crashed, not known where", crashed, false, true, {"again d1 in_order 2 careful"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_link link;
    ordered_output out(link, false);
    out.add_document(1, "a.pdf");
    open(out, 1, 5);
    page(out, 1, 0, true);
    page(out, 1, 1, true);
    out.piece(1, 2, rows("half of p3\n"));
    death_report death;
    death.doc = 1;
    death.at = 2;
    death.exact = c.exact;
    death.in_sequence = c.in_sequence;
    out.died(1, death, c.status);
    out.write();
    lines expected = {"rows:p1\n", "rows:p2\n"};
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(link.take(), expected);
    if (c.then.back().rfind("death", 0) == 0) {
      EXPECT_TRUE(out.stopped());
      continue;
    }
    // The second death on the same page, answered page by page, in order.
    death.exact = true;
    death.in_sequence = true;
    out.died(100, death, c.status);
    out.write();
    const lines second = link.take();
    if (c.status == killed) {
      EXPECT_EQ(second, (lines{"text:ファイル\"a.pdf\"のページ3を検索できません。(Killed)\n", "death 9"}));
    } else {
      EXPECT_EQ(second, (lines{"death 11"}));
    }
  }
}

// A death not known to fall on its page (the worker had not answered for
// the pages before it, nor its open) counts toward the page on which the
// careful search again then dies, where it may have fallen: the second
// death there ends the run, after that page's progress, as one run killed
// there shows it. Where it may not have fallen, it counts for nothing.
TEST(OrderedOutputTest, ADeathNotKnownToFallOnItsPageCountsWhereTheSearchAgainDies) {
  for (int until : {32, 4}) {
    SCOPED_TRACE(until);
    fake_link link;
    ordered_output out(link, true);
    out.add_document(1, "a.pdf", "a.pdf");
    death_report death;
    death.doc = 1;
    death.at = kOpenPhase;
    death.until = until;
    out.died(1, death, SIGKILL);
    out.write();
    EXPECT_EQ(link.take(), (lines{"again d1 fresh 0 careful alone to " + std::to_string(until)}));
    open(out, 100, 12);
    for (int k = 0; k < 5; ++k) page(out, 100, k, true);
    death.at = 5;
    death.exact = true;
    death.until = 6;
    out.died(100, death, SIGKILL);
    out.write();
    lines expected = {"rows:p1\n", "rows:p2\n", "rows:p3\n", "rows:p4\n", "rows:p5\n"};
    if (until > 5) {
      expected.push_back("text:a.pdf page-6\r");
      expected.push_back("text:ファイル\"a.pdf\"のページ6を検索できません。(Killed)\n");
      expected.push_back("death 9");
    } else {
      expected.push_back("again d100 resumed 5 careful alone to 6");
    }
    EXPECT_EQ(link.take(), expected);
  }
}

// An image that failed for want of space while images were written ahead
// of the output hands the rest of the run over to the main process alone,
// from that page: what waits is dropped, and each message of the walk and
// each document not out come in the run's order, with how far each is out.
TEST(OrderedOutputTest, AFullDiskHandsTheRestOverFromThePageWhoseImageFailed) {
  fake_link link;
  ordered_output out(link, false);
  out.add_document(1, "a.pdf");
  out.add_text("walk says\n");
  out.add_document(2, "b.pdf");
  open(out, 1, 5);
  page(out, 1, 0, true);
  page(out, 1, 1, false, PAGE_FAILED);
  out.piece(1, 2, image("a-3.png"));
  page(out, 1, 2, true, PAGE_NO_SPACE);
  open(out, 2, 1);
  out.piece(2, 0, image("b-1.png"));
  page(out, 2, 0, true);
  out.write();
  EXPECT_EQ(link.take(), (lines{"rows:p1\n", "again d1 in_order 1", "discard:a-3.png"}));
  page(out, 100, 1, true, PAGE_FAILED);
  out.piece(100, 2, image("a-3.png"));
  page(out, 100, 2, true, PAGE_NO_SPACE);
  out.write();
  EXPECT_EQ(link.take(), (lines{"rows:p2\n", "alone"}));
  std::vector<std::string> left;
  out.hand_over([&](const std::string& text) { left.push_back("text:" + text); },
                [&](const ordered_output::left_document& d) {
                  left.push_back("d" + std::to_string(d.doc) + " " + d.ansi + " phase " +
                                 std::to_string(int(d.phase)) + " next " + std::to_string(d.next) + " failing " +
                                 std::to_string(d.failing));
                });
  EXPECT_EQ(link.take(), (lines{"discard:a-3.png", "discard:b-1.png"}));
  EXPECT_EQ(left, (lines{"d100 a.pdf phase 1 next 2 failing 1", "text:walk says\n", "d2 b.pdf phase 0 next 0 failing 0"}));
  EXPECT_TRUE(out.done());
  EXPECT_EQ(out.held(), 0u);
}

// A document added without its path has it from the link where it must be
// named before its open has named it, and from its open after.
TEST(OrderedOutputTest, APathNotGivenIsTheLinksUntilTheOpenSaysIt) {
  fake_link link;
  ordered_output out(link, false);
  out.add_document(1, "");
  out.add_document(2, "");
  out.cannot_search_again(1);
  out.opened(2, 1, "b.pdf", 0);
  out.piece(2, 0, image("b-1.png"));
  out.page_ended(2, 0, true, 0, 0);
  close(out, 2, 1);
  out.all_closed(2);
  out.write();
  EXPECT_EQ(link.take(), (lines{"text:" + texts::file_not_searched_again("found1.pdf"), "out d1",
                                "image:b-1.png of b.pdf 1", "out d2"}));
}

// A death as the document is opened, before anything of it is out, has it
// searched from the start; one as it is closed, after its pages, has the
// close done again.
TEST(OrderedOutputTest, ADeathAtTheOpenOrTheClose) {
  fake_link link;
  ordered_output out(link, false);
  out.add_document(1, "a.pdf");
  out.piece(1, kOpenPhase, text("half an open\n"));
  death_report death;
  death.doc = 1;
  death.at = kOpenPhase;
  out.died(1, death, SIGTERM << 8);  // an exit code, as an engine error's: a crash
  out.write();
  EXPECT_EQ(link.take(), (lines{"again d1 fresh 0 careful"}));
  out.piece(100, kOpenPhase, text("opened\n"));
  open(out, 100, 1);
  page(out, 100, 0, true);
  death.at = kClosePhase;
  out.died(100, death, SIGKILL);
  out.write();
  EXPECT_EQ(link.take(), (lines{"text:opened\n", "rows:p1\n", "again d100 resumed 1 careful alone"}));
  close(out, 101, -1);
  out.write();
  EXPECT_EQ(link.take(), (lines{"out d101"})) << "a close out of sequence that says nothing";
}

// A document to be searched again that can no longer be opened as it was
// (moved, deleted, changed) is told as a file that cannot be searched, and
// the run's exit code is 1; a close out of sequence that says something
// has the document's close done again in order.
TEST(OrderedOutputTest, WhatCannotBeSearchedAgainIsSaid) {
  fake_link link;
  ordered_output out(link, true);
  out.add_document(1, "a.pdf");
  open(out, 1, 4);
  page(out, 1, 0, true);
  death_report death;
  death.doc = 1;
  death.at = 1;
  out.died(1, death, SIGKILL);
  out.write();
  EXPECT_EQ(link.take(), (lines{"rows:p1\n", "again d1 resumed 1 careful alone"}));
  out.cannot_search_again(100);
  out.write();
  EXPECT_EQ(link.take(), (lines{"text:ファイル\"a.pdf\"を検索できません。\n", "text:\n", "out d100"}));
  EXPECT_EQ(link.exit_code, 1);
  out.add_document(2, "b.pdf");
  open(out, 2, 1);
  page(out, 2, 0, true);
  out.piece(2, kClosePhase, text("said at its close\n", 3));
  out.closed(2, 3, -1, 0);
  out.closed(2, 0, 1, 0);
  out.all_closed(2);
  out.write();
  EXPECT_EQ(link.take(), (lines{"rows:p1\n", "text:\n", "again d2 in_order 1"}));
  // Searched again from its open, which the worker that died may have
  // done: what its open says now is not put out, nor the end of a line of
  // progress that never began.
  ordered_output again(link, true);
  again.add_document(3, "c.pdf");
  death.doc = 3;
  death.at = kOpenPhase;
  const uint32_t fresh = link.next_id;
  again.died(3, death, SIGKILL);
  again.write();
  EXPECT_EQ(link.take(), (lines{"again d3 fresh 0 careful alone"}));
  again.piece(fresh, kOpenPhase, text("cannot be parsed\n"));
  again.cannot_search_again(fresh);
  again.opened(fresh, -1, "", 0);
  again.write();
  EXPECT_EQ(link.take(), (lines{"text:ファイル\"c.pdf\"を検索できません。\n", "out d" + std::to_string(fresh)}));
}

// Ten failing pages in a row skip the rest of the file, as in one run;
// once the output has failed no image is named, and what would follow is
// dropped.
TEST(OrderedOutputTest, FailingPagesAndAFailedOutput) {
  fake_link link;
  ordered_output out(link, false);
  out.add_document(1, "a.pdf");
  open(out, 1, 20);
  for (int k = 0; k < 12; ++k) page(out, 1, k, true, PAGE_FAILED);
  close(out, 1, 10);
  out.write();
  lines expected;
  for (int k = 0; k < 10; ++k) expected.push_back("rows:p" + std::to_string(k + 1) + "\n");
  expected.push_back("text:ファイル\"a.pdf\"の残りのページを省略します。\n");
  expected.push_back("out d1");
  EXPECT_EQ(link.take(), expected);
  EXPECT_EQ(link.exit_code, 1);
  out.add_document(2, "b.pdf");
  open(out, 2, 2);
  out.piece(2, 0, image("b-1.png"));
  out.piece(2, 0, text("after it\n"));
  out.page_ended(2, 0, true, 0, 0);
  link.fail_at_image = true;
  out.write();
  out.write();
  EXPECT_EQ(link.take(), lines{}) << "neither the image nor what follows it";
  EXPECT_TRUE(out.stopped());
}

}  // namespace
