/*
 * Pins the exact bytes of the search results' CSV text and the names given to hit images. The
 * expected strings are spelled out in full, so a change in quoting, column order, number format or
 * line end fails here. Each test fills its own search_options, so none depends on another.
 */
#include "search/csv.h"

#include <gtest/gtest.h>

namespace {

const gf_rect kBox = {72, 100.5f, 120, 112.25f};

TEST(CsvTest, HeaderFollowsTheColumnFlags) {
  EXPECT_EQ(csv_header(0x1F),
            "\"パス名\",\"ファイル名\",\"検索文字列\",\"ページ番号\",\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n");
  EXPECT_EQ(csv_header(CSV_HEADER | CSV_PAGE), "\"ページ番号\",\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n");
  // CSV_HEADER is absent here and the header still comes back: csv_header picks columns only, so
  // whether to write a header is the caller's decision.
  EXPECT_EQ(csv_header(CSV_FILE | CSV_PAGE),
            "\"ファイル名\",\"ページ番号\",\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n");
}

TEST(CsvTest, RowsCarryNumberedHitsWithGFormattedBoxes) {
  search_options o;
  o.search = "平成";
  o.csv_columns = CSV_PAGE;
  EXPECT_EQ(csv_rows(o, "/docs/a.pdf", 1, {kBox}).text, "1,1,72,100.5,120,112.25\r\n");
  o.csv_columns = 0x1F;
  const gf_rect small = {0.000123456789f, 1234567.0f, 1e-7f, 3};
  EXPECT_EQ(csv_rows(o, "/docs/a.pdf", 3, {kBox, small}).text,
            "\"/docs/\",\"a.pdf\",\"平成\",3,1,72,100.5,120,112.25\r\n"
            "\"/docs/\",\"a.pdf\",\"平成\",3,2,0.000123457,1.23457e+06,1e-07,3\r\n");
  // A path with no slash keeps its folder column as an empty quoted field, so later columns do not
  // shift.
  EXPECT_EQ(csv_rows(o, "a.pdf", 1, {kBox}).text, "\"\",\"a.pdf\",\"平成\",1,1,72,100.5,120,112.25\r\n");
  EXPECT_EQ(csv_rows(o, "a.pdf", 1, {}).text, "");
}

TEST(CsvTest, QuotesInsideFieldsAreDoubled) {
  search_options o;
  o.search = "say \"hi\"";
  // csv_columns is left at its default, which gives every column. The path splits at its last
  // slash, then each quote doubles within its field.
  EXPECT_EQ(csv_rows(o, "/we\"ird/\"a\".pdf", 2, {kBox}).text,
            "\"/we\"\"ird/\",\"\"\"a\"\".pdf\",\"say \"\"hi\"\"\",2,1,72,100.5,120,112.25\r\n");
}

// Each row's end is known, as a line feed inside a quoted name does not
// end one.
TEST(CsvTest, RowsTellWhereEachEnds) {
  search_options o;
  o.search = "x";
  const csv_text rows = csv_rows(o, "d/x\ny.pdf", 1, {kBox, kBox});
  const std::string row = "\"d/\",\"x\ny.pdf\",\"x\",1,1,72,100.5,120,112.25\r\n";
  // Ends are running offsets just past each CRLF: a row is 44 bytes, so 44 and 88.
  EXPECT_EQ(rows.ends, (std::vector<size_t>{row.size(), 2 * row.size()}));
  EXPECT_EQ(rows.text.substr(0, row.size()), row);
}

TEST(CsvTest, HitImageNamesCarryTheDocumentsFolder) {
  search_options with_folder;
  with_folder.output_folder = "out";
  search_options png;
  png.output_folder = "/tmp/res";
  png.image_extension = ".png";
  search_options current;  // no -O: the current folder
  const struct {
    const search_options* options;
    std::u16string path;
    int page;
    std::string name;
  } cases[] = {
      {&with_folder, u"/docs/a.pdf", 1, "out/_docs_a-1.tiff"},
      {&with_folder, u"/docs/ver1.2/b.pdf", 3, "out/_docs_ver1-2_b-3.tiff"},
      {&with_folder, u"a.pdf", 1, "out/a-1.tiff"},
      {&with_folder, u"/a.pdf", 2, "out/_a-2.tiff"},
      {&with_folder, u"docs/平成.v2.pdf", 1, "out/docs_平成.v2-1.tiff"},
      {&png, u"/docs/a.pdf", 10, "/tmp/res/_docs_a-10.png"},
      {&current, u"/docs/a.pdf", 1, "_docs_a-1.tiff"},
  };
  // Slashes become underscores and dots in folders become hyphens, while the file name loses only
  // its last extension: /docs/ver1.2/b.pdf on page 3 gives _docs_ver1-2_b-3.tiff.
  for (const auto& c : cases) EXPECT_EQ(hit_image_name(*c.options, c.path, c.page), c.name);
  // An overlong path yields an empty name, not a shortened one.
  EXPECT_EQ(hit_image_name(current, u"/" + std::u16string(5000, u'd') + u"/a.pdf", 1), "");
}

}  // namespace
