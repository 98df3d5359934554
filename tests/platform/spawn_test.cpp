/*
 * Checks how a command is wrapped to run in an xterm, and the program's own name.
 */
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Spawn, TerminalCommandWrapsTheArgumentVector) {
  std::vector<std::string> cmd{"/p/Zodara.rov", "-s", "a b"};
  EXPECT_EQ(plat::terminal_command(cmd, false),
            (std::vector<std::string>{"xterm", "-e", "/p/Zodara.rov", "-s", "a b"}));
  // The hold option must precede "-e", since xterm takes everything after that as the command.
  EXPECT_EQ(plat::terminal_command(cmd, true),
            (std::vector<std::string>{"xterm", "-hold", "-e", "/p/Zodara.rov", "-s", "a b"}));
}

TEST(Spawn, OwnProgramName) { EXPECT_EQ(plat::own_program_name(), "platform_tests"); }

}  // namespace
