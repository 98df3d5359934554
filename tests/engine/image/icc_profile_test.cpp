/*
 * Checks ICC profiles written from a gf_cal_data as well as the built-in ones. The calibration
 * tests build their input with cal(), turn it into plain bytes with write() and hand those to
 * icc_support::parse; the assertions then read either the parsed tags or raw fields at fixed
 * offsets. Built-in profiles go straight from gf_builtin_icc_profile to the parser.
 */
#include "engine/image/icc_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/image/colorspace.h"
#include "tests/support/icc_support.h"
#include "tests/support/text_support.h"

namespace {

using icc_support::profile;

struct IccProfileTest : text_support::EngineTest {
  // wp and bp need three values, as the loop reads indices 0 to 2 of both. The matrix decides the
  // kind of profile: without one n is 1 and the result is gray, with one n is 3 and it is RGB.
  // What is not passed stays zero, so a single gamma fills only gamma[0].
  gf_cal_data cal(std::vector<float> wp, std::vector<float> gamma, std::vector<float> matrix = {},
                  std::vector<float> bp = {0, 0, 0}) {
    gf_cal_data c{};
    for (int i = 0; i < 3; ++i) {
      c.wp[i] = wp[size_t(i)];
      c.bp[i] = bp[size_t(i)];
    }
    for (size_t i = 0; i < gamma.size(); ++i) c.gamma[i] = gamma[i];
    for (size_t i = 0; i < matrix.size(); ++i) c.matrix[i] = matrix[i];
    c.n = matrix.empty() ? 1 : 3;
    return c;
  }

  // The written profile's bytes.
  std::vector<unsigned char> write(const gf_cal_data& c) {
    // The bytes are copied out before the buffer is dropped, so the result outlives it.
    gf_buffer* buf = gf_new_icc_profile_from_cal(ctx, &c);
    std::vector<unsigned char> bytes(buf->data, buf->data + buf->len);
    gf_drop_buffer(ctx, buf);
    return bytes;
  }
};

// Within the fixed-point step, or a looser tolerance.
void expect_xyz(const profile& p, const std::string& sig, const double want[3],
                double tol = 1.0 / 65536 + 1e-6) {
  double got[3];
  p.xyz(sig, got);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << sig << " " << i;
}

// The tags follow the table in order, each right after the one before.
void expect_packed(const profile& p) {
  // A header of 128 bytes and a tag count of 4 come first, then 12 bytes per table entry: five
  // tags put the first data at 132 + 60 = 192. Sizes are added without rounding, so padding has to
  // be counted in a tag's size.
  uint32_t at = 132 + 12 * uint32_t(p.order.size());
  for (const std::string& sig : p.order) {
    EXPECT_EQ(p.tags.at(sig).offset, at) << sig;
    at += p.tags.at(sig).size;
  }
  EXPECT_EQ(at, p.size);
}

TEST_F(IccProfileTest, CalGrayAndCalRgbProfilesParseBack) {
  const std::vector<float> d50 = {0.9642f, 1, 0.8249f};
  const std::vector<float> m = {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f,
                                0.1805f, 0.0722f, 0.9505f};
  // The sizes add up from the tags. Gray: 192 + 116 (desc) + 40 (cprt) + 2 * 20 (XYZ) + 16 (curve)
  // = 404. RGB: 252 + 116 + 40 + 5 * 20 + 3 * 16 = 556.
  struct expected {
    gf_cal_data cal;
    uint32_t size;
    const char* space;
    std::vector<std::string> tags;
  } cases[] = {
      {cal(d50, {2.2f}), 404, "GRAY", {"desc", "cprt", "wtpt", "bkpt", "kTRC"}},
      {cal(d50, {1.8f, 2.2f, 1}, m), 556, "RGB ",
       {"desc", "cprt", "rXYZ", "gXYZ", "bXYZ", "wtpt", "bkpt", "rTRC", "gTRC", "bTRC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space);
    const std::vector<unsigned char> bytes = write(c.cal);
    ASSERT_EQ(bytes.size(), c.size);
    const profile p = icc_support::parse(bytes.data(), bytes.size());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.size, c.size);
    EXPECT_EQ(p.version, 0x02200000u);
    EXPECT_EQ(p.device_class, "scnr");
    EXPECT_EQ(p.color_space, c.space);
    EXPECT_EQ(p.pcs, "XYZ ");
    EXPECT_EQ(p.magic, "acsp");
    EXPECT_EQ(p.platform, "APPL");
    // Bytes 68 to 79 hold the header's illuminant in signed 15.16 fixed point: 0.9642 * 65536 =
    // 63189.8 is expected as 63189 = 0xF6D5, with the fraction cut off.
    EXPECT_EQ(icc_support::be32(&bytes[68]), 0x0000F6D5u);
    EXPECT_EQ(icc_support::be32(&bytes[72]), 0x00010000u);
    EXPECT_EQ(icc_support::be32(&bytes[76]), 0x0000D32Cu);
    EXPECT_EQ(p.order, c.tags);
    expect_packed(p);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.at("desc")), 4), "desc");
    // The count takes in the closing NUL. With 12 bytes before the text and 78 of fixed fields
    // after it, the tag needs 113 bytes, padded to 116.
    EXPECT_EQ(icc_support::be32(p.at("desc") + 8), 23u);
    EXPECT_EQ(p.tags.at("desc").size, 116u);
    EXPECT_EQ(p.tags.at("cprt").size, 40u);
    EXPECT_EQ(p.at("cprt")[39], 0);  // the copyright line ends in its NUL
    const double white[3] = {0x0000F6D5 / 65536.0, 1, 0x0000D32C / 65536.0};
    expect_xyz(p, "wtpt", white);
    const double black[3] = {0, 0, 0};
    expect_xyz(p, "bkpt", black);

