#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/document.h"
#include "engine/foundation/sdk_context.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"
#include "engine/pdf/page_tree.h"
#include "engine/text/device.h"
#include "engine/text/display_list.h"
#include "platform/cpu.h"
#include "sdk/core/sdk.h"
#include "sdk/images/canvas.h"
#include "sdk/images/images_state.h"
#include "sdk/images/render_job.h"
#include "sdk/images/render_pages.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/temp_folder.h"

namespace {

struct test_page {
  std::string box = "0 0 612 792";
  std::string extra;  // more page entries, such as "/Rotate 90"
  std::string content;
};

// Shapes that cross every band boundary: fills with curves, a thick
// diagonal stroke, thin lines.
const char* const kShapes =
    "0 0 1 rg 100 100 400 300 re f\n"
    "1 0 0 RG 7 w 50 50 m 550 700 l S\n"
    "0 0.6 0 rg 300 400 m 470 380 480 720 300 760 c 200 700 180 500 300 400 c f\n"
    "0 g 0.5 w 20 20 m 590 771 l S 590 20 m 20 771 l S\n";

std::string build_pdf(const std::vector<test_page>& pages, const char* header = "%PDF-1.7\n") {
  pdf_test::PdfBuilder b(header);
  std::string kids;
  int num = 3;
  for (const test_page& p : pages) {
    kids += std::to_string(num) + " 0 R ";
    b.object(num, "<< /Type /Page /Parent 2 0 R /MediaBox [" + p.box + "] /Contents " + std::to_string(num + 1) +
                      " 0 R " + p.extra + " >>");
    b.stream(num + 1, "", p.content);
    num += 2;
  }
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  return b.str();
}

struct RenderTest : ::testing::Test {
  test_support::temp_folder tmp;
  RenderTest() { EXPECT_EQ(qm_api_init(), QM_OK); }
  ~RenderTest() override {
    qm_set_band_faults(nullptr);
    qm_api_terminate();
  }

  void open(const std::vector<test_page>& pages, const char* header = "%PDF-1.7\n") {
    const std::string path = tmp.write("doc.pdf", build_pdf(pages, header));
    ASSERT_EQ(qm_api_open_document(path.c_str(), "", ""), QM_OK);
  }
  const qm_page_image* image(int i = 0) {
    const qm_page_image_list& l = qm_images.page_images;
    return i < l.count ? l.items[i] : nullptr;
  }
  std::string samples(int i = 0) {
    const qm_page_image* p = image(i);
    return p ? std::string(reinterpret_cast<const char*>(p->samples), p->size) : std::string();
  }
  // Whether every sample of the page image is v (not compared as strings:
  // a failure would print megabytes).
  bool all_samples(int i, unsigned char v) {
    const qm_page_image* p = image(i);
    return p && std::all_of(p->samples, p->samples + p->size, [v](unsigned char s) { return s == v; });
  }
  pdf_object page_object(int index) {
    return pdf_resolve_indirect(qm_state.context, pdf_lookup_page_object(qm_state.context,
                                                                         reinterpret_cast<pdf_document*>(qm_state.document), index));
  }
};

TEST(BandSplitTest, EqualBandsAndTheRestInTheLast) {
  const struct {
    int y0, height, count;
    std::vector<int> tops;  // of every band, then the bottom of the last
  } cases[] = {
      {0, 100, 8, {0, 12, 24, 36, 48, 60, 72, 84, 100}},
      {0, 5, 8, {0, 0, 0, 0, 0, 0, 0, 0, 5}},
      {10, 7, 1, {10, 17}},
      {-4, 9, 3, {-4, -1, 2, 5}},
  };
  for (const auto& c : cases) {
    std::vector<int> rects(size_t(c.count) * 4);
    qm_split_bands(3, c.y0, 50, c.y0 + c.height, c.count, rects.data());
    std::vector<int> tops;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(rects[4 * i], 3);
      EXPECT_EQ(rects[4 * i + 2], 50);
      tops.push_back(rects[4 * i + 1]);
      if (i + 1 < c.count) {
        EXPECT_EQ(rects[4 * i + 3], rects[4 * i + 5]) << "bands meet";
      }
    }
    tops.push_back(rects[4 * c.count - 1]);
    EXPECT_EQ(tops, c.tops) << c.height << " rows in " << c.count;
  }
}

