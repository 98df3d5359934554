// Starting a program in a terminal window, and the running program's name.
//
// A program is always started directly with an argument vector (posix_spawnp),
// never through a shell: no argument can change what runs. The terminal is
// xterm, found on PATH: `xterm -e program args...` closes with the program,
// `xterm -hold -e ...` stays open until the user closes it. With two or more
// words after -e, xterm runs them as an argument vector itself.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace plat {

// The argument vector that runs `command` (program first) in a terminal window.
std::vector<std::string> terminal_command(const std::vector<std::string>& command, bool hold_open);

// A started child process. The owner waits for it (poll or wait) before the
// object goes; a child still running then is waited for by the destructor.
class child_process {
 public:
  child_process() = default;
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // Starts argv[0] (looked up on PATH) with the caller's environment and
  // folder. False, with nothing started, when the program cannot be run.
  bool start(const std::vector<std::string>& argv);

  bool running() const { return pid_ > 0; }

  // True once the child has ended (reaping it); never blocks.
  bool poll();

  // Blocks until the child ends; its exit status (-1 when none was running,
  // 128 + the signal number when a signal ended it).
  int wait();

  int exit_status() const { return status_; }

 private:
  void reaped(int raw);

  pid_t pid_ = -1;
  int status_ = -1;
};

// The running program's file name (from /proc/self/exe, links resolved)
// without its folder and extension; its folder is plat::executable_folder().
std::string own_program_name();

}  // namespace plat
