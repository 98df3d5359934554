// The fixture of the image filters' tests: data decoded through the DCT
// and JBIG2 filters.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/filter.h"
#include "engine/foundation/filter_image.h"
#include "tests/support/stream_support.h"

namespace filter_image_test {

using stream_support::open_string;
using stream_support::read_string;

// Holders are released in reverse order of declaration, so in both helpers the decoder goes before
// the sources it reads from.
struct ImageFilterTest : stream_support::ContextTest {
  std::string dct(const std::string& data, int transform = -1, int l2factor = 0, const std::string* tables = nullptr,
                  size_t chunk = 65536) {
    gf_stream_holder src(ctx, open_string(ctx, data));
    // Without tables the holder stays empty and the decoder gets a null stream, so the image must
    // carry its own tables.
    gf_stream_holder tab(ctx, tables ? open_string(ctx, *tables) : nullptr);
    gf_stream_holder stm(ctx, gf_open_dct_decode(ctx, src.get(), transform, l2factor, tab.get()));
    return read_string(ctx, stm.get(), chunk);
  }
  // The globals pointer reaches the decoder as given; no reference is added here.
  std::string jbig2(const std::string& data, gf_jbig2_globals* globals = nullptr) {
    gf_stream_holder src(ctx, open_string(ctx, data));
    gf_stream_holder stm(ctx, gf_open_jbig2_decode(ctx, src.get(), globals));
    return read_string(ctx, stm.get());
  }
};

}  // namespace filter_image_test