TEST(DitherTest, ErrorDiffusionKeepsTheAverage) {
  // The error moves right with (7e + 8) >> 4, shifted arithmetically.
  unsigned char row[3] = {100, 100, 100};
  qm_dither_to_bilevel(row, 3, 1, 128);
  EXPECT_EQ(std::vector<int>(row, row + 3), (std::vector<int>{0, 255, 0}));
  // A uniform gray of 100 becomes black and white whose average stays near.
  std::vector<unsigned char> gray(64 * 64, 100);
  qm_dither_to_bilevel(gray.data(), 64, 64, 128);
  long sum = 0;
  for (unsigned char v : gray) {
    ASSERT_TRUE(v == 0 || v == 255);
    sum += v;
  }
  EXPECT_NEAR(double(sum) / gray.size(), 100.0, 3.0);
  // Threshold 0 makes everything white; 255 everything below it black.
  unsigned char edge[2] = {0, 254};
  qm_dither_to_bilevel(edge, 2, 1, 0);
  EXPECT_EQ(edge[0], 255);
}

TEST(PageRangeTest, StepsTowardsTheLastPage) {
  const struct {
    int first, last, count;
    std::vector<int> pages;
  } cases[] = {
      {0, 0, 5, {1}},          {-1, -1, 5, {5}},        {3, 1, 5, {3, 2, 1}},      {7, 7, 5, {}},
      {2, 10, 5, {2, 3, 4, 5}}, {10, 2, 5, {5, 4, 3, 2}}, {6, 9, 5, {}},             {1, 12, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const auto& c : cases) {
    qm_page_list* list = qm_new_page_range(c.first, c.last, c.count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::vector<int>(list->pages, list->pages + list->count), c.pages) << c.first << ".." << c.last;
    qm_drop_page_list(list);
  }
}

TEST_F(RenderTest, RendersPagesAtTheSettingsResolution) {
  qm_api_terminate();
  EXPECT_EQ(qm_api_render_pages(1, 1), QM_NOT_STARTED);
  ASSERT_EQ(qm_api_init(), QM_OK);
  EXPECT_EQ(qm_api_render_pages(1, 1), QM_NO_DOCUMENT);
  open({{"0 0 612 792", "", kShapes}, {"0 0 200 100", "", ""}, {"0 0 200 100", "/Rotate 90", ""}});
  EXPECT_EQ(qm_api_render_pages(4, 9), QM_EMPTY_RANGE);
  qm_api_set_option(11, 72);
  ASSERT_EQ(qm_api_render_pages(1, 3), QM_OK);
  ASSERT_EQ(qm_images.page_images.count, 3);
  const struct {
    int w, h, page;
  } sizes[] = {{612, 792, 1}, {200, 100, 2}, {100, 200, 3}};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(image(i), nullptr);
    EXPECT_EQ(image(i)->width, sizes[i].w);
    EXPECT_EQ(image(i)->height, sizes[i].h);
    EXPECT_EQ(image(i)->components, 3);
    EXPECT_EQ(image(i)->page, sizes[i].page);
  }
  EXPECT_TRUE(all_samples(1, 255)) << "an empty page is white";
  // The default 150 dpi, gray and CMYK colour modes; a new render replaces
  // the images.
  qm_api_set_option(11, 0);
  qm_api_set_option(1);
  ASSERT_EQ(qm_api_render_pages(2, 2), QM_OK);
  ASSERT_EQ(qm_images.page_images.count, 1);
  EXPECT_EQ(image()->width, 417);
  EXPECT_EQ(image()->height, 209);
  EXPECT_EQ(image()->components, 1);
  qm_api_set_option(36);
  ASSERT_EQ(qm_api_render_pages(-1, -1), QM_OK);
  EXPECT_EQ(image()->components, 4);
  EXPECT_EQ(image()->page, 3);
  EXPECT_TRUE(all_samples(0, 0)) << "CMYK white";
}

TEST_F(RenderTest, VersionFilterRefusesTheDocument) {
  open({{"0 0 50 50", "", ""}}, "%PDF-1.3\n");
  qm_api_set_option(1101);
  EXPECT_EQ(qm_api_render_pages(1, 1), QM_REFUSED);
  qm_api_set_option(1102);
  EXPECT_EQ(qm_api_render_pages(1, 1), QM_OK);
}

