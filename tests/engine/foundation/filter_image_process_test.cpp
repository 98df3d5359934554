#include <gtest/gtest.h>

#include <string>

#include "tests/engine/foundation/filter_image_fixture.h"
#include "tests/support/jpeg_support.h"

namespace {

using filter_image_test::ImageFilterTest;
using jpeg_support::jpeg_options;
using jpeg_support::make_flat_jpeg;

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// libjpeg takes its memory from the C library's heap: where that refuses the
// coefficients of a sound progressive image (8 MB), the error is memory that
// ran out, never a broken image.
TEST_F(ImageFilterTest, DctWhoseMemoryRunsOutSaysSo) {
  jpeg_options progressive;
  progressive.components = 1;
  progressive.progressive = true;
  const std::string jpeg = make_flat_jpeg("\x80", 2048, 2048, progressive);
  auto decode = [&] { return dct(jpeg).size() == 2048u * 2048u; };
  EXPECT_EQ(outcome_in_child(decode, 4 << 20), 0) << "1: a broken image, 2: decoded";
  EXPECT_EQ(outcome_in_child(decode), 2) << "the image is sound";
}
#endif

}  // namespace
