// Image files opened as documents through the handler table: pages per
// image or sub-image, their size from the resolution, the page run, the
// metadata and the opened mark in the SDK's settings.
#include "engine/image/image_document.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/document.h"
#include "engine/image/image.h"
#include "engine/text/device.h"
#include "sdk/core/context_tree.h"
#include "sdk/core/sdk.h"
#include "tests/support/image_file_support.h"
#include "tests/support/logging_device.h"
#include "tests/support/stream_support.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace image_file_support;

// Opens image files from a temporary folder. The context tree is created first and the document
// handlers are registered on it, because gf_open_document finds the image handler through them.
struct ImageDocumentTest : stream_support::ContextTest {
  test_support::temp_folder dir;
  ImageDocumentTest() {
    qm_new_context(ctx);
    qm_register_document_handlers(ctx);
  }
  ~ImageDocumentTest() override { qm_drop_context(ctx); }
  gf_document* open(const std::string& name, const std::string& content) {
    return gf_open_document(ctx, dir.write(name, content).c_str());
  }
  std::string error_of(const std::function<void()>& f) {
    try {
      gf_try_scope guard(ctx);
      f();
    } catch (const gf_error& e) {
      return e.what();
    }
    return "(no error)";
  }
};

using doc_holder = gf_holder<gf_document, gf_drop_document>;
using page_holder = gf_holder<gf_page, gf_drop_page>;

// A 1-pixel gray PNG with pHYs in dots per inch (rounded back from metres).
std::string png_at(uint32_t w, uint32_t h, uint32_t xdpi, uint32_t ydpi) {
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // Dots per inch over 0.0254, rounded: 150 gives 1500127 / 254 = 5906 per metre, which reads back
  // as 5906 * 0.0254 = 150.01, or 150 again. The product must stay within 32 bits; 10000 dpi gives
  // 100000000.
  const uint32_t xm = (xdpi * 10000 + 127) / 254, ym = (ydpi * 10000 + 127) / 254;
  std::string rows;
  // A PNG row starts with a filter byte, 0 for none, ahead of its w samples.
  for (uint32_t y = 0; y < h; y++) rows += std::string(1 + w, '\0');
  return png_file(w, h, 8, 0, rows, png_chunk("pHYs", be(xm) + be(ym) + "\x01"));
}