TEST_F(RenderTest, FixedSizesAndRotationOverrides) {
  open({{"0 0 600 400", "", kShapes}, {"0 0 612 792", "/Rotate 90", ""}, {"0 0 612 792", "", ""}});
  qm_api_set_option(11, 72);
  // A fixed output width of 800 centres a page 600 pixels wide.
  qm_api_set_option(15, 800);
  qm_api_set_option(54, 0);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  EXPECT_EQ(image()->width, 800);
  EXPECT_EQ(image()->height, 400);
  for (int y = 0; y < 400; ++y)
    for (int x : {0, 99, 700, 799})
      ASSERT_EQ(image()->samples[(y * 800 + x) * 3], 255) << "white column " << x;
  qm_settings(qm_state.context)->fixed_width = 0;
  // A fixed pixel width picks the resolution: 1000 / 612 x 72 dpi.
  qm_api_set_option(25, 1000);
  ASSERT_EQ(qm_api_render_pages(3, 3), QM_OK);
  EXPECT_EQ(image()->width, 1000);
  EXPECT_EQ(image()->height, 1295);
  qm_api_set_option(25, 0);
  // The relative rotation turns a Rotate 90 page to 180 while it renders and
  // puts the entry back; a page without Rotate gets none.
  qm_api_set_option(60, 90);
  ASSERT_EQ(qm_api_render_pages(2, 3), QM_OK);
  EXPECT_EQ(image(0)->width, 612) << "rendered at 180";
  EXPECT_EQ(image(1)->width, 792) << "rendered at 90";
  gf_context* ctx = qm_state.context;
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, page_object(1), PDF_NAME(Rotate))), 90);
  EXPECT_EQ(pdf_dict_get(ctx, page_object(2), PDF_NAME(Rotate)), nullptr);
  // The absolute rotation stays in the loaded page.
  qm_api_set_option(60, -1);
  qm_api_set_option(59, 270);
  ASSERT_EQ(qm_api_render_pages(3, 3), QM_OK);
  EXPECT_EQ(image()->width, 792);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, page_object(2), PDF_NAME(Rotate))), 270);
}

// Bands join where they meet: paths and text drawn in 1, 3 or 8 bands equal
// the page drawn whole, byte for byte. Each band replays only the nodes that
// reach it, so this also shows that nothing reaching a band is left out: a
// miter tip and glyphs that cross a boundary from the band above, and thin
// bars astride every boundary that reach the band below by a pixel or two.
TEST_F(RenderTest, BandsMatchTheWholePage) {
  std::string bars = "0.5 g\n";
  for (int row : {99, 198, 264, 297, 396, 495, 528, 594, 693})
    bars += std::to_string(20 + row / 3) + " " + std::to_string(792 - row) + ".7 30 -1.9 re f\n";
  const std::string extra = bars +
      "0 0 0 rg 40 600 37.3 21.7 re f 1 0 1 rg 520 640 m 560 640 560 680 520 680 c f\n"
      "0 0 1 RG 4 w 10 J 0 j 300 700 m 330 694.5 l 300 689 l S\n"
      "BT /F1 30 Tf 100 684 Td (Glyphs astride) Tj ET\n";
  open({{"0 0 612 792", "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
         std::string(kShapes) + extra}});
  qm_api_set_option(11, 72);
  qm_api_set_option(102, 0);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  const std::string whole = samples();
  ASSERT_EQ(whole.size(), 612u * 792 * 3);
  for (int bands : {1, 3, 8}) {
    // A page of paths and text is drawn in as many bands as it is shared into.
    static qm_band_faults shared = {nullptr, nullptr, 0};
    shared.tasks = bands;
    qm_set_band_faults(&shared);
    qm_api_set_option(102, 1);
    qm_api_set_option(103, bands);
    ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
    const std::string banded = samples();
    ASSERT_EQ(banded.size(), whole.size());
    size_t differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) differing += banded[i] != whole[i];
    EXPECT_EQ(differing, 0u) << bands << " bands";
  }
}

// A page that holds images is the same in any number of bands, also on page
// threads: a band's edges would change what its part of an image samples,
// so such a page is drawn as one band, and its image is the same on any
// machine.
TEST_F(RenderTest, PagesWithImagesAreTheSameInAnyBands) {
  std::string pixels;
  for (int i = 0; i < 7 * 5 * 3; ++i) pixels += char((i * 97 + 31) % 256);
  std::string scan;
  for (int i = 0; i < 160 * 120; ++i) scan += char((i * 7 + i / 160 * 13) % 256);
  open({{"0 0 612 792", "",
         std::string(kShapes) + "q 500 0 0 700 50 40 cm BI /W 7 /H 5 /BPC 8 /CS /RGB ID " + pixels +
             " EI Q q 300 0 0 229 200 300 cm BI /W 160 /H 120 /BPC 8 /CS /G /I true ID " + scan + " EI Q"}});
  qm_api_set_option(11, 72);
  qm_api_set_option(102, 1);
  std::vector<std::string> images;
  for (int bands : {1, 8}) {
    static qm_band_faults shared = {nullptr, nullptr, 0};
    shared.tasks = bands;
    qm_set_band_faults(&shared);
    qm_api_set_option(103, bands);
    ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
    images.push_back(samples());
  }
  qm_api_set_option(104, 1);
  qm_api_set_option(105, 2);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  images.push_back(samples());
  ASSERT_EQ(images[0].size(), 612u * 792 * 3);
  EXPECT_TRUE(images[0] == images[1]);
  EXPECT_TRUE(images[0] == images[2]) << "on page threads";
}

