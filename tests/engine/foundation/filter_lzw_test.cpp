#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/filter.h"
#include "tests/support/stream_support.h"

namespace {

using stream_support::open_string;
using stream_support::read_string;

// Packs (code, width) pairs, most or least significant bit first.
std::string pack(const std::vector<std::pair<int, int>>& codes, bool lsb_first) {
  std::string out;
  uint64_t acc = 0;
  int n = 0;
  for (auto [code, width] : codes) {
    if (lsb_first) {
      acc |= static_cast<uint64_t>(code) << n;
      n += width;
      while (n >= 8) {
        out += static_cast<char>(acc & 0xFF);
        acc >>= 8;
        n -= 8;
      }
    } else {
      acc = acc << width | static_cast<uint64_t>(code);
      n += width;
      while (n >= 8) {
        out += static_cast<char>((acc >> (n - 8)) & 0xFF);
        n -= 8;
      }
    }
  }
  if (n) out += static_cast<char>(lsb_first ? acc : acc << (8 - n));
  return out;
}

std::vector<std::pair<int, int>> nine_bits(const std::vector<int>& codes) {
  std::vector<std::pair<int, int>> v;
  for (int c : codes) v.push_back({c, 9});
  return v;
}

struct LzwTest : stream_support::ContextTest {
  std::string decode(const std::string& input, int early = 1, int min_bits = 9, int lsb = 0, int old = 0,
                     size_t chunk = 65536) {
    gf_stream_holder src(ctx, open_string(ctx, input));
    gf_stream_holder stm(ctx, gf_open_lzw_decode(ctx, src.get(), early, min_bits, lsb, old));
    return read_string(ctx, stm.get(), chunk);
  }
};

TEST_F(LzwTest, PdfForm) {
  using namespace std::string_literals;
  // The example of the PDF reference, with codes equal to the next free
  // index (258 right after 45).
  std::string example = "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01"s;
  for (size_t chunk : {1, 3, 65536}) EXPECT_EQ(decode(example, 1, 9, 0, 0, chunk), "-----A---B");
  EXPECT_EQ(decode(pack(nine_bits({256, 'A', 258, 257}), false)), "AAA");
  EXPECT_EQ(decode(""), "");
}

TEST_F(LzwTest, CompleteFinalCodeWithoutEndCodeIsDecoded) {
  // Eight 9-bit codes fill nine bytes exactly.
  std::string exact = pack(nine_bits({256, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}), false);
  ASSERT_EQ(exact.size(), 9u);
  EXPECT_EQ(decode(exact), "ABCDEFG");
  // A code cut short by the end of the data is dropped.
  EXPECT_EQ(decode(exact.substr(0, 8)), "ABCDEF");
  // The same in the GIF form.
  std::string gif = pack(nine_bits({256, 'H', 'i', '!'}), true);
  EXPECT_EQ(decode(gif, 0, 9, 1, 1), "Hi!");
}

TEST_F(LzwTest, CodeWidthGrowsOneCodeEarlyOrNotAndStopsAt12) {
  for (int early : {1, 0}) {
    SCOPED_TRACE(early);
    // Literal codes only: the k-th after a clear adds entry 256 + k, and the
    // width grows once that entry reaches 2^w - 1 - early.
    std::vector<std::pair<int, int>> codes = {{256, 9}};
    std::string expected;
    int width = 9;
    for (int k = 1; k <= 3840; k++) {
      int c = (k * 37) & 0xFF;
      codes.push_back({c, width});
      expected += static_cast<char>(c);
      if (k >= 2 && 256 + k >= (1 << width) - 1 - early && width < 12) width++;
    }
    EXPECT_EQ(width, 12);
    codes.push_back({256, 12});
    codes.push_back({'Z', 9});
    codes.push_back({257, 9});
    clear_messages();
    EXPECT_EQ(decode(pack(codes, false), early), expected + "Z");
    // Code 3840 comes when the table is full.
    EXPECT_EQ(last_warning(), "tolerating a single out of range code in lzw decode");
  }
}

TEST_F(LzwTest, FaultsAreWarningsAndDecodingGoesOn) {
  // A code beyond the next free index outputs nothing.
  clear_messages();
  EXPECT_EQ(decode(pack(nine_bits({256, 'A', 400, 'B', 257}), false)), "AB");
  EXPECT_EQ(last_warning(), "out of range code encountered in lzw decode");

  // A full table without a clear code: the next code is taken as one.
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  int width = 9;
  std::string expected;
  for (int k = 1; k <= 3840; k++) {
    codes.push_back({'a', width});
    expected += 'a';
    if (k >= 2 && 256 + k >= (1 << width) - 2 && width < 12) width++;
  }
  codes.push_back({'x', 12});  // lost: treated as a clear code
  codes.push_back({'Q', 9});
  codes.push_back({257, 9});
  clear_messages();
  EXPECT_EQ(decode(pack(codes, false)), expected + "Q");
  EXPECT_EQ(last_warning(), "missing clear code in lzw decode");

  // Too wide a first code size is bounded.
  clear_messages();
  EXPECT_EQ(decode(pack({{2048, 12}, {'k', 12}, {2049, 12}}, false), 0, 13), "k");
  EXPECT_EQ(last_warning(), "out of range initial lzw code size");
}

TEST_F(LzwTest, SmallGifCodeSize) {
  // Code size 2: clear 4, end 5; entry 6 is "1 2", after which the width
  // is 4 bits.
  std::string gif = pack({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}}, true);
  EXPECT_EQ(decode(gif, 0, 3, 1, 1), "\x01\x02\x01\x02");
}

}  // namespace
