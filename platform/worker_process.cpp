#include "platform/worker_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

// Large enough for every worker and helper a run has at once, those that
// died and were made again among them.
constexpr int kTable = 1024;
std::atomic<pid_t> g_table[kTable];

pid_t g_helper_main = 0;  // in a helper: the main process of its run

// Milliseconds of a clock that only goes forward.
long long now_ms() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(long ms) {
  const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  ::nanosleep(&pause, nullptr);
}

// The text of /proc/PID/`file`, up to size - 1 bytes, into `text`, ended
// by a 0 (async-signal-safe); false when the process is gone.
bool read_proc(pid_t pid, const char* file, char* text, size_t size) {
  char path[64] = "/proc/";
  int n = 6;
  char digits[16];
  int d = 0;
  for (long v = pid; v > 0 && d < 15; v /= 10) digits[d++] = char('0' + v % 10);
  while (d > 0) path[n++] = digits[--d];
  path[n++] = '/';
  for (const char* p = file; *p && n < 63;) path[n++] = *p++;
  path[n] = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = ::read(fd, text, size - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = 0;
  return true;
}

// The fields of /proc/PID/stat after the name: the state, then the rest,
// into `out` (async-signal-safe); false when the process is gone.
bool read_stat(pid_t pid, char* out, size_t size) {
  char stat[1024];
  if (!read_proc(pid, "stat", stat, sizeof stat)) return false;
  // "pid (name) S ...": the state follows the last ')', which a name may hold.
  const char* close_paren = nullptr;
  for (const char* p = stat; *p; ++p)
    if (*p == ')') close_paren = p;
  if (!close_paren || close_paren[1] != ' ') return false;
  size_t i = 0;
  for (const char* p = close_paren + 2; *p && i + 1 < size; ++p) out[i++] = *p;
  out[i] = 0;
  return true;
}

bool ended_state(const char* fields) { return fields[0] == 'Z' || fields[0] == 'X'; }

// The kernel's out-of-memory score adjustment: that of the main process
// (its workers inherit it), and this process's own as last set here (-1:
// none).
constexpr int kMostKillable = 1000;
int g_main_kill_score = 0;
int g_kill_score = -1;

int read_kill_score() {
  char text[32];
  if (!read_proc(::getpid(), "oom_score_adj", text, sizeof text)) return 0;
  return std::atoi(text);
}

void write_kill_score(int score) {
  if (score == g_kill_score) return;
  g_kill_score = score;
  const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", score);
  // One refused leaves it as it was: the worker is then as likely to be
  // taken as its main process.
  if (::write(fd, text, size_t(n)) < 0) g_kill_score = -1;
  ::close(fd);
}

}  // namespace

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  char fields[1024];
  return !read_stat(pid, fields, sizeof fields) || ended_state(fields);
}

bool process_ending(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  char fields[1024];
  if (!read_stat(pid, fields, sizeof fields) || ended_state(fields)) return true;
  // The kernel's flags word, the seventh field from the state: PF_EXITING
  // is set as its exit begins, before its children are told.
  constexpr unsigned long kExiting = 0x4;
  const char* p = fields;
  for (int field = 0; *p && field < 6; ++p)
    if (*p == ' ') ++field;
  unsigned long flags = 0;
  while (*p >= '0' && *p <= '9') flags = flags * 10 + unsigned(*p++ - '0');
  return flags & kExiting;
}

namespace {

// The status an ended process left, from its exit_code field (the 52nd of
// the stat line, the 49th after the state), as waitpid would give it.
int ended_status(const char* fields) {
  int field = 0;
  const char* p = fields;
  while (*p && field < 49) {
    if (*p++ == ' ') ++field;
  }
  if (field < 49) return SIGKILL;
  int status = 0;
  while (*p >= '0' && *p <= '9') status = status * 10 + (*p++ - '0');
  return status;
}

// In a helper: the parent that ended was its worker while the main process
// is its parent now; otherwise the run is gone, and so is the helper, as by
// SIGTERM.
void on_parent_ended(int) {
  const int saved = errno;
  if (::getppid() != g_helper_main) {
    struct sigaction term;
    if (::sigaction(SIGTERM, nullptr, &term) == 0 && term.sa_handler == SIG_IGN) ::_exit(1);
    ::kill(::getpid(), SIGTERM);
  }
  errno = saved;
}

}  // namespace