TEST_F(RenderTest, TasksThatCannotBeHandedAndBandsThatFail) {
  open({{"0 0 612 792", "", kShapes}});
  qm_api_set_option(11, 72);
  qm_api_set_option(102, 1);
  qm_api_set_option(103, 4);
  static const qm_band_faults four = {nullptr, nullptr, 4};
  qm_set_band_faults(&four);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  const std::string normal = samples();
  // A band that cannot be handed to a worker is drawn by the job itself.
  static const qm_band_faults no_threads = {[](int task) { return task % 2 == 1; }, nullptr, 4};
  qm_set_band_faults(&no_threads);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  EXPECT_TRUE(samples() == normal);
  // A band that fails, on a worker or on the job's thread, fails the page
  // and leaves no page image.
  static const qm_band_faults failing = {nullptr, [](int band) { return band == 2; }, 4};
  static const qm_band_faults failing_here = {[](int) { return true; }, [](int band) { return band == 3; }, 4};
  for (const qm_band_faults* f : {&failing, &failing_here}) {
    qm_set_band_faults(f);
    EXPECT_EQ(qm_api_render_pages(1, 1), QM_RENDER_JOB_FAILED);
    EXPECT_EQ(image(), nullptr);
  }
  // A band count of 0 draws the page as one band.
  static const qm_band_faults fail_second = {nullptr, [](int band) { return band == 1; }, 4};
  qm_set_band_faults(&fail_second);
  qm_api_set_option(103, 0);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  qm_set_band_faults(nullptr);
  qm_api_set_option(102, 0);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  const std::string whole = samples();
  qm_api_set_option(102, 1);
  qm_api_set_option(103, 0);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  EXPECT_TRUE(samples() == whole);
}

// The band workers are made once and kept from page to page; they draw with
// the anti-aliasing of the render they work for, not of the time they were
// made.
TEST_F(RenderTest, WorkersStayAndFollowTheSettings) {
  open({{"0 0 612 792", "", kShapes}});
  qm_api_set_option(11, 72);
  qm_api_set_option(102, 0);
  qm_api_set_option(37, 0);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  const std::string plain = samples();
  qm_api_set_option(37, 8);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  const std::string smooth = samples();
  ASSERT_FALSE(plain == smooth);

  static const qm_band_faults eight = {nullptr, nullptr, 8};
  qm_set_band_faults(&eight);
  qm_api_set_option(102, 1);
  qm_api_set_option(103, 8);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  EXPECT_TRUE(samples() == smooth);
  qm_band_pool* workers = qm_images.band_pool;
  qm_api_set_option(37, 0);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  EXPECT_TRUE(samples() == plain);
  EXPECT_EQ(qm_images.band_pool, workers);
  if (qm_state.processors > 1) {
    EXPECT_NE(workers, nullptr);
  }
}

// The census counts what reaches the area, and whether a band's clip can
// change its pixels.
TEST_F(RenderTest, CensusCountsWhatTheAreaHolds) {
  const std::string font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  open({{"0 0 200 200", font, "0 0 1 rg 10 10 50 20 re f 0 g BT /F1 10 Tf 20 150 Td (Hello) Tj ET 500 500 9 9 re f"},
        {"0 0 200 200", "",
         "q 100 0 0 100 50 50 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x80\xC0\xFF EI Q"},
        {"0 0 200 200", "", "q 10 10 100 100 re W n 0 0 1 rg 0 0 200 200 re f Q"}});
  gf_context* ctx = qm_state.context;
  auto record = [&](int index) {
    gf_page* page = gf_load_page(ctx, qm_state.document, index);
    gf_rect bounds = gf_bound_page(ctx, page);
    gf_display_list* list = gf_new_display_list(ctx, &bounds);
    gf_device* dev = gf_new_list_device(ctx, list);
    gf_run_page_contents(ctx, page, dev);
    gf_close_device(ctx, dev);
    gf_drop_device(ctx, dev);
    gf_drop_page(ctx, page);
    return list;
  };
  const gf_matrix twice = {2, 0, 0, 2, 0, 0};
  const gf_rect all = {0, 0, 400, 400}, top = {0, 0, 400, 100};
  gf_display_list* list = record(0);
  gf_display_list_census c = gf_take_display_list_census(ctx, list, &twice, &all);
  EXPECT_EQ(c.nodes, 2) << "the square off the page is not counted";
  EXPECT_EQ(c.glyphs, 5);
  EXPECT_GE(c.area, 100.0 * 40) << "the blue bar, twice as large";
  EXPECT_EQ(c.samples, 0);
  EXPECT_FALSE(c.clip_dependent);
  c = gf_take_display_list_census(ctx, list, &twice, &top);
  EXPECT_EQ(c.nodes, 1) << "only the text reaches the top";
  EXPECT_EQ(c.glyphs, 5);
  gf_drop_display_list(ctx, list);
  list = record(1);
  c = gf_take_display_list_census(ctx, list, &twice, &all);
  EXPECT_EQ(c.samples, 4);
  EXPECT_TRUE(c.clip_dependent);
  c = gf_take_display_list_census(ctx, list, &twice, &top);
  EXPECT_FALSE(c.clip_dependent) << "the image lies below the top";
  gf_drop_display_list(ctx, list);
  list = record(2);
  c = gf_take_display_list_census(ctx, list, &twice, &all);
  EXPECT_FALSE(c.clip_dependent) << "clipped paths come out the same in any band";
  gf_drop_display_list(ctx, list);
}

