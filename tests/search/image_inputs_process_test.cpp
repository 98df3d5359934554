// The search program over image files named on the command line: each opens
// as an image document, its pages are searched without error and give no
// hits; a folder walk still takes only PDF files.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/image_file_support.h"
#include "tests/support/search_fixture.h"

namespace {

using namespace image_file_support;

const std::string kHeader =
    "\"パス名\",\"ファイル名\",\"検索文字列\",\"ページ番号\",\"ページ内検索番号\",\"x0\",\"y0\",\"x1\",\"y1\"\r\n";

TEST(ImageInputsTest, ImageFilesAreSearchedAsDocumentsWithoutHits) {
  test_support::scratch_folder dir;
  tiff_ifd page;
  page.data = "abcdef";
  page.entries = {{256, 4, {2}}, {257, 4, {3}}, {258, 3, {8}}, {262, 3, {1}}, {273, 4, {kData}}, {279, 4, {6}}};
  dir.write("scans/scan.tif", tiff_file({page, page}));
  dir.write("scans/photo.png", png_file(2, 1, 8, 0, std::string(3, '\0')));
  dir.write("scans/gray.pgm", "P2 1 1 255 10 ");
  // Inside a folder only PDF files are searched.
  dir.write("folder/inside.png", png_file(2, 1, 8, 0, std::string(3, '\0')));
  auto r = test_support::run_search_program(
      {"-v", "text", "scans/scan.tif", "scans/photo.png", "scans/gray.pgm", "folder"}, dir.path(), 60);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kHeader);
  EXPECT_EQ(r.err,
            "scans/scan.tif page-1\rscans/scan.tif page-2\r\n"
            "scans/photo.png page-1\r\n"
            "scans/gray.pgm page-1\r\n");
}

}  // namespace
