#include "platform/worker_process.h"

#include <fcntl.h>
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

void adopt_orphaned_workers() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

namespace {

// Whether the process is gone, or only a zombie that nothing here can reap.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  char path[64];
  int n = 0;
  const char prefix[] = "/proc/";
  for (const char* p = prefix; *p;) path[n++] = *p++;
  char digits[16];
  int d = 0;
  for (long v = pid; v > 0 && d < 15; v /= 10) digits[d++] = char('0' + v % 10);
  while (d > 0) path[n++] = digits[--d];
  for (const char* p = "/stat"; *p;) path[n++] = *p++;
  path[n] = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char stat[256];
  const ssize_t got = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (got <= 0) return true;
  stat[got] = 0;
  // "pid (name) S ...": the state follows the last ')'.
  const char* close_paren = nullptr;
  for (const char* p = stat; *p; ++p)
    if (*p == ')') close_paren = p;
  return close_paren && close_paren[1] == ' ' && (close_paren[2] == 'Z' || close_paren[2] == 'X');
}

// Milliseconds of a clock that only goes forward.
long long now_ms() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void end_workers(const pid_t* pids, int count) {
  const int saved = errno;
  // The last made first: a worker's own forks end before it, so that none
  // is left to a parent that does not wait for it.
  for (int i = count - 1; i >= 0; --i) {
    if (pids[i] <= 0) continue;
    ::kill(pids[i], SIGTERM);
    const long long deadline = now_ms() + 5000;
    int status = 0;
    bool killed = false;
    for (;;) {
      const pid_t r = ::waitpid(pids[i], &status, WNOHANG);
      if (r == pids[i]) break;
      if (r < 0 && errno == EINTR) continue;
      // Not a child of this process: it is watched until it is gone.
      if (r < 0 && (errno != ECHILD || gone(pids[i]))) break;
      if (now_ms() >= deadline && !killed) {
        ::kill(pids[i], SIGKILL);
        killed = true;
      }
      if (now_ms() >= deadline + 1000) break;
      const struct timespec pause = {0, 200000};
      ::nanosleep(&pause, nullptr);
    }
  }
  errno = saved;
}

int wait_worker(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    if (errno != ECHILD) return 0;
    const long long deadline = now_ms() + 5000;
    while (!gone(pid) && now_ms() < deadline) {
      const struct timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    if (!gone(pid)) ::kill(pid, SIGKILL);
    return SIGKILL;  // as WIFSIGNALED with WTERMSIG SIGKILL
  }
  return status;
}

}  // namespace plat