TEST(BandPlanTest, WorkDecidesTheTasksAndImagesTakeOneBand) {
  gf_display_list_census small;
  small.nodes = 10;
  small.glyphs = 100;
  small.area = 100000;
  gf_display_list_census big = small;
  big.nodes = 2000;
  big.area = 4e7;
  gf_display_list_census pictures = big;
  pictures.samples = 1e7;
  pictures.clip_dependent = true;
  gf_display_list_census huge = big;
  huge.nodes = 1000000;
  gf_display_list_census small_picture = small;
  small_picture.clip_dependent = true;
  gf_display_list_census text = big;
  text.glyphs = 30000;
  gf_display_list_census pictured_text = pictures;
  pictured_text.glyphs = 30000;
  gf_display_list_census no_number = big;
  no_number.area = std::nan("");
  const struct {
    const gf_display_list_census* census;
    int cap, threads;
    qm_band_plan plan;
  } cases[] = {
      {&small, 8, 8, {1, 1}},           // a few milliseconds: one band
      {&big, 8, 8, {8, 8}},             // shared as far as the threads go
      {&big, 8, 3, {3, 3}},             //
      {&big, 2, 8, {2, 2}},             // never more than the band count
      {&big, 8, 1, {1, 1}},             // one thread draws it whole
      {&pictures, 8, 3, {1, 1}},        // images are drawn as one band, on one thread
      {&small_picture, 8, 8, {1, 1}},   //
      {&small_picture, 1, 8, {1, 1}},   //
      {&big, 0, 8, {1, 1}},             // a band count of 0 is one band
      {&huge, 100, 80, {64, 64}},       // at most 64
      {&text, 8, 8, {1, 1}},            // much text waits on shared glyphs
      {&pictured_text, 8, 8, {1, 1}},   //
      {&no_number, 8, 8, {1, 1}},       // boxes of no number are not work to share
  };
  for (const auto& c : cases) {
    qm_band_plan p = qm_plan_bands(*c.census, c.cap, c.threads);
    EXPECT_EQ(p.bands, c.plan.bands) << c.census->nodes << " nodes, cap " << c.cap << ", threads " << c.threads;
    EXPECT_EQ(p.tasks, c.plan.tasks) << c.census->nodes << " nodes, cap " << c.cap << ", threads " << c.threads;
  }
}

TEST_F(RenderTest, PageThreadsRenderLikeTheSerialLoop) {
  open({{"0 0 612 792", "", kShapes}, {"0 0 300 300", "", "0 0 1 rg 10 10 200 100 re f"},
        {"0 0 100 500", "", kShapes}, {"0 0 400 200", "/Rotate 270", kShapes}});
  qm_api_set_option(11, 50);
  ASSERT_EQ(qm_api_render_pages(1, 4), QM_OK);
  std::vector<std::string> serial;
  for (int i = 0; i < 4; ++i) serial.push_back(samples(i));
  qm_api_set_option(104, 1);
  qm_api_set_option(105, 3);
  ASSERT_EQ(qm_api_render_pages(1, 4), QM_OK);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(samples(i) == serial[i]) << "page " << i + 1;
}