void set_memory_kill_order(memory_kill_order order) {
  // After the other workers is half way between them and the main
  // process, whatever the main process's own score.
  write_kill_score(order == memory_kill_order::first ? kMostKillable
                                                     : (g_main_kill_score + kMostKillable + 1) / 2);
}

pid_t fork_worker() {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(1);
  g_main_kill_score = read_kill_score();
  g_kill_score = -1;
  set_memory_kill_order(memory_kill_order::first);
  return 0;
}

pid_t fork_helper(pid_t main) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t worker = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The end of its worker is told by SIGCHLD, whose default is to do
  // nothing; the handler tells the main process's end apart.
  g_helper_main = main;
  struct sigaction action = {};
  action.sa_handler = on_parent_ended;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGCHLD, &action, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGCHLD) != 0) ::_exit(1);
  const pid_t parent = ::getppid();
  if (parent != worker && parent != main) ::_exit(1);
  set_memory_kill_order(memory_kill_order::first);
  return 0;
}

void adopt_orphaned_workers() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void close_descriptors_except(const int* keep, int count) {
  int kept[64];
  int n = 0;
  for (int i = 0; i < count && n < 64; ++i)
    if (keep[i] > 2) kept[n++] = keep[i];
  std::sort(kept, kept + n);
  unsigned from = 3;
  for (int i = 0; i <= n; ++i) {
    const unsigned to = i < n ? unsigned(kept[i]) : ~0u;
    if (to > from) {
      if (::syscall(SYS_close_range, from, to - 1, 0) != 0) {
        // An older kernel: one at a time, up to the limit.
        struct rlimit limit;
        const unsigned last =
            ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? unsigned(limit.rlim_cur) : 65536u;
        for (unsigned fd = from; fd < std::min(to, last); ++fd) ::close(int(fd));
      }
    }
    if (i < n) from = unsigned(kept[i]) + 1;
  }
}

bool note_worker(pid_t pid) {
  for (auto& slot : g_table) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return true;
  }
  return false;
}

void forget_worker(pid_t pid) {
  for (auto& slot : g_table) {
    pid_t was = pid;
    if (slot.compare_exchange_strong(was, 0)) return;
  }
}

int noted_workers(pid_t* pids, int most) {
  int n = 0;
  for (const auto& slot : g_table) {
    const pid_t pid = slot.load(std::memory_order_relaxed);
    if (pid > 0 && n < most) pids[n++] = pid;
  }
  return n;
}

namespace {

// This process's children as /proc lists them (a subreaper's include the
// orphans of its dead children), into pids: how many. Async-signal-safe.
int own_children(pid_t* pids, int most) {
  char path[64] = "/proc/self/task/";
  int n = 16;
  char digits[16];
  int d = 0;
  for (long v = ::getpid(); v > 0 && d < 15; v /= 10) digits[d++] = char('0' + v % 10);
  while (d > 0) path[n++] = digits[--d];
  for (const char* p = "/children"; *p;) path[n++] = *p++;
  path[n] = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  int count = 0;
  long v = 0;
  bool in_number = false;
  for (ssize_t i = 0; i < (got > 0 ? got : 0) && count < most; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i] - '0');
      in_number = true;
    } else if (in_number) {
      pids[count++] = pid_t(v);
      v = 0;
      in_number = false;
    }
  }
  if (in_number && count < most) pids[count++] = pid_t(v);
  return count;
}

}  // namespace

