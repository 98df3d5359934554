#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/filter.h"
#include "tests/support/stream_support.h"

namespace {

using stream_support::open_string;
using stream_support::read_string;

std::string bytes(const std::vector<int>& v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

struct PredictTest : stream_support::ContextTest {
  std::string decode(const std::string& input, int predictor, int columns, int colors, int bpc,
                     size_t chunk = 65536) {
    gf_stream_holder src(ctx, open_string(ctx, input));
    gf_stream_holder stm(ctx, gf_open_predictor(ctx, src.get(), predictor, columns, colors, bpc));
    return read_string(ctx, stm.get(), chunk);
  }
  std::string open_error(int predictor, int columns, int colors, int bpc) {
    std::string message;
    try {
      gf_try_scope guard(ctx);
      decode("", predictor, columns, colors, bpc);
    } catch (const gf_error& e) {
      message = e.what();
    }
    return message;
  }
};

TEST_F(PredictTest, PngRowsOfEveryType) {
  // One grey row per filter type, each over the row before it.
  std::string input = bytes({
      1, 10, 5, 250,  // Sub
      2, 1, 2, 250,   // Up
      3, 4, 4, 4,     // Average
      0, 8, 10, 0,    // None
      4, 253, 1, 7,   // Paeth: picks b, c, b
      4, 15, 1, 2,    // Paeth: picks b, a, a
  });
  std::string expected = bytes({10, 15, 9, 11, 17, 3, 9, 17, 14, 8, 10, 0, 5, 9, 7, 20, 21, 23});
  for (size_t chunk : {1, 4, 65536}) EXPECT_EQ(decode(input, 10, 3, 1, 8, chunk), expected);
  EXPECT_EQ(last_warning(), "");

  // Sub and Paeth reach a whole pixel to the left.
  EXPECT_EQ(decode(bytes({1, 1, 2, 3, 10, 20, 30}), 15, 2, 3, 8), bytes({1, 2, 3, 11, 22, 33}));
  // An unknown type copies the row; a short last row is kept as far as it goes.
  EXPECT_EQ(decode(bytes({5, 1, 2, 3, 2, 1}), 12, 3, 1, 8), bytes({1, 2, 3, 2}));
  EXPECT_EQ(last_warning(), "unknown png predictor 5, treating as none");
}

TEST_F(PredictTest, TiffHorizontalDifferencing) {
  struct Case {
    int columns, colors, bpc;
    std::vector<int> in, out;
  } cases[] = {
      {2, 3, 8, {1, 2, 3, 1, 1, 1}, {1, 2, 3, 2, 3, 4}},
      {2, 1, 8, {200, 100, 7, 1}, {200, 44, 7, 8}},  // two rows, each starting afresh
      {8, 1, 1, {0x80, 0xC0}, {0xFF, 0x80}},
      {4, 1, 2, {0x55}, {0x6C}},
      {2, 1, 4, {0x35}, {0x38}},
      {2, 1, 16, {0x01, 0x00, 0xFF, 0x01}, {0x01, 0x00, 0x00, 0x01}},
      {3, 1, 8, {1, 1, 1, 5}, {1, 2, 3, 5}},  // a short last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.colors << "x" << c.bpc);
    EXPECT_EQ(decode(bytes(c.in), 2, c.columns, c.colors, c.bpc), bytes(c.out));
  }
}

TEST_F(PredictTest, ParametersAreCheckedOrDefaulted) {
  EXPECT_EQ(open_error(2, 1, 1, 3), "FP24:ビット数/画素 不正: 3");
  EXPECT_EQ(open_error(2, 1, 33, 8), "FP245:色数過多 (33 > 32)");
  EXPECT_EQ(open_error(2, 0x7FFFFFFF / 24, 3, 8), "FP248:列過多(オーバーフロー) (89478485)");
  EXPECT_EQ(decode("abc", 5, 1, 1, 8), "abc");
  EXPECT_EQ(last_warning(), "invalid predictor: 5");
  // Zero parameters take their defaults: one column, one colour, 8 bits.
  EXPECT_EQ(decode(bytes({1, 2, 3}), 2, 0, 0, 0), bytes({1, 2, 3}));
}

}  // namespace
