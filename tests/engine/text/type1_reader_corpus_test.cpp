#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/store.h"
#include "sdk/core/context_tree.h"
#include "tests/support/test_support.h"
#include "tests/support/text_support.h"
#include "tests/support/type1_compare.h"

namespace {

// Documents open under the SDK's context, as the program opens them.
struct Type1ReaderCorpusTest : text_support::EngineTest {
  Type1ReaderCorpusTest() { qm_new_context(ctx); }
  ~Type1ReaderCorpusTest() override {
    gf_empty_store(ctx);
    qm_drop_context(ctx);
  }
};

// Every Type 1 program embedded in the corpus's files that the reader reads
// gives what FreeType's face of it gives, and most are read.
TEST_F(Type1ReaderCorpusTest, EveryProgramReadAgreesWithTheFace) {
  CORPUS_FILE_OR_SKIP(manifest, "MANIFEST.tsv");
  const std::string root = manifest.substr(0, manifest.rfind('/'));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().extension() == ".pdf") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  int programs = 0, read = 0;
  for (const std::string& file : files)
    for (const auto& [origin, data] : type1_compare::programs_of_pdf(ctx, file)) {
      programs++;
      gf_type1_info* info = gf_read_type1(ctx, data.data(), data.size());
      if (!info) continue;
      read++;
      FT_Face face = nullptr;
      ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face), 0) << origin;
      EXPECT_EQ(type1_compare::differences(face, info), "") << origin;
      FT_Done_Face(face);
      gf_drop_type1(ctx, info);
    }
  FT_Done_FreeType(lib);
  EXPECT_GT(programs, 20);
  EXPECT_GT(read, programs * 9 / 10);
}

}  // namespace
