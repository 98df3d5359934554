// The worker processes of a run: their table, their end all at once, a
// helper that outlives its worker but not the run, and what a worker keeps
// of the descriptors.
#include "platform/worker_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A child that waits to be ended, SIGTERM ignored when `deaf`; back once
// it is set.
pid_t waiting_child(bool deaf) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGTERM, deaf ? SIG_IGN : SIG_DFL);
    ::write(ready[1], "", 1);
    for (;;) ::pause();
  }
  char c;
  ::read(ready[0], &c, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return pid;
}

// Reads a pid that a process wrote to the pipe.
pid_t read_pid(int fd) {
  pid_t pid = 0;
  return ::read(fd, &pid, sizeof pid) == ssize_t(sizeof pid) ? pid : 0;
}

bool gone_within(pid_t pid, milliseconds limit) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (plat::process_gone(pid)) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return false;
}

// Every worker in the table is ended in one step: all are told at once and
// waited for together, one that does not end by SIGTERM killed past the
// grace; the table is as it was.
TEST(WorkerProcessTest, TheWorkersEndTogether) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 6; ++i) pids.push_back(waiting_child(i == 5));
  for (pid_t p : pids) ASSERT_TRUE(plat::note_worker(p));
  pid_t noted[16];
  EXPECT_EQ(plat::noted_workers(noted, 16), 6);
  const auto start = steady_clock::now();
  plat::end_noted_workers(300);
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(300)) << "the deaf one is given its grace";
  EXPECT_LT(took, milliseconds(1500)) << "not one grace after another";
  for (pid_t p : pids) {
    int status = 0;
    EXPECT_EQ(::waitpid(p, &status, WNOHANG), -1) << "reaped there";
    plat::forget_worker(p);
  }
  EXPECT_EQ(plat::noted_workers(noted, 16), 0);
}

// A helper, a worker's own fork, goes on when its worker is killed (the
// main process, a subreaper, is its parent then), and the main process
// learns how it ended even while it was no child of its own; once the main
// process is gone, the helper ends too.
TEST(WorkerProcessTest, AHelperOutlivesItsWorkerButNotTheRun) {
  int from_worker[2], report[2];
  ASSERT_EQ(::pipe(from_worker), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t main = ::fork();
  if (main == 0) {
    plat::adopt_orphaned_workers();
    const pid_t self = ::getpid();
    const pid_t worker = plat::fork_worker();
    if (worker == 0) {
      // Two helpers: one to be killed while the worker lives, one to outlive it.
      for (int i = 0; i < 2; ++i) {
        const pid_t helper = plat::fork_helper(self);
        if (helper == 0) {
          for (;;) ::pause();
        }
        ::write(from_worker[1], &helper, sizeof helper);
      }
      for (;;) ::pause();
    }
    const pid_t first = read_pid(from_worker[0]), second = read_pid(from_worker[0]);
    ::write(report[1], &first, sizeof first);
    ::write(report[1], &second, sizeof second);
    // The test has seen the first end; the second outlives the worker, this
    // process's child from then on.
    read_pid(from_worker[0]);
    ::kill(worker, SIGKILL);
    int status = plat::wait_worker(worker);
    bool fine = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::this_thread::sleep_for(milliseconds(100));
    fine = fine && !plat::process_gone(second) && ::waitpid(second, &status, WNOHANG) == 0;
    const pid_t said = fine ? second : 0;
    ::write(report[1], &said, sizeof said);
    for (;;) ::pause();
  }
  // The first helper, killed while its worker runs and does not reap it:
  // its end is seen all the same.
  const pid_t first = read_pid(report[0]);
  const pid_t second = read_pid(report[0]);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ::kill(first, SIGKILL);
  int status = 0;
  const auto end = steady_clock::now() + std::chrono::seconds(5);
  while (!plat::worker_ended(first, &status) && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const pid_t go_on = 1;
  ::write(from_worker[1], &go_on, sizeof go_on);
  EXPECT_EQ(read_pid(report[0]), second) << "the second goes on, the main process's child";
  // The main process gone, the helper ends with the run.
  ::kill(main, SIGKILL);
  ::waitpid(main, &status, 0);
  EXPECT_TRUE(gone_within(second, milliseconds(5000)));
  for (int fd : {from_worker[0], from_worker[1], report[0], report[1]}) ::close(fd);
}

// A fresh worker keeps the standard descriptors and those it is given.
TEST(WorkerProcessTest, AWorkerKeepsOnlyTheDescriptorsItIsGiven) {
  const int a = ::open("/dev/null", O_RDONLY), b = ::open("/dev/null", O_RDONLY), c = ::open("/dev/null", O_RDONLY);
  const pid_t pid = ::fork();
  if (pid == 0) {
    plat::close_descriptors_except(&b, 1);
    const bool kept = ::fcntl(0, F_GETFD) >= 0 && ::fcntl(2, F_GETFD) >= 0 && ::fcntl(b, F_GETFD) >= 0;
    const bool closed = ::fcntl(a, F_GETFD) < 0 && ::fcntl(c, F_GETFD) < 0;
    ::_exit(kept && closed ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(a);
  ::close(b);
  ::close(c);
}

}  // namespace
