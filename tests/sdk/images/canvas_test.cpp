#include "sdk/images/canvas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>

#include "engine/foundation/sdk_context.h"
#include "engine/image/pixmap.h"
#include "platform/output_files.h"
#include "sdk/core/sdk.h"
#include "sdk/images/images_state.h"
#include "sdk/images/render_pages.h"
#include "tests/support/temp_folder.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

struct CanvasTest : ::testing::Test {
  test_support::temp_folder tmp;
  CanvasTest() { EXPECT_EQ(qm_api_init(), QM_OK); }
  ~CanvasTest() override { qm_api_terminate(); }

  gf_pixmap* canvas() { return qm_images.canvas; }
  const unsigned char* at(int x, int y) { return canvas()->samples + y * canvas()->stride + x * 3; }
  // The canvas as rows of '#' (the colour's pixels) and '.' (white).
  std::string picture() {
    std::string s;
    for (int y = 0; y < canvas()->h; ++y) {
      for (int x = 0; x < canvas()->w; ++x) s += at(x, y)[0] == 255 && at(x, y)[1] == 255 ? '.' : '#';
      s += '\n';
    }
    return s;
  }
};

TEST_F(CanvasTest, NewCanvasIsWhiteAndReplacesTheOld) {
  EXPECT_EQ(qm_api_new_canvas(0, 5), QM_BAD_ARGUMENT);
  EXPECT_EQ(qm_api_new_canvas(5, -1), QM_BAD_ARGUMENT);
  ASSERT_EQ(qm_api_new_canvas(7, 3), QM_OK);
  ASSERT_NE(canvas(), nullptr);
  EXPECT_EQ(canvas()->n, 3);
  EXPECT_EQ(canvas()->alpha, 0);
  EXPECT_EQ(canvas()->w, 7);
  EXPECT_EQ(canvas()->h, 3);
  for (int i = 0; i < 7 * 3 * 3; ++i) EXPECT_EQ(canvas()->samples[i], 255);
  // Sizes beyond the cap fail instead of asking for gigabytes, and leave no
  // canvas.
  EXPECT_EQ(qm_api_new_canvas(65501, 10), QM_NO_MEMORY);
  EXPECT_EQ(canvas(), nullptr);
  EXPECT_EQ(qm_api_new_canvas(30000, 30000), QM_NO_MEMORY);
  EXPECT_EQ(qm_api_fill_rect(0, 0, 2, 2, 1, nullptr), QM_NO_CANVAS);
  EXPECT_EQ(qm_api_save_canvas((tmp / "a.png").c_str()), QM_NO_CANVAS);
  qm_api_terminate();
  EXPECT_EQ(qm_api_new_canvas(7, 3), QM_NOT_STARTED);
  EXPECT_EQ(qm_api_fill_rect(0, 0, 2, 2, 1, nullptr), QM_NOT_STARTED);
  EXPECT_EQ(qm_api_draw_pages(1.0f), QM_NOT_STARTED);
  EXPECT_EQ(qm_api_save_canvas("a.png"), QM_NOT_STARTED);
}

