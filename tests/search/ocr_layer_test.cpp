// The words of pages OCR'd by OCRmyPDF and rewritten as users rewrite them,
// read through the engine as the search reads them and held against
// tesseract's boxes of the page images (tests/search/ocr, made by
// bench/ocr_cases.sh --fixtures).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/document.h"
#include "engine/foundation/string_util.h"
#include "engine/text/stext.h"
#include "sdk/core/sdk.h"
#include "search/page_search.h"
#include "tests/search/ocr_layer_fixture.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

using ocr_layer_test::box;

// What tesseract's hOCR of a page image says, as bench/ocr_cases.sh writes
// it beside the OCR'd files of tests/search/ocr: the scan's resolution, and
// the boxes of the lines and the words, in points from the top left.
struct hocr_page {
  float dpi = 300;
  std::vector<box> lines;
  struct word {
    box image;
    std::string text;
    int line;
  };
  std::vector<word> words;
};

hocr_page read_hocr_page(const std::string& path) {
  hocr_page page;
  std::istringstream in(test_support::read_file(path));
  std::string kind;
  while (in >> kind) {
    box b{};
    if (kind == "D") {
      in >> page.dpi;
    } else if (kind == "L" && in >> b.x0 >> b.y0 >> b.x1 >> b.y1) {
      page.lines.push_back(b);
    } else if (kind == "W" && in >> b.x0 >> b.y0 >> b.x1 >> b.y1) {
      std::string text;
      std::getline(in >> std::ws, text);
      page.words.push_back({b, text, int(page.lines.size()) - 1});
      continue;
    }
    in.ignore(1 << 20, '\n');
  }
  return page;
}

// A character of the structured text as the search reads it.
struct text_char {
  uint32_t c;
  gf_rect box;
};

// The lines of the first page of a file, through the engine as the search
// runs it.
std::vector<std::vector<text_char>> page_lines(const std::string& path) {
  std::vector<std::vector<text_char>> lines;
  EXPECT_EQ(qm_api_open_document(path.c_str(), "", ""), QM_OK) << path;
  gf_context* ctx = qm_state.context;
  if (!qm_state.document) return lines;
  gf_page* page = gf_load_page(ctx, qm_state.document, 0);
  gf_rect bounds = {0, 0, 612, 792};
  gf_stext_page* text = gf_new_stext_page(ctx, &bounds);
  const gf_stext_settings settings = {GF_STEXT_PRESERVE_WHITESPACE};
  gf_device* dev = gf_new_stext_device(ctx, text, &settings);
  gf_run_page_contents(ctx, page, dev);
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);
  gf_drop_page(ctx, page);
  for (gf_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != GF_STEXT_BLOCK_TEXT) continue;
    for (gf_stext_line* l = b->u.t.first_line; l; l = l->next) {
      lines.emplace_back();
      for (gf_stext_char* ch = l->first_char; ch; ch = ch->next) lines.back().push_back({uint32_t(ch->c), ch->bbox});
    }
  }
  gf_drop_stext_page(ctx, text);
  qm_api_close_document();
  return lines;
}

std::vector<uint32_t> code_points(const std::string& utf8) {
  std::vector<uint32_t> out;
  for (const char* s = utf8.c_str(); *s;) {
    int c;
    s += gf_utf8_decode(&c, s);
    out.push_back(uint32_t(c));
  }
  return out;
}

// The hits of a word in the lines, as the search finds them.
std::vector<box> hits_of(const std::vector<std::vector<text_char>>& lines, const std::string& word) {
  const std::vector<uint32_t> needle = code_points(word);
  std::vector<gf_rect> found;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    const text_char* last = &line.back();
    match_line(
        &line[0], [last](const text_char* ch) { return ch == last ? nullptr : ch + 1; },
        [](const text_char* ch) { return ch->c; }, [](const text_char* ch) { return ch->box; }, needle, found);
  }
  std::vector<box> out;
  for (const gf_rect& r : found) out.push_back({r.x0, r.y0, r.x1, r.y1});
  return out;
}

