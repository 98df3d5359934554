/*
 * Checks the error log kept in the file named by the context's report record. Throwing an error
 * appends a line to it, and qm_report_printf writes to it directly. The file appears only with the
 * first text written, so several tests look for its absence.
 */
#include "engine/foundation/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/foundation/memory.h"
#include "tests/support/sdk_context_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

struct ReportTest : test_support::SdkTreeTest {
  test_support::temp_folder tmp;
  std::string log = tmp / "report.log";
  // The report record hangs off the tree, so the tree must exist before name_log can set the file
  // name.
  void SetUp() override { build_tree(); }
  void name_log() { qm_tree(ctx)->report->file_name = gf_strdup(ctx, log.c_str()); }
  bool log_exists() { return ::access(log.c_str(), F_OK) == 0; }
  // Discards the error, because the log line is written by the throw itself and not by whoever
  // catches it.
  void throw_caught(int code, const char* message) {
    try {
      gf_try_scope guard(ctx);
      gf_throw(ctx, code, "%s", message);
    } catch (const gf_error&) {
    }
  }
};

TEST_F(ReportTest, ThrowsAreAppendedOneLineEach) {
  name_log();
  throw_caught(GF_ERROR_GENERIC, "PG232:ページ(3)無し");
  throw_caught(GF_ERROR_ABORT, "aborted");  // code 5 is never logged
  throw_caught(GF_ERROR_SYNTAX, "second");
  EXPECT_EQ(test_support::read_file(log), "ERROR: PG232:ページ(3)無し\nERROR: second\n");
}

TEST_F(ReportTest, NothingIsWrittenWithoutAFileName) {
  throw_caught(GF_ERROR_GENERIC, "lost");
  qm_report_printf(ctx, "ERROR: %s\n", "direct");
  EXPECT_FALSE(log_exists());
  // A named file that cannot be opened is ignored as well.
  qm_tree(ctx)->report->file_name = gf_strdup(ctx, "/nonexistent-folder/x.log");
  throw_caught(GF_ERROR_GENERIC, "ignored");
}

TEST_F(ReportTest, EmptyFormatWritesNothing) {
  name_log();
  // An empty or null format returns before the file is opened, so not even an empty file is left.
  qm_report_printf(ctx, "");
  qm_report_printf(ctx, nullptr);
  EXPECT_FALSE(log_exists());
  qm_report_printf(ctx, "%d%%\n", 50);
  EXPECT_EQ(test_support::read_file(log), "50%\n");
}

}  // namespace
