// The test executables' main. A test may skip only because the corpus is
// absent, as in a user's clone; a skip for anything else (a tool or font that
// scripts/setup.sh installs) fails the test with its reason, so a machine
// that lacks what the tests read cannot pass unseen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct wrong_skip {
  std::string file;
  int line;
  bool corpus;
};

class skip_check : public testing::EmptyTestEventListener {
  // Called ahead of the result printer, which then shows the test failed.
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    const std::string root = test_support::corpus_root();
    std::vector<wrong_skip> wrong;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const testing::TestPartResult& part = result.GetTestPartResult(i);
      if (!part.skipped()) continue;
      const bool corpus = std::string(part.message()).rfind(test_support::kCorpusMissing, 0) == 0;
      if (corpus && !is_folder(root)) continue;
      wrong.push_back({part.file_name() ? part.file_name() : "", part.line_number(), corpus});
    }
    for (const wrong_skip& w : wrong)
      ADD_FAILURE_AT(w.file.c_str(), w.line)
          << (w.corpus ? "the corpus at " + root + " lacks this file"
                       : std::string("a test skips only when the corpus is absent; scripts/setup.sh installs what "
                                     "the tests read"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new skip_check);
  return RUN_ALL_TESTS();
}