    // D50 adapts to itself: the colourants are the matrix rows (within the
    // rounding of the four-digit CAT02 matrices).
    const char* curve = c.cal.n == 1 ? "kTRC" : "rTRC";
    EXPECT_NEAR(p.gamma(curve), c.cal.gamma[0], 1.0 / 256);
    if (c.cal.n == 3) {
      const char* rows[3] = {"rXYZ", "gXYZ", "bXYZ"};
      for (int r = 0; r < 3; ++r) {
        const double want[3] = {m[size_t(r * 3)], m[size_t(r * 3 + 1)], m[size_t(r * 3 + 2)]};
        expect_xyz(p, rows[r], want, 1e-4);
      }
      EXPECT_NEAR(p.gamma("gTRC"), 2.2, 1.0 / 256);
      EXPECT_NEAR(p.gamma("bTRC"), 1, 1.0 / 256);
    }
  }
}

// 2.2 * 256 = 563.2 is stored as 563 = 0x0233, which reads back as about 2.199. A count of 1 at
// offset 8 marks a curve that holds a gamma value in place of a sample table.
TEST_F(IccProfileTest, GammaIsWrittenAsU8Fixed8) {
  const std::vector<unsigned char> bytes = write(cal({0.9642f, 1, 0.8249f}, {2.2f}));
  const profile p = icc_support::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(p.ok);
  const unsigned char* curve = p.at("kTRC");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(curve), 4), "curv");
  EXPECT_EQ(icc_support::be32(curve + 8), 1u);
  EXPECT_EQ(curve[12], 0x02);
  EXPECT_EQ(curve[13], 0x33);
}

// The white point moves to D50 by CAT02; the adapted white is D50 itself,
// and a black point and colourants adapt by the same matrix.
TEST_F(IccProfileTest, OtherWhitePointsAdaptToD50) {
  const float d65[3] = {0.9505f, 1, 1.089f};
  float a[9];
  gf_icc_adaptation_matrix(d65, a);
  double white[3];
  // The matrix is stored row by row and multiplies a column vector.
  for (int r = 0; r < 3; ++r) white[r] = a[r * 3] * d65[0] + a[r * 3 + 1] * d65[1] + a[r * 3 + 2] * d65[2];
  EXPECT_NEAR(white[0], 0.9642, 2e-3);
  EXPECT_NEAR(white[1], 1.0, 2e-3);
  EXPECT_NEAR(white[2], 0.8249, 2e-3);
  // Not the identity: the matrix does move colours.
  EXPECT_GT(std::fabs(a[0] - 1) + std::fabs(a[8] - 1), 0.05);

  const std::vector<float> m = {0.5f, 0.25f, 0.02f, 0.3f, 0.6f, 0.1f, 0.15f, 0.05f, 0.95f};
  const std::vector<float> bp = {0.01f, 0.01f, 0.012f};
  const std::vector<unsigned char> bytes = write(cal({d65[0], d65[1], d65[2]}, {2.2f, 2.2f, 2.2f}, m, bp));
  const profile p = icc_support::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(p.ok);
  const char* rows[3] = {"rXYZ", "gXYZ", "bXYZ"};
  for (int r = 0; r < 3; ++r) {
    // Computing the expected colourant with the matrix itself permits the tight default tolerance,
    // which the D50 check above could not use. Negative results are raised to 0, as the writer
    // stores them that way.
    double want[3];
    for (int i = 0; i < 3; ++i)
      want[i] = std::max(0.0, double(a[i * 3]) * m[size_t(r * 3)] + double(a[i * 3 + 1]) * m[size_t(r * 3 + 1)] +
                                  double(a[i * 3 + 2]) * m[size_t(r * 3 + 2)]);
    expect_xyz(p, rows[r], want);
  }
  double black[3];
  for (int i = 0; i < 3; ++i) black[i] = a[i * 3] * bp[0] + a[i * 3 + 1] * bp[1] + a[i * 3 + 2] * bp[2];
  expect_xyz(p, "bkpt", black);
}

