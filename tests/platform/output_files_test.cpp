#include "platform/output_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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
  plat::temporary_file t;
  const int fd = plat::create_temporary(final_path, &t);
  ASSERT_GE(fd, 0);
  const std::string made = t.path;
  EXPECT_EQ(folder_of(made), folder_of(final_path));
  EXPECT_EQ(made.substr(folder_of(made).size(), 11), ".~image.png");
  EXPECT_EQ(plat::temporaries_held(), 1);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(test_support::read_file(final_path), "the earlier image") << "untouched until committed";
  ASSERT_TRUE(plat::commit_temporary(&t));
  EXPECT_EQ(test_support::read_file(final_path), "new");
  EXPECT_FALSE(exists(made));

  plat::temporary_file d;
  ::close(plat::create_temporary(final_path, &d));
  const std::string discarded = d.path;
  plat::discard_temporary(&d);
  EXPECT_FALSE(exists(discarded));
  EXPECT_EQ(test_support::read_file(final_path), "new");

  tmp.make_folder("taken.png");
  plat::temporary_file r;
  ::close(plat::create_temporary(tmp / "taken.png", &r));
  const std::string refused = r.path;
  EXPECT_FALSE(plat::commit_temporary(&r));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(exists(refused));
  EXPECT_EQ(plat::temporaries_held(), 0);

  plat::temporary_file missing;
  EXPECT_EQ(plat::create_temporary(tmp / "missing/image.png", &missing), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(missing.made());
  EXPECT_EQ(plat::temporaries_held(), 0);
}

// A final name that can be made has a temporary that can, however near the
// limits its name or its path is: in the same folder, under a shorter name
// when the usual one does not fit.
TEST(OutputFilesTest, TemporariesFitWhereTheirFinalNameDoes) {
  test_support::temp_folder tmp;
  std::string longest_path = tmp.path() + "/";
  while (longest_path.size() + 2 + std::string("a.png").size() < 4096) longest_path += "./";
  longest_path += "a.png";
  for (const std::string& final_path : {tmp / (std::string(251, 'n') + ".png"), longest_path}) {
    SCOPED_TRACE(final_path.size());
    ASSERT_EQ(::close(::open(final_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)), 0) << "the final path fits";
    ASSERT_EQ(::unlink(final_path.c_str()), 0);
    for (int i = 0; i < 3; ++i) {
      plat::temporary_file t;
      const int fd = plat::create_temporary(final_path, &t);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      ::close(fd);
      const std::string made = t.path;
      EXPECT_EQ(folder_of(made), folder_of(final_path));
      EXPECT_EQ(made.substr(folder_of(made).size(), 2), ".~");
      EXPECT_LE(made.size(), 4095u);
      plat::discard_temporary(&t);
      EXPECT_FALSE(exists(made));
    }
  }
}

}  // namespace
