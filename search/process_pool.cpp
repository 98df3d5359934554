/*
 * Runs forked workers over one stream socket each, from fork to reaping. Callers queue frames with
 * send(), and a single-threaded loop over wait() writes them, reads answers, and passes both
 * answers and ends to the handler. An end comes in two steps: socket_ended() retires the socket
 * and lists the worker in ending_, then reap() collects the process and reports its status. A
 * worker's number is its index in procs_, whose entries are not removed, so it stays valid after
 * the end. Shutdown goes through the same two steps for all workers together.
 */
#include "search/process_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/worker_process.h"

namespace {

// A process whose socket has ended is looked at again this often until it
// has ended, and killed once it has not within the bound.
constexpr int kReapEveryMs = 5;
constexpr auto kEndingBound = std::chrono::seconds(10);

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A descriptor that polls as readable once the process has ended, -1 where
// none can be had.
int end_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  // Gives -1 as well where the running kernel refuses the call, so callers test the result.
  return int(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Swallows answers and ends while the pool is destroyed, when no caller's handler is at hand.
class no_events final : public process_pool::events {
 public:
  void on_answer(int, std::string_view) override {}
  void on_end(int, int) override {}
};

}  // namespace

process_pool::~process_pool() {
  no_events none;
  end_all(2000, none);
}

// When the owner refuses, the table entry is withdrawn, so false leaves nothing noted. An empty
// admit_ accepts whatever the table has room for.
bool process_pool::note(pid_t pid) {
  if (!plat::note_worker(pid)) return false;
  if (!admit_ || admit_(pid)) return true;
  plat::forget_worker(pid);
  return false;
}

int process_pool::add(pid_t pid, int fd) {
  set_nonblocking(fd);
  process& p = procs_.emplace_back();
  p.pid = pid;
  p.fd = fd;
  ++alive_;
  return int(procs_.size()) - 1;
}

int process_pool::start(const std::function<void(int socket)>& child, const std::vector<int>& keep) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  const pid_t pid = plat::fork_worker();
  if (pid == 0) {
    std::vector<int> kept = keep;
    kept.push_back(sv[1]);
    // This also closes the child's copy of sv[0]; holding it, the worker would never see its
    // socket end when the main process closes its side.
    plat::close_descriptors_except(kept.data(), int(kept.size()));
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
    // It has no number and gets no on_end, but reap() must still collect it.
    refused_.push_back(pid);
    return -1;
  }
  return add(pid, sv[0]);
}

int process_pool::adopt(pid_t pid, int socket) {
  if (!note(pid)) {
    ::close(socket);
    ::kill(pid, SIGKILL);
    return -1;
  }
  return add(pid, socket);
}

int process_pool::take_descriptor(int worker) { return procs_[size_t(worker)].inbox.take_descriptor(); }

void process_pool::send(int worker, std::string_view frames) {
  if (!alive(worker)) return;
  procs_[size_t(worker)].outbox.append(frames);
}

// Writes what the socket takes now and keeps the rest: of 100 bytes with 60 taken, 40 stay and
// wait() polls for room. MSG_NOSIGNAL turns a vanished reader into an error instead of a SIGPIPE.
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
  std::string_view body;
  while (procs_[size_t(worker)].inbox.take(&body)) handler.on_answer(worker, body);
}

void process_pool::socket_ended(int worker) {
  process& p = procs_[size_t(worker)];
  ::close(p.fd);
  p.fd = -1;
  --alive_;
  p.outbox.clear();
  p.ending_since = clock::now();
  ending_.push_back(worker);
}

void process_pool::ended(int worker, events& handler, int status) {
  process& p = procs_[size_t(worker)];
  p.reported = true;
  p.inbox.clear();
  // Forgotten before the handler runs, so a replacement started from on_end can use the freed
  // entry.
  plat::forget_worker(p.pid);
  handler.on_end(worker, status);
}

