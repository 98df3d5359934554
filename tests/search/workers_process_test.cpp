// A search on many workers with real processes, where one of them dies or
// the run is ended, and where the descriptors or processes it would use are
// short: what it writes is what the run on one processor writes, no
// process of it and no temporary is left, and an ended run ends at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/output_files.h"
#include "tests/search/worker_fixtures.h"

namespace {

using namespace worker_fixtures;
using test_support::names_in;

struct WorkersTest : one_run_test {};

// No process of the run is left once its main process is gone.
bool none_left(const std::vector<pid_t>& seen) {
  return wait_for([&] {
    for (pid_t p : seen)
      if (!gone(p)) return false;
    return true;
  });
}

// A worker that a signal from outside ends (the out-of-memory killer's
// SIGKILL among them) loses nothing: its work is searched on by another,
// and the run writes what the run on one processor writes.
TEST_F(WorkersTest, AWorkerKilledFromOutsideLosesNothing) {
  for (int i = 0; i < 4; ++i) dir.write("docs/" + std::to_string(i) + ".pdf", hello_pages(24, 500, 6));
  const std::vector<std::string> args = {"-s", "-v", "-m", "-F", "png", "-O", "out", "Hello", "docs"};
  const run_result one = held_to_one(args);
  ASSERT_EQ(one.exit_code, 0);
  for (int sig : {SIGKILL, SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    dir.mkdir("out");
    std::vector<pid_t> seen;
    const run_result r = run_search_in_child(args, dir.path(), {4}, [&](pid_t main) {
      // Mid-run: images are being made.
      wait_for([&] { return names_in(dir.path() + "/out").size() >= 10; });
      seen = processes_of(main);
      if (!seen.empty()) ::kill(*std::min_element(seen.begin(), seen.end()), sig);
    });
    EXPECT_FALSE(seen.empty()) << "the run ended before a worker could be killed";
    expect_same(r, one);
    expect_images_of_one();
    EXPECT_TRUE(none_left(seen));
    std::filesystem::remove_all(dir.path() + "/out");
  }
}

// The walk of a folder goes ahead in a process of its own. Where that
// process ends part way (killed), the walk goes on in the run from where
// it stopped: each file is searched once, in the walk's order, and each
// name the user's character set cannot read is told once.
TEST_F(WorkersTest, AWalkCutShortGoesOnWhereItStopped) {
  for (int i = 0; i < 40; ++i)
    dir.write("docs/" + std::string(1, char('a' + i % 3)) + "/" + std::to_string(i) + ".pdf", hello_pages(1, 300));
  dir.write("docs/b/\xFF.pdf", hello_pages(1, 300));
  dir.write("docs/read-only.pdf", hello_pages(1, 300));
  ::chmod((dir.path() + "/docs/read-only.pdf").c_str(), 0444);
  const std::vector<std::string> args = {"-s", "-v", "Hello", "docs"};
  const run_result one = held_to_one(args);
  ASSERT_EQ(one.exit_code, 0);
  ASSERT_NE(one.err.find(".pdf"), std::string::npos);
  for (long cut : {0L, 1L, 17L, 41L, 1000L}) {
    SCOPED_TRACE(cut);
    run_limits limits{4};
    limits.walk_ends_after = cut;
    expect_same(run_search_in_child(args, dir.path(), limits), one);
  }
}

// A helper of a long document killed while the file is moved away: the
// pages it had are searched by a fork of a worker that still has the
// document open, so that the run writes what one run writes; where none is
// left to fork, the run says that the file cannot be searched and ends
// with exit code 1. Never exit 0 with rows missing.
TEST_F(WorkersTest, AHelperKilledWhileItsFileIsMovedAway) {
  dir.write("long.pdf", slow_pages(300, 1000, 100));
  const std::vector<std::string> args = {"-H", "Hello", "long.pdf"};
  const run_result one = held_to_one(args);
  ASSERT_EQ(one.exit_code, 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool killed = false;
    const run_result r = run_search_in_child(args, dir.path(), forking(4), [&](pid_t main) {
      pid_t helper = 0;
      wait_for([&] {
        for (pid_t w : children_of(main))
          for (pid_t h : children_of(w)) helper = h;
        return helper != 0;
      });
      std::filesystem::rename(dir.path() + "/long.pdf", dir.path() + "/moved.pdf");
      killed = helper && ::kill(helper, SIGKILL) == 0;
    });
    std::filesystem::rename(dir.path() + "/moved.pdf", dir.path() + "/long.pdf");
    if (!killed) continue;
    if (r.exit_code == 0) {
      expect_same(r, one);
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find("ファイル\"long.pdf\"を検索できません。"), std::string::npos) << r.err;
      EXPECT_EQ(one.out.compare(0, r.out.size(), r.out), 0) << "the rows before it";
    }
    return;
  }
  ADD_FAILURE() << "no helper was seen";
}

// A document of two pages: the first says "Hello" at once, the second
// takes seconds, a form of `words` words drawn `times` times over.
std::string hello_then_slow(int words, int times) {
  std::string form = "BT /F1 4 Tf";
  for (int i = 0; i < words; ++i)
    form += " 1 0 0 1 " + std::to_string(i % 50 * 8) + " " + std::to_string(i / 50 * 6) + " Tm (Filler) Tj";
  form += " ET";
  std::string slow;
  for (int i = 0; i < times; ++i) slow += "/X Do\n";
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 5 0 R " + kFont + " >>");
  b.object(4,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 6 0 R /Resources << /XObject << /X 7 0 R >> "
           ">> >>");
  b.stream(5, "", "BT /F1 12 Tf 1 0 0 1 20 20 Tm (Hello) Tj ET");
  b.stream(6, "", slow);
  b.stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 400 400] " + kFont, form);
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

// Whether the process has the file open.
bool holds(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (std::filesystem::read_symlink(e.path(), ec).string() == path) return true;
  return false;
}

// The worker that searches a small document dies on its long second page
// while the file is removed: nobody has it open any more, and the row of
// its first page, searched, never came to the main process. The run either
// writes what one run writes, or says that the file cannot be searched and
// ends with exit code 1, the rows before it out; never exit 0 with a row
// lost behind "cannot be parsed".
TEST_F(WorkersTest, AWorkerKilledWhileItsFileIsRemovedLosesNoRowSilently) {
  dir.write("sample.pdf", hello_pages(1, 300));
  dir.write("slow.pdf", hello_then_slow(2000, 200));
  const std::string slow = std::filesystem::canonical(dir.path() + "/slow.pdf").string();
  const std::vector<std::string> args = {"-H", "Hello", "sample.pdf", "slow.pdf"};
  const run_result one = held_to_one(args);
  ASSERT_EQ(one.exit_code, 0);
  ASSERT_NE(one.out.find("\"slow.pdf\""), std::string::npos) << one.out;
  pid_t victim = 0;
  const run_result r = run_search_in_child(args, dir.path(), {4}, [&](pid_t main) {
    wait_for([&] {
      for (pid_t w : children_of(main))
        if (holds(w, slow)) victim = w;
      return victim != 0 || gone(main);
    });
    if (!victim) return;
    // On its second page by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::remove(slow);
    if (::kill(victim, SIGKILL) != 0) victim = 0;
  });
  dir.write("slow.pdf", hello_then_slow(2000, 200));
  ASSERT_NE(victim, 0) << "no worker was seen with the file open";
  if (r.exit_code == 0) {
    expect_same(r, one);
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ファイル\"slow.pdf\"を検索できません。\n");
    EXPECT_EQ(one.out.compare(0, r.out.size(), r.out), 0) << "the rows before it";
  }
}

