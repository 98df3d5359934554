#include "platform/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "platform/worker_process.h"

namespace plat {

struct output_folder {
  int fd;
  std::string path;
  output_folder(int fd, std::string path) : fd(fd), path(std::move(path)) {}
  ~output_folder() { ::close(fd); }
  output_folder(const output_folder&) = delete;
  output_folder& operator=(const output_folder&) = delete;
};

namespace {

// Enough for every image a run can have under way at once; past it no
// temporary is made (EMFILE), and the image fails as one whose file cannot
// be created.
constexpr int kSlots = kMostHeldTemporaries;

// A held temporary as the handlers see it: its name in a folder. The folder's
// descriptor stays open while it is held.
struct held_file {
  int folder;  // AT_FDCWD: the name is a path from the current folder
  char* name;
  int handed;  // to the taker, which names or removes it while it lives
};
std::atomic<held_file*> g_slots[kSlots];
std::atomic<int> g_used{0};  // slots at or past it were never taken
// Taken to change the table or the output folder; never by the handlers.
std::mutex g_lock;
int g_held = 0;
unsigned long g_serial = 0;
std::shared_ptr<const output_folder> g_output_folder;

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

std::atomic<void (*)()> g_ending_hook{nullptr};
// The process that set the hook, and the one that noted the makers: a fork
// of it has neither.
std::atomic<pid_t> g_hook_owner{0};
std::atomic<pid_t> g_makers_owner{0};
std::atomic<commit_taker*> g_commit{nullptr};

// The held output folder's descriptor for the handlers, -1 when none is.
std::atomic<int> g_folder_fd{-1};

// The processes whose temporaries the handlers remove.
constexpr int kMakers = 1024;
std::atomic<long> g_makers[kMakers];
std::atomic<int> g_maker_count{0};

// The pid in a temporary's name (".~NAME.PID.N" or ".~PID.N"), or 0.
long temporary_pid(const char* name) {
  if (name[0] != '.' || name[1] != '~') return 0;
  const char* end = name;
  while (*end) ++end;
  const char* dot = end;
  while (dot > name + 2 && dot[-1] != '.') --dot;
  if (dot <= name + 2 || dot == end) return 0;
  for (const char* p = dot; p < end; ++p)
    if (*p < '0' || *p > '9') return 0;
  const char* digits = dot - 1;  // the '.' before the serial
  const char* first = digits;
  while (first > name + 2 && first[-1] >= '0' && first[-1] <= '9') --first;
  if (first == digits || (first[-1] != '.' && first[-1] != '~')) return 0;
  long pid = 0;
  for (const char* p = first; p < digits && pid < (1L << 40); ++p) pid = pid * 10 + (*p - '0');
  return pid;
}

// Removes the makers' temporaries from the output folder. Async-signal-safe:
// the folder is read with getdents64 into a buffer on the stack, again
// until a pass finds none (removing while reading may pass some by).
void remove_makers_temporaries() {
  const int makers = std::min(g_maker_count.load(std::memory_order_relaxed), kMakers);
  if (makers == 0 || g_makers_owner.load(std::memory_order_relaxed) != ::getpid()) return;
  const int held = g_folder_fd.load(std::memory_order_relaxed);
  const int dir = ::openat(held >= 0 ? held : AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  struct record {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  for (int pass = 0; pass < 4; ++pass) {
    bool removed = false;
    ::lseek(dir, 0, SEEK_SET);
    alignas(8) char buffer[8192];
    long got;
    while ((got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < got;) {
        const record* e = reinterpret_cast<const record*>(buffer + at);
        at += e->length;
        const long pid = temporary_pid(e->name);
        if (pid == 0) continue;
        for (int i = 0; i < makers; ++i) {
          if (g_makers[i].load(std::memory_order_relaxed) != pid) continue;
          removed |= ::unlinkat(dir, e->name, 0) == 0;
          break;
        }
      }
    }
    if (!removed) break;
  }
  ::close(dir);
}

std::atomic<long> g_taker{0};
// Set by the first handler that runs: a signal that comes meanwhile to
// another thread waits there for the process to end, instead of ending it
// at once (by its default action) while the first still removes files.
std::atomic<bool> g_ending{false};

void on_signal(int sig) {
  if (g_ending.exchange(true)) {
    for (;;) ::pause();
  }
  const int saved = errno;
  const long taker = g_taker.load(std::memory_order_relaxed);
  // What was handed over is the taker's while it lives; once it is gone,
  // or going (the signal may be its death told to this process, sent
  // before it is gone), nobody else will remove it.
  const bool taker_lives = taker > 0 && !process_ending(pid_t(taker));
  const int used = g_used.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i) {
    const held_file* held = g_slots[i].load(std::memory_order_relaxed);
    if (held && !(held->handed && taker_lives)) ::unlinkat(held->folder, held->name, 0);
  }
  void (*hook)() = g_ending_hook.load(std::memory_order_relaxed);
  if (hook && g_hook_owner.load(std::memory_order_relaxed) == ::getpid()) hook();
  // The workers are gone: what they made and this process did not name is
  // left only in the folder.
  remove_makers_temporaries();
  // The default action back: the signal, blocked while this runs, ends the
  // process as this returns.
  ::signal(sig, SIG_DFL);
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

int folder_fd(const temporary_file& t) { return t.folder ? t.folder->fd : AT_FDCWD; }

bool hold(int folder, const std::string& name) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].load(std::memory_order_relaxed)) continue;
    auto* held = static_cast<held_file*>(std::malloc(sizeof(held_file)));
    char* copy = ::strdup(name.c_str());
    if (!held || !copy) {
      std::free(held);
      std::free(copy);
      errno = ENOMEM;
      return false;
    }
    *held = {folder, copy, 0};
    if (i >= g_used.load(std::memory_order_relaxed)) g_used.store(i + 1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_slots[i].store(held, std::memory_order_relaxed);
    ++g_held;
    return true;
  }
  errno = EMFILE;
  return false;
}

// Takes the file out of the table.
void release_slot(int folder, const std::string& name) {
  std::lock_guard<std::mutex> guard(g_lock);
  const int used = g_used.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i) {
    held_file* held = g_slots[i].load(std::memory_order_relaxed);
    if (!held || held->folder != folder || name != held->name) continue;
    // Out of the table before it is freed: a handler that runs now no
    // longer sees it.
    g_slots[i].store(nullptr, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::free(held->name);
    std::free(held);
    --g_held;
    break;
  }
}

// Lets the temporary go: out of the table, then its folder.
void release(temporary_file* t) {
  release_slot(folder_fd(*t), t->name);
  *t = temporary_file();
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

// The output folder held, when the folder (with its trailing "/") is its.
std::shared_ptr<const output_folder> held_folder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_output_folder && folder == g_output_folder->path + "/") return g_output_folder;
  return nullptr;
}