TEST_F(ImageDocumentTest, MultiImageFilesHaveAPageEach) {
  // Cleared so that the bit checked below can only have come from opening the document.
  qm_settings(ctx)->access = 0;
  tiff_ifd one;
  // Six bytes are 2 x 3 pixels of 8 bits; the same directory is listed three times below, which
  // makes three pages.
  one.data = "abcdef";
  one.entries = {{256, 4, {2}}, {257, 4, {3}}, {258, 3, {8}}, {262, 3, {1}}, {273, 4, {kData}}, {279, 4, {6}}};
  doc_holder tiff(ctx, open("scan.tif", tiff_file({one, one, one})));
  EXPECT_EQ(tiff->kind, GF_DOCUMENT_IMAGE);
  EXPECT_EQ(qm_settings(ctx)->access & QM_ACCESS_OPEN, QM_ACCESS_OPEN);
  EXPECT_EQ(gf_count_pages(ctx, tiff.get()), 3);
  char buf[16];
  EXPECT_EQ(tiff->lookup_metadata(ctx, tiff.get(), "format", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "TIFF");
  page_holder third(ctx, gf_load_page(ctx, tiff.get(), 2));
  ASSERT_TRUE(third);
  const gf_rect r = gf_bound_page(ctx, third.get());
  EXPECT_EQ(r.x1, 2 * 72 / 96.0f);  // 96 dpi without resolution tags
  // Page numbers start at 0, so 3 is one past the end and gives null, not an error.
  EXPECT_EQ(gf_load_page(ctx, tiff.get(), 3), nullptr);

  doc_holder pnm(ctx, open("two.pgm", "P2 1 1 255 10 P2 1 1 255 20 "));
  EXPECT_EQ(gf_count_pages(ctx, pnm.get()), 2);
  EXPECT_EQ(pnm->lookup_metadata(ctx, pnm.get(), "format", buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "PNM");
}

TEST_F(ImageDocumentTest, PagesMeasureTheImageAtItsResolution) {
  // A page measures pixels * 72 / dpi: 300 at 150 dpi is 144 points. In the second case both
  // resolutions grow by the same factor, 72 / 50, so the page keeps its shape: 100 * 72 / 144 =
  // 50.
  const struct {
    uint32_t w, h, xdpi, ydpi;
    float pw, ph;
  } cases[] = {
      {300, 150, 150, 150, 144, 72},
      {50, 100, 50, 100, 50, 50},      // 50 x 100 dpi is taken as 72 x 144
      {100, 100, 10000, 10000, 100, 100},  // far outside: 72 x 72
      {30, 20, 0, 0, 22.5f, 15},  // a PNG without pHYs is 96 dpi
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdpi);
    doc_holder doc(ctx, open("p.png", c.xdpi ? png_at(c.w, c.h, c.xdpi, c.ydpi) : png_file(c.w, c.h, 8, 0, std::string((c.w + 1) * c.h, '\0'))));
    EXPECT_EQ(gf_count_pages(ctx, doc.get()), 1);
    page_holder page(ctx, gf_load_page(ctx, doc.get(), 0));
    const gf_rect r = gf_bound_page(ctx, page.get());
    EXPECT_NEAR(r.x1, c.pw, 0.01);
    EXPECT_NEAR(r.y1, c.ph, 0.01);
    EXPECT_EQ(gf_load_page(ctx, doc.get(), 1), nullptr);
  }
  doc_holder doc(ctx, open("p.png", png_at(300, 150, 150, 150)));
  // The return value is the full length, 5, though three bytes hold only two characters and the
  // NUL. Keys are case-sensitive, so "Format" gives -1.
  char buf[3];
  EXPECT_EQ(doc->lookup_metadata(ctx, doc.get(), "format", buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "Im");
  EXPECT_EQ(doc->lookup_metadata(ctx, doc.get(), "Format", buf, sizeof buf), -1);

  // Running the page fills it with the image.
  page_holder page(ctx, gf_load_page(ctx, doc.get(), 0));
  std::string log;
  gf_holder<gf_device, gf_drop_device> dev(ctx, logging_device::new_device(ctx, &log));
  gf_run_page_contents(ctx, page.get(), dev.get());
  // The matrix scales the image's unit square to the page, 144 x 72 points.
  EXPECT_EQ(log, "fill_image ctm=144,0,0,72,0,0\n");
}

// Opening these files succeeds and reports one page; the content is judged when gf_load_page runs.
// Seven bytes and eight unknown bytes fail with different codes. The TIFF fails earlier because
// its pages are counted along the directory chain, and its first offset, 0xFF = 255, lies beyond
// the 8-byte file.
TEST_F(ImageDocumentTest, UnreadableImagesFailWhenTheirPageLoads) {
  const struct {
    const char* name;
    std::string content;
    const char* error;
  } cases[] = {
      {"short.png", "1234567", "IMG1041:画像ファイル形式不明"},
      {"odd.jpg", "12345678", "IMG1072:画像ファイル形式不明"},
      {"x.jxr", std::string("II\xbc\x01\0\0\0\0", 8), "LR471:JPEG-XRコード"},
      {"bad.gif", std::string("GIF89a\0\0", 8), "LG150:GIF 不正データ"},
  };
  for (const auto& c : cases) {
    doc_holder doc(ctx, open(c.name, c.content));
    EXPECT_EQ(gf_count_pages(ctx, doc.get()), 1);
    EXPECT_EQ(error_of([&] { page_holder p(ctx, gf_load_page(ctx, doc.get(), 0)); }), c.error) << c.name;
  }
  // A TIFF whose chain cannot be read fails to open.
  EXPECT_EQ(error_of([&] { doc_holder d(ctx, open("bad.tif", std::string("II*\0\xff\0\0\0", 8))); }),
            "LDTIF1049:IFDオフセット不正(255)");
}

}  // namespace
