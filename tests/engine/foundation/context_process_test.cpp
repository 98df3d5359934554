/*
 * Checks that an error thrown with no try scope open ends the process with exit status 1.
 */
#include <gtest/gtest.h>

#include "engine/assembly.h"
#include "engine/foundation/context.h"

namespace {

TEST(ContextUncaught, ThrowWithoutTryEndsTheProcessWithStatus1) {
  EXPECT_EXIT(
      {
        gf_context* ctx = gf_new_context(nullptr, nullptr);
        gf_throw(ctx, GF_ERROR_GENERIC, "nobody catches");
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