// A page that is its own parent loads, but asking for what it inherits
// (its crop box, its rotation) fails: the render says the page could not be
// loaded, serially and on page threads, and the process goes on.
TEST_F(RenderTest, APageThatIsItsOwnParentCannotBeLoaded) {
  pdf_test::PdfBuilder b("%PDF-1.7\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 300] /Resources << >> /Contents 4 0 R >>");
  b.stream(4, "", "0 0 1 rg 10 10 100 100 re f");
  b.startxref(b.xref_table("/Root 1 0 R"));
  const std::string path = tmp.write("loop.pdf", b.str());
  ASSERT_EQ(qm_api_open_document(path.c_str(), "", ""), QM_OK);
  EXPECT_EQ(qm_api_render_pages(1, 1), QM_PAGE_NOT_LOADED);
  qm_api_set_option(104, 1);
  qm_api_set_option(105, 2);
  EXPECT_EQ(qm_api_render_pages(1, 1), QM_PAGE_NOT_LOADED);
}

// An 8 x 8 JPEG of which libjpeg says "Corrupt JPEG data: N extraneous
// bytes before marker 0xc0": N bytes of junk before its frame.
std::string jpeg_with_junk(int n) {
  std::string pixels;
  for (int i = 0; i < 8 * 8 * 3; ++i) pixels += char(i * 37);
  std::string jpeg = jpeg_support::make_jpeg(pixels, 8, 8, jpeg_support::jpeg_options{});
  const size_t frame = jpeg.find("\xFF\xC0");
  return frame == std::string::npos ? jpeg : jpeg.insert(frame, std::string(size_t(n), 'x'));
}

// What the libraries say of pages drawn on page threads is the caller's,
// told when the render ends in page order, as the serial loop tells it:
// none of it stays behind on a worker.
TEST_F(RenderTest, PageThreadsTellWhatTheLibrariesSaidInPageOrder) {
  // Workers to draw on, whatever the machine.
  qm_api_terminate();
  plat::set_processor_mask_provider([] { return std::vector<uint64_t>{0xFF}; });
  ASSERT_EQ(qm_api_init(), QM_OK);
  plat::set_processor_mask_provider(nullptr);
  constexpr int kPages = 24;
  pdf_test::PdfBuilder b;
  std::string kids, said;
  for (int i = 0; i < kPages; ++i) {
    const int num = 3 + 3 * i;
    kids += std::to_string(num) + " 0 R ";
    b.object(num, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(num + 1) +
                      " 0 R /Resources << /XObject << /Im1 " + std::to_string(num + 2) + " 0 R >> >> >>");
    b.stream(num + 1, "", "q 100 0 0 100 50 50 cm /Im1 Do Q");
    b.stream(num + 2,
             "/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
             "/Filter /DCTDecode",
             jpeg_with_junk(i + 1));
    said += "Corrupt JPEG data: " + std::to_string(i + 1) + " extraneous bytes before marker 0xc0\n";
  }
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  const std::string path = tmp.write("junk.pdf", b.str());
  ASSERT_EQ(qm_api_open_document(path.c_str(), "", ""), QM_OK);
  qm_api_set_option(11, 72);
  gf_context* ctx = qm_state.context;
  const auto told = [&] {
    size_t size = 0;
    const std::string text = gf_library_messages(ctx, &size);
    gf_forget_library_messages(ctx, 0);
    return text;
  };
  ASSERT_EQ(qm_api_render_pages(1, kPages), QM_OK);
  EXPECT_EQ(told(), said) << "one after the other";
  qm_api_set_option(104, 1);
  for (int threads : {2, 8}) {
    qm_api_set_option(105, threads);
    ASSERT_EQ(qm_api_render_pages(1, kPages), QM_OK);
    EXPECT_EQ(told(), said) << threads << " page threads";
  }
  // Nothing is left on the workers for a later page to tell as its own.
  qm_api_set_option(104, 0);
  qm_api_close_document();
  open({{"0 0 612 792", "", kShapes}});
  static const qm_band_faults eight = {nullptr, nullptr, 8};
  qm_set_band_faults(&eight);
  ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
  EXPECT_EQ(told(), "");
}

TEST_F(RenderTest, PagesBeyondTheCapFailTheirImage) {
  open({{"0 0 14400 14400", "", ""}, {"0 0 100 100", "/UserUnit 1000.0", ""}});
  qm_api_set_option(11, 300);
  EXPECT_EQ(qm_api_render_pages(1, 1), QM_RENDER_JOB_FAILED) << "60000 x 60000 pixels";
  EXPECT_EQ(image(), nullptr);
  qm_api_set_option(11, 72);
  EXPECT_EQ(qm_api_render_pages(2, 2), QM_RENDER_JOB_FAILED) << "100000 points a side";
}

