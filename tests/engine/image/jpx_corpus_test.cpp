/*
 * Decodes the JPEG 2000 stream of one object in a corpus PDF with gf_load_jpx, passing gray as the
 * expected colour space, and checks its size and mean sample value, so a nearly black or white
 * result fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/image/colorspace.h"
#include "engine/image/jpx.h"
#include "engine/image/pixmap.h"
#include "tests/support/image_support.h"
#include "tests/support/stream_support.h"
#include "tests/support/test_support.h"

namespace {

using JpxTest = stream_support::ContextTest;

TEST_F(JpxTest, DecodesCorpusImage) {
  CORPUS_FILE_OR_SKIP(path, "real/issue19326.pdf");
  const std::string data = image_support::pdf_stream_bytes(path, "8 0 obj");
  gf_pixmap_holder pix(
      ctx, gf_load_jpx(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size(), gf_device_gray(ctx)));
  ASSERT_EQ(pix->w, 551);
  ASSERT_EQ(pix->h, 337);
  long sum = 0;
  // Columns stop at w * n, which keeps row padding out of the sum.
  for (int y = 0; y < pix->h; y++)
    for (int x = 0; x < pix->w * pix->n; x++) sum += pix->samples[y * pix->stride + x];
  const long mean = sum / (551L * 337 * pix->n);
  EXPECT_GT(mean, 5);
  EXPECT_LT(mean, 250);
}

}  // namespace
