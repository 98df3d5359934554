// The rules every room of a search keeps alike: failing pages in a row, and
// when a document's deaths end the run.
#include "search/rules.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Ten failing pages in a row skip the rest, but for the file's last page; a
// page searched with nothing put out fails for nothing, and one that does
// not fail begins the count again.
TEST(RulesTest, FailingPagesInARowSkipTheRest) {
  failing_pages failing;
  for (int k = 0; k < 9; ++k) EXPECT_FALSE(failing.skips_after(k, 100, true));
  EXPECT_FALSE(failing.skips_after(9, 100, true, true)) << "a quiet page";
  EXPECT_EQ(failing.in_a_row(), 0);
  for (int k = 10; k < 19; ++k) EXPECT_FALSE(failing.skips_after(k, 100, true));
  EXPECT_TRUE(failing.skips_after(19, 100, true));
  failing_pages at_the_end(9);
  EXPECT_FALSE(at_the_end.skips_after(99, 100, true)) << "nothing is left to skip";
  failing_pages reset(9);
  EXPECT_FALSE(reset.skips_after(5, 100, false));
  EXPECT_FALSE(reset.skips_after(6, 100, true));
}

// A second death on a page searched carefully ends the run, and so does a
// crash where one run had searched every page before it; a death not known
// to fall on its page counts toward the page where the careful search again
// dies, when that page is among those it had in hand.
TEST(RulesTest, DeathsEndTheRunWhereOneRunWould) {
  death_report exact;
  exact.at = 5;
  exact.exact = true;
  document_deaths deaths;
  EXPECT_FALSE(document_deaths::ends_the_run(death_kind::sent, deaths.count(exact), exact));
  EXPECT_TRUE(document_deaths::ends_the_run(death_kind::sent, deaths.count(exact), exact));
  death_report crash = exact;
  EXPECT_FALSE(document_deaths::ends_the_run(death_kind::crash, 0, crash)) << "out of sequence";
  crash.in_sequence = true;
  EXPECT_TRUE(document_deaths::ends_the_run(death_kind::crash, 0, crash));

  death_report somewhere;
  somewhere.at = 3;
  somewhere.until = 8;
  document_deaths placed;
  EXPECT_EQ(placed.count(somewhere), 1);
  EXPECT_EQ(placed.count(exact), 2) << "page 5 is among pages 3 to 7";
  document_deaths elsewhere;
  elsewhere.count(somewhere);
  exact.at = 9;
  EXPECT_EQ(elsewhere.count(exact), 1);
  EXPECT_EQ(kind_of_death(SIGKILL), death_kind::sent);
  EXPECT_EQ(kind_of_death(SIGSEGV), death_kind::crash);
  EXPECT_EQ(kind_of_death(1 << 8), death_kind::crash) << "an exit code";
}

}  // namespace
