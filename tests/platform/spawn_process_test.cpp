/*
 * Starts real child processes and checks what reaches them, how their end is reported and when a
 * start is refused. A child is started from an argument vector, then either waited for or polled
 * until its exit status is known.
 */
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

using test_support::temp_folder;

TEST(Spawn, ArgumentsArriveAsTheyAreWithoutAShell) {
  temp_folder dir;
  const std::string out = dir / "args";
  // The script sees the output path as $0 and the later words as "$@"; printf repeats its format
  // for each, giving one line per argument. The marker file would appear only if some shell ran
  // the touch.
  const std::string marker = dir / "pwned";
  // sh is the program here; the words after its script are data, never code.
  std::vector<std::string> argv{"sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out,
                                "a b", "\"q\"", "$(touch " + marker + ")", "; rm -rf x", "平成"};
  plat::child_process child;
  ASSERT_TRUE(child.start(argv));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(test_support::read_file(out),
            "a b\n\"q\"\n$(touch " + marker + ")\n; rm -rf x\n平成\n");
  EXPECT_FALSE(std::ifstream(marker).good());
}

TEST(Spawn, ExitStatusAndPollingWithoutBlocking) {
  plat::child_process child;
  ASSERT_TRUE(child.start({"sh", "-c", "sleep 0.3; exit 7"}));
  EXPECT_FALSE(child.poll());  // still running
  // The deadline keeps a child that is never seen to end from hanging the tests.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!child.poll() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.exit_status(), 7);

  plat::child_process killed;
  ASSERT_TRUE(killed.start({"sh", "-c", "kill -9 $$"}));
  // Death by a signal is reported as the shell does it: 128 plus the signal number, here 137.
  EXPECT_EQ(killed.wait(), 128 + 9);
}

TEST(Spawn, AProgramThatCannotRunIsNotStarted) {
  plat::child_process child;
  EXPECT_FALSE(child.start({"/nonexistent/Zodara.rov", "-h"}));
  EXPECT_FALSE(child.running());
  EXPECT_FALSE(child.start({}));
  temp_folder dir;
  const std::string not_executable = dir.write("plain", "#!/bin/sh\n");
  EXPECT_FALSE(child.start({not_executable}));
}

}  // namespace
