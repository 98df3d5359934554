/*
 * Saves a small white canvas under several file names and checks that the extension picks the
 * format, that refused saves give the right code, and that a separate decoder reads the written
 * files back. The SDK runs for the length of each test, and its settings are changed between
 * saves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/foundation/sdk_context.h"
#include "sdk/core/sdk.h"
#include "sdk/images/canvas.h"
#include "tests/support/image_decode_support.h"
#include "tests/support/temp_folder.h"

namespace {

struct CanvasTest : ::testing::Test {
  test_support::temp_folder tmp;
  CanvasTest() { EXPECT_EQ(qm_api_init(), QM_OK); }
  ~CanvasTest() override { qm_api_terminate(); }
};

// lstat does not follow links, so even a link to nothing counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST_F(CanvasTest, SaveChoosesTheWriterByExtension) {
  EXPECT_EQ(qm_image_format_from_name("a.png"), QM_FORMAT_PNG);
  EXPECT_EQ(qm_image_format_from_name("dir.x/a.TIFF"), QM_FORMAT_TIFF);
  EXPECT_EQ(qm_image_format_from_name("a.tif"), QM_FORMAT_TIFF);
  EXPECT_EQ(qm_image_format_from_name("a.Jpeg"), QM_FORMAT_JPEG);
  EXPECT_EQ(qm_image_format_from_name("a.jpg"), QM_FORMAT_JPEG);
  EXPECT_EQ(qm_image_format_from_name("a.svg"), QM_FORMAT_SVG);
  EXPECT_EQ(qm_image_format_from_name("a.bmp"), QM_FORMAT_BMP);
  EXPECT_EQ(qm_image_format_from_name("a.gif"), QM_FORMAT_OTHER);
  // Only a dot after the last slash starts an extension; case does not matter, as the names above
  // show.
  EXPECT_EQ(qm_image_format_from_name("dir.png/a"), QM_FORMAT_OTHER);
  EXPECT_EQ(qm_image_format_from_name("noext"), QM_FORMAT_OTHER);

  ASSERT_EQ(qm_api_new_canvas(8, 8), QM_OK);
  EXPECT_EQ(qm_api_save_canvas(nullptr), QM_BAD_ARGUMENT);
  for (const char* name : {"a.svg", "noext"}) {
    EXPECT_EQ(qm_api_save_canvas((tmp / name).c_str()), QM_NO_WRITER) << name;
    EXPECT_FALSE(exists(tmp / name));
  }
  qm_settings(qm_state.context)->bmp_variant = 2;
  // Variant 2 is refused as a bad argument; with 1 the same name is written below.
  EXPECT_EQ(qm_api_save_canvas((tmp / "a.bmp").c_str()), QM_BAD_ARGUMENT);
  qm_settings(qm_state.context)->bmp_variant = 1;
  const char* names[] = {"a.TIFF", "a.png", "a.jpeg", "a.bmp"};
  // One canvas serves all four saves, so saving must leave it in place.
  for (const char* name : names) EXPECT_EQ(qm_api_save_canvas((tmp / name).c_str()), QM_OK) << name;
  EXPECT_EQ(qm_api_save_canvas((tmp / "missing/a.png").c_str()), QM_FILE_NOT_CREATED);
  int repeats = 0;
  EXPECT_STREQ(gf_last_warning(qm_state.context, &repeats), "画像の作成に失敗(err=-10)\n");
  IMAGE_DECODER_OR_SKIP();
  std::vector<image_decode::decoded> d;
  ASSERT_TRUE(image_decode::decode({tmp / names[0], tmp / names[1], tmp / names[2], tmp / names[3]}, &d));
  EXPECT_EQ(d[0].format, "TIFF");
  EXPECT_EQ(d[1].format, "PNG");
  EXPECT_EQ(d[2].format, "JPEG");
  EXPECT_EQ(d[3].format, "BMP");
  // 8 x 8 pixels of three bytes, 192 in all, each 255. Plain white comes back exact even from
  // JPEG.
  for (const auto& image : d) EXPECT_EQ(image.pixels, std::string(8 * 8 * 3, '\xFF')) << image.format;
}

}  // namespace