// Where each image closed is noted, one name a line (".~long-5.png.PID.N").
std::string g_closes_log;

int noting_close(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\n';
    const char* name = static_cast<const char*>(::memrchr(target, '/', size_t(n)));
    name = name ? name + 1 : target;
    const int log = ::open(g_closes_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      (void)!::write(log, name, size_t(target + n + 1 - name));
      ::close(log);
    }
  }
  return ::close(fd);
}

// A helper killed late in a long document: the search done again resumes at
// the first page not yet out, and no page whose image is out is searched,
// and drawn, again, where a search from page 1 would draw them all.
TEST_F(WorkersTest, ASearchDoneAgainResumesAtTheFirstPageNotOut) {
  dir.write("long.pdf", slow_pages(240, 1000, 100));
  const std::vector<std::string> args = {"-m", "-F", "png", "-O", "out", "Hello", "long.pdf"};
  const run_result one = held_to_one(args);
  ASSERT_EQ(one.exit_code, 0);
  ASSERT_EQ(one_files.size(), 240u);
  dir.mkdir("out");
  g_closes_log = dir.path() + "/.closes";
  run_limits four = forking(4);
  four.close = noting_close;
  std::set<std::string> out_at_the_kill;
  bool killed = false;
  const run_result r = run_search_in_child(args, dir.path(), four, [&](pid_t main) {
    pid_t helper = 0;
    wait_for([&] {
      for (pid_t w : children_of(main))
        for (pid_t h : children_of(w)) helper = h;
      int out = 0;
      for (const std::string& name : names_in(dir.path() + "/out")) out += name.rfind(".~", 0) != 0;
      return (helper && out >= 120) || gone(main);
    });
    for (const std::string& name : names_in(dir.path() + "/out"))
      if (name.rfind(".~", 0) != 0) out_at_the_kill.insert(name);
    std::ofstream(g_closes_log, std::ios::app) << "killed\n";
    killed = helper && ::kill(helper, SIGKILL) == 0;
  });
  ASSERT_TRUE(killed) << "no helper was seen";
  expect_same(r, one);
  expect_images_of_one();
  ASSERT_GE(out_at_the_kill.size(), 120u);
  std::ifstream log(g_closes_log);
  bool after = false;
  int drawn_again = 0;
  for (std::string line; std::getline(log, line);) {
    if (line == "killed") after = true;
    // ".~NAME.PID.N": NAME is the image's own name.
    const size_t serial = line.rfind('.'), pid = serial == std::string::npos ? serial : line.rfind('.', serial - 1);
    if (after && line.rfind(".~", 0) == 0 && pid != std::string::npos)
      drawn_again += out_at_the_kill.count(line.substr(2, pid - 2)) != 0;
  }
  EXPECT_EQ(drawn_again, 0) << "of the " << out_at_the_kill.size() << " pages out";
}

