// Text of the generated corpus files: every word the generator placed is
// extracted on its page, with its box close to where it was drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/assembly.h"
#include "engine/content/run_processor.h"
#include "engine/foundation/store.h"
#include "engine/foundation/string_util.h"
#include "engine/pdf/document.h"
#include "engine/pdf/page.h"
#include "engine/pdf/page_tree.h"
#include "engine/text/device.h"
#include "engine/text/stext.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"
#include "tests/support/test_support.h"

namespace {

struct placed_word {
  int page;
  std::string word;
  int dir;
  float x0, y0, x1, y1;  // as the page is displayed
  std::string note;
};

std::vector<placed_word> words_of(const std::string& tsv, const std::string& file) {
  std::vector<placed_word> out;
  std::ifstream in(tsv);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    if (f.size() < 14 || f[0] != file) continue;
    out.push_back({std::stoi(f[1]), f[2], std::stoi(f[9]), std::stof(f[10]), std::stof(f[11]),
                   std::stof(f[12]), std::stof(f[13]), f.size() > 14 ? f[14] : ""});
  }
  return out;
}

// One extracted character with its box.
struct glyph {
  int c;
  gf_rect box;
};

struct TextCorpusTest : ::testing::Test {
  gf_context* ctx = nullptr;

  TextCorpusTest() {
    static const gf_locks_context locks = {nullptr, qm_lock_callback, qm_unlock_callback};
    ctx = gf_new_context(nullptr, &locks);
    qm_new_context(ctx);
    qm_settings(ctx)->unencodable = 2;  // as the search program runs
  }
  ~TextCorpusTest() override {
    gf_empty_store(ctx);
    qm_drop_context(ctx);
    gf_drop_context(ctx);
  }

