#include "search/hit_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/context.h"
#include "tests/support/image_decode_support.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/search_fixture.h"
#include "tests/support/test_support.h"

namespace {

using test_support::names_in;
using test_support::run_search_program;

// A page of the given box with the word "Hello" in Helvetica at (100, 700).
std::string hello_pdf(const std::string& box = "0 0 300 800") {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [" + box +
               "] /Contents 4 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
               ">> >> >>");
  b.stream(4, "", "0 0 1 rg 90 690 60 40 re f BT /F1 24 Tf 100 700 Td (Hello) Tj ET");
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

struct HitImageTest : ::testing::Test {
  test_support::scratch_folder dir;
};

TEST_F(HitImageTest, EveryFormatIsWrittenUnderItsName) {
  IMAGE_DECODER_OR_SKIP();
  dir.write("docs/v1.2/a.pdf", hello_pdf());
  dir.mkdir("out");
  const struct {
    const char* format;  // -F, or null for the default
    const char* name;
    const char* decoded_as;
  } cases[] = {{nullptr, "out/docs_v1-2_a-1.tiff", "TIFF"},
               {"PNG", "out/docs_v1-2_a-1.png", "PNG"},
               {"jpeg", "out/docs_v1-2_a-1.jpg", "JPEG"}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-H", "-m", "-O", "out"};
    if (c.format) args.insert(args.end(), {"-F", c.format});
    args.insert(args.end(), {"Hello", "docs/v1.2/a.pdf"});
    auto r = run_search_program(args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out, "");
    paths.push_back(dir.path() + "/" + c.name);
  }
  std::vector<image_decode::decoded> images;
  ASSERT_TRUE(image_decode::decode(paths, &images));
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(images[i].format, cases[i].decoded_as);
    EXPECT_EQ(images[i].w, 300);
    EXPECT_EQ(images[i].h, 800);
  }
  // No hits, no image.
  dir.mkdir("none");
  auto r = run_search_program({"-H", "-m", "-O", "none", "Absent", "docs/v1.2/a.pdf"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(::rmdir((dir.path() + "/none").c_str()), 0) << "the folder stays empty";
}

// An image that cannot be made is said on standard error with the file and
// the page, ends the run with 1, and the rows stay; it leaves no file of its
// own, and what stood under its name stays as it was.
TEST_F(HitImageTest, FailuresAreReportedAndLeaveNoFile) {
  dir.write("a.pdf", hello_pdf());
  dir.write("huge.pdf", hello_pdf("0 0 70000 800"));
  dir.mkdir("out/a-1.png");  // a name that a file cannot take
  dir.write("out/a-1.jpg", "an earlier image");
  const struct {
    std::vector<std::string> args;
    const char* image;
    unsigned long file_size_limit;
    std::vector<std::string> left;  // in out/ afterwards
  } cases[] = {
      {{"-O", "missing", "-F", "png", "Hello", "a.pdf"}, "missing/a-1.png", 0, {"a-1.jpg", "a-1.png"}},
      {{"-O", "out", "-F", "png", "Hello", "a.pdf"}, "out/a-1.png", 0, {"a-1.jpg", "a-1.png"}},
      // A full disk: the image is cut short, and the earlier one stays.
      {{"-O", "out", "-F", "jpg", "Hello", "a.pdf"}, "out/a-1.jpg", 1000, {"a-1.jpg", "a-1.png"}},
      {{"-O", "out", "-F", "jpg", "Hello", "huge.pdf"}, "out/huge-1.jpg", 0, {"a-1.jpg", "a-1.png"}},  // beyond the cap
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-H", "-P", "-Q", "-R", "-m"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test_support::program_setup setup;
    setup.file_size_limit = c.file_size_limit;
    auto r = run_search_program(args, dir.path(), setup);
    const std::string pdf = c.args.back();
    EXPECT_EQ(r.exit_code, 1) << pdf;
    EXPECT_EQ(r.out.substr(0, 4), "1,1,") << "the row is written";
    EXPECT_EQ(r.err, "ファイル\"" + pdf + "\"のページ1の画像\"" + c.image + "\"を作成できません。\n");
    EXPECT_EQ(names_in(dir.path() + "/out"), c.left) << c.image;
    EXPECT_EQ(test_support::read_file(dir.path() + "/out/a-1.jpg"), "an earlier image");
  }
}

// Images are written while the next pages are searched; what the run says
// meanwhile waits behind them, so that standard error reads as it would
// with each image written before going on. The first page is large, so
// that its image takes a while, and its name is a folder's.
TEST_F(HitImageTest, MessagesKeepTheirPlaceBehindImagesBeingWritten) {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  const std::string font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 3000 3000] /Contents 4 0 R " + font + " >>");
  b.stream(4, "", "0.5 g 0 0 3000 3000 re f BT /F1 24 Tf 100 300 Td (Hello) Tj ET");
  b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 6 0 R " + font + " >>");
  b.stream(6, "", "BT /F1 24 Tf 50 100 Td (Hello Hello) Tj ET");
  b.startxref(b.xref_table("/Root 1 0 R"));
  dir.write("a.pdf", b.str());
  dir.write("junk.pdf", "not a PDF at all");
  dir.mkdir("out/a-1.png");
  const std::string failed = "ファイル\"a.pdf\"のページ1の画像\"out/a-1.png\"を作成できません。\n";
  auto r = run_search_program({"-H", "-P", "-Q", "-R", "-v", "-m", "-F", "png", "-O", "out", "Hello", "a.pdf",
                               "junk.pdf"},
                              dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "a.pdf page-1\r" + failed + "a.pdf page-2\r\n解析できません\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_EQ(names_in(dir.path() + "/out"), (std::vector<std::string>{"a-1.png", "a-2.png"}));
  IMAGE_DECODER_OR_SKIP();
  std::vector<image_decode::decoded> images;
  ASSERT_TRUE(image_decode::decode({dir.path() + "/out/a-2.png"}, &images)) << "the second image is whole";
  EXPECT_EQ(images[0].w, 300);
  EXPECT_EQ(images[0].h, 400);
}

// Type3 glyphs are prepared while the page is run, so that the band workers
// drawing the image find the glyphs the page shows. The font is as Chromium
// writes them: 26 glyphs in y-down glyph space, its box upside down.
TEST_F(HitImageTest, Type3GlyphsThePageShowsAreDrawnByTheBandWorkers) {
  IMAGE_DECODER_OR_SKIP();
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 800] /Contents 4 0 R "
              "/Resources << /Font << /F1 5 0 R >> >> >>");
  b.stream(4, "", "BT /F1 20 Tf 100 700 Td (hi) Tj ET");
  std::string procs, names, widths;
  for (int i = 0; i < 26; i++) {
    const std::string name(1, char('a' + i));
    b.stream(10 + i, "", "500 0 100 -700 400 0 d1 100 -700 300 700 re f");
    procs += "/" + name + " " + std::to_string(10 + i) + " 0 R ";
    names += "/" + name + " ";
    widths += "500 ";
  }
  b.object(5, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 -0.001 0 0] /FontBBox [100 0 400 -700] "
              "/CharProcs << " + procs + ">> /Encoding << /Type /Encoding /Differences [97 " + names +
              "] >> /FirstChar 97 /LastChar 122 /Widths [" + widths + "] >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  dir.write("a.pdf", b.str());
  dir.mkdir("out");
  auto r = run_search_program({"-H", "-P", "-Q", "-R", "-m", "-F", "png", "-O", "out", "hi", "a.pdf"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // From 100 to 120 across, 86 to 100 down: the box upright.
  EXPECT_EQ(r.out, "1,1,100,86,120,100\r\n");
  std::vector<image_decode::decoded> images;
  ASSERT_TRUE(image_decode::decode({dir.path() + "/out/a-1.png"}, &images));
  const image_decode::decoded& image = images[0];
  ASSERT_EQ(image.w, 300);
  // Inside each glyph's bar (x 102 to 106 and 112 to 116, y 86 to 100) the
  // page is dark; between them it is white.
  auto red = [&](int x, int y) { return uint8_t(image.pixels[size_t(y * image.w + x) * 3]); };
  for (int x : {104, 114}) EXPECT_LT(red(x, 93), 128) << x;
  EXPECT_GT(red(109, 93), 200);
}

// Several images are under way at once: each one's failure is told in its
// place, after what was said before it and before what was said after it.
TEST_F(HitImageTest, ImagesUnderWayAtOnceTellTheirFailuresInOrder) {
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 3 0 R 3 0 R 3 0 R] /Count 4 >>");
  const std::string font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R " + font + " >>");
  b.stream(4, "", "0.5 g 0 0 600 800 re f BT /F1 24 Tf 100 300 Td (Hello) Tj ET");
  b.startxref(b.xref_table("/Root 1 0 R"));
  dir.write("a.pdf", b.str());
  dir.write("junk.pdf", "not a PDF at all");
  for (const char* taken : {"out/a-1.png", "out/a-3.png"}) dir.mkdir(taken);
  auto failed = [](int page) {
    return "ファイル\"a.pdf\"のページ" + std::to_string(page) + "の画像\"out/a-" + std::to_string(page) +
           ".png\"を作成できません。\n";
  };
  auto r = run_search_program({"-H", "-P", "-Q", "-R", "-v", "-m", "-F", "png", "-O", "out", "Hello", "a.pdf",
                               "junk.pdf"},
                              dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "a.pdf page-1\r" + failed(1) + "a.pdf page-2\ra.pdf page-3\r" + failed(3) +
                       "a.pdf page-4\r\n解析できません\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  IMAGE_DECODER_OR_SKIP();
  std::vector<image_decode::decoded> images;
  ASSERT_TRUE(image_decode::decode({dir.path() + "/out/a-2.png", dir.path() + "/out/a-4.png"}, &images));
  EXPECT_EQ(images[0].pixels, images[1].pixels);
}

// A page that makes a library say more than the messages of a page may
// hold tells as many as fit, then once how many more it left out; the next
// page tells its own again.
TEST_F(HitImageTest, MessagesPastTheCapAreCountedOnOneLine) {
  std::string pixels;
  for (int i = 0; i < 16 * 16 * 3; ++i) pixels += char(i * 41 + i / 48 * 7);
  const std::string jpeg = jpeg_support::make_jpeg(pixels, 16, 16, jpeg_support::jpeg_options{});
  // Cut inside its coded data, of which libjpeg complains.
  const std::string cut = jpeg.substr(0, jpeg.find("\xFF\xDA") + 40);
  constexpr int kImages = 2000;
  pdf_test::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  std::string images, draws;
  for (int i = 0; i < kImages; ++i) {
    images += "/I" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    draws += "q 10 0 0 10 " + std::to_string(i % 50 * 10) + " " + std::to_string(i / 50 * 10) + " cm /I" +
             std::to_string(i) + " Do Q\n";
    b.stream(10 + i, "/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace "
                     "/DeviceRGB /Filter /DCTDecode",
             cut);
  }
  const std::string resources = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                                ">> /XObject << " + images + ">> >>";
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 420] /Contents 4 0 R " + resources + " >>");
  b.stream(4, "", draws + "BT /F1 12 Tf 10 405 Td (Hello) Tj ET");
  b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R " + resources + " >>");
  b.stream(6, "", "q 10 0 0 10 0 0 cm /I0 Do Q BT /F1 12 Tf 10 50 Td (Hello) Tj ET");
  b.startxref(b.xref_table("/Root 1 0 R"));
  dir.write("a.pdf", b.str());
  dir.mkdir("out");
  auto r = run_search_program({"-H", "-m", "-F", "png", "-O", "out", "Hello", "a.pdf"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  const std::string said = "Corrupt JPEG data: premature end of data segment\n";
  const size_t kept = GF_LIBRARY_MESSAGES_SIZE / said.size();
  std::string expected;
  for (size_t i = 0; i < kept; ++i) expected += said;
  expected += std::to_string(kImages - kept) + " more messages of this page left out\n" + said;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), kept + 2);
  EXPECT_TRUE(r.err == expected) << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 200));
}

}  // namespace
