// Documents and helpers the tests of a search on many workers share: made
// PDFs of many pages, a run of the search in a child process held to a
// number of processors (and to limits), and the processes of that run.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "platform/output_files.h"
#include "sdk/images/render_job.h"
#include "search/program.h"
#include "search/workers.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace worker_fixtures {

inline const std::string kFont =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// A document of `pages` pages of the box, each showing "Hello" `words`
// times over a grey ground, and `squares` small squares of greys, enough of
// them to have a page drawn in bands where the drawing may be shared out.
inline std::string hello_pages(int pages, int side, int words = 1, int squares = 0) {
  pdf_test::PdfBuilder b;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += "3 0 R ";
  std::string text = "0.8 g 0 0 " + std::to_string(side) + " " + std::to_string(side) + " re f";
  for (int i = 0; i < squares; ++i)
    text += " 0." + std::to_string(i % 9 + 1) + " g " + std::to_string(i * 37 % (side - 4)) + " " +
            std::to_string(i * 53 % (side - 4)) + " 3 3 re f";
  text += " 0 g BT /F1 12 Tf";
  for (int i = 0; i < words; ++i)
    text += " 1 0 0 1 " + std::to_string(10 + i % 8 * 40) + " " + std::to_string(20 + i / 8 * 14) + " Tm (Hello) Tj";
  text += " ET";
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(side) + " " + std::to_string(side) +
                  "] /Contents 4 0 R " + kFont + " >>");
  b.stream(4, "", text);
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

// A document of `pages` pages that take a while each: `words` words in a
// small size, every `hello_every`-th of them "Hello" (0: none).
inline std::string slow_pages(int pages, int words = 3000, int hello_every = 0) {
  std::string slow = "BT /F1 4 Tf";
  for (int i = 0; i < words; ++i)
    slow += " 1 0 0 1 " + std::to_string(i % 50 * 8) + " " + std::to_string(i / 50 * 6) + " Tm (" +
            (hello_every && i % hello_every == 0 ? "Hello" : "Filler") + ") Tj";
  pdf_test::PdfBuilder b;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += "3 0 R ";
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R " + kFont + " >>");
  b.stream(4, "", slow + " ET");
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

// The files of a folder with their bytes.
inline std::map<std::string, std::string> files_of(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : test_support::names_in(folder))
    files[name] = test_support::read_file(folder + "/" + name);
  return files;
}

// The temporaries in a folder.
inline int temporaries_in(const std::string& folder) {
  int n = 0;
  for (const std::string& name : test_support::names_in(folder)) n += name.rfind(".~", 0) == 0;
  return n;
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* e = ::readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
      found.push_back(pid_t(std::stoi(name)));
  }
  ::closedir(proc);
  return found;
}

// The run's workers and their helpers.
inline std::vector<pid_t> processes_of(pid_t main) {
  std::vector<pid_t> all;
  for (pid_t w : children_of(main)) {
    all.push_back(w);
    for (pid_t h : children_of(w)) all.push_back(h);
  }
  return all;
}

// Whether the process is gone, or has ended and waits to be reaped.
inline bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z' || line[paren + 2] == 'X';
}

