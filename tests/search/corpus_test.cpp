// End-to-end runs of the search program over real PDF files: the rows of
// known words against the positions the files' generator recorded, encrypted
// files, folder walks and files that cannot be read.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "search/hit_image.h"
#include "tests/support/image_decode_support.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

using test_support::run_search_program;

// One word the generator drew, with its box as the page is displayed.
struct placed_word {
  std::string file;
  int page;
  std::string word;
  float size;
  int dir;
  float x0, y0, x1, y1;
};

std::vector<placed_word> placed_words(const std::string& tsv) {
  std::vector<placed_word> out;
  std::ifstream in(tsv);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    if (f.size() < 14) continue;
    out.push_back({f[0], std::stoi(f[1]), f[2], std::stof(f[4]), std::stoi(f[9]), std::stof(f[10]),
                   std::stof(f[11]), std::stof(f[12]), std::stof(f[13])});
  }
  return out;
}

// A CSV row written with -H -P -Q -R: page, hit number and box.
struct hit_row {
  int page, number;
  float x0, y0, x1, y1;
};

std::vector<hit_row> hit_rows(const std::string& csv) {
  std::vector<hit_row> rows;
  std::stringstream ss(csv);
  for (std::string line; std::getline(ss, line);) {
    hit_row r{};
    if (std::sscanf(line.c_str(), "%d,%d,%f,%f,%f,%f\r", &r.page, &r.number, &r.x0, &r.y0, &r.x1, &r.y1) == 6)
      rows.push_back(r);
  }
  return rows;
}

// Occurrences of needle in text, overlapping ones included.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Horizontal words keep their ends within a unit; the height of a box and
// every edge of rotated text depend on the font's ascent and descent, which
// the recorded boxes approximate.
bool near_box(const hit_row& h, const placed_word& w) {
  const float along = w.dir == 0 ? 1.0f : 0.4f * w.size, across = 0.4f * w.size;
  return std::fabs(h.x0 - w.x0) < along && std::fabs(h.x1 - w.x1) < along && std::fabs(h.y0 - w.y0) < across &&
         std::fabs(h.y1 - w.y1) < across;
}