bool process_pool::reap(events& handler) {
  plat::reap_ended(refused_.data(), int(refused_.size()));
  refused_.erase(std::remove_if(refused_.begin(), refused_.end(), [](pid_t pid) { return plat::process_gone(pid); }),
                 refused_.end());
  const auto now = clock::now();
  // The list is rebuilt from a copy: with {2, 5} listed and 2 ended, {5} remains. A killed worker
  // stays listed until its end is collected.
  const std::vector<int> ending = ending_;
  ending_.clear();
  for (int w : ending) {
    int status = 0;
    if (plat::worker_ended(procs_[size_t(w)].pid, &status)) {
      ended(w, handler, status);
      continue;
    }
    if (now - procs_[size_t(w)].ending_since >= kEndingBound) ::kill(procs_[size_t(w)].pid, SIGKILL);
    ending_.push_back(w);
  }
  return !ending_.empty() || !refused_.empty();
}

bool process_pool::wait(int timeout_ms, events& handler) {
  // What was sent since the last wait goes first, in one write each.
  for (process& p : procs_)
    if (p.fd >= 0 && !p.outbox.empty()) flush(p);
  // These buffers are members, so a handler must not call wait() again from inside it.
  std::vector<pollfd>& fds = polled_;
  std::vector<int>& who = polled_who_;
  fds.clear();
  who.clear();
  for (size_t i = 0; i < procs_.size(); ++i) {
    const process& p = procs_[i];
    if (p.fd < 0) continue;
    // POLLOUT is asked for only with output left over; an idle socket is nearly always writable
    // and would wake the poll at once.
    fds.push_back({p.fd, short(POLLIN | (p.outbox.empty() ? 0 : POLLOUT)), 0});
    who.push_back(int(i));
  }
  const bool reaping = !ending_.empty() || !refused_.empty();
  if (fds.empty() && !reaping) return false;
  // Those whose sockets have ended are looked at again soon.
  if (reaping && (timeout_ms < 0 || timeout_ms > kReapEveryMs)) timeout_ms = kReapEveryMs;
  if (::poll(fds.data(), fds.size(), timeout_ms) > 0) {
    for (size_t i = 0; i < fds.size(); ++i) {
      const int w = who[i];
      if (fds[i].revents & POLLOUT) flush(procs_[size_t(w)]);
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Frames are handed on before the socket is retired, which keeps answers ahead of the end.
      const frames::received r = procs_[size_t(w)].inbox.read(procs_[size_t(w)].fd);
      hand_on(w, handler);
      // Its socket is closed: it is ending, if not gone already.
      if (r == frames::received::ended) socket_ended(w);
    }
  }
  // Runs after a timeout or a failed poll too, since a process may end with no socket event.
  reap(handler);
  return true;
}

// Sockets are closed without a last read, so answers still in them are lost. Unlike in wait(), a
// negative timeout kills at once.
void process_pool::close_all(int timeout_ms, events& handler) {
  for (size_t i = 0; i < procs_.size(); ++i)
    if (procs_[i].fd >= 0) socket_ended(int(i));
  // All of them at once, each polled for its end where the system gives a
  // descriptor for it, else looked at every few milliseconds.
  const auto start = clock::now();
  bool killed = false;
  while (reap(handler)) {
    std::vector<pollfd> ends;
    for (int w : ending_) {
      const int fd = end_descriptor(procs_[size_t(w)].pid);
      if (fd >= 0) ends.push_back({fd, POLLIN, 0});
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    if (waited >= timeout_ms && !killed) {
      for (int w : ending_) ::kill(procs_[size_t(w)].pid, SIGKILL);
      killed = true;
    }
    // With a timeout of 2000 and 1500 ms waited, 500 are left; once killed, passes come every 5
    // ms.
    const int left = killed ? kReapEveryMs : int(std::max<int64_t>(1, timeout_ms - waited));
    // An end without a descriptor, or a refused process, cannot wake the poll, so the sleep is
    // then capped.
    const bool all_polled = ends.size() == ending_.size() && refused_.empty();
    ::poll(ends.data(), ends.size(), all_polled ? left : std::min(left, kReapEveryMs));
    for (const pollfd& e : ends) ::close(e.fd);
  }
}

void process_pool::end_all(int timeout_ms, events& handler) {
  for (int w = 0; w < size(); ++w) signal(w, SIGTERM);
  close_all(timeout_ms, handler);
}