TEST_F(CanvasTest, FramesStandInsideTheirBoxes) {
  const uint8_t red[3] = {255, 0, 0};
  const struct {
    int x, y, w, h, line;
    const char* picture;
  } cases[] = {
      // One pixel inside the box edges.
      {1, 1, 5, 4, 1,
       ".......\n.#####.\n.#...#.\n.#...#.\n.#####.\n.......\n"},
      // Negative sizes count as their magnitude, from the same corner.
      {1, 1, -5, -4, -1,
       ".......\n.#####.\n.#...#.\n.#...#.\n.#####.\n.......\n"},
      // A line of half the smaller side or more fills the box.
      {1, 1, 5, 4, 2,
       ".......\n.#####.\n.#####.\n.#####.\n.#####.\n.......\n"},
      {1, 1, 5, 3, 2,
       ".......\n.#####.\n.#####.\n.#####.\n.......\n.......\n"},
      // Cut at the right and bottom edges, and at the left and top ones.
      {4, 3, 6, 6, 1,
       ".......\n.......\n.......\n....###\n....#..\n....#..\n"},
      {-2, -1, 5, 4, 1,
       "..#....\n..#....\n###....\n.......\n.......\n.......\n"},
      // Nothing for a zero size or line, and nothing far off the canvas.
      {1, 1, 0, 4, 1, ".......\n.......\n.......\n.......\n.......\n.......\n"},
      {1, 1, 5, 4, 0, ".......\n.......\n.......\n.......\n.......\n.......\n"},
      {INT_MAX - 3, INT_MAX - 3, INT_MAX, INT_MAX, 5,
       ".......\n.......\n.......\n.......\n.......\n.......\n"},
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN,
       ".......\n.......\n.......\n.......\n.......\n.......\n"},
      // A box round the whole canvas from far outside shows no frame.
      {-1000, -1000, 3000, 3000, 1, ".......\n.......\n.......\n.......\n.......\n.......\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(qm_api_new_canvas(7, 6), QM_OK);
    EXPECT_EQ(qm_api_fill_rect(c.x, c.y, c.w, c.h, c.line, red), QM_OK);
    EXPECT_EQ(picture(), c.picture) << c.x << "," << c.y << " " << c.w << "x" << c.h << " line " << c.line;
  }
  // The colour's bytes, black without one.
  ASSERT_EQ(qm_api_new_canvas(3, 3), QM_OK);
  const uint8_t blue[3] = {1, 2, 250};
  qm_api_fill_rect(0, 0, 3, 3, 1, blue);
  EXPECT_EQ(std::memcmp(at(0, 0), blue, 3), 0);
  qm_api_fill_rect(0, 0, 2, 2, 1, nullptr);
  EXPECT_EQ(std::memcmp(at(1, 1), "\0\0\0", 3), 0);
  EXPECT_EQ(std::memcmp(at(2, 2), blue, 3), 0);
  EXPECT_EQ(at(1, 2)[0], 1);
}

TEST_F(CanvasTest, PageIsLaidOverWhiteAtTheOpacity) {
  EXPECT_EQ(qm_api_draw_pages(1.0f), QM_NO_CANVAS) << "no page image";
  ASSERT_EQ(qm_api_new_canvas(4, 2), QM_OK);
  gf_context* ctx = qm_state.context;
  qm_page_image_list* list = &qm_images.page_images;
  ASSERT_EQ(qm_init_page_images(ctx, list, 1), QM_OK);
  list->count = 1;
  EXPECT_EQ(qm_api_draw_pages(1.0f), QM_NO_CANVAS) << "a page that could not be rendered";
  // A gray page image of 3 x 3 over a canvas of 4 x 2: only the overlap.
  unsigned char* samples = qm_alloc_page_image(ctx, &list->items[0], 3, 3, 1, 1);
  ASSERT_NE(samples, nullptr);
  std::memset(samples, 0, 9);
  EXPECT_EQ(qm_api_draw_pages(0.0f), QM_OK);
  EXPECT_EQ(at(0, 0)[0], 255) << "opacity 0 draws nothing";
  EXPECT_EQ(qm_api_draw_pages(1.0f), QM_OK);
  EXPECT_EQ(std::memcmp(at(2, 1), "\0\0\0", 3), 0) << "opacity 1 paints the page unchanged";
  EXPECT_EQ(at(3, 1)[0], 255);
  ASSERT_EQ(qm_api_new_canvas(4, 2), QM_OK);
  EXPECT_EQ(qm_api_draw_pages(-0.2f), QM_OK);
  // A global alpha of 51: 255 + ((0 - 255) * 51 >> 8).
  EXPECT_EQ(at(0, 0)[0], 204) << "0.2 leaves the page pale";
  // Two and five components draw nothing.
  ASSERT_EQ(qm_api_new_canvas(4, 2), QM_OK);
  ASSERT_NE(qm_alloc_page_image(ctx, &list->items[0], 3, 3, 2, 1), nullptr);
  std::memset(list->items[0]->samples, 0, list->items[0]->size);
  EXPECT_EQ(qm_api_draw_pages(1.0f), QM_OK);
  EXPECT_EQ(at(0, 0)[0], 255);
}

}  // namespace