// Processor time of the ended child processes, in seconds.
double children_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct CorpusTest : ::testing::Test {
  test_support::scratch_folder dir;

  // The rows of a search in a copy of the file, counted by page; the run
  // ends well and quietly.
  std::map<int, size_t> rows_per_page(const std::string& source, const char* file, const char* search) {
    auto r = run_search_program({"-H", "-P", "-Q", "-R", search, dir.copy(source, file)}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::map<int, size_t> found;
    for (const hit_row& h : hit_rows(r.out)) ++found[h.page];
    return found;
  }
};

// Each search string must give, on every page, one row per occurrence in
// the words drawn there (occurrences overlap; nothing spans two words, so
// none spans two lines), numbered from 1 in order, and a row near the box of
// every drawn word that is the string itself.
TEST_F(CorpusTest, RowsOfKnownWordsStandWhereTheWordsWereDrawn) {
  CORPUS_FILE_OR_SKIP(tsv, "generated/WORDS.tsv");
  const std::vector<placed_word> words = placed_words(tsv);
  const struct {
    const char* file;
    const char* search;
  } cases[] = {
      {"latin-base14.pdf", "Helvetica"},    // four hits on one page
      {"latin-base14.pdf", "corpus"},       // on every page; "Corpus" is not matched
      {"latin-base14.pdf", "search"},       // only one of its case variants
      {"latin-base14.pdf", "aa"},           // overlapping hits in aaa and aaaa
      {"latin-base14.pdf", "ana"},          // twice in banana
      {"latin-base14.pdf", "café"},         // WinAnsi accents
      {"latin-base14.pdf", "Ångström"},
      {"latin-base14.pdf", "100€"},
      {"latin-base14.pdf", "efficient"},    // f and i drawn as separate glyphs
      {"latin-base14.pdf", "hyphenated"},   // split over two lines: never found
      {"latin-base14.pdf", "international"},
      {"latin-base14.pdf", "spacing"},      // word spacing
      {"latin-base14.pdf", "condensed"},    // horizontal scaling
      {"latin-base14.pdf", "superscript"},  // text rise
      {"latin-base14.pdf", "ocrlayer"},     // invisible text
      {"latin-base14.pdf", "upward"},       // rotated by 90 degrees
      {"latin-base14.pdf", "diagonal"},     // rotated by 45 degrees
      {"latin-base14.pdf", "formxobject"},  // drawn by a Form XObject
      {"truetype-dejavu.pdf", "Größe"},     // embedded TrueType subsets with ToUnicode
      {"truetype-dejavu.pdf", "αλφάβητο"},
      {"truetype-dejavu.pdf", "поиск"},
      {"truetype-dejavu.pdf", "∑"},
      {"cairo-fonts.pdf", "office"},        // drawn with the ffi ligature glyph
      {"cairo-fonts.pdf", "smörgåsbord"},
      {"cairo-fonts.pdf", "検索"},
      {"cairo-fonts.pdf", "vertical"},      // rotated by 90 degrees
      {"japanese-cid.pdf", "カタカナ"},     // a predefined CMap, no font embedded
  };
  std::map<std::string, std::string> copies;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.search);
    std::string& copy = copies[c.file];
    if (copy.empty()) copy = dir.copy(test_support::corpus_path(std::string("generated/") + c.file), c.file);
    auto r = run_search_program({"-H", "-P", "-Q", "-R", c.search, copy}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<hit_row> rows = hit_rows(r.out);
    EXPECT_EQ(count_of(r.out, "\r\n"), rows.size()) << "every line ends in CR LF";
    std::map<int, size_t> expected, found;
    for (const placed_word& w : words)
      if (w.file == c.file) expected[w.page] += count_of(w.word, c.search);
    for (const hit_row& h : rows) {
      EXPECT_EQ(h.number, static_cast<int>(++found[h.page])) << "page " << h.page;
    }
    for (auto& [page, n] : expected) {
      if (n) {
        EXPECT_EQ(found[page], n) << "page " << page;
      }
    }
    for (auto& [page, n] : found) EXPECT_EQ(expected[page], n) << "page " << page;
    for (const placed_word& w : words) {
      if (w.file != c.file || w.word != c.search) continue;
      bool near = false;
      for (const hit_row& h : rows) near = near || (h.page == w.page && near_box(h, w));
      EXPECT_TRUE(near) << "page " << w.page << " box " << w.x0 << "," << w.y0 << "," << w.x1 << "," << w.y1;
    }
  }
}

