#include "platform/output_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/paths.h"

namespace plat {

namespace {

// Enough for every image a run can have under way at once; past it no
// temporary is made (EMFILE), and the image fails as one whose file cannot
// be created.
constexpr int kSlots = 4096;
std::atomic<char*> g_slots[kSlots];
std::atomic<int> g_used{0};  // slots at or past it were never taken
// Taken to change the table; never by the handlers.
std::mutex g_lock;
int g_held = 0;
unsigned long g_serial = 0;

// Those whose default action ends the process, the real-time ones too.
constexpr int kSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
                            SIGUSR2, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

sigset_t run_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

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

// The handled signals blocked in this thread while it lives, so that what
// it does to a file and to the table is one step to the handlers.
class signals_blocked {
 public:
  signals_blocked() { block_run_signals(&old_); }
  ~signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

 private:
  sigset_t old_;
};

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

// The temporary's name in a folder whose path has folder_size bytes.
std::string temporary_name(size_t folder_size, const std::string& base, const std::string& pid, unsigned long serial) {
  const std::string tag = pid + "." + std::to_string(serial);
  std::string name = ".~" + base + "." + tag;
  if (name.size() <= kNameMax && folder_size + name.size() < kPathMax) return name;
  name = ".~" + tag;
  // Cut to what the path leaves; the end of the tag, which changes from
  // one attempt to the next, is kept. A name clash is an exclusive open's
  // failure, after which the next serial is tried.
  const size_t room = kPathMax - 1 - std::min(folder_size, kPathMax - 1);
  if (folder_size + name.size() >= kPathMax && room > 2)
    name = ".~" + tag.substr(tag.size() - std::min(tag.size(), room - 2));
  return name;
}

}  // namespace

int create_temporary(const std::string& final_path, std::string* temporary) {
  const size_t slash = final_path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  const std::string base = final_path.substr(folder.size());
  const std::string pid = std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + temporary_name(folder.size(), base, pid, ++g_serial);
    int error = 0;
    {
      // Held once the open has made it, and only then: a name another
      // process holds is never removed here.
      signals_blocked blocked;
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0 && hold(path)) {
        *temporary = path;
        return fd;
      }
      error = errno;
      if (fd >= 0) {
        ::unlink(path.c_str());
        ::close(fd);
      }
    }
    errno = error;
    if (error != EEXIST) return -1;
  }
  return -1;
}

bool commit_temporary(const std::string& temporary, const std::string& final_path) {
  {
    signals_blocked blocked;
    if (::rename(temporary.c_str(), final_path.c_str()) == 0) {
      release(temporary);
      return true;
    }
  }
  const int error = errno;
  discard_temporary(temporary);
  errno = error;
  return false;
}

void discard_temporary(const std::string& temporary) {
  const int error = errno;
  {
    signals_blocked blocked;
    ::unlink(temporary.c_str());
    release(temporary);
  }
  errno = error;
}

int temporaries_held() { return g_held; }

namespace {
std::atomic<close_provider> g_close{nullptr};
}  // namespace

int close_output_file(int fd) {
  const close_provider provider = g_close.load(std::memory_order_relaxed);
  return provider ? provider(fd) : ::close(fd);
}

void set_close_provider(close_provider provider) { g_close.store(provider, std::memory_order_relaxed); }

size_t write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      break;
    }
  }
  return done;
}

bool take_back_written(int fd, size_t bytes) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (end < 0 || ::fstat(fd, &st) != 0) return false;
  // Bytes past them are not the writes', and those before them are.
  if (!S_ISREG(st.st_mode) || st.st_size != end || uint64_t(end) < bytes) {
    errno = EINVAL;
    return false;
  }
  const off_t cut = end - off_t(bytes);
  return ::ftruncate(fd, cut) == 0 && ::lseek(fd, cut, SEEK_SET) == cut;
}

void remove_temporaries_on_signals() {
  const sigset_t handled = run_signals();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&handled, sig) != 1) continue;
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler != SIG_DFL && old.sa_handler != on_signal) continue;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = handled;
    ::sigaction(sig, &action, nullptr);
  }
  struct sigaction old;
  if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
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
  const sigset_t set = run_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, old);
}

}  // namespace plat
