#include "platform/dirwalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/support/search_fixture.h"

namespace {

using namespace plat;

TEST(DirwalkTest, EntriesCarryTheDesignsAttributes) {
  test_support::scratch_folder dir;
  dir.write("a.PDF");
  dir.write("ro.pdf");
  dir.chmod("ro.pdf", 0444);
  dir.write(".hidden.pdf");
  dir.mkdir("sub");
  dir.mkdir("locked");
  dir.chmod("locked", 0555);
  dir.symlink("a.PDF", "link.pdf");
  dir.symlink(".", "loop");
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0644), 0);

  dir_reader reader;
  ASSERT_TRUE(reader.open(dir.path()));
  std::map<std::string, uint32_t> seen;
  dir_entry e;
  while (reader.next(&e)) seen[e.name] = e.attributes;
  const std::map<std::string, uint32_t> expected = {
      {".", kAttrDirectory},
      {"..", kAttrDirectory},
      {"a.PDF", kAttrArchive},
      {"ro.pdf", kAttrArchive | kAttrReadOnly},
      {".hidden.pdf", kAttrArchive | kAttrHidden},
      {"sub", kAttrDirectory},
      {"locked", kAttrDirectory},
      {"link.pdf", kAttrReparsePoint},
      {"loop", kAttrReparsePoint},
      {"pipe", kAttrSystem},
  };
  EXPECT_EQ(seen, expected);
}

TEST(DirwalkTest, LookupOfAPathFollowsLinks) {
  test_support::scratch_folder dir;
  dir.write("a.pdf");
  dir.symlink("a.pdf", "link.pdf");
  dir.symlink("missing", "dangling.pdf");
  uint32_t a = 0;
  ASSERT_TRUE(file_attributes(dir.path() + "/link.pdf", &a));
  EXPECT_EQ(a, kAttrArchive);
  ASSERT_TRUE(file_attributes(dir.path() + "/", &a));
  EXPECT_EQ(a, kAttrDirectory);
  ASSERT_TRUE(file_attributes(dir.write(".secret"), &a));
  EXPECT_EQ(a, kAttrArchive | kAttrHidden);
  EXPECT_FALSE(file_attributes(dir.path() + "/dangling.pdf", &a));
  EXPECT_FALSE(file_attributes(dir.path() + "/none", &a));
  EXPECT_FALSE(file_attributes("", &a));
}

TEST(DirwalkTest, FolderThatCannotBeEnumerated) {
  test_support::scratch_folder dir;
  dir_reader reader;
  EXPECT_FALSE(reader.open(dir.path() + "/none"));
  dir_entry e;
  EXPECT_FALSE(reader.next(&e));
  EXPECT_FALSE(reader.open(dir.write("file.pdf")));
}

}  // namespace
