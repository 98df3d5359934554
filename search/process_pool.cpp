#include "search/process_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/output_files.h"
#include "platform/worker_process.h"
#include "search/frames.h"

namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whether the process can be noted, and is: in the pid table and among the
// makers of temporaries.
bool note(pid_t pid) {
  if (!plat::note_worker(pid)) return false;
  if (plat::note_temporary_maker(long(pid))) return true;
  plat::forget_worker(pid);
  return false;
}

class no_events final : public process_pool::events {
 public:
  void on_answer(int, std::string_view) override {}
  void on_end(int, int) override {}
};

}  // namespace

process_pool::~process_pool() {
  no_events none;
  for (int w = 0; w < size(); ++w) signal(w, SIGTERM);
  close_all(2000, none);
}

int process_pool::add(pid_t pid, int fd, int parent) {
  set_nonblocking(fd);
  process p;
  p.pid = pid;
  p.fd = fd;
  p.parent = parent;
  procs_.push_back(std::move(p));
  ++alive_;
  return int(procs_.size()) - 1;
}

int process_pool::start(const std::function<void(int socket)>& child) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  const pid_t pid = plat::fork_worker();
  if (pid == 0) {
    plat::set_signal_ending_hook(nullptr);
    plat::forget_temporary_makers();
    const int keep[] = {sv[1], plat::held_output_folder_fd()};
    plat::close_descriptors_except(keep, 2);
    child(sv[1]);
    ::_exit(1);
  }
  ::close(sv[1]);
  if (pid < 0) {
    ::close(sv[0]);
    return -1;
  }
  if (!note(pid)) {
    ::close(sv[0]);
    ::kill(pid, SIGKILL);
    plat::wait_worker(pid);
    return -1;
  }
  return add(pid, sv[0], -1);
}

int process_pool::adopt(pid_t pid, int socket, int parent) {
  if (!note(pid)) {
    ::close(socket);
    ::kill(pid, SIGKILL);
    return -1;
  }
  return add(pid, socket, parent);
}

int process_pool::take_descriptor(int worker) {
  std::deque<int>& fds = procs_[size_t(worker)].fds;
  if (fds.empty()) return -1;
  const int fd = fds.front();
  fds.pop_front();
  return fd;
}

void process_pool::send(int worker, std::string_view frames) {
  if (!alive(worker)) return;
  procs_[size_t(worker)].outbox.append(frames);
}

void process_pool::flush(process& p) {
  size_t done = 0;
  while (done < p.outbox.size()) {
    const ssize_t n = ::send(p.fd, p.outbox.data() + done, p.outbox.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full, or gone: its end is seen as it is read
    }
  }
  p.outbox.erase(0, done);
}

void process_pool::signal(int worker, int sig) {
  if (alive(worker)) ::kill(procs_[size_t(worker)].pid, sig);
}

void process_pool::hand_on(int worker, events& handler) {
  process& p = procs_[size_t(worker)];
  std::string_view body;
  size_t at = p.taken;
  while (frames::take_frame(p.inbox, at, &body)) {
    p.taken = at;
    handler.on_answer(worker, body);
  }
  // What was taken goes once it is most of the inbox.
  if (p.taken > 0 && p.taken * 2 >= p.inbox.size()) {
    p.inbox.erase(0, p.taken);
    p.taken = 0;
  }
}

void process_pool::ended(int worker, events& handler, int status) {
  process& p = procs_[size_t(worker)];
  p.inbox.clear();
  p.outbox.clear();
  for (int fd : p.fds) ::close(fd);
  p.fds.clear();
  plat::forget_worker(p.pid);
  // A helper whose worker runs on is that worker's to reap, now that its
  // end has been seen here.
  if (p.parent >= 0 && alive(p.parent)) {
    send(p.parent, frames::frame_out(frames::request::reap).i32(p.pid).done());
    unreaped_.push_back(p.pid);
  }
  handler.on_end(worker, status);
}

bool process_pool::wait(int timeout_ms, events& handler) {
  // What was sent since the last wait goes first, in one write each.
  for (process& p : procs_)
    if (p.fd >= 0 && !p.outbox.empty()) flush(p);
  std::vector<pollfd> fds;
  std::vector<int> who;
  for (size_t i = 0; i < procs_.size(); ++i) {
    const process& p = procs_[i];
    if (p.fd < 0) continue;
    fds.push_back({p.fd, short(POLLIN | (p.outbox.empty() ? 0 : POLLOUT)), 0});
    who.push_back(int(i));
  }
  if (fds.empty()) return false;
  if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return true;
  for (size_t i = 0; i < fds.size(); ++i) {
    const int w = who[i];
    if (fds[i].revents & POLLOUT) flush(procs_[size_t(w)]);
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    process& p = procs_[size_t(w)];
    const frames::received r = frames::receive(p.fd, &p.inbox, &p.fds);
    hand_on(w, handler);
    if (r != frames::received::ended) continue;
    // Its socket is closed: it is ending, if not gone already.
    ::close(p.fd);
    p.fd = -1;
    --alive_;
    ended(w, handler, plat::wait_worker(p.pid, 10000));
  }
  return true;
}

void process_pool::close_all(int timeout_ms, events& handler) {
  std::vector<int> ending;
  for (size_t i = 0; i < procs_.size(); ++i) {
    process& p = procs_[i];
    if (p.fd < 0) continue;
    ::close(p.fd);
    p.fd = -1;
    --alive_;
    ending.push_back(int(i));
  }
  // All of them at once: an idle worker ends at the end of its socket.
  const auto start = std::chrono::steady_clock::now();
  bool killed = false;
  while (!ending.empty()) {
    for (size_t i = 0; i < ending.size();) {
      int status = 0;
      if (plat::worker_ended(procs_[size_t(ending[i])].pid, &status)) {
        const int w = ending[i];
        ending.erase(ending.begin() + long(i));
        ended(w, handler, status);
      } else {
        ++i;
      }
    }
    if (ending.empty()) break;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= std::chrono::milliseconds(timeout_ms) && !killed) {
      for (int w : ending) ::kill(procs_[size_t(w)].pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  plat::reap_ended(unreaped_.data(), int(unreaped_.size()));
  unreaped_.clear();
}