// A path as the table and the *at calls take it: in the held output folder,
// its descriptor and the name there; elsewhere the path itself.
struct located {
  std::shared_ptr<const output_folder> folder;
  int dir = AT_FDCWD;
  std::string name;
};

located locate(const std::string& path) {
  const size_t slash = path.rfind('/');
  located at;
  if (slash != std::string::npos) at.folder = held_folder(path.substr(0, slash + 1));
  if (at.folder) {
    at.dir = at.folder->fd;
    at.name = path.substr(slash + 1);
  } else {
    at.name = path;
  }
  return at;
}

}  // namespace

bool hold_output_folder(const std::string& path) {
  std::shared_ptr<const output_folder> folder;
  // O_PATH: a folder that may be written but not listed is held too.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) {
    try {
      folder = std::make_shared<const output_folder>(fd, path);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      errno = ENOMEM;
      return false;
    }
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_output_folder = folder;
  g_folder_fd.store(fd, std::memory_order_relaxed);
  errno = error;
  return fd >= 0;
}

int create_temporary(const std::string& final_path, temporary_file* temporary) {
  const size_t slash = final_path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  const std::string base = final_path.substr(folder.size());
  const std::string pid = std::to_string(::getpid());
  temporary_file t;
  t.folder = held_folder(folder);
  // Names in the held folder are its own; any other is a path.
  const std::string prefix = t.folder ? std::string() : folder;
  const int dir = folder_fd(t);
  t.final_name = prefix + base;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporary_name(folder.size(), base, pid, ++g_serial);
    t.name = prefix + name;
    int error = 0;
    {
      // Held once the open has made it, and only then: a name another
      // process holds is never removed here.
      signals_blocked blocked;
      const int fd = ::openat(dir, t.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0 && hold(dir, t.name)) {
        t.path = folder + name;
        *temporary = std::move(t);
        return fd;
      }
      error = errno;
      if (fd >= 0) {
        ::unlinkat(dir, t.name.c_str(), 0);
        ::close(fd);
      }
    }
    errno = error;
    if (error != EEXIST) return -1;
  }
  return -1;
}

bool commit_temporary(temporary_file* temporary) {
  if (commit_taker* const taker = g_commit.load(std::memory_order_relaxed)) {
    // Held on until the process that names it says it has.
    const std::string final_path =
        temporary->folder ? temporary->path.substr(0, temporary->path.size() - temporary->name.size()) +
                                temporary->final_name
                          : temporary->final_name;
    const bool handed = taker->commit(temporary->path, final_path);
    *temporary = temporary_file();
    return handed;
  }
  {
    signals_blocked blocked;
    const int dir = folder_fd(*temporary);
    if (::renameat(dir, temporary->name.c_str(), dir, temporary->final_name.c_str()) == 0) {
      release(temporary);
      return true;
    }
  }
  const int error = errno;
  discard_temporary(temporary);
  errno = error;
  return false;
}

