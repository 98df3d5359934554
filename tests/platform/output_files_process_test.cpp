#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/output_files.h"
#include "tests/support/search_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A name that another run of the same process id has taken (as in
// containers sharing a folder) is never held: a signal while the run looks
// past such names removes none of the other run's files. In children, each
// ended by a timer's SIGHUP while it looks.
TEST(OutputFilesTest, ANameTakenByAnotherRunIsLeftAlone) {
  test_support::temp_folder tmp;
  constexpr int kTaken = 3000;
  int ended = 0;
  for (int trial = 0; trial < 8; ++trial) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string taken = tmp / (".~a.png." + std::to_string(::getpid()) + ".");
      for (int serial = 1; serial <= kTaken; ++serial)
        ::close(::open((taken + std::to_string(serial)).c_str(), O_WRONLY | O_CREAT, 0644));
      plat::remove_temporaries_on_signals();
      struct sigevent event = {};
      event.sigev_notify = SIGEV_SIGNAL;
      event.sigev_signo = SIGHUP;
      timer_t timer;
      struct itimerspec when = {};
      when.it_value.tv_nsec = 2000000 + trial * 300000;
      if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 || ::timer_settime(timer, 0, &when, nullptr) != 0)
        ::_exit(2);
      plat::temporary_file made;
      while (plat::create_temporary(tmp / "a.png", &made) < 0) {
      }
      ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) ++ended;
    int left = 0;
    const std::string taken = ".~a.png." + std::to_string(pid) + ".";
    for (int serial = 1; serial <= kTaken; ++serial)
      if (::unlink((tmp / (taken + std::to_string(serial))).c_str()) == 0) ++left;
    EXPECT_EQ(left, kTaken) << "the other run's files";
  }
  EXPECT_GT(ended, 0) << "no child was ended while it looked";
}

// Temporaries in the held output folder are made, renamed and removed in
// it wherever it is moved, by the signal handlers too; those of other
// folders go by their paths, and a folder that cannot be held holds none.
TEST(OutputFilesTest, TemporariesFollowTheHeldFolderWhereverItIsMoved) {
  test_support::temp_folder tmp;
  tmp.make_folder("D");
  tmp.make_folder("other");
  ASSERT_TRUE(plat::hold_output_folder(tmp / "D"));
  plat::temporary_file before, committed, discarded, other;
  ::close(plat::create_temporary(tmp / "D/a.png", &before));
  ASSERT_EQ(::rename((tmp / "D").c_str(), (tmp / "E").c_str()), 0);
  EXPECT_TRUE(plat::commit_temporary(&before));
  ASSERT_GE(plat::create_temporary(tmp / "D/b.png", &committed), 0) << "made after the move";
  ::close(plat::create_temporary(tmp / "D/c.png", &discarded));
  ASSERT_TRUE(discarded.made());
  plat::discard_temporary(&discarded);
  ::close(plat::create_temporary(tmp / "other/d.png", &other));
  EXPECT_TRUE(plat::commit_temporary(&committed));
  EXPECT_TRUE(plat::commit_temporary(&other));
  EXPECT_EQ(test_support::names_in(tmp / "E"), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(test_support::names_in(tmp / "other"), std::vector<std::string>{"d.png"});
  EXPECT_FALSE(exists(tmp / "D"));

  // In a child ended by a signal once the folder has moved again.
  const pid_t pid = ::fork();
  if (pid == 0) {
    plat::remove_temporaries_on_signals();
    plat::temporary_file left[3];
    for (plat::temporary_file& t : left) ::close(plat::create_temporary(tmp / "D/e.png", &t));
    ::rename((tmp / "E").c_str(), (tmp / "F").c_str());
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(test_support::names_in(tmp / "F"), (std::vector<std::string>{"a.png", "b.png"}));

  EXPECT_FALSE(plat::hold_output_folder(tmp / "D"));
  EXPECT_EQ(errno, ENOENT);
  plat::temporary_file none;
  EXPECT_EQ(plat::create_temporary(tmp / "D/f.png", &none), -1) << "the folder held before is let go";
  EXPECT_EQ(plat::temporaries_held(), 0);
}

// In a child: a closed standard output is given a descriptor that no later
// file takes, and on which a write fails as on the closed one.
TEST(OutputFilesTest, AClosedStandardOutputStaysClosedToFiles) {
  test_support::temp_folder tmp;
  const std::string file = tmp / "opened.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(1);
    plat::reserve_standard_descriptors();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    const bool ok = fd > 2 && ::write(1, "row\n", 4) == -1 && errno == EBADF;
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test_support::read_file(file), "");
}

}  // namespace
