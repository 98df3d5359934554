/*
 * Tests the unpacking of packed image samples into 8-bit pixmaps and the decode arrays applied to
 * them afterwards. The helper pack writes values at a given bit depth, gf_unpack_tile turns them
 * into bytes, and the resulting samples are compared as binary strings. The decode tests start
 * from pixmaps filled directly and change them in place, so a second decode works on the result of
 * the first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/image/unpack.h"
#include "tests/support/stream_support.h"

namespace {

// Fixture whose two helpers move pixmap contents in and out of strings. The strings contain zero
// bytes, so their literals need an explicit length or they would end at the first zero.
struct UnpackTest : stream_support::ContextTest {
  // The pixmap's samples as a string.
  static std::string samples(const gf_pixmap* pix) {
    // Takes w * h * n bytes in one piece, which relies on rows that follow one another without
    // padding.
    return std::string(reinterpret_cast<const char*>(pix->samples), static_cast<size_t>(pix->w) * pix->h * pix->n);
  }
  // Without bytes the samples are left as allocated, for tests that unpack into them next. The
  // caller owns the pixmap and wraps it in a holder.
  gf_pixmap* pixmap(gf_colorspace* cs, int w, int h, int alpha, const std::string& bytes = "") {
    gf_pixmap* pix = gf_new_pixmap(ctx, cs, w, h, nullptr, alpha);
    if (!bytes.empty()) std::memcpy(pix->samples, bytes.data(), bytes.size());
    return pix;
  }
};

// Samples packed most significant first, depth bits each (big-endian).
std::string pack(const std::vector<unsigned>& values, int depth) {
  std::string out;
  unsigned long long acc = 0;
  int bits = 0;
  for (unsigned v : values) {
    for (int b = depth - 1; b >= 0; b--) {
      // Adds one bit at a time from the top of the value, so a sample may cross byte boundaries.
      // The accumulator is emptied after every eighth bit and never holds more than one byte.
      acc = acc << 1 | ((static_cast<unsigned long long>(v) >> b) & 1);
      if (++bits == 8) out += static_cast<char>(acc), acc = 0, bits = 0;
    }
  }
  // The last byte is filled with zero bits on the right: the five 1-bit values 1, 0, 1, 1, 0
  // become 0xB0.
  if (bits) out += static_cast<char>(acc << (8 - bits));
  return out;
}

TEST_F(UnpackTest, EveryDepthWithDefaultAndRawScale) {
  // Five samples a row make the depths below 8 end inside a byte, so the tail of a row is covered
  // as well.
  struct depth_case {
    int depth;
    std::vector<unsigned> values;
    // With scale 0 the largest value of a depth becomes 255: the factor is 255 for 1 bit, 85 for 2
    // and 17 for 4, so a 2-bit 1 gives 0x55. Above 8 bits the top byte is kept without rounding,
    // and 0x01FF gives 0x01.
    std::string scaled;  // scale 0
    // The values unchanged, one to a byte. It is empty for depths above 8, and the loop then skips
    // the second unpack.
    std::string raw;     // scale 1
  };
  const depth_case cases[] = {
      {1, {1, 0, 1, 1, 0}, std::string("\xFF\x00\xFF\xFF\x00", 5), std::string("\x01\x00\x01\x01\x00", 5)},
      {2, {3, 0, 1, 2, 3}, std::string("\xFF\x00\x55\xAA\xFF", 5), std::string("\x03\x00\x01\x02\x03", 5)},
      {4, {15, 0, 1, 8, 3}, std::string("\xFF\x00\x11\x88\x33", 5), std::string("\x0F\x00\x01\x08\x03", 5)},
      {8, {255, 0, 1, 128, 7}, std::string("\xFF\x00\x01\x80\x07", 5), std::string("\xFF\x00\x01\x80\x07", 5)},
      {16, {0xFFFF, 0, 0x01FF, 0x8000, 0x00FF}, std::string("\xFF\x00\x01\x80\x00", 5), {}},
      {24, {0xFFFFFF, 0, 0x0100FF, 0x800000, 0x00FFFF}, std::string("\xFF\x00\x01\x80\x00", 5), {}},
      {32, {0xFFFFFFFF, 0, 0x01FFFFFF, 0x80000000, 0x00FFFFFF}, std::string("\xFF\x00\x01\x80\x00", 5), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string src = pack(c.values, c.depth);
    gf_pixmap_holder pix(ctx, pixmap(gf_device_gray(ctx), 5, 1, 0));
    gf_unpack_tile(ctx, pix.get(), reinterpret_cast<const unsigned char*>(src.data()), 1, c.depth, src.size(), 0);
    EXPECT_EQ(samples(pix.get()), c.scaled);
    if (c.raw.empty()) continue;
    gf_unpack_tile(ctx, pix.get(), reinterpret_cast<const unsigned char*>(src.data()), 1, c.depth, src.size(), 1);
    EXPECT_EQ(samples(pix.get()), c.raw);
  }
}

TEST_F(UnpackTest, RowsFollowTheStrideAndOneBitRowsEndMidByte) {
  // Two rows of ten 1-bit pixels, each row padded to 3 bytes.
  const std::string src("\xA5\x40\x00\x0F\xC0\x00", 6);
  gf_pixmap_holder pix(ctx, pixmap(gf_device_gray(ctx), 10, 2, 0));
  // With a stride of 3 the second row starts at 0x0F, and the padding byte is passed over. A5 40
  // is 10100101 01 in its first ten bits, so two pixels come from the second byte.
  gf_unpack_tile(ctx, pix.get(), reinterpret_cast<const unsigned char*>(src.data()), 1, 1, 3, 0);
  const std::string z(1, '\0'), f(1, '\xFF');
  EXPECT_EQ(samples(pix.get()), f + z + f + z + z + f + z + f + z + f +  // A5 40
                                     z + z + z + z + f + f + f + f + f + f);   // 0F C0
}

TEST_F(UnpackTest, AlphaIsAddedAndSurplusComponentsSkipped) {
  // Three 8-bit components a pixel, and the same at 4 bits (the generic path).
  const std::vector<unsigned> rgb = {1, 2, 3, 4, 5, 6};
  // At 4 bits the six values occupy the bytes 12 34 56, so the second pixel starts in the middle
  // of a byte, yet the results must equal those at 8 bits.
  for (int depth : {8, 4}) {
    SCOPED_TRACE(depth);
    const std::string src = pack(rgb, depth);
    const auto* s = reinterpret_cast<const unsigned char*>(src.data());
    gf_pixmap_holder with_alpha(ctx, pixmap(gf_device_rgb(ctx), 2, 1, 1));
    // The source has no alpha of its own, so each pixel gets 0xFF after its three components.
    gf_unpack_tile(ctx, with_alpha.get(), s, 3, depth, src.size(), 1);
    EXPECT_EQ(samples(with_alpha.get()), std::string("\x01\x02\x03\xFF\x04\x05\x06\xFF", 8));
    gf_pixmap_holder gray(ctx, pixmap(gf_device_gray(ctx), 2, 1, 0));
    // A gray pixmap takes the first of three components and steps over the other two, which leaves
    // 1 and 4.
    gf_unpack_tile(ctx, gray.get(), s, 3, depth, src.size(), 1);
    EXPECT_EQ(samples(gray.get()), std::string("\x01\x04", 2));
  }
  // One-bit masks gain alpha through the table path.
  const std::string bit("\x80", 1);
  gf_pixmap_holder masked(ctx, pixmap(gf_device_gray(ctx), 2, 1, 1));
  gf_unpack_tile(ctx, masked.get(), reinterpret_cast<const unsigned char*>(bit.data()), 1, 1, 1, 0);
  // The top two bits of 0x80 are 1 and 0. They scale to 0xFF and 0x00, and each is followed by an
  // opaque alpha.
  EXPECT_EQ(samples(masked.get()), std::string("\xFF\xFF\x00\xFF", 4));
}

TEST_F(UnpackTest, UnsupportedDepthThrows) {
  const unsigned char src[4] = {};
  gf_pixmap_holder pix(ctx, pixmap(gf_device_gray(ctx), 2, 1, 0));
  try {
    gf_try_scope guard(ctx);
    // Two samples of 12 bits fill exactly 3 bytes, so the stride fits and the depth is the one
    // thing left to refuse.
    gf_unpack_tile(ctx, pix.get(), src, 1, 12, 3, 0);
    FAIL() << "no throw";
  } catch (const gf_error& e) {
    EXPECT_STREQ(e.what(), "UNP195:couldn't unpack tile with 12 bpc");
    EXPECT_EQ(e.code(), GF_ERROR_GENERIC);
  }
}

TEST_F(UnpackTest, DecodeArraysOnColourValues) {
  const std::string ramp("\x00\x40\x80\xFF", 4);
  const struct {
    float low, high;
    std::string out;
  } cases[] = {
      {1, 0, std::string("\xFF\xBF\x7F\x00", 4)},
      {0, 1, ramp},
      {0.2f, 0.6f, std::string("\x33\x4D\x66\x99", 4)},
      {-1e30f, 1e30f, std::string("\x00\x00\xFF\xFF", 4)},  // hostile bounds only clamp
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.low);
    gf_pixmap_holder pix(ctx, pixmap(gf_device_gray(ctx), 4, 1, 0, ramp));
    const float decode[2] = {c.low, c.high};
    // The work is done in place, so the loop makes a fresh pixmap for every case.
    gf_decode_tile(pix.get(), decode);
    EXPECT_EQ(samples(pix.get()), c.out);
  }
  // Alpha is left alone, except in a pixmap of alpha alone.
  gf_pixmap_holder ga(ctx, pixmap(gf_device_gray(ctx), 1, 1, 1, std::string("\x10\x20", 2)));
  const float invert[2] = {1, 0};
  gf_decode_tile(ga.get(), invert);
  EXPECT_EQ(samples(ga.get()), std::string("\xEF\x20", 2));
  gf_pixmap_holder a(ctx, pixmap(nullptr, 1, 1, 1, std::string("\x10", 1)));
  gf_decode_tile(a.get(), invert);
  EXPECT_EQ(samples(a.get()), std::string("\xEF", 1));
}

// Here the bounds are index values and not fractions: v becomes low + v * (high - low) / maxval.
// Reversing 0 to 255 turns 0x01 into 0xFE, and with a maximum of 3 the index 1 becomes 2.
TEST_F(UnpackTest, DecodeArraysOnIndexValues) {
  const std::string idx("\x00\x01\x7F\xFF", 4);
  gf_pixmap_holder pix(ctx, pixmap(gf_device_gray(ctx), 4, 1, 0, idx));
  const float same[2] = {0, 255};
  gf_decode_indexed_tile(pix.get(), same, 255);
  EXPECT_EQ(samples(pix.get()), idx);
  const float reverse[2] = {255, 0};
  gf_decode_indexed_tile(pix.get(), reverse, 255);
  EXPECT_EQ(samples(pix.get()), std::string("\xFF\xFE\x80\x00", 4));

  gf_pixmap_holder two_bit(ctx, pixmap(gf_device_gray(ctx), 4, 1, 0, std::string("\x00\x01\x02\x03", 4)));
  const float reverse3[2] = {3, 0};
  gf_decode_indexed_tile(two_bit.get(), reverse3, 3);
  EXPECT_EQ(samples(two_bit.get()), std::string("\x03\x02\x01\x00", 4));
  const float hostile[2] = {0, 3e38f};
  gf_decode_indexed_tile(two_bit.get(), hostile, 3);  // clamps, no overflow
  // The reversal above left 3 in the first sample. A sample of 0 would stay 0 whatever the upper
  // bound, and so would not reach the clamp.
  EXPECT_EQ(static_cast<unsigned char>(samples(two_bit.get())[0]), 255);
}

}  // namespace
