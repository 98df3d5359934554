// Helpers shared by the tests of fonts, paths, text objects and devices.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/assembly.h"
#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/image/colorspace.h"
#include "engine/text/device.h"
#include "engine/text/path.h"
#include "sdk/core/sdk.h"

namespace text_support {

inline const gf_locks_context kLocks = {nullptr, qm_lock_callback, qm_unlock_callback};

// A test with an engine context of its own.
struct EngineTest : ::testing::Test {
  gf_context* ctx = gf_new_context(nullptr, &kLocks);
  ~EngineTest() override { gf_drop_context(ctx); }

  // Runs f inside a try; gives the message it threw, or "" when it did not.
  template <class F>
  std::string thrown(F f) {
    try {
      gf_try_scope guard(ctx);
      f();
    } catch (const gf_error& e) {
      return e.what();
    }
    return "";
  }

  std::string last_warning() {
    int count = 0;
    return gf_last_warning(ctx, &count);
  }
};

inline void expect_rect(const gf_rect& r, float x0, float y0, float x1, float y1,
                        float tolerance = 1e-4f) {
  EXPECT_NEAR(r.x0, x0, tolerance);
  EXPECT_NEAR(r.y0, y0, tolerance);
  EXPECT_NEAR(r.x1, x1, tolerance);
  EXPECT_NEAR(r.y1, y1, tolerance);
}

// Fills the rectangle in black on the device, as a glyph procedure's "re f".
inline void fill_rect(gf_context* ctx, gf_device* dev, const gf_matrix* ctm, float x0, float y0,
                      float x1, float y1) {
  gf_path* p = gf_new_path(ctx);
  gf_rectto(ctx, p, x0, y0, x1, y1);
  const float zero = 0;
  gf_fill_path(ctx, dev, p, 0, ctm, gf_device_gray(ctx), &zero, 1, nullptr);
  gf_drop_path(ctx, p);
}

}  // namespace text_support