std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A hit image made on the workers is the file the canvas steps make one
// after the other: the page rendered, laid over white at the opacity (in
// place where the page fills the canvas), the frames, the writer.
TEST_F(RenderTest, HitImagesOnTheWorkersAreThoseOfTheCanvasSteps) {
  open({{"0 0 612 792", "", std::string("0.3 0.6 0.9 rg 0 0 612 792 re f\n") + kShapes}});
  qm_api_set_option(11, 72);
  // A frame inside, one across the corner, one of no width.
  const int frames[] = {100, 51, 10, 13, 600, 780, 40, 40, 5, 5, 0, 9};
  const uint8_t red[3] = {255, 0, 0};
  const struct {
    float opacity;
    int width, height;  // of the canvas
    int line_width;
  } cases[] = {{1.0f, 612, 792, 1}, {0.9f, 612, 792, 2}, {0.2f, 612, 792, 1}, {0.0f, 612, 792, 1},
               {0.9f, 617, 700, 3}, {-0.5f, 600, 800, 0}};
  for (const auto& c : cases) {
    const std::string steps = tmp / "steps.png", job = tmp / "job.png";
    ASSERT_EQ(qm_api_new_canvas(c.width, c.height), QM_OK);
    ASSERT_EQ(qm_api_render_pages(1, 1), QM_OK);
    ASSERT_EQ(qm_api_draw_pages(c.opacity), QM_OK);
    for (int i = 0; i < 12; i += 4)
      qm_api_fill_rect(frames[i], frames[i + 1], frames[i + 2], frames[i + 3], c.line_width, red);
    ASSERT_EQ(qm_api_save_canvas(steps.c_str()), QM_OK);
    ASSERT_EQ(qm_api_start_hit_image(1, c.width, c.height, c.opacity, frames, 3, c.line_width, red, job.c_str()),
              QM_OK);
    EXPECT_EQ(qm_api_finish_hit_image(true), QM_OK);
    const std::string a = file_bytes(steps), b = file_bytes(job);
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "opacity " << c.opacity << ", " << c.width << " x " << c.height;
  }
}

// What the start checks fails at once and writes nothing; what fails on the
// worker comes with the finish, oldest first, also after the document's
// close.
TEST_F(RenderTest, HitImagesFailWhereTheirStepsFail) {
  const int frame[] = {10, 10, 20, 20};
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_OK) << "none under way";
  EXPECT_EQ(qm_api_start_hit_image(1, 10, 10, 1, frame, 1, 1, nullptr, (tmp / "a.png").c_str()), QM_NO_DOCUMENT);
  open({{"0 0 200 200", "", kShapes}, {"0 0 300 100", "", kShapes}, {"0 0 100 100", "", ""}});
  qm_api_set_option(11, 72);
  const struct {
    int page, width, height;
    const char* name;
    int status;
  } refused[] = {{1, 0, 200, "a.png", QM_BAD_ARGUMENT},  {1, 200, -1, "a.png", QM_BAD_ARGUMENT},
                 {1, 200, 200, nullptr, QM_BAD_ARGUMENT}, {1, 200, 200, "a.svg", QM_NO_WRITER},
                 {4, 200, 200, "a.png", QM_EMPTY_RANGE},  {1, 70000, 10, "a.png", QM_NO_MEMORY}};
  for (const auto& c : refused) {
    const std::string name = c.name ? tmp / c.name : std::string();
    EXPECT_EQ(qm_api_start_hit_image(c.page, c.width, c.height, 1, frame, 1, 1, nullptr, c.name ? name.c_str() : nullptr),
              c.status)
        << c.page << " " << c.width << " x " << c.height;
    EXPECT_EQ(file_bytes(name), "");
  }
  EXPECT_EQ(qm_api_finish_hit_image(false), QM_OK) << "nothing was started";

  // Several under way at once, one of them failing to write, one to draw.
  static const qm_band_faults failing = {nullptr, [](int) { return true; }, 0};
  ASSERT_EQ(qm_api_start_hit_image(1, 200, 200, 0.9f, frame, 1, 1, nullptr, (tmp / "1.png").c_str()), QM_OK);
  ASSERT_EQ(qm_api_start_hit_image(2, 300, 100, 0.9f, frame, 1, 1, nullptr, (tmp / "no/2.png").c_str()), QM_OK);
  qm_wait_hit_images();  // the fault is for the next one only
  qm_set_band_faults(&failing);
  ASSERT_EQ(qm_api_start_hit_image(2, 300, 100, 0.9f, frame, 1, 1, nullptr, (tmp / "3.png").c_str()), QM_OK);
  // The images go on after the close.
  qm_api_close_document();
  qm_wait_hit_images();
  qm_set_band_faults(nullptr);
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_OK);
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_FILE_NOT_CREATED);
  int repeats = 0;
  EXPECT_STREQ(gf_last_warning(qm_state.context, &repeats), "画像の作成に失敗(err=-10)\n");
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_RENDER_JOB_FAILED);
  EXPECT_STREQ(gf_last_warning(qm_state.context, &repeats), "画像の作成に失敗(err=-10)\n")
      << "only a writer's failure warns";
  EXPECT_EQ(qm_api_finish_hit_image(false), QM_OK) << "none left";
  EXPECT_NE(file_bytes(tmp / "1.png"), "");
  EXPECT_EQ(file_bytes(tmp / "3.png"), "");

  // The end of the SDK finishes what is under way.
  open({{"0 0 612 792", "", kShapes}});
  for (int i = 0; i < 6; ++i) {
    const std::string name = tmp / ("e" + std::to_string(i) + ".png");
    ASSERT_EQ(qm_api_start_hit_image(1, 612, 792, 0.9f, frame, 1, 1, nullptr, name.c_str()), QM_OK);
  }
  qm_api_terminate();
  for (int i = 0; i < 6; ++i) EXPECT_NE(file_bytes(tmp / ("e" + std::to_string(i) + ".png")), "") << i;
  EXPECT_EQ(qm_api_start_hit_image(1, 10, 10, 1, frame, 1, 1, nullptr, (tmp / "a.png").c_str()), QM_NOT_STARTED);
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_NOT_STARTED);
}