// A worker that has helpers, killed: the helpers go on, and none of them
// removes an image it has handed over; the run writes what one run writes.
TEST_F(WorkersTest, AWorkerKilledLeavesItsHelpersAndTheirImages) {
  dir.write("a.pdf", slow_pages(200, 1000, 100));
  dir.write("b.pdf", hello_pages(3, 300, 2));
  const std::vector<std::string> args = {"-H", "-m", "-F", "png", "-O", "out", "Hello", "a.pdf", "b.pdf"};
  const run_result one = held_to_one(args);
  ASSERT_EQ(one.exit_code, 0);
  dir.mkdir("out");
  bool killed = false;
  std::vector<pid_t> seen;
  const run_result r = run_search_in_child(args, dir.path(), forking(4), [&](pid_t main) {
    pid_t parent = 0;
    // Once its helpers have handed images over.
    wait_for([&] {
      for (pid_t w : children_of(main))
        if (!children_of(w).empty()) parent = w;
      return parent && temporaries_in(dir.path() + "/out") >= 20;
    });
    seen = processes_of(main);
    killed = parent && ::kill(parent, SIGKILL) == 0;
  });
  EXPECT_TRUE(killed) << "no worker with helpers was seen";
  expect_same(r, one);
  expect_images_of_one();
  EXPECT_TRUE(none_left(seen));
}