void discard_temporary(temporary_file* temporary) {
  const int error = errno;
  {
    signals_blocked blocked;
    ::unlinkat(folder_fd(*temporary), temporary->name.c_str(), 0);
    release(temporary);
  }
  errno = error;
}

void set_commit_taker(commit_taker* taker) { g_commit.store(taker, std::memory_order_relaxed); }

void set_temporary_taker(long pid) { g_taker.store(pid, std::memory_order_relaxed); }

void mark_handed(const std::string& temporary) {
  const located at = locate(temporary);
  signals_blocked blocked;
  std::lock_guard<std::mutex> guard(g_lock);
  const int used = g_used.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i) {
    held_file* held = g_slots[i].load(std::memory_order_relaxed);
    if (!held || held->folder != at.dir || at.name != held->name) continue;
    held->handed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    break;
  }
}

void release_temporary(const std::string& temporary) {
  const located at = locate(temporary);
  signals_blocked blocked;
  release_slot(at.dir, at.name);
}

bool rename_handed(const std::string& temporary, const std::string& final_path) {
  const located from = locate(temporary), to = locate(final_path);
  return ::renameat(from.dir, from.name.c_str(), to.dir, to.name.c_str()) == 0;
}

void remove_handed(const std::string& temporary) {
  const located at = locate(temporary);
  ::unlinkat(at.dir, at.name.c_str(), 0);
}

void remove_temporaries_of(const std::string& folder, long pid, const std::set<std::string>& keep) {
  const std::shared_ptr<const output_folder> held = folder.empty() ? nullptr : held_folder(folder + "/");
  const int dir = held ? held->fd : AT_FDCWD;
  const std::string prefix = held ? std::string() : folder.empty() ? std::string() : folder + "/";
  const int listed = ::openat(dir, held ? "." : folder.empty() ? "." : folder.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* d = ::fdopendir(listed);
  if (!d) {
    ::close(listed);
    return;
  }
  // ".~NAME.PID.N" or ".~PID.N": the pid follows a '.' or the "~".
  const std::string tag = std::to_string(pid) + ".";
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, 2, ".~") != 0) continue;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size() ||
        name.find_first_not_of("0123456789", dot + 1) != std::string::npos || dot < tag.size())
      continue;
    const size_t at = dot + 1 - tag.size();
    if (name.compare(at, tag.size(), tag) != 0 || (name[at - 1] != '.' && name[at - 1] != '~')) continue;
    if (keep.count(name)) continue;
    found.push_back(prefix + name);
  }
  ::closedir(d);
  for (const std::string& name : found) ::unlinkat(dir, name.c_str(), 0);
}

void let_go_of_temporaries() {
  signals_blocked blocked;
  std::lock_guard<std::mutex> guard(g_lock);
  const int used = g_used.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i) {
    held_file* held = g_slots[i].load(std::memory_order_relaxed);
    if (!held) continue;
    g_slots[i].store(nullptr, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::free(held->name);
    std::free(held);
    --g_held;
  }
}

int temporaries_held() { return g_held; }

namespace {
std::atomic<close_provider> g_close{nullptr};
std::atomic<uint64_t> g_short_of_space{0};

// Counts the failure when it was for want of space; errno is left as it was.
void note_if_short_of_space() {
  if (errno == ENOSPC || errno == EDQUOT) g_short_of_space.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

int close_output_file(int fd) {
  const close_provider provider = g_close.load(std::memory_order_relaxed);
  const int r = provider ? provider(fd) : ::close(fd);
  if (r != 0) note_if_short_of_space();
  return r;
}

uint64_t writes_short_of_space() { return g_short_of_space.load(std::memory_order_relaxed); }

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
      note_if_short_of_space();
      break;
    }
  }
  return done;
}

bool take_back_written(int fd, size_t bytes) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (end < 0 || ::fstat(fd, &st) != 0) return false;
  // What stands past the offset is not the writes', so nothing is cut then.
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
    action.sa_mask = handled;
    ::sigaction(sig, &action, nullptr);
  }
  struct sigaction old;
  if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
}

void set_signal_ending_hook(void (*hook)()) {
  g_hook_owner.store(::getpid(), std::memory_order_relaxed);
  g_ending_hook.store(hook, std::memory_order_relaxed);
}

bool note_temporary_maker(long pid) {
  const int n = g_maker_count.load(std::memory_order_relaxed);
  if (n >= kMakers) return false;
  g_makers_owner.store(::getpid(), std::memory_order_relaxed);
  g_makers[n].store(pid, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_maker_count.store(n + 1, std::memory_order_relaxed);
  return true;
}


int held_output_folder_fd() { return g_folder_fd.load(std::memory_order_relaxed); }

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