// The encrypted copies of one file give its rows once a password is given;
// without one those needing it are refused and the run goes on.
TEST_F(CorpusTest, EncryptedFilesWithAndWithoutThePassword) {
  CORPUS_FILE_OR_SKIP(plain, "generated/latin-base14.pdf");
  const std::string copy = dir.copy(plain, "plain.pdf");
  const std::string rows = run_search_program({"-H", "-P", "-Q", "-R", "corpus", copy}, dir.path()).out;
  ASSERT_EQ(count_of(rows, "\r\n"), 16u);
  const struct {
    const char* file;
    bool needs_password;
  } cases[] = {
      {"latin-enc-r2-rc4-40.pdf", true},
      {"latin-enc-r3-rc4-128.pdf", true},
      {"latin-enc-r4-aes128.pdf", true},
      {"latin-enc-r6-aes256.pdf", true},
      {"latin-enc-r3-rc4-128-empty-user.pdf", false},
      {"latin-enc-r6-aes256-empty-user.pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string source = test_support::corpus_path(std::string("generated/") + c.file);
    if (source.empty()) continue;
    const std::string file = dir.copy(source, c.file);
    for (const char* password : {"user123", "owner456"}) {
      auto r = run_search_program({"-H", "-P", "-Q", "-R", "-p", password, "corpus", file}, dir.path());
      EXPECT_EQ(r.out, rows) << password;
      EXPECT_EQ(r.err, "");
    }
    auto r = run_search_program({"-H", "-P", "-Q", "-R", "corpus", file, copy}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.needs_password ? rows : rows + rows);
    EXPECT_EQ(r.err, c.needs_password ? "ファイル復号できません\n" : "");
    r = run_search_program({"-H", "-p", "wrong", "corpus", file}, dir.path());
    EXPECT_EQ(r.err, c.needs_password ? "ファイル復号できません\n" : "");
  }
  // A password in the user's character set, beyond ASCII.
  CORPUS_FILE_OR_SKIP(umlauts, "real/issue21579.pdf");
  const std::string file = dir.copy(umlauts, "umlauts.pdf");
  EXPECT_NE(run_search_program({"-H", "-p", "pässwört", "password", file}, dir.path()).out, "");
  EXPECT_EQ(run_search_program({"-H", "-p", "passwort", "password", file}, dir.path()).err,
            "ファイル復号できません\n");
}

TEST_F(CorpusTest, FolderWalkTakesSubfoldersWithTheirFolderInEachRow) {
  CORPUS_FILE_OR_SKIP(plain, "generated/latin-base14.pdf");
  dir.copy(plain, "docs/top.pdf");
  dir.copy(plain, "docs/sub/deeper/low.PDF");
  dir.copy(plain, "docs/sub/not-a-pdf.txt");
  auto r = run_search_program({"-H", "-R", "Helvetica", "docs"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(count_of(r.out, "\"docs/\",\"top.pdf\",1,"), 4u);
  EXPECT_EQ(count_of(r.out, "low.PDF"), 0u);
  r = run_search_program({"-H", "-R", "-s", "Helvetica", "docs/"}, dir.path());
  EXPECT_EQ(count_of(r.out, "\"docs/\",\"top.pdf\",1,"), 4u);
  EXPECT_EQ(count_of(r.out, "\"docs/sub/deeper/\",\"low.PDF\",1,"), 4u);
  EXPECT_EQ(count_of(r.out, "\r\n"), 8u);
  // Quotes in a name are doubled inside its quoted field.
  dir.copy(plain, "quoted/say \"hi\".pdf");
  r = run_search_program({"-H", "Helvetica", "quoted"}, dir.path());
  EXPECT_EQ(count_of(r.out, "\"quoted/\",\"say \"\"hi\"\".pdf\",\"Helvetica\",1,"), 4u) << r.out;
}

// Files that cannot be read get their message; the rows of the files around
// them are all written and the run ends well.
TEST_F(CorpusTest, UnreadableFilesAreReportedAndTheRunGoesOn) {
  CORPUS_FILE_OR_SKIP(plain, "generated/latin-base14.pdf");
  CORPUS_FILE_OR_SKIP(truncated, "generated/latin-broken-truncated.pdf");
  const std::string good = dir.copy(plain, "good.pdf");
  const std::string pdf = test_support::read_file(plain);
  dir.write("zero.pdf");
  dir.write("text.pdf", "This is no PDF at all.\n");
  dir.write("cut.pdf", pdf.substr(0, 400));  // the header and a few objects
  dir.copy(truncated, "truncated.pdf");
  auto r = run_search_program({"-H", "-P", "-Q", "-R", "corpus", "zero.pdf", "good.pdf", "text.pdf", "vanished.pdf",
                               "cut.pdf", "good.pdf"},
                              dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(count_of(r.out, "\r\n"), 32u);
  EXPECT_EQ(r.err, "解析できません\n解析できません\nファイル\"vanished.pdf\"を検索できません。解析できません\n");
  // A file cut before its cross-reference section is repaired and searched.
  r = run_search_program({"-H", "-P", "-Q", "-R", "corpus", "truncated.pdf"}, dir.path());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, run_search_program({"-H", "-P", "-Q", "-R", "corpus", good}, dir.path()).out);
}

// Files seen to lose text: a Form XObject that is no stream, painted before
// the page's text, and a hexadecimal string with an odd number of digits,
// whose last digit stands for its high nibble.
TEST_F(CorpusTest, TextAroundBrokenObjectsAndOddHexStringsIsFound) {
  const struct {
    const char* file;
    const char* search;
    std::map<int, size_t> rows_per_page;
  } cases[] = {
      {"broken-form-xobject.pdf", "TEST", {{1, 54}, {2, 54}}},
      {"odd-hex-string.pdf", "kl", {{1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CORPUS_FILE_OR_SKIP(source, std::string("reported/") + c.file);
    EXPECT_EQ(rows_per_page(source, c.file, c.search), c.rows_per_page);
  }
}

// Files whose words were seen cut or doubled, each found as often as it is
// printed: a ligature glyph named by its letters (f_i), code 0 of a simple
// font that names a glyph for it, bitmap Type3 fonts used at a tiny size
// whose kerning gaps are no spaces, and Japanese text drawn twice 0.3
// points apart to look bold.
TEST_F(CorpusTest, WordsAreReadWholeAndOnce) {
  const struct {
    const char* file;
    const char* search;
    std::map<int, size_t> rows_per_page;
  } cases[] = {
      {"ligature-names.pdf",
       "define",
       {{1, 1}, {3, 2}, {4, 1}, {5, 3}, {6, 1}, {7, 1}, {8, 3}, {9, 3}, {10, 5}, {12, 3}, {13, 1}, {15, 1},
        {16, 1}, {17, 6}, {18, 2}}},
      {"simple-font-code-zero.pdf", "2016", {{1, 2}, {4, 1}, {26, 2}}},
      {"type3-tiny-size.pdf", "beenden", {{3, 2}}},
      {"type3-tiny-size.pdf", "betri", {{4, 1}}},
      {"type3-tiny-size.pdf", "rieben", {{5, 1}}},
      {"text-drawn-twice.pdf", "高度なパッケージ", {{1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.search);
    CORPUS_FILE_OR_SKIP(source, std::string("reported/") + c.file);
    EXPECT_EQ(rows_per_page(source, c.file, c.search), c.rows_per_page);
  }
}

// Files whose fonts' own metrics are far from their line: CJK collections'
// boxes nearly three em tall (Noto Serif CJK in CFF; Noto Sans CJK written
// as Type 1 with Ascent and Descent 0), a program of 2,048 units per em that
// carries metrics per 1,000 (Noto Sans Mono from wkhtmltopdf) and bitmap
// Type3 fonts whose box of 1,000 units stands over glyphs a few dozen wide;
// and a man page's Times embedded, whose line the same page without its
// fonts is held to below. pdftotext puts these words at y 147.9-157.9,
// 154.0-167.0 (with its default metrics), 317.5-327.8, 203.1-211.9 and
// 105.14-115.06.
TEST_F(CorpusTest, HitBoxesAreAsTallAsTheLineOfTheirFont) {
  const struct {
    const char* file;
    const char* search;
    size_t row;
    hit_row expected;
  } cases[] = {
      {"cjk-tall-font-box.pdf", "born", 0, {1, 1, 243.028f, 147.915f, 266.51f, 157.878f}},
      {"cjk-font-without-ascent.pdf", "場合", 0, {1, 1, 153.213f, 154.697f, 173.225f, 164.703f}},
      {"mono-font-half-height.pdf", "compression", 1, {1, 2, 117.705f, 317.547f, 167.133f, 327.751f}},
      {"type3-tiny-size.pdf", "eenden", 0, {3, 1, 273.598f, 202.572f, 303.478f, 209.64f}},
      {"standard-font-embedded.pdf", "LIBRARY", 0, {1, 1, 72, 105.135f, 122.109f, 115.056f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CORPUS_FILE_OR_SKIP(source, std::string("reported/") + c.file);
    auto r = run_search_program({"-H", "-P", "-Q", "-R", c.search, dir.copy(source, c.file)}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<hit_row> rows = hit_rows(r.out);
    ASSERT_GT(rows.size(), c.row) << r.out;
    const hit_row& h = rows[c.row];
    const hit_row& e = c.expected;
    EXPECT_EQ(h.page, e.page);
    EXPECT_EQ(h.number, e.number);
    for (auto [got, want] : {std::pair{h.x0, e.x0}, {h.y0, e.y0}, {h.x1, e.x1}, {h.y1, e.y1}})
      EXPECT_NEAR(got, want, 0.01f) << r.out;
  }
}

// Words in fonts that are missing, stand-ins or invisible, each row with
// its count, its box and its frame in the -m image:
// - an OCR layer shows its Japanese words in /F2, a font its resources do
//   not hold: those shows give no text (none read in the font before) and
//   the rest of the page is read (pdftotext finds "Unix" once, "Debian"
//   twice, "nn" never);
// - a standard font the document does not embed stands on its own line, not
//   on its stand-in's box, within a point of the same page with the fonts
//   embedded (its box is held above; pdftotext puts LIBRARY at y
//   105.32-115.18 without them, 105.14-115.06 with them);
// - an OCR layer's word, which tesseract shows with a space after it
//   stretched over the word's image (its hOCR gives "echo" 197.76-222.24),
//   the same after Ghostscript rewrote the layer with each glyph in a font
//   of its own ("context" 339.36-383.76), and its frame spanning the line's
//   size above the baseline and its descenders below (OCRmyPDF's hOCR
//   renderer's too, "Unix" and "Debian"); another OCR program's word, fitted
//   alone to its image, not stretched ("eneeoM" of "~eneeoM" 134.17-176.17:
//   its last six sevenths);
// - the words along the two curves of a drawing, each glyph turned on its
//   own (pdftotext reads only "since" whole, at 310.08-377.07: the box here
//   covers the turned glyphs);
// - and the i of an fi ligature, the right half of the glyph ("fi" is there
//   at 368.53-374.58).
TEST_F(CorpusTest, WordsInMissingStandInAndInvisibleFontsAreFoundAndFramed) {
  IMAGE_DECODER_OR_SKIP();
  const struct {
    const char* file;
    const char* search;
    size_t rows;  // in the whole file, each with a box
    size_t row;   // the one whose box is given
    hit_row expected;
    float within;
  } cases[] = {
      {"ocr-undefined-font.pdf", "Unix", 1, 0, {1, 1, 171.88f, 713.22f, 199.95f, 743.38f}, 1},
      {"ocr-undefined-font.pdf", "Debian", 2, 0, {1, 1, 337.9f, 269.53f, 381.15f, 298.61f}, 1},
      {"ocr-undefined-font.pdf", "nn", 0, 0, {}, 0},
      {"standard-font-tall-box.pdf", "LIBRARY", 1, 0, {1, 1, 72, 105.135f, 122.109f, 115.056f}, 1},
      {"ocr-word-short-frame.pdf", "echo", 2, 0, {1, 1, 197.76f, 31.52f, 222.24f, 45.02f}, 0.5f},
      {"ocr-redistilled.pdf", "context", 1, 0, {1, 1, 339.36f, 138.51f, 383.76f, 155.69f}, 0.5f},
      {"ocr-other-program-layer.pdf", "eneeoM", 1, 0, {8, 1, 140.17f, 81.96f, 176.17f, 89.4f}, 1},
      {"text-on-path.pdf", "since", 1, 0, {1, 1, 309.66f, 36.04f, 384.07f, 78.38f}, 0.5f},
      {"text-on-path.pdf", "Universal", 1, 0, {1, 1, 35.75f, 161.75f, 100.88f, 294.48f}, 0.5f},
      {"text-on-path.pdf", "Operating", 1, 0, {1, 1, 80.45f, 59.90f, 203.0f, 170.60f}, 0.5f},
      {"text-on-path.pdf", "System", 1, 0, {1, 1, 199.41f, 35.58f, 302.07f, 83.90f}, 0.5f},
      {"text-on-path.pdf", "nineteen", 1, 0, {1, 1, 382.52f, 53.03f, 496.39f, 144.12f}, 0.5f},
      {"text-on-path.pdf", "ninety", 1, 0, {1, 1, 479.55f, 131.32f, 547.79f, 219.37f}, 0.5f},
      {"text-on-path.pdf", "three", 1, 0, {1, 1, 522.22f, 217.89f, 564.15f, 294.38f}, 0.5f},
      {"text-on-path.pdf", "following", 1, 0, {1, 1, 33.95f, 328.89f, 104.98f, 363.17f}, 0.5f},
      {"text-on-path.pdf", "curve", 1, 0, {1, 1, 138.34f, 330.23f, 183.23f, 355.19f}, 0.5f},
      {"text-on-path.pdf", "river", 1, 0, {1, 1, 231.03f, 351.34f, 267.71f, 374.8f}, 0.5f},
      {"text-on-path.pdf", "through", 1, 0, {1, 1, 270.26f, 352.86f, 329.78f, 376.28f}, 0.5f},
      {"text-on-path.pdf", "valley", 1, 0, {1, 1, 351.21f, 315.46f, 398.87f, 353.53f}, 0.5f},
      {"text-on-path.pdf", "the", 3, 1, {1, 2, 202.45f, 344.19f, 230.57f, 367.23f}, 0.5f},
      {"ligature-names.pdf", "i", 1525, 11, {1, 12, 371.55f, 259.19f, 374.58f, 271.64f}, 0.5f},
  };
  dir.mkdir("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.search);
    CORPUS_FILE_OR_SKIP(source, std::string("reported/") + c.file);
    const std::string copy = dir.copy(source, c.file);
    auto r = run_search_program({"-H", "-P", "-Q", "-R", c.search, copy}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<hit_row> rows = hit_rows(r.out);
    EXPECT_EQ(rows.size(), c.rows) << r.out.substr(0, 2000);
    size_t boxless = 0;
    for (const hit_row& h : rows) boxless += !(h.x1 > h.x0 && h.y1 > h.y0);
    EXPECT_EQ(boxless, 0u) << "rows without a box";
    if (!c.rows) continue;
    if (rows.size() <= c.row) {
      ADD_FAILURE() << "no row " << c.row + 1;
      continue;
    }
    const hit_row& h = rows[c.row];
    const hit_row& e = c.expected;
    EXPECT_EQ(h.page, e.page);
    EXPECT_EQ(h.number, e.number);
    for (auto [got, want] : {std::pair{h.x0, e.x0}, {h.y0, e.y0}, {h.x1, e.x1}, {h.y1, e.y1}})
      EXPECT_NEAR(got, want, c.within);

    // The frame of that row stands where its box is.
    auto m = run_search_program({"-H", "-m", "-F", "png", "-C", "00FF00", "-O", "out", c.search, c.file}, dir.path());
    EXPECT_EQ(m.exit_code, 0);
    const std::string name = std::string(c.file).substr(0, std::strlen(c.file) - 4);
    image_decode::decoded image;
    if (!image_decode::decode(dir.path() + "/out/" + name + "-" + std::to_string(h.page) + ".png", &image)) {
      ADD_FAILURE() << "no image of page " << h.page;
      continue;
    }
    auto green = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= image.w || y >= image.h) return false;
      const auto* p = reinterpret_cast<const unsigned char*>(image.pixels.data()) + (size_t(y) * image.w + x) * 3;
      return p[0] == 0 && p[1] == 255 && p[2] == 0;
    };
    const hit_frame f = frame_of({h.x0, h.y0, h.x1, h.y1});
    EXPECT_GT(f.w, 1);
    for (int y = f.y; y < f.y + f.h; ++y) EXPECT_TRUE(green(f.x, y) && green(f.x + f.w - 1, y)) << "at y " << y;
  }
}

// The hit image of a page: the page's size at 72 dpi, each frame exactly
// where its row's box puts it, and the rows where the words were drawn.
// A download cut short in a file whose objects nearly all lie in one object
// stream: the run ends at once wherever the cut falls. The catalog and the
// page tree lie near the stream's end, so a cut before that is told as a
// file that cannot be searched, the run going on with exit code 0; a cut
// past the stream leaves the page, and then every hit on it is found.
TEST_F(CorpusTest, FileWithObjectStreamsCutAnywhereEndsInASecond) {
  CORPUS_FILE_OR_SKIP(source, "reported/object-streams-cut.pdf");
#if defined(__SANITIZE_THREAD__)
  constexpr unsigned kSeconds = 40;  // the thread sanitizer slows this run down some twenty-five times
#elif defined(__SANITIZE_ADDRESS__)
  constexpr unsigned kSeconds = 10;  // the address sanitizer some five times
#else
  constexpr unsigned kSeconds = 2;
#endif
  const std::string pdf = test_support::read_file(source);
  const size_t before_xref = pdf.rfind("65563 0 obj");
  ASSERT_NE(before_xref, std::string::npos);
  const struct {
    const char* what;
    size_t length;
    size_t rows;
    const char* err;
  } cases[] = {
      {"a tenth", pdf.size() / 10, 0, "解析できません\n"},
      {"a quarter", pdf.size() / 4, 0, "解析できません\n"},
      {"where the report cut it", 767602, 0, "解析できません\n"},
      {"a half", pdf.size() / 2, 0, "解析できません\n"},
      {"three quarters", pdf.size() * 3 / 4, 0, "解析できません\n"},
      {"nine tenths", pdf.size() * 9 / 10, 0, "解析できません\n"},
      {"before the cross-reference stream", before_xref, 16385, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("cut.pdf", pdf.substr(0, c.length));
    // The processor time the run takes, which a busy machine does not stretch.
    const double before = children_seconds();
    auto r = run_search_program({"-H", "-P", "-Q", "-R", "a", "cut.pdf"}, dir.path(), 5 * kSeconds);
    EXPECT_LT(children_seconds() - before, kSeconds);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.err);
    const std::vector<hit_row> rows = hit_rows(r.out);
    EXPECT_EQ(rows.size(), c.rows);
    for (const hit_row& h : rows) EXPECT_EQ(h.page, 1);
  }
}

// A file of 669 bytes whose page names object 8,388,000, which its table
// does not list (it lists 0-5 and 8,388,600): the number costs nothing, and
// the file is searched at once, in a few megabytes.
TEST_F(CorpusTest, FarObjectNumberNoTableListsCostsNothing) {
  CORPUS_FILE_OR_SKIP(source, "reported/sparse-object-numbers.pdf");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr double kSeconds = 5, kMegabytes = 500;  // the sanitizers' own shadow and slowness
#else
  constexpr double kSeconds = 1, kMegabytes = 50;
#endif
  auto r = run_search_program({"-H", "-P", "-Q", "-R", "Hello", dir.copy(source, "sparse.pdf")}, dir.path(), 30);
  EXPECT_LT(r.seconds, kSeconds);
  EXPECT_LT(double(r.peak_kilobytes) / 1024, kMegabytes);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<hit_row> rows = hit_rows(r.out);
  ASSERT_EQ(rows.size(), 1u) << r.out;
  EXPECT_EQ(rows[0].page, 1);
}

TEST_F(CorpusTest, HitImageFramesStandOnTheRecordedWords) {
  CORPUS_FILE_OR_SKIP(tsv, "generated/WORDS.tsv");
  IMAGE_DECODER_OR_SKIP();
  const std::vector<placed_word> words = placed_words(tsv);
  dir.copy(test_support::corpus_path("generated/latin-base14.pdf"), "latin-base14.pdf");
  dir.mkdir("out");
  auto r = run_search_program({"-H", "-P", "-Q", "-R", "-m", "-F", "png", "-C", "00FF00", "-O", "out", "Helvetica",
                               "latin-base14.pdf"},
                              dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<hit_row> rows = hit_rows(r.out);
  ASSERT_EQ(rows.size(), 4u);
  image_decode::decoded image;
  ASSERT_TRUE(image_decode::decode(dir.path() + "/out/latin-base14-1.png", &image));
  EXPECT_EQ(image.w, 612);
  EXPECT_EQ(image.h, 792);
  auto green = [&](int x, int y) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(image.pixels.data()) + (size_t(y) * 612 + x) * 3;
    return p[0] == 0 && p[1] == 255 && p[2] == 0;
  };
  for (const hit_row& h : rows) {
    bool near = false;
    for (const placed_word& w : words)
      near = near || (w.file == "latin-base14.pdf" && w.page == 1 && w.word == "Helvetica" && near_box(h, w));
    EXPECT_TRUE(near) << h.x0 << "," << h.y0;
    const hit_frame f = frame_of({h.x0, h.y0, h.x1, h.y1});
    for (int x = f.x; x < f.x + f.w; ++x) {
      EXPECT_TRUE(green(x, f.y) && green(x, f.y + f.h - 1)) << "top and bottom at " << x;
    }
    for (int y = f.y; y < f.y + f.h; ++y) {
      EXPECT_TRUE(green(f.x, y) && green(f.x + f.w - 1, y)) << "left and right at " << y;
    }
    EXPECT_FALSE(green(f.x - 1, f.y + 1) || green(f.x + 1, f.y + 1) || green(f.x + f.w, f.y + 1))
        << "one pixel wide, inside the box";
  }
}

}  // namespace