// Polls `ready` every millisecond for up to a minute: whether it came. The
// bound is far past what any run here takes on a quiet machine, so that a
// loaded one only makes the test slower.
inline bool wait_for(const std::function<bool()>& ready) {
  for (int i = 0; i < 60000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct run_limits {
  int processors = 1;
  rlim_t descriptors = 0;                 // RLIMIT_NOFILE; 0: as the test has it
  bool no_more_processes = false;         // RLIMIT_NPROC of 1 (a user's, not root's)
  bool as_a_user = false;                 // a user's run where the test is root's, that a process limit binds
  bool one_stream = false;                // standard error into standard output's file, as on one terminal
  plat::close_provider close = nullptr;   // the child's closes of image files
  const qm_band_faults* bands = nullptr;  // the child's drawing of pages in bands
  bool forks_join = false;                // workers join a long document as forks of its opener, however quick its open
  std::string cgroup = {};                // the cgroup.procs file of a cgroup the run goes into; empty: the test's
  long walk_ends_after = -1;              // the walk ahead ends after so many findings, as if killed; -1: never
};

// On `processors` processors, long documents shared with forks.
inline run_limits forking(int processors) {
  run_limits l{processors};
  l.forks_join = true;
  return l;
}

struct run_result {
  int exit_code = -1;
  std::string out, err;
};

// Runs the search in a child process on `processors` processors, in the
// folder, its standard output and error into files of their own; `during`
// runs here meanwhile with the child's pid, and the child is waited for
// after it.
inline run_result run_search_in_child(const std::vector<std::string>& args, const std::string& cwd,
                                      const run_limits& limits, const std::function<void(pid_t)>& during = {}) {
  const std::string out = cwd + "/.run-out", err = cwd + "/.run-err";
  test_support::scratch_folder fonts;
  const std::string font_config =
      limits.descriptors ? test_support::private_font_cache_config(fonts.path()) : std::string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = limits.one_stream ? o : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // Nothing of the test runner's: its descriptors, dispositions, mask.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (limits.descriptors) {
      ::setenv("FONTCONFIG_FILE", font_config.c_str(), 1);
      const struct rlimit l = {limits.descriptors, limits.descriptors};
      ::setrlimit(RLIMIT_NOFILE, &l);
    }
    if (!limits.cgroup.empty()) {
      std::ofstream procs(limits.cgroup);
      procs << ::getpid() << std::flush;
      if (!procs) ::_exit(125);
    }
    if (limits.no_more_processes) {
      const struct rlimit l = {1, 1};
      ::setrlimit(RLIMIT_NPROC, &l);
    }
    // The limit binds no process of root's: the run is nobody's then.
    if ((limits.no_more_processes || limits.as_a_user) && ::getuid() == 0 &&
        (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(126);
    static int count;
    count = limits.processors;
    plat::set_processor_mask_provider([] { return std::vector<uint64_t>{(uint64_t{1} << count) - 1}; });
    plat::set_close_provider(limits.close);
    if (limits.bands) qm_set_band_faults(limits.bands);
    workers_tuning tuning;
    if (limits.forks_join) tuning.forks_join_after = 0;
    if (limits.walk_ends_after >= 0) tuning.walk_ends_after = limits.walk_ends_after;
    std::vector<std::string> storage = {"Zodara.rov"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int code = run_search(int(storage.size()), argv.data(), tuning);
    std::fflush(nullptr);
    ::_exit(code);
  }
  if (during) during(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run_result r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = test_support::read_file(out);
  if (!limits.one_stream) r.err = test_support::read_file(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// Whether the run wrote what the run held to one processor wrote.
inline void expect_same(const run_result& r, const run_result& one) {
  EXPECT_EQ(r.exit_code, one.exit_code);
  EXPECT_TRUE(r.out == one.out) << "standard output differs at byte "
                                << std::mismatch(one.out.begin(), one.out.end(), r.out.begin(), r.out.end()).first -
                                       one.out.begin();
  EXPECT_EQ(r.err, one.err);
}

// Runs of the search in a scratch folder, held against the same run held
// to one processor.
struct one_run_test : ::testing::Test {
  // The run on one processor, then its images moved aside.
  run_result held_to_one(const std::vector<std::string>& args, const std::string& images = "out",
                         const run_limits& limits = {}, const std::function<void(pid_t)>& during = {}) {
    ::chmod(dir.mkdir(images).c_str(), 0777);
    run_limits one = limits;
    one.processors = 1;
    run_result r = run_search_in_child(args, dir.path(), one, during);
    one_files = files_of(dir.path() + "/" + images);
    std::filesystem::remove_all(dir.path() + "/" + images);
    return r;
  }
  // Whether the run's images are those of the run on one processor, and
  // no temporary is left.
  void expect_images_of_one(const std::string& images = "out") {
    const auto files = files_of(dir.path() + "/" + images);
    EXPECT_EQ(temporaries_in(dir.path() + "/" + images), 0);
    EXPECT_TRUE(files == one_files) << files.size() << " files against " << one_files.size();
  }
  test_support::scratch_folder dir;
  std::map<std::string, std::string> one_files;
};

}  // namespace worker_fixtures