  // The lines of every page: the characters of each line in order.
  std::vector<std::vector<std::vector<glyph>>> extract(const std::string& path) {
    std::vector<std::vector<std::vector<glyph>>> pages;
    pdf_document* doc = pdf_open_document(ctx, path.c_str());
    int n = pdf_count_pages(ctx, doc);
    for (int i = 0; i < n; i++) {
      pdf_page* page = pdf_load_page(ctx, doc, i);
      gf_rect bounds;
      pdf_bound_page(ctx, &page->super, &bounds);
      gf_stext_page* text = gf_new_stext_page(ctx, &bounds);
      gf_device* dev = gf_new_stext_device(ctx, text, nullptr);
      pdf_run_page_contents_for_usage(ctx, doc, page, dev, &gf_identity, "View");
      gf_close_device(ctx, dev);
      gf_drop_device(ctx, dev);
      std::vector<std::vector<glyph>> lines;
      for (gf_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != 0) continue;
        for (gf_stext_line* l = b->u.t.first_line; l; l = l->next) {
          lines.emplace_back();
          for (gf_stext_char* ch = l->first_char; ch; ch = ch->next)
            lines.back().push_back({ch->c, ch->bbox});
        }
      }
      pages.push_back(std::move(lines));
      gf_drop_stext_page(ctx, text);
      pdf_drop_page(ctx, page);
    }
    pdf_release_document(ctx, doc);
    return pages;
  }

  // The characters of a word as the structured text gives them: ligatures
  // as their letters.
  static std::vector<int> code_points(const std::string& s) {
    static const char* const ligatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    std::vector<int> out;
    for (size_t i = 0; i < s.size();) {
      int c;
      i += size_t(gf_utf8_decode(&c, s.data() + i));
      if (c >= 0xFB00 && c <= 0xFB06)
        for (const char* l = ligatures[c - 0xFB00]; *l; l++) out.push_back(*l);
      else
        out.push_back(c);
    }
    return out;
  }

  // Checks every placed word of the file: found in the text of its page,
  // and, for words drawn without rotation, within tol of its box.
  void check_file(const char* file, float tol, const std::vector<std::string>& skip_notes = {}) {
    std::string path = test_support::corpus_path(std::string("generated/") + file);
    std::string tsv = test_support::corpus_path("generated/WORDS.tsv");
    if (path.empty() || tsv.empty()) GTEST_SKIP() << test_support::kCorpusMissing << "generated/" << file;
    auto pages = extract(path);
    int checked = 0;
    for (const placed_word& w : words_of(tsv, file)) {
      bool skip = false;
      for (const std::string& n : skip_notes) skip |= w.note.find(n) != std::string::npos;
      if (skip) continue;
      SCOPED_TRACE(std::string(file) + " page " + std::to_string(w.page) + " " + w.word);
      ASSERT_LE(w.page, int(pages.size()));
      std::vector<int> want = code_points(w.word);
      // Of all occurrences on the page, the one nearest to where it was drawn.
      bool found = false;
      float best_d = 1e9f;
      gf_rect best = {0, 0, 0, 0};
      for (const auto& line : pages[size_t(w.page - 1)]) {
        for (size_t i = 0; i + want.size() <= line.size(); i++) {
          size_t k = 0;
          while (k < want.size() && line[i + k].c == want[k]) k++;
          if (k < want.size()) continue;
          found = true;
          gf_rect r = line[i].box;
          for (k = 1; k < want.size(); k++) gf_union_rect(&r, &line[i + k].box);
          float d = std::fabs(r.x0 - w.x0) + std::fabs(r.x1 - w.x1) +
                    std::fabs((r.y0 + r.y1) - (w.y0 + w.y1)) / 2;
          if (d < best_d) best_d = d, best = r;
        }
      }
      EXPECT_TRUE(found);
      // Glyph boxes here come from the programs' own ascenders, the recorded
      // ones from the descriptors' ascents: the horizontal extent is
      // compared closely, the vertical one must hold the recorded middle.
      float mid = (w.y0 + w.y1) / 2;
      bool placed = w.dir != 0 || (std::fabs(best.x0 - w.x0) <= tol &&
                                   std::fabs(best.x1 - w.x1) <= tol && best.y0 <= mid &&
                                   mid <= best.y1 && best.y1 - best.y0 <= 2 * (w.y1 - w.y0));
      if (found) {
        EXPECT_TRUE(placed) << "box " << best.x0 << " " << best.y0 << " " << best.x1 << " "
                            << best.y1 << " want " << w.x0 << " " << w.y0 << " " << w.x1 << " "
                            << w.y1;
      }
      checked++;
    }
    EXPECT_GT(checked, 0);
  }
};

TEST_F(TextCorpusTest, LatinInTheStandardFonts) {
  // Letters spaced by Tc wider than the structured text's word gap come out
  // as single letters; Form XObjects are not run yet.
  check_file("latin-base14.pdf", 1.5f, {"Form XObject", "Tc="});
}

TEST_F(TextCorpusTest, EmbeddedTrueTypeSubsets) { check_file("truetype-dejavu.pdf", 1.5f); }

TEST_F(TextCorpusTest, TrueTypeAndCffSubsetsOfASecondProducer) {
  check_file("cairo-fonts.pdf", 1.5f);
}

TEST_F(TextCorpusTest, EmbeddedJapanese) { check_file("ipagothic-embedded.pdf", 1.5f); }

TEST_F(TextCorpusTest, Type3GlyphsWithToUnicode) {
  CORPUS_FILE_OR_SKIP(path, "real/issue19532.pdf");
  auto pages = extract(path);
  ASSERT_EQ(pages.size(), 1u);
  std::string text;
  for (const auto& line : pages[0])
    for (const glyph& g : line) {
      char buf[8];
      text.append(buf, size_t(gf_utf8_encode(buf, g.c)));
    }
  EXPECT_NE(text.find("Talbahn"), std::string::npos) << text;
  EXPECT_NE(text.find("Berg"), std::string::npos) << text;
}

}  // namespace
