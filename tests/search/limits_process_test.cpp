// A search on all processors at the machine's limits, with real processes:
// no process to be had once its workers are gone, a disk that fills, a
// memory limit, a page that kills whichever process searches it. What the
// run writes there is what the run held to one processor writes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/search/worker_fixtures.h"

namespace {

using namespace worker_fixtures;
using test_support::names_in;

struct LimitsTest : one_run_test {};

// Drawing as one held to one processor: each page one band; bands past the
// first fail, as bands that do not meet exactly would show.
const qm_band_faults kOneBandOnly = {nullptr, [](int band) { return band > 0; }, 0};

// Every worker dies while no process can be made (the user's processes at
// their limit, as a pids limit or fork's ENOMEM leave it): the main process
// searches what is left itself, in order, from the first page not out,
// drawing as one held to one processor does, and the run writes what that
// run writes, however far it had come.
TEST_F(LimitsTest, NoWorkerToBeHadTheMainProcessSearchesOnItself) {
  for (int i = 0; i < 6; ++i) dir.write("docs/" + std::to_string(i) + ".pdf", hello_pages(30, 400, 6, 800));
  dir.write("docs/long.pdf", hello_pages(120, 300, 2));
  const std::vector<std::string> args = {"-s", "-v", "-m", "-F", "png", "-O", "out", "Hello", "docs"};
  run_limits limits{4};
  limits.bands = &kOneBandOnly;
  limits.as_a_user = true;
  ::chmod(dir.path().c_str(), 0777);
  const run_result one = held_to_one(args, "out", limits);
  ASSERT_EQ(one.exit_code, 0) << one.err;
  for (size_t images : {5, 60, 150}) {
    SCOPED_TRACE(std::to_string(images) + " images out");
    ::chmod(dir.mkdir("out").c_str(), 0777);
    int killed = 0;
    const run_result r = run_search_in_child(args, dir.path(), limits, [&](pid_t main) {
      wait_for([&] { return names_in(dir.path() + "/out").size() >= images; });
      // No fork from now on; whatever was forked meanwhile goes too.
      const struct rlimit none = {1, 1};
      ::prlimit(main, RLIMIT_NPROC, &none, nullptr);
      for (int round = 0; round < 20; ++round) {
        const std::vector<pid_t> all = processes_of(main);
        for (pid_t p : all) ::prlimit(p, RLIMIT_NPROC, &none, nullptr);
        for (pid_t p : all) killed += ::kill(p, SIGKILL) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_GT(killed, 0) << "the run ended before its workers could be killed";
    expect_same(r, one);
    expect_images_of_one();
    std::filesystem::remove_all(dir.path() + "/out");
  }
}

// The folder a quota is kept on, and its bytes.
std::string g_quota_folder;
off_t g_quota_bytes = 0;

// Closes an image as a quota on its folder does that reports a write it had
// deferred: with EDQUOT once the folder holds more than the quota.
int close_within_quota(int fd) {
  const int r = ::close(fd);
  off_t used = 0;
  if (DIR* d = ::opendir(g_quota_folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) used += st.st_size;
    }
    ::closedir(d);
  }
  if (r != 0 || used <= g_quota_bytes) return r;
  errno = EDQUOT;
  return -1;
}

// A disk that fills while images are written: the images written ahead of
// the output by the workers must not take the room that the images before
// them, and the CSV, would have had in a run on one processor. The images,
// the messages and the CSV are those of that run, on a small file system
// (where the test may mount one) and under a quota on the output folder.
TEST_F(LimitsTest, ADiskThatFillsFillsAsOnOneProcessor) {
  for (int i = 0; i < 3; ++i) dir.write("docs/" + std::to_string(i) + ".pdf", hello_pages(24, 500, 6, 2000));
  const std::string disk = dir.mkdir("disk");
  const struct {
    const char* what;
    bool mounted;
    std::vector<std::string> args;
  } cases[] = {
      {"a file system of 256 KB, the CSV on it", true,
       {"-s", "-m", "-F", "png", "-O", "disk", "-o", "hits.csv", "Hello", "docs"}},
      {"a file system of 256 KB, the CSV elsewhere", true, {"-s", "-v", "-m", "-F", "tiff", "-O", "disk", "Hello", "docs"}},
      {"a quota of 200 KB on the folder", false, {"-s", "-v", "-m", "-F", "png", "-O", "disk", "Hello", "docs"}},
  };
  g_quota_folder = disk;
  g_quota_bytes = 200 << 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_limits limits{6};
    if (!c.mounted) limits.close = close_within_quota;
    // A run on the disk, what it leaves there into `files`; none (exit
    // code -1) where no file system can be mounted.
    const auto run = [&](int processors, std::map<std::string, std::string>* files) {
      if (c.mounted && ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) return run_result{};
      limits.processors = processors;
      run_result r = run_search_in_child(c.args, dir.path(), limits);
      *files = files_of(disk);
      if (c.mounted) ::umount2(disk.c_str(), MNT_DETACH);
      for (const std::string& name : names_in(disk)) std::filesystem::remove(disk + "/" + name);
      return r;
    };
    std::map<std::string, std::string> files;
    const run_result one = run(1, &one_files);
    if (one.exit_code < 0) continue;  // no file system of its own to be had here: the quota stands in
    ASSERT_EQ(one.exit_code, 1) << "the disk was not filled";
    const run_result r = run(6, &files);
    expect_same(r, one);
    EXPECT_TRUE(files == one_files) << files.size() << " files against " << one_files.size();
  }
}

// A memory limit in which the run held to one processor fits, and eight
// workers do not.
constexpr size_t kMemoryLimitMb = 30;

// The kernel's out-of-memory score adjustment of a process.
int kill_score(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/oom_score_adj");
  int score = 0;
  in >> score;
  return score;
}

// A memory cgroup of its own for a run, below the test's own (cgroup v1)
// or below the root (v2), removed as it goes; none where the machine has
// none or the test may not make one.
class memory_cgroup {
 public:
  explicit memory_cgroup(size_t bytes) {
    std::ifstream self("/proc/self/cgroup");
    std::string v1, line;
    bool v2 = false;
    while (std::getline(self, line)) {
      const size_t colon = line.find(':'), second = line.find(':', colon + 1);
      if (colon == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = line.substr(colon + 1, second - colon - 1);
      if (controllers == "memory") v1 = line.substr(second + 1);
      if (controllers.empty()) v2 = true;
    }
    const std::string name = "/orvane-limits-" + std::to_string(::getpid());
    if (!v1.empty()) {
      path_ = "/sys/fs/cgroup/memory" + v1 + name;
      if (::mkdir(path_.c_str(), 0755) != 0) {
        path_.clear();
        return;
      }
      write("memory.limit_in_bytes", bytes);
      write("memory.memsw.limit_in_bytes", bytes);
      procs_ = path_ + "/cgroup.procs";
    } else if (v2) {
      path_ = "/sys/fs/cgroup" + name;
      if (::mkdir(path_.c_str(), 0755) != 0) {
        path_.clear();
        return;
      }
      write("memory.max", bytes);
      write("memory.swap.max", 0);
      procs_ = path_ + "/cgroup.procs";
    }
    // One without the memory controller limits nothing.
    if (!std::filesystem::exists(path_ + (v1.empty() ? "/memory.max" : "/memory.limit_in_bytes"))) procs_.clear();
  }
  ~memory_cgroup() {
    if (path_.empty()) return;
    for (int i = 0; i < 1000 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  memory_cgroup(const memory_cgroup&) = delete;
  memory_cgroup& operator=(const memory_cgroup&) = delete;

  // The file a process joins it by; empty when there is none.
  const std::string& procs() const { return procs_; }

 private:
  void write(const char* file, size_t value) const { std::ofstream(path_ + "/" + file) << value << std::flush; }

  std::string path_, procs_;
};

// Where one process has the memory, all processors finish too: the kernel
// takes a worker when memory runs short, never the main process, and a
// worker it takes leaves the run one fewer, down to the main process
// alone, its work searched again, so that the run writes what the run
// held to one processor writes in the same memory. Where no memory cgroup
// can be had, the order is read back: every worker and helper is taken
// before the main process.
TEST_F(LimitsTest, AMemoryLimitTakesAWorkerNeverTheMainProcess) {
  dir.write("long.pdf", slow_pages(200, 1000, 100));
  int workers = 0, helpers = 0;
  run_search_in_child({"-H", "Hello", "long.pdf"}, dir.path(), forking(4), [&](pid_t main) {
    wait_for([&] {
      for (pid_t w : children_of(main)) helpers += !children_of(w).empty();
      return helpers > 0;
    });
    const int main_score = kill_score(main);
    for (pid_t w : children_of(main)) {
      EXPECT_EQ(kill_score(w), 1000) << "a worker, the main process's being " << main_score;
      ++workers;
      for (pid_t h : children_of(w)) EXPECT_EQ(kill_score(h), 1000) << "a helper";
    }
  });
  EXPECT_GT(workers, 0);
  EXPECT_GT(helpers, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // In a memory limit of its own. (The sanitizers' shadow memory and the freed
  // blocks they hold back make a process too large for any limit that eight
  // workers would not fit in.)
  for (int i = 0; i < 8; ++i) dir.write("docs/" + std::to_string(i) + ".pdf", hello_pages(8, 1400, 40, 200));
  const std::vector<std::string> args = {"-s", "-v", "-m", "-F", "png", "-O", "out", "Hello", "docs"};
  memory_cgroup cgroup(size_t(kMemoryLimitMb) << 20);
  if (cgroup.procs().empty()) return;
  run_limits limits{8};
  limits.cgroup = cgroup.procs();
  const run_result one = held_to_one(args, "out", limits);
  ASSERT_EQ(one.exit_code, 0) << "one process alone does not fit: " << one.err;
  dir.mkdir("out");
  const run_result r = run_search_in_child(args, dir.path(), limits);
  expect_same(r, one);
  expect_images_of_one();
#endif
}

// Where each process that reaches the slow page notes its pid, and the
// image whose close is that page.
std::string g_slow_log;
std::string g_slow_image;

// Makes the close of the slow page's image as slow as to be killed there.
int slow_close(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n > 0 && std::string(target, size_t(n)).find(g_slow_image) != std::string::npos) {
    std::ofstream(g_slow_log, std::ios::app) << ::getpid() << "\n" << std::flush;
    for (int i = 0; i < 300; ++i) ::usleep(100000);
  }
  return ::close(fd);
}

// A page on which the process that searches it is killed from outside
// each time it comes back (a watchdog that kills what runs too long): held
// to one processor the run ends at the first death; on all processors the
// second death on that page ends it, wherever the first fell (a short
// document's first batch, which had not answered even its open, or a long
// one's), by the same signal, after what came before it and that page's
// progress line, with the message that says which page.
TEST_F(LimitsTest, APageThatKillsItsSearcherEndsTheRunAtItsSecondDeath) {
  dir.write("short.pdf", hello_pages(12, 200));
  dir.write("long.pdf", hello_pages(200, 200));
  g_slow_log = dir.path() + "/.slow";
  const struct {
    const char* file;
    int page;  // from 1
    int sig;
    bool progress;
  } cases[] = {
      {"short", 6, SIGKILL, true},
      {"short", 6, SIGTERM, true},
      {"short", 6, SIGKILL, false},
      {"long", 150, SIGKILL, true},
  };
  for (const auto& c : cases) {
    const std::string file = std::string(c.file) + ".pdf";
    SCOPED_TRACE(file + " " + strsignal(c.sig) + (c.progress ? " -v" : ""));
    g_slow_image = "/.~" + std::string(c.file) + "-" + std::to_string(c.page) + ".png.";
    std::vector<std::string> args = {"-H", "-P", "-Q", "-R", "-m", "-F", "png", "-O", "out", "Hello", file};
    if (c.progress) args.insert(args.begin(), "-v");
    run_limits limits{4};
    limits.close = slow_close;
    // Kills each process that reaches the page, until the run has ended.
    int kills = 0;
    const auto killer = [&](pid_t main) {
      std::set<pid_t> killed;
      for (int i = 0; i < 20000 && !gone(main); ++i) {
        std::ifstream log(g_slow_log);
        for (pid_t pid; log >> pid;)
          if (killed.insert(pid).second) ::kill(pid, c.sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kills = int(killed.size());
      std::filesystem::remove(g_slow_log);
    };
    const run_result one = held_to_one(args, "out", limits, killer);
    EXPECT_EQ(kills, 1);
    ASSERT_EQ(one.exit_code, 128 + c.sig) << one.err;
    dir.mkdir("out");
    const run_result r = run_search_in_child(args, dir.path(), limits, killer);
    std::filesystem::remove_all(dir.path() + "/out");
    EXPECT_EQ(kills, 2) << "deaths on the page";
    EXPECT_EQ(r.exit_code, one.exit_code);
    const std::string why = c.sig == SIGKILL ? "Killed" : "Terminated";
    EXPECT_EQ(r.err, one.err + "ファイル\"" + file + "\"のページ" + std::to_string(c.page) + "を検索できません。(" +
                         why + ")\n");
    // The rows before the page's; one run had written the page's own too,
    // before its image.
    std::string before;
    std::istringstream rows(one.out);
    for (std::string row; std::getline(rows, row);)
      if (std::stoi(row) < c.page) before += row + "\n";
    EXPECT_EQ(r.out, before);
  }
}

}  // namespace