// Values beyond what the fixed-point fields hold are written as their
// largest value, negative and NaN ones as 0, rather than wrapping.
TEST_F(IccProfileTest, FixedPointFieldsAreClamped) {
  const float nan = std::nanf("");
  const std::vector<float> d50 = {0.9642f, 1, 0.8249f};
  // Red X of 40000 exceeds the 15.16 limit of just under 32768. Green is negative throughout: the
  // signed field could hold -5, yet 0 is expected. The white is D50, so adaptation leaves these
  // values nearly as they are.
  const std::vector<float> m = {40000, 1, 1, -5, -5, -5, nan, 0.5f, 0.5f};
  // A gamma field ends at 65535 / 256, just under 256, so 300 becomes 0xFFFF.
  const std::vector<unsigned char> bytes = write(cal(d50, {300, -2, nan}, m));
  const profile p = icc_support::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(icc_support::be32(p.at("rXYZ") + 8), 0x7FFFFFFFu);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(icc_support::be32(p.at("gXYZ") + 8 + 4 * i), 0u) << i;
  const char* curves[3] = {"rTRC", "gTRC", "bTRC"};
  const unsigned want[3] = {0xFFFF, 0, 0};
  for (int c = 0; c < 3; ++c) EXPECT_EQ(icc_support::be16(p.at(curves[c]) + 12), want[c]) << curves[c];
}

TEST_F(IccProfileTest, BuiltInProfilesAreWellFormed) {
  struct builtin {
    const char* name;
    const char* space;
    const char* pcs;
    // Tags that must be present; the profile may have others, since the list is not compared with
    // the whole table.
    std::vector<std::string> needed;
  } cases[] = {
      {"DeviceGray", "GRAY", "XYZ ", {"desc", "cprt", "wtpt", "bkpt", "kTRC"}},
      {"DeviceRGB", "RGB ", "XYZ ", {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC", "wtpt"}},
      {"DeviceBGR", "RGB ", "XYZ ", {"rXYZ", "rTRC"}},
      {"DeviceCMYK", "CMYK", "Lab ", {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "wtpt"}},
      {"Lab", "Lab ", "Lab ", {"A2B0", "B2A0", "wtpt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t size = 0;
    const unsigned char* data = gf_builtin_icc_profile(c.name, &size);
    ASSERT_NE(data, nullptr);
    const profile p = icc_support::parse(data, size);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.size, size);
    EXPECT_EQ(p.magic, "acsp");
    EXPECT_EQ(p.version, 0x02100000u);
    EXPECT_EQ(p.color_space, c.space);
    EXPECT_EQ(p.pcs, c.pcs);
    for (const std::string& sig : c.needed) EXPECT_EQ(p.tags.count(sig), 1u) << sig;
  }
  // The RGB profile's colourants sum to the D50 white.
  size_t size = 0;
  const unsigned char* rgb = gf_builtin_icc_profile("DeviceRGB", &size);
  const profile p = icc_support::parse(rgb, size);
  // Full red, green and blue together make white, so the three colourants have to add up to the
  // white point.
  double sum[3] = {};
  for (const char* sig : {"rXYZ", "gXYZ", "bXYZ"}) {
    double v[3];
    p.xyz(sig, v);
    for (int i = 0; i < 3; ++i) sum[i] += v[i];
  }
  EXPECT_NEAR(sum[0], 0.9642, 3e-3);
  EXPECT_NEAR(sum[1], 1.0, 3e-3);
  EXPECT_NEAR(sum[2], 0.8249, 3e-3);

  // size still holds the RGB profile's length here, so reading 0 shows that a failed lookup resets
  // it as well as returning null.
  EXPECT_EQ(gf_builtin_icc_profile("DeviceN", &size), nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