namespace {

// What a report holds off: all but the crash signals. SIGWINCH tells it from
// the short holds of the run's signals around the table of temporaries.
sigset_t report_mask() {
  sigset_t held;
  sigfillset(&held);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&held, sig);
  return held;
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer a process writing a report holds the signals that
// end a run off; it is let finish, up to this long past the grace.
constexpr long long kReportMs = 20000;

// Whether the process writes a report (hold_off_ending_for_report), as the
// blocked signals of its /proc/PID/status say. Async-signal-safe.
bool writes_a_report(pid_t pid) {
  char text[4096];
  if (!read_proc(pid, "status", text, sizeof text)) return false;
  static const char kField[] = "\nSigBlk:\t";
  for (const char* p = text; *p; ++p) {
    size_t k = 0;
    while (kField[k] && p[k] == kField[k]) ++k;
    if (kField[k]) continue;
    unsigned long long mask = 0;
    for (const char* h = p + k; (*h >= '0' && *h <= '9') || (*h >= 'a' && *h <= 'f'); ++h)
      mask = mask * 16 + unsigned(*h <= '9' ? *h - '0' : *h - 'a' + 10);
    const unsigned long long report = (1ull << (SIGTERM - 1)) | (1ull << (SIGWINCH - 1));
    return (mask & report) == report;
  }
  return false;
}
#endif

}  // namespace

void end_noted_workers(int grace_ms) {
  const int saved = errno;
  pid_t pids[kTable];
  bool sent_kill[kTable] = {};
  const int n = noted_workers(pids, kTable);
  for (int i = 0; i < n; ++i) ::kill(pids[i], SIGTERM);
  const long long start = now_ms();
  long long last_kill = -1;
  for (;;) {
    int left = 0;
    for (int i = 0; i < n; ++i) {
      if (pids[i] <= 0) continue;
      int status;
      const pid_t r = ::waitpid(pids[i], &status, WNOHANG);
      // Not a child of this process (a helper whose worker is still
      // ending): watched until it is gone.
      if (r == pids[i] || (r < 0 && errno != EINTR && (errno != ECHILD || process_gone(pids[i])))) {
        pids[i] = -1;
        continue;
      }
      ++left;
    }
    if (left == 0) break;
    const long long waited = now_ms() - start;
    bool reporting = false;
    if (waited >= grace_ms) {
      for (int i = 0; i < n; ++i) {
        if (pids[i] <= 0 || sent_kill[i]) continue;
#if defined(__SANITIZE_ADDRESS__)
        if (waited < grace_ms + kReportMs && writes_a_report(pids[i])) {
          reporting = true;
          continue;
        }
#endif
        ::kill(pids[i], SIGKILL);
        sent_kill[i] = true;
        last_kill = waited;
      }
    }
    if (!reporting && last_kill >= 0 && waited >= last_kill + 500) break;
    pause_ms(1);
  }
  // A helper that was not yet noted, whose worker has gone, is this
  // process's child now: it ends too.
  pid_t orphans[64];
  for (int round = 0; round < 10; ++round) {
    const int k = own_children(orphans, 64);
    if (k == 0) break;
    for (int i = 0; i < k; ++i) ::kill(orphans[i], SIGKILL);
    for (int i = 0; i < k; ++i) {
      int status;
      while (::waitpid(orphans[i], &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  errno = saved;
}

void hold_off_ending_for_report() {
  const sigset_t held = report_mask();
  ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

bool worker_ended(pid_t pid, int* status) {
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      *status = st;
      return true;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    break;
  }
  // No child of this process: its parent reaps it, or has, or is gone too.
  char fields[1024];
  if (!read_stat(pid, fields, sizeof fields)) {
    *status = SIGKILL;  // as WIFSIGNALED with WTERMSIG SIGKILL
    return true;
  }
  if (!ended_state(fields)) return false;
  *status = ended_status(fields);
  return true;
}

int wait_worker(pid_t pid, int timeout_ms) {
  const long long start = now_ms();
  bool killed = false;
  int status = 0;
  long pause = 0;
  while (!worker_ended(pid, &status)) {
    const long long waited = now_ms() - start;
    if (timeout_ms >= 0 && waited >= timeout_ms) {
      if (!killed) ::kill(pid, SIGKILL);
      killed = true;
      if (waited >= timeout_ms + 1000) return SIGKILL;
    }
    // A child blocks in waitpid; one seen through /proc is polled, briefly
    // at first: it is usually ending already.
    if (timeout_ms < 0 && ::waitpid(pid, &status, 0) == pid) return status;
    pause_ms(pause);
    pause = std::min<long>(pause + 1, 10);
  }
  return status;
}

void reap_ended(const pid_t* pids, int count) {
  for (int i = 0; i < count; ++i) {
    int status;
    ::waitpid(pids[i], &status, WNOHANG);
  }
}

}  // namespace plat
