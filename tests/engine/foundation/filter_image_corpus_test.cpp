#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"
#include "tests/engine/foundation/filter_image_fixture.h"
#include "tests/support/image_support.h"
#include "tests/support/stream_support.h"
#include "tests/support/test_support.h"

namespace {

using filter_image_test::ImageFilterTest;
using stream_support::open_string;
using stream_support::read_string;

TEST_F(ImageFilterTest, DctDecodesCorpusProgressiveJpeg) {
  CORPUS_FILE_OR_SKIP(path, "real/decodeACSuccessive.pdf");
  const std::string data = image_support::pdf_stream_bytes(path, "3 0 obj");
  gf_stream_holder src(ctx, open_string(ctx, data));
  gf_stream_holder flate(ctx, gf_open_flate_decode(ctx, src.get()));
  gf_stream_holder stm(ctx, gf_open_dct_decode(ctx, flate.get(), -1, 0, nullptr));
  clear_messages();
  const std::string out = read_string(ctx, stm.get());
  ASSERT_EQ(out.size(), 73u * 76u * 3u);
  EXPECT_EQ(last_warning(), "");
  long sum = 0;
  for (unsigned char c : out) sum += c;
  const long mean = sum / static_cast<long>(out.size());
  EXPECT_GT(mean, 20);
  EXPECT_LT(mean, 235);
}

// These two files exercise odd corners of the format that jbig2dec does not
// draw (a short-form referred-segment count of 5; an aggregate refinement it
// rejects with a warning): each still gives a whole page.
TEST_F(ImageFilterTest, Jbig2DecodesCorpusPages) {
  for (const char* file : {"real/issue20439.pdf", "real/bitmap-symbol-symhuffrefineseveral.pdf"}) {
    SCOPED_TRACE(file);
    const std::string path = test_support::corpus_path(file);
    if (path.empty()) GTEST_SKIP() << "corpus file not present: " << file;
    clear_messages();
    const std::string out = jbig2(image_support::pdf_stream_bytes(path, "5 0 obj"));
    EXPECT_EQ(out.size(), 50u * 400u);  // 399 pixels: 50 bytes a row
    EXPECT_EQ(caught(), "");
  }
}

}  // namespace
