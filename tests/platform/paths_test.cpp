/*
 * Checks how the path helpers cut a path into folder, name and extension, drop a closing separator
 * and find the executable's folder, on byte strings and on UTF-16 ones.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace {

// The folder keeps its closing slash, so the parts joined give the path back. Only a dot after the
// last slash counts: "docs/ver1.2/b.pdf" has the extension ".pdf", and "/.hidden" is all extension
// with an empty name.
TEST(PathsTest, SplitGivesFolderNameAndExtension) {
  const struct {
    std::string path, folder, name, extension;
  } cases[] = {
      {"/docs/a.pdf", "/docs/", "a", ".pdf"},
      {"docs/ver1.2/b.pdf", "docs/ver1.2/", "b", ".pdf"},
      {"a.pdf", "", "a", ".pdf"},
      {"/docs/archive.tar.gz", "/docs/", "archive.tar", ".gz"},
      {"/docs/README", "/docs/", "README", ""},
      {"/docs/", "/docs/", "", ""},
      {"/.hidden", "/", "", ".hidden"},
  };
  for (const auto& c : cases) {
    auto parts = plat::split_path(c.path);
    EXPECT_EQ(parts.drive, "") << c.path;
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
  auto wide = plat::split_path(std::u16string(u"/d/平成.pdf"));
  EXPECT_EQ(wide.folder, u"/d/");
  EXPECT_EQ(wide.name, u"平成");
}

// One separator goes per call, so "a//" becomes "a/" and not "a".
TEST(PathsTest, TrailingSeparatorIsRemovedExceptFromTheRoot) {
  EXPECT_EQ(plat::trim_trailing_separator(std::string("docs/")), "docs");
  EXPECT_EQ(plat::trim_trailing_separator(std::string("docs")), "docs");
  EXPECT_EQ(plat::trim_trailing_separator(std::string("/")), "/");
  EXPECT_EQ(plat::trim_trailing_separator(std::u16string(u"a//")), u"a/");
}

TEST(PathsTest, ExecutableFolderIsAbsolute) {
  std::string folder = plat::executable_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder[0], '/');
  EXPECT_NE(folder.back(), '/');
}

}  // namespace