float overlap(const box& a, const box& b) {
  const float w = std::fmin(a.x1, b.x1) - std::fmax(a.x0, b.x0), h = std::fmin(a.y1, b.y1) - std::fmax(a.y0, b.y0);
  if (w <= 0 || h <= 0) return 0;
  return w * h / ((a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - w * h);
}

// The middles of the nearest lines above and below line i that share some
// of its width (NAN where there is none).
std::pair<float, float> neighbour_middles(const std::vector<box>& lines, int i) {
  const box& me = lines[size_t(i)];
  const float mine = (me.y0 + me.y1) / 2;
  float above = NAN, below = NAN;
  for (const box& l : lines) {
    if (std::fmin(l.x1, me.x1) - std::fmax(l.x0, me.x0) <= 0) continue;
    const float mid = (l.y0 + l.y1) / 2;
    if (mid < mine && !(mid <= above)) above = mid;
    if (mid > mine && !(mid >= below)) below = mid;
  }
  return {above, below};
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Each word of pages OCR'd by OCRmyPDF (English and Japanese, scanned at 200
// to 300 dpi) is framed over its image as tesseract's hOCR of the page image
// boxes it: in tesseract's own layer, in that layer rewritten by Ghostscript
// (each glyph then in a font of its own) or by qpdf, and in the hOCR
// renderer's layer. The frames' ends lie within a tenth of the word's width
// of the image's for all but a few words (the hOCR renderer fits some short
// ones badly itself), every frame reaches down over its word's descenders,
// and none reaches past the middle of a neighbouring line. Words the layer
// no longer holds are not found: the hOCR renderer shows Japanese in a font
// the page lacks, and Ghostscript's rewrite maps Japanese glyphs to other
// characters.
TEST(OcrLayerTest, WordsOfPagesOcrdByOcrmypdfAndRewrittenStandOverTheirImages) {
  struct layer {
    const char* what;
    std::vector<const char*> endings;  // of the file names
    float findable;                    // the share of the words (of the ASCII ones: true) found at least
    bool ascii;
    size_t words = 0, ascii_words = 0, found = 0, ascii_found = 0, ends = 0;
  } layers[] = {
      {"tesseract's own layer", {"-sandwich-pdf.pdf", "-sandwich-pdfa.pdf", "-sandwich-pdfa-qpdf.pdf"}, 1, false},
      {"tesseract's layer rewritten by Ghostscript", {"-sandwich-pdfa-gs-ebook.pdf"}, 0.97f, true},
      {"the hOCR renderer's layer", {"-hocr-pdf.pdf", "-hocr-pdfa.pdf", "-hocr-pdfa-qpdf.pdf", "-hocr-pdfa-gs-ebook.pdf"},
       0.99f, true},
  };
  const std::string folder = test_support::source_path("tests/search/ocr");
  ASSERT_EQ(qm_api_init(), QM_OK);
  size_t files = 0;
  for (const std::string& name : test_support::names_in(folder)) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".pdf") continue;
    layer* of = nullptr;
    std::string source;
    for (layer& l : layers)
      for (const char* ending : l.endings) {
        const std::string e = ending;
        if (name.size() > e.size() && name.substr(name.size() - e.size()) == e) {
          of = &l;
          source = name.substr(0, name.size() - e.size());
        }
      }
    ASSERT_NE(of, nullptr) << name << " is of no layer the test knows";
    SCOPED_TRACE(name);
    ++files;
    const hocr_page hocr = read_hocr_page(folder + "/" + source + ".words");
    const float pixel = 72 / hocr.dpi;
    const auto lines = page_lines(folder + "/" + name);
    std::map<std::string, std::vector<box>> hits;
    for (const hocr_page::word& w : hocr.words) {
      if (!hits.count(w.text)) hits[w.text] = hits_of(lines, w.text);
      const box* best = nullptr;
      for (const box& h : hits[w.text])
        if (overlap(h, w.image) > 0 && (!best || overlap(h, w.image) > overlap(*best, w.image))) best = &h;
      const bool ascii = is_ascii(w.text);
      ++of->words;
      of->ascii_words += ascii;
      if (!best) continue;
      ++of->found;
      of->ascii_found += ascii;
      const box& f = *best;
      const float tenth = 0.1f * (w.image.x1 - w.image.x0);
      of->ends += std::fabs(f.x0 - w.image.x0) <= tenth && std::fabs(f.x1 - w.image.x1) <= tenth;
      // Brackets, braces, bars and slashes reach further down than the
      // descenders, and the image's box measures them.
      if (w.text.find_first_of("gjpqy") != std::string::npos && w.text.find_first_of("[](){}|/\\") == std::string::npos) {
        EXPECT_GE(f.y1, w.image.y1 - pixel) << w.text << ": its image reaches down to " << w.image.y1 << ", its frame "
                                             << f;
      }
      if (w.line >= 0) {
        const auto [above, below] = neighbour_middles(hocr.lines, w.line);
        EXPECT_FALSE(f.y0 < above || f.y1 > below) << w.text << ": " << f << " past a neighbouring line's middle, "
                                                   << above << " above or " << below << " below";
      }
    }
  }
  qm_api_terminate();
  EXPECT_GE(files, 30u);
  for (const layer& l : layers) {
    SCOPED_TRACE(l.what);
    EXPECT_GT(l.found, 300u);
    if (l.ascii)
      EXPECT_GE(float(l.ascii_found), l.findable * float(l.ascii_words));
    else
      EXPECT_GE(float(l.found), l.findable * float(l.words));
    EXPECT_GE(float(l.ends), 0.95f * float(l.found)) << l.ends << " of " << l.found << " words";
  }
}

}  // namespace
