// Every file of the shared corpus through the built search program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

using test_support::run_search_program;

// Every file of the corpus, encrypted ones with their password, is searched
// without a crash or a hang, and a page that fails is reported by name.
TEST(CorpusFilesTest, EveryCorpusFileIsSearchedWithinItsTimeLimit) {
  test_support::scratch_folder dir;
  CORPUS_FILE_OR_SKIP(manifest, "MANIFEST.tsv");
  std::ifstream in(manifest);
  std::string line;
  std::getline(in, line);
  int files = 0;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string path, kind, pages, password;
    std::getline(ss, path, '\t');
    std::getline(ss, kind, '\t');
    std::getline(ss, pages, '\t');
    std::getline(ss, password, '\t');
    if (password.rfind("(", 0) == 0) password.clear();  // "(empty user password)"
    std::string source = test_support::corpus_path(path);
    if (source.empty()) continue;
    const std::string copy = dir.copy(source, "all/" + std::to_string(files++) + ".pdf");
    for (const char* search : {"e", "the"}) {
      auto r = run_search_program({"-H", "-p", password, search, copy}, dir.path(), 60);
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << path << " exit " << r.exit_code;
      if (r.exit_code == 1) {
        EXPECT_NE(r.err.find(copy), std::string::npos) << path << ": " << r.err;
      }
    }
  }
  EXPECT_GT(files, 90);
}

}  // namespace
