// The worker processes of a search as the main process holds them: a
// socket each, what waits to be read and written on it, and their ends.
//
// Invariants:
// - A process is in the pool, and its pid in the pid table (and among the
//   makers of temporaries), from its fork, or for a helper from the answer
//   that names it, until its end is handled; a process the table has no
//   room for is not made.
// - In sequence: each process's answers are handed on whole and in the
//   order written, and its end once, after every answer it wrote before it.
// - A worker holds only its own descriptors: the standard ones, its socket
//   and the output folder held.
// - The processes end together: each is told, then all are waited for at
//   once, within a bound.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

  process_pool() = default;
  ~process_pool();
  process_pool(const process_pool&) = delete;
  process_pool& operator=(const process_pool&) = delete;

  // Forks a worker that runs `child` on its socket (and never returns): its
  // number, or -1 when none can be made.
  int start(const std::function<void(int socket)>& child);
  // Takes a worker's fork, which came on `socket`, as a worker of its own:
  // its number, or -1 (the socket closed) when the table has no room.
  int adopt(pid_t pid, int socket, int parent);
  // The next descriptor that came with the worker's answers, -1 when none.
  int take_descriptor(int worker);

  // Queues the frames for the worker; they are written as the pool next
  // waits.
  void send(int worker, std::string_view frames);
  // Waits up to timeout_ms (-1: without bound) for answers or ends, and
  // hands on what came. False when no process is left to wait for.
  bool wait(int timeout_ms, events& handler);
  // Sends the signal to the worker, which is still handled as it ends.
  void signal(int worker, int sig);

  // Closes every socket and waits for all the processes together (those
  // at work should have been signalled first), SIGKILL past `timeout_ms`;
  // each end is handed on.
  void close_all(int timeout_ms, events& handler);

  bool alive(int worker) const { return worker >= 0 && size_t(worker) < procs_.size() && procs_[worker].fd >= 0; }
  pid_t pid(int worker) const { return procs_[size_t(worker)].pid; }
  int size() const { return int(procs_.size()); }
  int alive_count() const { return alive_; }

 private:
  struct process {
    pid_t pid = -1;
    int fd = -1;      // -1 once it has ended
    int parent = -1;  // a helper's worker, which reaps it
    std::string inbox;
    size_t taken = 0;
    std::string outbox;
    std::deque<int> fds;
  };
  int add(pid_t pid, int fd, int parent);
  void flush(process& p);
  // Hands on the whole answers that wait: false when the process is gone.
  void hand_on(int worker, events& handler);
  void ended(int worker, events& handler, int status);

  std::deque<process> procs_;  // references stay while it grows
  int alive_ = 0;
  std::vector<pid_t> unreaped_;  // helpers ended while their worker ran on
};
