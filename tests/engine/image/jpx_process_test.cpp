#include <gtest/gtest.h>

#include <string>

#include "engine/image/jpx.h"
#include "engine/image/pixmap.h"
#include "tests/support/jpx_support.h"
#include "tests/support/stream_support.h"

namespace {

using jpx_support::component;
using jpx_support::make_jpx;

using JpxTest = stream_support::ContextTest;

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// OpenJPEG takes its memory from the C library's heap: where that refuses
// the component data of a sound image (16 MB), the error is memory that ran
// out, never a broken image.
TEST_F(JpxTest, MemoryThatRunsOutIsNoBrokenImage) {
  const std::string data = make_jpx(2048, 2048, {component{}}, [](int, int, int) { return 128; }, false);
  ASSERT_FALSE(data.empty());
  auto decode = [&] {
    gf_drop_pixmap(ctx, gf_load_jpx(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr));
    return true;
  };
  EXPECT_EQ(outcome_in_child(decode, 4 << 20), 0) << "1: a broken image, 2: decoded";
  EXPECT_EQ(outcome_in_child(decode), 2) << "the image is sound";
}
#endif

}  // namespace
