/*
 * Starts the built search program in a child process under a chosen setup, collects its exit code,
 * output and resource use, and keeps the scratch folders such tests work in. The child arranges
 * its own descriptors, signal state and limits between fork and exec, so the test runner's stay as
 * they were. The parent meanwhile reads the pipe or leaves it full, may rename a file or send a
 * signal, and reaps the child exactly once. Captured streams live in a scratch folder local to the
 * call and are read back after the child has ended.
 */
#include "tests/support/search_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace test_support {

namespace fs = std::filesystem;

scratch_folder::scratch_folder() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, which then holds the real
  // path.
  std::string pattern = ::testing::TempDir() + "orvane-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_folder::~scratch_folder() {
  // The error_code forms keep iteration and removal from throwing out of a destructor. Each folder
  // is made accessible before the increment descends into it, and links are passed over because
  // chmod follows them and would change a folder outside the tree.
  std::error_code ec;
  // Read-only folders must be writable again before their entries go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_symlink() && it->is_directory()) ::chmod(it->path().c_str(), 0755);
  fs::remove_all(path_, ec);
}

std::string scratch_folder::write(const std::string& relative, const std::string& content) {
  // The name must not begin with a slash: joining an absolute path would drop the scratch folder.
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full.string();
}

std::string scratch_folder::mkdir(const std::string& relative) {
  fs::path full = fs::path(path_) / relative;
  fs::create_directories(full);
  return full.string();
}

void scratch_folder::symlink(const std::string& target, const std::string& relative) {
  fs::create_symlink(target, fs::path(path_) / relative);
}

void scratch_folder::chmod(const std::string& relative, unsigned mode) {
  ::chmod((fs::path(path_) / relative).c_str(), mode);
}

std::string scratch_folder::copy(const std::string& source, const std::string& relative) {
  std::string full = write(relative, read_file(source));
  ::chmod(full.c_str(), 0644);
  return full;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

program_run run_search_program(const std::vector<std::string>& args, const std::string& cwd,
                               unsigned seconds_limit) {
  program_setup setup;
  setup.seconds_limit = seconds_limit;
  return run_search_program(args, cwd, setup);
}

program_run run_search_program(const std::vector<std::string>& args, const std::string& cwd,
                               const program_setup& setup) {
  scratch_folder streams;
  const std::string out_path = streams.path() + "/out", err_path = streams.path() + "/err";
  const std::string program = binary_dir() + "/Zodara.rov";
  std::vector<std::string> storage = {"Zodara.rov"};
  storage.insert(storage.end(), args.begin(), args.end());
  // The pointers lead into the strings of storage, which must therefore not change until execv.
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const bool unread = setup.out == program_output::unread_pipe || setup.out == program_output::unread_nonblocking_pipe;
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec leaves the program only the copy on descriptor 1. Were it to inherit the read
  // end too, its writes would never find the pipe without a reader.
  if ((setup.out == program_output::pipe || unread) && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  if (unread) {
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    if (setup.out == program_output::unread_nonblocking_pipe) ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  }
  const bool appended = setup.out == program_output::captured && !setup.appended_to.empty();
  if (appended) streams.write("out", setup.appended_to);
  const std::string font_config =
      setup.address_space_limit ? private_font_cache_config(streams.path()) : std::string();
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    // The 0 for closed output is only a value that passes the check below; descriptor 1 is then
    // closed, not replaced.
    int out = appended ? ::open(out_path.c_str(), O_WRONLY | O_APPEND)
              : setup.out == program_output::captured ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
              : setup.out == program_output::full   ? ::open("/dev/full", O_WRONLY)
              : setup.out == program_output::closed ? 0
                                                    : pipe_fds[1];
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    if (setup.out == program_output::closed)
      ::close(1);
    else
      ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("LC_ALL", "C", 1);
    if (!font_config.empty()) ::setenv("FONTCONFIG_FILE", font_config.c_str(), 1);
    // The test runner's own dispositions and mask are not the run's.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    // A blocked signal stays blocked across exec, so an inherited mask could hold back the SIGALRM
    // of the time limit.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A run that a signal ends leaves no core file.
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (setup.file_size_limit) {
      struct rlimit limit = {setup.file_size_limit, setup.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.address_space_limit) {
      struct rlimit limit = {setup.address_space_limit, setup.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (setup.one_processor) {
      // Affinity outlives exec and passes to threads and children. If processors 2 and 3 are
      // allowed, the run is held to 2.
      cpu_set_t allowed, one;
      CPU_ZERO(&one);
      if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
          if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            break;
          }
    }
    if (setup.seconds_limit) ::alarm(setup.seconds_limit);  // the timer survives exec
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  program_run run;
  if (pid < 0) return run;
  // The parent drops its write end first, or read would never report end of file. With pipe_bytes
  // 5000 it takes at most 4096 bytes at once and stops at exactly 5000; closing the read end then
  // breaks the pipe for later writes.
  if (setup.out == program_output::pipe) {
    ::close(pipe_fds[1]);
    std::string taken;
    char buffer[4096];
    while (taken.size() < setup.pipe_bytes) {
      const ssize_t n = ::read(pipe_fds[0], buffer, std::min(sizeof buffer, setup.pipe_bytes - taken.size()));
      if (n <= 0) break;
      taken.append(buffer, size_t(n));
    }
    ::close(pipe_fds[0]);
    run.out = taken;
  }
  // The read end stays open, so a run that fills the pipe gets stuck or EAGAIN instead of SIGPIPE.
  if (unread) ::close(pipe_fds[1]);
  int status = 0;
  bool reaped = false;
  rusage used{};
  if (setup.signal || !setup.move_from.empty()) {
    const std::string when = cwd + "/" + setup.signal_when;
    struct stat st;
    int held = 0, still = 0;  // bytes in the unread pipe; polls since they changed
    // WNOHANG makes this a poll. A run that ends first leaves the loop already reaped, with
    // nothing renamed or sent, so the signal cannot go to a process id that is no longer the
    // run's.
    while (!(reaped = ::wait4(pid, &status, WNOHANG, &used) == pid)) {
      int now = 0;
      if (unread && setup.signal_when.empty() && ::ioctl(pipe_fds[0], FIONREAD, &now) == 0) {
        still = now == held ? still + 1 : 0;
        held = now;
      }
      // The run counts as stuck after 1000 polls in a row with the same non-zero byte count, at
      // least 0.2 seconds at 200 microseconds each. An empty pipe does not count, since the run
      // may still be starting.
      if (unread && setup.signal_when.empty() ? held > 0 && still >= 1000 : ::stat(when.c_str(), &st) == 0) {
        if (!setup.move_from.empty())
          ::rename((cwd + "/" + setup.move_from).c_str(), (cwd + "/" + setup.move_to).c_str());
        if (setup.signal) ::kill(pid, setup.signal);
        break;
      }
      ::usleep(200);
    }
  }
  // Waits only if the loop has not reaped the child already; a second wait for it would fail and
  // lose the status.
  if (!reaped && ::wait4(pid, &status, 0, &used) != pid) return run;
  run.seconds = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                1e-6 * double(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
  run.peak_kilobytes = used.ru_maxrss;
  // The pipe kept its bytes after the writer ended. Non-blocking reads stop once it is empty, even
  // if some leftover process still holds the write end.
  if (unread) {
    char buffer[4096];
    ssize_t n;
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
  }
  // A run ended by SIGKILL, signal 9, gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (setup.out == program_output::captured) run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace test_support
