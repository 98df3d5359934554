// The pool of worker processes with real forks: what each writes is handed
// on whole and in order, its end once after it; the main process never
// waits for one that lingers after its socket's end; all end together
// within the bound; a process its owner does not admit is not made.
#include "search/process_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "search/frames.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Notes what the pool hands on.
struct noting final : process_pool::events {
  void on_answer(int worker, std::string_view body) override {
    frames::answer a;
    ASSERT_TRUE(frames::decode(body, &a));
    pages[worker].push_back(std::get<frames::page_answer>(a).page);
    EXPECT_FALSE(ends.count(worker)) << "a frame after the end";
  }
  void on_end(int worker, int status) override {
    EXPECT_FALSE(ends.count(worker)) << "an end handed on twice";
    ends[worker] = status;
  }
  std::map<int, std::vector<int>> pages;
  std::map<int, int> ends;
};

// Writes `pages` page answers, closes its socket, waits `linger_ms`, ends.
void answer_and_end(int socket, int pages, int linger_ms, int code) {
  std::string bytes;
  for (int k = 0; k < pages; ++k) frames::encode(frames::answer(frames::page_answer{1, k}), &bytes);
  frames::send_all(socket, bytes);
  ::close(socket);
  ::usleep(useconds_t(linger_ms) * 1000);
  ::_exit(code);
}

TEST(ProcessPoolTest, AnswersInOrderThenTheEndOnceWithoutWaitingForOne) {
  process_pool pool;
  noting seen;
  const int quick = pool.start([](int socket) { answer_and_end(socket, 500, 0, 0); });
  const int slow = pool.start([](int socket) { answer_and_end(socket, 3, 400, 3); });
  ASSERT_GE(quick, 0);
  ASSERT_GE(slow, 0);
  auto longest = clock_type::duration::zero();
  const auto start = clock_type::now();
  while (seen.ends.size() < 2 && clock_type::now() - start < std::chrono::seconds(30)) {
    const auto before = clock_type::now();
    pool.wait(1000, seen);
    if (seen.ends.count(quick) && !seen.ends.count(slow)) longest = std::max(longest, clock_type::now() - before);
  }
  ASSERT_EQ(seen.ends.size(), 2u);
  EXPECT_LT(longest, std::chrono::milliseconds(200)) << "a wait held by the one that lingers";
  std::vector<int> in_order(500);
  for (int k = 0; k < 500; ++k) in_order[size_t(k)] = k;
  EXPECT_EQ(seen.pages[quick], in_order);
  EXPECT_EQ(seen.pages[slow], (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(WIFEXITED(seen.ends[slow]) && WEXITSTATUS(seen.ends[slow]) == 3);
  EXPECT_EQ(pool.alive_count(), 0);
  EXPECT_FALSE(pool.wait(0, seen)) << "none left to wait for";
}

// All end together: one that ends at its socket's end, one that takes no
// SIGTERM and is killed past the bound, each end handed on once.
TEST(ProcessPoolTest, AllEndTogetherWithinTheBound) {
  process_pool pool;
  noting seen;
  const int idle = pool.start([](int socket) {
    char c;
    while (::read(socket, &c, 1) > 0) {
    }
    ::_exit(0);
  });
  const int deaf = pool.start([](int) {
    ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  });
  ASSERT_GE(idle, 0);
  ASSERT_GE(deaf, 0);
  pool.wait(50, seen);
  const auto start = clock_type::now();
  pool.end_all(300, seen);
  const auto took = clock_type::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
  ASSERT_EQ(seen.ends.size(), 2u);
  EXPECT_TRUE(WIFSIGNALED(seen.ends[deaf]) && WTERMSIG(seen.ends[deaf]) == SIGKILL);
}

TEST(ProcessPoolTest, AProcessItsOwnerDoesNotAdmitIsNotMade) {
  std::vector<pid_t> asked;
  process_pool pool([&](pid_t pid) {
    asked.push_back(pid);
    return false;
  });
  EXPECT_EQ(pool.start([](int) { ::_exit(0); }), -1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(pool.size(), 0);
}

}  // namespace