namespace {

// The pixels per metre that a PNG's pHYs chunk says (it follows IHDR).
uint32_t png_x_density(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[64];
    bytes.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  if (bytes.size() < 45 || bytes.compare(37, 4, "pHYs") != 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 41;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A save started in the background takes the canvas and a copy of the
// settings along; its result, as the plain save gives it, comes when it is
// finished; one is pending at a time.
TEST_F(CanvasTest, SavesStartedInTheBackgroundFinishLater) {
  EXPECT_EQ(qm_api_finish_canvas_save(true), QM_OK) << "none pending";
  EXPECT_EQ(qm_api_start_canvas_save((tmp / "a.png").c_str()), QM_NO_CANVAS);
  qm_api_set_option(11, 72);
  ASSERT_EQ(qm_api_new_canvas(40, 30), QM_OK);
  EXPECT_EQ(qm_api_start_canvas_save(nullptr), QM_BAD_ARGUMENT);
  EXPECT_EQ(qm_api_start_canvas_save((tmp / "a.svg").c_str()), QM_NO_WRITER);
  ASSERT_EQ(qm_api_start_canvas_save((tmp / "a.png").c_str()), QM_OK);
  EXPECT_EQ(canvas(), nullptr) << "the canvas went with the save";
  EXPECT_EQ(qm_api_fill_rect(0, 0, 2, 2, 1, nullptr), QM_NO_CANVAS);
  ASSERT_EQ(qm_api_new_canvas(8, 8), QM_OK);
  EXPECT_EQ(qm_api_start_canvas_save((tmp / "b.png").c_str()), QM_JOB_RUNNING);
  qm_api_set_option(11, 150);  // not the file's business any more
  EXPECT_EQ(qm_api_finish_canvas_save(true), QM_OK);
  EXPECT_EQ(png_x_density(tmp / "a.png"), 2834u) << "72 dpi, as set when the save started";
  EXPECT_EQ(qm_api_finish_canvas_save(false), QM_OK) << "nothing pending any more";

  ASSERT_EQ(qm_api_start_canvas_save((tmp / "missing/b.png").c_str()), QM_OK);
  int result;
  while ((result = qm_api_finish_canvas_save(false)) == QM_JOB_RUNNING) {
  }
  EXPECT_EQ(result, QM_FILE_NOT_CREATED);
  int repeats = 0;
  EXPECT_STREQ(gf_last_warning(qm_state.context, &repeats), "画像の作成に失敗(err=-10)\n");
  // Without band threading nothing is left to a worker: the file is
  // written when the save returns, and takes its name as it is finished.
  qm_api_set_option(102, 0);
  ASSERT_EQ(qm_api_new_canvas(8, 8), QM_OK);
  ASSERT_EQ(qm_api_start_canvas_save((tmp / "here.png").c_str()), QM_OK);
  EXPECT_FALSE(exists(tmp / "here.png"));
  EXPECT_EQ(plat::temporaries_held(), 1);
  EXPECT_EQ(qm_api_finish_canvas_save(false), QM_OK);
  EXPECT_TRUE(exists(tmp / "here.png"));
  EXPECT_EQ(plat::temporaries_held(), 0);
  qm_api_set_option(102, 1);
  // The end of the SDK waits for a save under way.
  ASSERT_EQ(qm_api_new_canvas(50, 50), QM_OK);
  ASSERT_EQ(qm_api_start_canvas_save((tmp / "c.png").c_str()), QM_OK);
  qm_api_terminate();
  EXPECT_EQ(png_x_density(tmp / "c.png"), 5905u);
  EXPECT_EQ(qm_api_start_canvas_save((tmp / "d.png").c_str()), QM_NOT_STARTED);
  EXPECT_EQ(qm_api_finish_canvas_save(true), QM_NOT_STARTED);
}

}  // namespace