// SIGTERM to the main process while thousands of images wait to be named:
// every worker ends at once with it, the run is gone within a second (two
// on a machine under heavy load), and no temporary is left, even when a
// worker is stopped and cannot end by itself. A run that ended before the
// images piled up (a loaded machine gives the first document's worker less
// time than the others) tells nothing: it is run again with a longer first
// document.
TEST_F(WorkersTest, AnEndedRunEndsAtOnceAndLeavesNoTemporary) {
  dir.write("b.pdf", hello_pages(3000, 60));
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "a worker stopped" : "");
    bool signalled = false;
    for (int words = 3000; words <= 24000 && !signalled; words *= 2) {
      dir.write("a.pdf", slow_pages(60, words));
      dir.mkdir("out");
      std::vector<pid_t> seen;
      std::chrono::steady_clock::duration took{};
      const run_result r = run_search_in_child(
          {"-H", "-m", "-F", "png", "-O", "out", "Hello", "a.pdf", "b.pdf"}, dir.path(), {8}, [&](pid_t main) {
            // Images waiting to be named: the run is under way.
            if (!wait_for([&] { return temporaries_in(dir.path() + "/out") >= 1500 || gone(main); }) || gone(main))
              return;
            signalled = true;
            seen = processes_of(main);
            if (stopped && !seen.empty()) ::kill(seen.back(), SIGSTOP);
            seen.push_back(main);
            const auto sent = std::chrono::steady_clock::now();
            ::kill(main, SIGTERM);
            none_left(seen);
            took = std::chrono::steady_clock::now() - sent;
          });
      if (signalled) {
        EXPECT_EQ(r.exit_code, 128 + SIGTERM);
        EXPECT_GE(seen.size(), 3u);
        EXPECT_TRUE(none_left(seen));
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_EQ(temporaries_in(dir.path() + "/out"), 0);
      }
      std::filesystem::remove_all(dir.path() + "/out");
    }
    EXPECT_TRUE(signalled) << "every run ended before its images piled up";
  }
}

