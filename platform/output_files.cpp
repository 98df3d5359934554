#include "platform/output_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

// Enough for every image a run can have under way at once; past it no
// temporary is made (EMFILE), and the image fails as one whose file cannot
// be created.
constexpr int kSlots = 4096;
std::atomic<char*> g_slots[kSlots];
std::atomic<int> g_used{0};  // slots at or past it were never taken
// Taken to change the table and to look a name up in it; never by the
// handlers.
std::mutex g_lock;
int g_held = 0;
unsigned long g_serial = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A component of a file name has at most this many bytes.
constexpr size_t kNameMax = 255;

void on_signal(int sig) {
  const int saved = errno;
  const int used = g_used.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i)
    if (const char* path = g_slots[i].load(std::memory_order_relaxed)) ::unlink(path);
  // SA_RESETHAND has put the default action back; the signal, blocked while
  // this runs, ends the process as this returns.
  ::raise(sig);
  errno = saved;
}

bool hold(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].load(std::memory_order_relaxed)) continue;
    char* copy = ::strdup(path.c_str());
    if (!copy) return false;
    if (i >= g_used.load(std::memory_order_relaxed)) g_used.store(i + 1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_slots[i].store(copy, std::memory_order_relaxed);
    ++g_held;
    return true;
  }
  errno = EMFILE;
  return false;
}

void release(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  const int used = g_used.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i) {
    char* held = g_slots[i].load(std::memory_order_relaxed);
    if (!held || path != held) continue;
    // Out of the table before it is freed: a handler that runs now no
    // longer sees it.
    g_slots[i].store(nullptr, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::free(held);
    --g_held;
    return;
  }
}

bool is_held(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  const int used = g_used.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i) {
    const char* held = g_slots[i].load(std::memory_order_relaxed);
    if (held && path == held) return true;
  }
  return false;
}

}  // namespace

int open_for_writing(const std::string& path) {
  const int flags = O_RDWR | O_TRUNC | O_CLOEXEC | (is_held(path) ? 0 : O_CREAT);
  return ::open(path.c_str(), flags, 0666);
}

std::string create_temporary(const std::string& final_path) {
  const size_t slash = final_path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  std::string base = final_path.substr(folder.size());
  // The final name is kept in the temporary's while it fits, so that one
  // left behind by a killed run tells what it was.
  if (base.size() + 40 > kNameMax) base.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + ".~" + base + "." + std::to_string(::getpid()) + "." +
                             std::to_string(++g_serial);
    // Held before the file exists: a signal between the two removes
    // nothing, or the file just made.
    if (!hold(path)) return {};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    const int error = errno;
    release(path);
    errno = error;
    if (error != EEXIST) return {};
  }
  return {};
}

bool commit_temporary(const std::string& temporary, const std::string& final_path) {
  if (::rename(temporary.c_str(), final_path.c_str()) == 0) {
    release(temporary);
    return true;
  }
  const int error = errno;
  discard_temporary(temporary);
  errno = error;
  return false;
}

void discard_temporary(const std::string& temporary) {
  const int error = errno;
  ::unlink(temporary.c_str());
  release(temporary);
  errno = error;
}

int temporaries_held() { return g_held; }

void remove_temporaries_on_signals() {
  for (int sig : kSignals) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0) continue;
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void block_run_signals(sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, old);
}

}  // namespace plat
