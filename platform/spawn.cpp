/*
 * Starts a child process, follows it to its end, and works out the running program's name. A
 * child_process goes from start() to poll() or wait(), both of which pass the raw wait status to
 * reaped(); a pid_ above 0 marks a child not yet reaped, and start() refuses while there is one.
 * After that the object can start another.
 */
#include "platform/spawn.h"

#include <cerrno>
#include <climits>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

std::vector<std::string> terminal_command(const std::vector<std::string>& command, bool hold_open) {
  std::vector<std::string> argv{"xterm"};
  if (hold_open) argv.push_back("-hold");
  argv.push_back("-e");
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

child_process::~child_process() {
  if (running()) wait();
}

bool child_process::start(const std::vector<std::string>& argv) {
  if (running() || argv.empty()) return false;
  // These pointers borrow the strings of argv, which outlives the call; the list must end in a
  // null.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // glibc reports a program that cannot be executed through the return value.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  pid_ = pid;
  status_ = -1;
  return true;
}

// Clearing pid_ keeps later calls from waiting for a number the system may give to another
// process. An exit with 3 gives 3, an end by SIGKILL (9) gives 137.
void child_process::reaped(int raw) {
  pid_ = -1;
  if (WIFEXITED(raw))
    status_ = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    status_ = 128 + WTERMSIG(raw);
  else
    status_ = -1;
}

bool child_process::poll() {
  if (!running()) return true;
  int raw = 0;
  pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == 0) return false;
  if (r < 0 && errno == EINTR) return false;
  if (r < 0) {
    pid_ = -1;  // someone else reaped it; it has ended all the same
    status_ = -1;
    return true;
  }
  reaped(raw);
  return true;
}

int child_process::wait() {
  while (running()) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      pid_ = -1;
      status_ = -1;
      break;
    }
    reaped(raw);
  }
  return status_;
}

namespace {

std::string own_program_path() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
  // counts as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace

std::string own_program_name() {
  std::string path = own_program_path();
  // Without a slash rfind gives npos, and npos + 1 is 0: the whole text is the name.
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  // Only the last extension goes, "a.b.c" becoming "a.b"; a name that merely starts with a dot is
  // kept.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace plat
