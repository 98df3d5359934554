#include "gui/dialog_rules.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace {

using namespace orvane;
using test_support::temp_folder;

TEST(DialogRules, EnterPressesSearchOnlyWithInputAndSearchString) {
  struct {
    const char* input;
    const char* search;
    int expected;
  } cases[] = {
      {"", "", kIdClose}, {"/d/a.pdf", "", kIdClose}, {"", "平成", kIdClose}, {"/d/a.pdf", "平成", kIdSearch}};
  for (auto& c : cases)
    EXPECT_EQ(default_button(search_possible(c.input, c.search), c.search), c.expected)
        << c.input << "|" << c.search;
  // While the search string is edited the answer is "an input is given".
  EXPECT_EQ(default_button(true, ""), kIdClose);
}

TEST(DialogRules, ImagesNeedAnOutputFolderOfTwoCharacters) {
  EXPECT_FALSE(create_image_allowed(""));
  EXPECT_FALSE(create_image_allowed("/"));
  EXPECT_FALSE(create_image_allowed("出"));  // one character of three bytes
  EXPECT_TRUE(create_image_allowed("/o"));
  EXPECT_TRUE(create_image_allowed("出力"));
}

TEST(DialogRules, FileModeTakesTheFirstPdfOfAFolderByName) {
  temp_folder dir;
  const std::string docs = dir.make_folder("docs");
  dir.write("docs/b.pdf", "");
  dir.write("docs/c.PDF", "");
  dir.write("docs/a.txt", "");
  dir.make_folder("docs/0.pdf");  // a folder, not a file
  EXPECT_EQ(input_for_file_mode(docs), docs + "/b.pdf");
  EXPECT_EQ(input_for_file_mode(docs + "/"), docs + "/b.pdf");
  dir.write("docs/A.Pdf", "");  // any case matches; "A" sorts before "b"
  EXPECT_EQ(input_for_file_mode(docs), docs + "/A.Pdf");

  const std::string empty = dir.make_folder("empty");
  dir.write("empty/notes.txt", "");
  EXPECT_EQ(input_for_file_mode(empty), "");
  // A file or a path that cannot be found stays as it is.
  EXPECT_EQ(input_for_file_mode(docs + "/b.pdf"), docs + "/b.pdf");
  EXPECT_EQ(input_for_file_mode("/no/such/place/"), "/no/such/place/");
  EXPECT_EQ(input_for_file_mode(""), "");
}

TEST(DialogRules, FolderModeDropsTheLastComponentOfANonFolder) {
  temp_folder dir;
  const std::string docs = dir.make_folder("docs");
  const std::string file = dir.write("docs/x.pdf", "");
  EXPECT_EQ(input_for_folder_mode(file), docs);
  EXPECT_EQ(input_for_folder_mode(docs), docs);
  EXPECT_EQ(input_for_folder_mode(docs + "/"), docs + "/");  // a folder stays as typed
  EXPECT_EQ(input_for_folder_mode("/no/such/y.pdf"), "/no/such");
  EXPECT_EQ(input_for_folder_mode("/no/such/y.pdf/"), "/no/such");
  EXPECT_EQ(input_for_folder_mode("/y.pdf"), "/");
  EXPECT_EQ(input_for_folder_mode("y.pdf"), "");
  EXPECT_EQ(input_for_folder_mode("/"), "/");
}

}  // namespace
