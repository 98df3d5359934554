// The worker processes of a search as the main process holds them: a
// socket each, what waits to be read and written on it, and their ends.
// Passive: it polls, reaps and reports, and knows nothing of what its
// processes say but where each frame ends (search/frames.h).
//
// Invariants:
// - A process is in the pool, and its pid in the pid table, from its fork
//   (or its adoption) until its end is handed on; one the table has no
//   room for, or its owner does not admit, is not made (or is ended at
//   once).
// - In sequence: each process's frames are handed on whole and in the
//   order written, and its end once, after every frame it wrote before it.
// - The main process never waits for one process alone: one whose socket
//   has ended is reaped as it ends, the poll looking again within a few
//   milliseconds, and killed past a bound.
// - A worker holds only its own descriptors: the standard ones, its socket
//   and those its owner names.
// - The processes end together: each is told, then all are waited for at
//   once, within a bound.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "search/frames.h"

class process_pool {
 public:
  // What the pool hands on; a handler may send, start and adopt.
  class events {
   public:
    virtual void on_answer(int worker, std::string_view body) = 0;
    // The process has ended with the status waitpid gives.
    virtual void on_end(int worker, int status) = 0;

   protected:
    ~events() = default;
  };

  // `admit` is asked of each process made or adopted, before anything is
  // sent to it: false has it ended at once.
  explicit process_pool(std::function<bool(pid_t)> admit = {}) : admit_(std::move(admit)) {}
  ~process_pool();
  process_pool(const process_pool&) = delete;
  process_pool& operator=(const process_pool&) = delete;

  // Forks a worker that runs `child` on its socket (and never returns),
  // holding no descriptor but its socket, the standard ones and `keep`: its
  // number, or -1 when none can be made.
  int start(const std::function<void(int socket)>& child, const std::vector<int>& keep = {});
  // Takes a worker's fork, which came on `socket`, as a worker of its own:
  // its number, or -1 (the socket closed, the fork killed) when it cannot
  // be had.
  int adopt(pid_t pid, int socket);
  // The next descriptor that came with the worker's frames, -1 when none.
  int take_descriptor(int worker);

  // Queues the frames for the worker; they are written as the pool next
  // waits.
  void send(int worker, std::string_view frames);
  // Waits up to timeout_ms (-1: without bound) for frames or ends, and
  // hands on what came. False when no process is left to wait for.
  bool wait(int timeout_ms, events& handler);
  // Sends the signal to the worker, which is still handled as it ends.
  void signal(int worker, int sig);

  // Closes every socket and waits for all the processes together (those
  // at work should have been signalled first), SIGKILL past `timeout_ms`;
  // each end is handed on.
  void close_all(int timeout_ms, events& handler);
  // Ends every process at once: SIGTERM to each, then close_all.
  void end_all(int timeout_ms, events& handler);

  bool alive(int worker) const { return worker >= 0 && size_t(worker) < procs_.size() && procs_[worker].fd >= 0; }
  pid_t pid(int worker) const { return procs_[size_t(worker)].pid; }
  int size() const { return int(procs_.size()); }
  int alive_count() const { return alive_; }

 private:
  using clock = std::chrono::steady_clock;
  struct process {
    pid_t pid = -1;
    int fd = -1;            // -1 once its socket has ended
    bool reported = false;  // its end handed on
    clock::time_point ending_since;
    frames::inbox inbox;
    std::string outbox;
  };
  int add(pid_t pid, int fd);
  // Whether the process may be had: noted, and admitted.
  bool note(pid_t pid);
  void flush(process& p);
  // Hands on the whole frames that wait.
  void hand_on(int worker, events& handler);
  // Its socket has ended: it is reaped once it has.
  void socket_ended(int worker);
  // Hands on the ends of those whose sockets have ended and that have
  // ended since; those past the bound are killed. Whether any is left.
  bool reap(events& handler);
  void ended(int worker, events& handler, int status);

  std::function<bool(pid_t)> admit_;
  std::deque<process> procs_;  // references stay while it grows
  int alive_ = 0;
  std::vector<int> ending_;    // sockets ended, not yet reaped
  std::vector<pid_t> refused_;  // made and killed at once: reaped, never handed on
  // The sockets a wait polls and whose they are, kept from one wait to the
  // next.
  std::vector<pollfd> polled_;
  std::vector<int> polled_who_;
};
