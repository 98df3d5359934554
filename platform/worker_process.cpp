#include "platform/worker_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace plat {

pid_t fork_worker() {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(1);
  return 0;
}

namespace {

// Milliseconds of a clock that only goes forward.
long long now_ms() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void end_workers(const pid_t* pids, int count) {
  const int saved = errno;
  for (int i = 0; i < count; ++i)
    if (pids[i] > 0) ::kill(pids[i], SIGTERM);
  const long long deadline = now_ms() + 5000;
  for (int i = 0; i < count; ++i) {
    if (pids[i] <= 0) continue;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pids[i], &status, WNOHANG);
      if (r == pids[i] || (r < 0 && errno != EINTR)) break;
      if (r == 0 && now_ms() >= deadline) {
        ::kill(pids[i], SIGKILL);
        while (::waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      const struct timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  errno = saved;
}

int wait_worker(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

}  // namespace plat