// Closing a document while a worker draws one of its pages returns at once;
// what the close frees waits for the drawing, and the images of this and
// the next document are those made one after the other.
TEST_F(RenderTest, ClosingADocumentLeavesItToTheImagesStillDrawing) {
  const std::string text =
      "/Resources << /Font << /F1 << /Type /Font /Subtype /TrueType /BaseFont /Arial >> >> >>";
  const std::string a = tmp.write("a.pdf", build_pdf({{"0 0 612 792", text,
                                                       std::string(kShapes) + "BT /F1 30 Tf 60 500 Td (Closed) Tj ET\n"}}));
  const std::string b = tmp.write("b.pdf", build_pdf({{"0 0 300 400", text, "BT /F1 20 Tf 20 200 Td (Next) Tj ET\n"}}));
  const int frame[] = {50, 480, 200, 50};
  const auto open_doc = [&](const std::string& path) {
    EXPECT_EQ(qm_api_open_document(path.c_str(), "", ""), QM_OK);
    qm_api_set_option(11, 72);
  };
  const auto start = [&](const std::string& name) {
    EXPECT_EQ(qm_api_start_hit_image(1, 612, 792, 0.9f, frame, 1, 1, nullptr, (tmp / name).c_str()), QM_OK);
  };
  open_doc(a);
  start("a1.png");
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_OK);
  qm_api_close_document();
  open_doc(b);
  start("b1.png");
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_OK);
  qm_api_close_document();
  EXPECT_EQ(qm_images.closed, nullptr);

  // The workers' drawings wait at a gate; without workers the page is drawn
  // before the start returns and nothing is left to the drawing.
  static std::atomic<bool> open_gate;
  static std::thread::id caller;
  open_gate = false;
  caller = std::this_thread::get_id();
  static const qm_band_faults gate = {nullptr, [](int) {
                                        while (std::this_thread::get_id() != caller && !open_gate) std::this_thread::yield();
                                        return false;
                                      },
                                      0};
  qm_set_band_faults(&gate);
  open_doc(a);
  start("a2.png");
  qm_api_close_document();
  if (qm_images.band_pool) {
    EXPECT_NE(qm_images.closed, nullptr) << "the close left the document to the drawing";
  }
  // A document without images of its own goes at its close, however long
  // the older one's drawing takes.
  open_doc(b);
  qm_api_close_document();
  if (qm_images.band_pool) {
    ASSERT_NE(qm_images.closed, nullptr);
    EXPECT_EQ(qm_images.closed->next, nullptr) << "kept behind the older document's drawing";
  }
  open_doc(b);
  open_gate = true;  // a start may wait for a worker
  start("b2.png");
  qm_api_close_document();
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_OK);
  EXPECT_EQ(qm_api_finish_hit_image(true), QM_OK);
  EXPECT_EQ(qm_images.closed, nullptr);
  const std::string a1 = file_bytes(tmp / "a1.png"), b1 = file_bytes(tmp / "b1.png");
  EXPECT_FALSE(a1.empty());
  EXPECT_TRUE(a1 == file_bytes(tmp / "a2.png"));
  EXPECT_TRUE(b1 == file_bytes(tmp / "b2.png"));
  EXPECT_FALSE(a1 == b1);
}

}  // namespace
