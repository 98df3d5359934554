#include "platform/process_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/worker_process.h"

namespace plat {

namespace {

// In the fork, its signals still blocked: each handler this process set
// gives way to the default action (one ignored stays so).
void default_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now;
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) continue;
    if (now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL) continue;
    ::signal(sig, SIG_DFL);
  }
}

void wait_for(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool process_ahead::start(const std::function<void(int fd)>& work) {
  stop();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  // No signal is taken between the fork and the handlers' reset.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    default_handlers();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    close_descriptors_except(&ends[1], 1);
    set_memory_kill_order(memory_kill_order::first);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    work(ends[1]);
    ::_exit(0);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return false;
  }
  if (!note_worker(pid)) {
    ::close(ends[0]);
    ::kill(pid, SIGKILL);
    wait_for(pid);
    return false;
  }
  pid_ = pid;
  fd_ = ends[0];
  return true;
}

bool process_ahead::read(std::string* bytes) {
  if (fd_ < 0) return false;
  // Read into a buffer of its own and appended: a string grown for each
  // read would be filled with zeros first, its whole step.
  if (!buffer_) buffer_ = std::make_unique<char[]>(kReadStep);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.get(), kReadStep);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) bytes->append(buffer_.get(), size_t(n));
    return n > 0;
  }
}

void process_ahead::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ <= 0) return;
  // Not yet waited for, the number is still its own.
  ::kill(pid_, SIGKILL);
  wait_for(pid_);
  forget_worker(pid_);
  pid_ = -1;
}

bool write_ahead(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace plat
