#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "sdk/core/sdk.h"

namespace {

// While the process has one thread the locks only count their holds; once a
// second thread runs they exclude. A hold taken before that is released as
// it was taken and leaves the lock free. The body runs in a fresh process,
// which starts with one thread.
TEST(SdkLocksDeathTest, ExcludeOnceASecondThreadRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qm_lock_callback(nullptr, GF_LOCK_ALLOCATION);
        qm_lock_callback(nullptr, GF_LOCK_ALLOCATION);
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
          threads.emplace_back([&counter] {
            for (int i = 0; i < 100000; i++) {
              qm_lock_callback(nullptr, GF_LOCK_FONT_ENGINE);
              counter = counter + 1;
              qm_unlock_callback(nullptr, GF_LOCK_FONT_ENGINE);
            }
          });
        for (std::thread& t : threads) t.join();
        qm_unlock_callback(nullptr, GF_LOCK_ALLOCATION);
        qm_unlock_callback(nullptr, GF_LOCK_ALLOCATION);
        std::thread([] {
          qm_lock_callback(nullptr, GF_LOCK_ALLOCATION);
          qm_unlock_callback(nullptr, GF_LOCK_ALLOCATION);
        }).join();
        std::exit(counter == 400000 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
