#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/memory.h"
#include "engine/foundation/report.h"
#include "tests/support/sdk_context_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

// The report file of an error that no try catches, in a child process.
struct ReportTest : test_support::SdkTreeTest {
  test_support::temp_folder tmp;
  std::string log = tmp / "report.log";
  void SetUp() override { build_tree(); }
};

TEST_F(ReportTest, UncaughtErrorIsLoggedBeforeExitWithCode1) {
  qm_tree(ctx)->report->file_name = gf_strdup(ctx, log.c_str());
  EXPECT_EXIT(gf_throw(ctx, GF_ERROR_GENERIC, "M1:%s", "最後"), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(test_support::read_file(log), "ERROR: M1:最後\nERROR(U): M1:最後\n");
}

}  // namespace
