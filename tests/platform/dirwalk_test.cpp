/*
 * Checks how folder entries and single paths are described, against real files, links and a pipe
 * made in a scratch folder. Two routes are compared: a dir_reader walking a folder reports a
 * symbolic link as the link itself, while a lookup by path follows it to its target. File identity
 * is tested through both routes, and the failures of each are covered too.
 */
#include "platform/dirwalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Mode 0555 takes away write permission just as 0444 does for ro.pdf, yet a folder is expected
  // to carry no read-only attribute.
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
  // Comparing whole maps also catches extra entries. The dot entries are listed, and their leading
  // dot does not make them hidden.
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
  // The link itself exists, but the lookup goes on to its target, so a missing target fails like a
  // missing file.
  EXPECT_FALSE(file_attributes(dir.path() + "/dangling.pdf", &a));
  EXPECT_FALSE(file_attributes(dir.path() + "/none", &a));
  EXPECT_FALSE(file_attributes("", &a));
}

// A file is the same under every name, hard link or link, and only under
// those: what tells whether a path names one of the run's inputs.
TEST(DirwalkTest, AFileIsKnownByItsIdUnderAnyName) {
  test_support::scratch_folder dir;
  dir.write("a.pdf", "a");
  dir.write("b.pdf", "a");
  ASSERT_EQ(::link((dir.path() + "/a.pdf").c_str(), (dir.path() + "/hard.csv").c_str()), 0);
  dir.symlink("a.pdf", "soft.csv");
  path_facts a, hard, soft, b;
  ASSERT_TRUE(look_up(dir.path() + "/a.pdf", &a));
  ASSERT_TRUE(look_up(dir.path() + "/hard.csv", &hard));
  ASSERT_TRUE(look_up(dir.path() + "/soft.csv", &soft));
  ASSERT_TRUE(look_up(dir.path() + "/b.pdf", &b));
  EXPECT_TRUE(hard.id == a.id && soft.id == a.id);
  EXPECT_FALSE(b.id == a.id) << "same content, another file";
  // The count is of hard links: a.pdf and hard.csv make two, and the symbolic link soft.csv adds
  // none.
  EXPECT_EQ(a.names, 2u);
  EXPECT_EQ(b.names, 1u);
  EXPECT_FALSE(a.link || hard.link);
  // The link flag tells of the path as given, while the id and attributes beside it are those of
  // the target.
  EXPECT_TRUE(soft.link);
  EXPECT_EQ(soft.attributes, kAttrArchive);

  dir_reader reader;
  ASSERT_TRUE(reader.open(dir.path()));
  std::map<std::string, bool> same;
  dir_entry e;
  while (reader.next(&e)) same[e.name] = e.id == a.id;
  EXPECT_TRUE(same["a.pdf"] && same["hard.csv"]);
  EXPECT_FALSE(same["soft.csv"]) << "a link met in a folder is itself";
  EXPECT_FALSE(same["b.pdf"]);
}

TEST(DirwalkTest, FolderThatCannotBeEnumerated) {
  test_support::scratch_folder dir;
  dir_reader reader;
  EXPECT_FALSE(reader.open(dir.path() + "/none"));
  dir_entry e;
  // After a failed open the reader yields no entry, so a read loop simply ends.
  EXPECT_FALSE(reader.next(&e));
  EXPECT_FALSE(reader.open(dir.write("file.pdf")));
}

}  // namespace