// A worker whose document waits behind a long first one gets no more pages
// once it holds many images that wait to be named: it would otherwise hold
// one temporary for each, past what a process may hold, where one run holds
// one at a time. The run still writes what one does, and so it does when
// that worker, waiting for pages, is killed: its death falls on no page.
TEST_F(WorkersTest, AWorkerBehindALongDocumentHoldsABoundedNumberOfImages) {
  const int kMostHanded = plat::kMostHeldTemporaries / 4;
  dir.write("a.pdf", slow_pages(200));
  dir.write("b.pdf", hello_pages(kMostHanded + 200, 60));
  const std::vector<std::string> args = {"-H", "-m", "-F", "png", "-O", "out", "Hello", "a.pdf", "b.pdf"};
  const run_result one = held_to_one(args);
  ASSERT_EQ(one.exit_code, 0);
  dir.mkdir("out");
  std::atomic<bool> ended{false};
  std::atomic<int> most_held{0};
  std::atomic<pid_t> holder{0};
  // Watched from a thread made once the run is forked: a fork from a
  // process with more threads than one could take a lock one of them holds.
  std::thread watcher;
  // Counted for each worker: once the first document is out, the other
  // worker may take pages of the second too and hold images of its own
  // while this one's still wait.
  auto watch = [&] {
    while (!ended) {
      std::map<pid_t, int> held;
      for (const std::string& name : names_in(dir.path() + "/out")) {
        if (name.rfind(".~", 0) != 0) continue;
        // ".~b-N.png.PID.N": the worker that made it.
        const size_t serial = name.rfind('.'), pid = name.rfind('.', serial - 1);
        ++held[pid_t(std::stoi(name.substr(pid + 1, serial - pid - 1)))];
      }
      for (const auto& [pid, count] : held) {
        if (count <= most_held) continue;
        most_held = count;
        holder = pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  bool killed = false;
  const run_result r = run_search_in_child(args, dir.path(), {2}, [&](pid_t main) {
    watcher = std::thread(watch);
    wait_for([&] { return most_held >= kMostHanded - 100 || gone(main); });
    // Held back: no more of its images come.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    killed = holder && ::kill(holder, SIGKILL) == 0;
  });
  ended = true;
  watcher.join();
  expect_same(r, one);
  expect_images_of_one();
  // A grant's worth more than the bound, those of the grant under way.
  EXPECT_LE(most_held, kMostHanded + 34);
  EXPECT_GT(most_held, kMostHanded / 2) << "the first document ended too soon to show anything";
  EXPECT_TRUE(killed);
}

// Whether the process has run past its start: a fresh fork holds its
// parent's descriptors until it first runs, and lets go of them before it
// could wait, or search for long. One that searches without a pause, its
// requests always there before it asks, never waits.
bool has_run(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 && std::stol(line.substr(24)) > 0) return true;
  // Or its processor time, in ticks, the fields after its name.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stol(field);
  return ticks >= 5;
}

// A worker or helper holds only its own descriptors: the standard ones, its
// socket, the output folder and the document it has open; none of the
// folder walk, and no socket of the main process's or of another worker's
// or helper's. Each process is looked at once it has run, and again over
// half a second: a socket handed over is held by both ends of the handing
// for a moment. A run that ended before as many workers had run side by
// side (a loaded machine starts them late) tells nothing: it is run again
// with slower pages.
TEST_F(WorkersTest, AWorkerHoldsOnlyItsOwnDescriptors) {
  dir.mkdir("out");
  const std::string out = std::filesystem::canonical(dir.path() + "/out").string();
  auto held_by = [](pid_t pid) {
    std::map<int, std::string> targets;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      targets[std::stoi(e.path().filename().string())] = std::filesystem::read_symlink(e.path(), ec).string();
    return targets;
  };
  // What the run's processes hold that is not their own.
  auto foreign = [&](pid_t main, const std::vector<pid_t>& processes) {
    std::set<std::string> found;
    std::set<std::string> sockets_seen;
    for (const auto& [fd, t] : held_by(main)) sockets_seen.insert(t);
    for (pid_t p : processes) {
      for (const auto& [fd, t] : held_by(p)) {
        const std::string where = std::to_string(p) + " " + std::to_string(fd) + ": ";
        if (t.rfind("socket:", 0) == 0) {
          if (!sockets_seen.insert(t).second) found.insert(where + "a socket of another process: " + t);
        } else if (t != out && std::filesystem::is_directory(t)) {
          found.insert(where + "a folder of the walk: " + t);
        }
      }
    }
    return found;
  };
  // The children of a process, but those that share its table of
  // descriptors (a sanitizer's tracer, while it checks for leaks).
  auto children = [&](pid_t parent) {
    const std::map<int, std::string> its = held_by(parent);
    std::vector<pid_t> found;
    for (pid_t child : children_of(parent))
      if (held_by(child) != its) found.push_back(child);
    return found;
  };
  const struct {
    const char* folder;
    size_t workers, helpers;  // at the least
  } cases[] = {{"d", 3, 0}, {"l", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::set<std::string> faults;
    size_t workers = 0, helpers = 0;
    bool seen = false;
    for (int words = 1000; words <= 16000 && !seen; words *= 2) {
      for (int i = 0; i < 3; ++i) dir.write("d/e/f/" + std::to_string(i) + ".pdf", slow_pages(100, words));
      dir.write("l/e/f/long.pdf", slow_pages(300, words));
      run_search_in_child({"-s", "-H", "-m", "-O", "out", "Hello", c.folder}, dir.path(), forking(4), [&](pid_t main) {
        wait_for([&] {
          if (gone(main)) return true;
          const std::vector<pid_t> w = children(main);
          std::vector<pid_t> all = w;
          for (pid_t p : w)
            for (pid_t h : children(p)) all.push_back(h);
          if (w.size() < c.workers || all.size() - w.size() < c.helpers) return false;
          for (pid_t p : all)
            if (!has_run(p)) return false;
          // A descriptor held for a moment (a socket being handed over, a
          // fork that has not yet let go of its parent's) is gone at a later
          // look, however loaded the machine: one held for good is at every
          // look, over half a second.
          faults = foreign(main, all);
          for (int look = 0; look < 10 && !faults.empty(); ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::set<std::string> then = foreign(main, all);
            std::set<std::string> still;
            std::set_intersection(faults.begin(), faults.end(), then.begin(), then.end(),
                                  std::inserter(still, still.end()));
            faults.swap(still);
          }
          workers = w.size();
          helpers = all.size() - w.size();
          seen = true;
          return true;
        });
      });
    }
    ASSERT_TRUE(seen) << "every run ended before its workers were seen";
    EXPECT_GE(workers, c.workers);
    EXPECT_GE(helpers, c.helpers);
    for (const std::string& f : faults) ADD_FAILURE() << f;
  }
}

// Where the descriptors a worker would need are not to be had, the run has
// fewer workers or none, and writes what the run on one processor writes
// under the same limit, its images all made; where no process can be made
// the run searches in its own process and draws as one held to one
// processor does: each page as one band, never shared out in bands, which
// here fail, as bands that do not meet exactly would show.
TEST_F(WorkersTest, FewerResourcesTheSameOutput) {
  for (int i = 0; i < 8; ++i) dir.write("docs/" + std::to_string(i) + ".pdf", hello_pages(6, 400, 6, 800));
  const std::vector<std::string> args = {"-s", "-m", "-F", "png", "-O", "out", "Hello", "docs"};
  const struct {
    const char* what;
    run_limits limits;
  } cases[] = {
      {"8 descriptors", {8, 8}},
      {"24 descriptors", {8, 24}},
      {"no process to be made", {8, 0, true}},
  };
  static const qm_band_faults one_band_only = {nullptr, [](int band) { return band > 0; }, 0};
  ::chmod(dir.path().c_str(), 0777);
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    c.limits.bands = &one_band_only;
    const run_result one = held_to_one(args, "out", c.limits);
    EXPECT_EQ(one.exit_code, 0) << one.err;
    dir.mkdir("out");
    ::chmod((dir.path() + "/out").c_str(), 0777);
    const run_result r = run_search_in_child(args, dir.path(), c.limits);
    expect_same(r, one);
    expect_images_of_one();
    std::filesystem::remove_all(dir.path() + "/out");
  }
}

#if defined(__SANITIZE_ADDRESS__)
// How often `what` is in `text`.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Leaks a block on each image it closes: so does every worker that makes one.
int leaking_close(int fd) {
  char* volatile lost = new char[24];
  (void)lost;
  return ::close(fd);
}

// Reads past a block on each image it closes.
int overflowing_close(int fd) {
  char* volatile block = new char[24];
  volatile char past = block[24];
  (void)past;
  delete[] block;
  return ::close(fd);
}

// Under AddressSanitizer each worker checks for leaks as it ends, and a leak
// fails the run as it would one run; a report a worker is writing is written
// whole, even as the run is ended and ends the workers with it.
TEST_F(WorkersTest, SanitizersSeeTheWorkers) {
  for (int i = 0; i < 8; ++i) dir.write("docs/" + std::to_string(i) + ".pdf", hello_pages(6, 400, 6));
  const std::vector<std::string> args = {"-s", "-m", "-F", "png", "-O", "out", "Hello", "docs"};
  dir.mkdir("out");
  run_limits leaking{8};
  leaking.close = leaking_close;
  const run_result leaked = run_search_in_child(args, dir.path(), leaking);
  EXPECT_EQ(leaked.exit_code, 1);
  EXPECT_GE(count_of(leaked.err, "ERROR: LeakSanitizer: detected memory leaks"), 2u) << leaked.err;
  EXPECT_EQ(count_of(leaked.err, "ERROR: LeakSanitizer"), count_of(leaked.err, "byte(s) leaked in")) << leaked.err;
  std::filesystem::remove_all(dir.path() + "/out");
  // Ended as the first report begins, while the others are being written.
  dir.mkdir("out");
  run_limits overflowing{8};
  overflowing.close = overflowing_close;
  const run_result ended = run_search_in_child(args, dir.path(), overflowing, [&](pid_t main) {
    wait_for([&] {
      std::ifstream err(dir.path() + "/.run-err");
      const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      return said.find("ERROR: Address") != std::string::npos;
    });
    ::kill(main, SIGTERM);
  });
  EXPECT_EQ(ended.exit_code, 128 + SIGTERM);
  EXPECT_GE(count_of(ended.err, "ERROR: AddressSanitizer"), 1u);
  EXPECT_EQ(count_of(ended.err, "ERROR: AddressSanitizer"), count_of(ended.err, "ABORTING")) << ended.err;
}
#endif

}  // namespace
