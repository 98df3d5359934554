// The fixture of the CCITT fax decoder's tests: data decoded with the
// filter's parameters, and the error of a filter that cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/filter_image.h"
#include "tests/support/stream_support.h"

namespace filter_fax_test {

using stream_support::open_string;
using stream_support::read_string;

struct fax_params {
  int k = 0, end_of_line = 0, byte_align = 0, columns = 1728, rows = 0, end_of_block = 1, black_is_1 = 0;
};

struct FaxTest : stream_support::ContextTest {
  std::string decode(const std::string& data, const fax_params& p, size_t chunk = 65536) {
    gf_stream_holder src(ctx, open_string(ctx, data));
    gf_stream_holder fax(ctx, gf_open_fax_decode(ctx, src.get(), p.k, p.end_of_line, p.byte_align, p.columns, p.rows,
                                                 p.end_of_block, p.black_is_1));
    return read_string(ctx, fax.get(), chunk);
  }
  std::string thrown(int columns) {
    try {
      gf_try_scope guard(ctx);
      gf_stream_holder src(ctx, open_string(ctx, "x"));
      gf_stream_holder fax(ctx, gf_open_fax_decode(ctx, src.get(), 0, 0, 0, columns, 0, 1, 0));
    } catch (const gf_error& e) {
      return e.what();
    }
    return "(no throw)";
  }
};

}  // namespace filter_fax_test
