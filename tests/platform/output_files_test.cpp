#include "platform/output_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// A temporary stands beside its final name, hidden, and takes the name only
// when committed; a discarded one, or one whose rename fails, is gone.
TEST(OutputFilesTest, TemporariesTakeTheirNameOnlyWhenCommitted) {
  test_support::temp_folder tmp;
  const std::string final_path = tmp.write("image.png", "the earlier image");
  const std::string t = plat::create_temporary(final_path);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(folder_of(t), folder_of(final_path));
  EXPECT_EQ(t.substr(folder_of(t).size(), 11), ".~image.png");
  EXPECT_EQ(plat::temporaries_held(), 1);
  const int fd = plat::open_for_writing(t);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(test_support::read_file(final_path), "the earlier image") << "untouched until committed";
  ASSERT_TRUE(plat::commit_temporary(t, final_path));
  EXPECT_EQ(test_support::read_file(final_path), "new");
  EXPECT_FALSE(exists(t));

  const std::string d = plat::create_temporary(final_path);
  plat::discard_temporary(d);
  EXPECT_FALSE(exists(d));
  EXPECT_EQ(test_support::read_file(final_path), "new");

  tmp.make_folder("taken.png");
  const std::string r = plat::create_temporary(tmp / "taken.png");
  EXPECT_FALSE(plat::commit_temporary(r, tmp / "taken.png"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(exists(r));
  EXPECT_EQ(plat::temporaries_held(), 0);

  EXPECT_EQ(plat::create_temporary(tmp / "missing/image.png"), "");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(plat::temporaries_held(), 0);
  // A name as long as a folder entry may be still gets a temporary.
  const std::string longest = tmp / (std::string(251, 'n') + ".png");
  const std::string l = plat::create_temporary(longest);
  EXPECT_NE(l, "");
  plat::discard_temporary(l);
}

// A held temporary that is gone (a signal's handler removed it) is not made
// again by a writer opening it; any other file is made as needed.
TEST(OutputFilesTest, AHeldTemporaryIsNeverMadeAgain) {
  test_support::temp_folder tmp;
  const std::string t = plat::create_temporary(tmp / "a.tiff");
  ASSERT_EQ(::unlink(t.c_str()), 0);
  EXPECT_EQ(plat::open_for_writing(t), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(exists(t));
  plat::discard_temporary(t);
  const int fd = plat::open_for_writing(tmp / "other.tiff");
  EXPECT_GE(fd, 0);
  ::close(fd);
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
