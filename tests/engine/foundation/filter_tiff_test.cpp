// TIFF's SGI log and ThunderScan decoders, row by row.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/filter_image.h"
#include "engine/foundation/logluv_uv.h"
#include "tests/support/stream_support.h"
#include "tests/support/temp_folder.h"

namespace {

using stream_support::open_string;
using stream_support::read_string;

struct FilterTiffTest : stream_support::ContextTest {
  std::string decode(gf_stream* (*open)(gf_context*, gf_stream*, int), const std::string& data, int width) {
    gf_stream_holder src(ctx, open_string(ctx, data));
    gf_stream_holder stm(ctx, open(ctx, src.get(), width));
    return read_string(ctx, stm.get());
  }
};

TEST_F(FilterTiffTest, LogLuminanceRowsBecomeGrey) {
  // Values 0, 0x4000 and 0x8001 as two literal planes, high bytes first.
  const std::string row = std::string("\x03\x00\x40\x80\x03\x00\x00\x01", 8);
  EXPECT_EQ(decode(gf_open_sgilog16_decode, row, 3), std::string("\x00\xff\x00", 3));
  // A run carries on into the next plane: six bytes of 0x40 give 0x4040.
  EXPECT_EQ(decode(gf_open_sgilog16_decode, std::string("\x84\x40", 2), 3), std::string(3, '\xff'));
  clear_messages();
  EXPECT_EQ(decode(gf_open_sgilog16_decode, row.substr(0, 6), 3), "");  // the row is lost
  EXPECT_EQ(last_warning(), "read error; treating as end of file");
  EXPECT_EQ(caught(), "FS268:RunLengthデコード不正終了");
}

TEST_F(FilterTiffTest, LogLuvPixels) {
  // 32-bit: a set sign bit is black.
  EXPECT_EQ(decode(gf_open_sgilog32_decode, std::string("\x01\x80\x01\x00\x01\x00\x01\x00", 8), 1),
            std::string(3, '\0'));
  // 24-bit: an index past the grid is the neutral point, a grey.
  const int l = 700;  // Y = 2^((700.5 / 64) - 12), about 0.45
  const uint32_t v = uint32_t{l} << 14 | 16300;
  const std::string px = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  const std::string rgb = decode(gf_open_sgilog24_decode, px, 1);
  ASSERT_EQ(rgb.size(), 3u);
  EXPECT_NEAR(static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]), 1);
  EXPECT_NEAR(static_cast<unsigned char>(rgb[1]), static_cast<unsigned char>(rgb[2]), 1);
  EXPECT_GT(static_cast<unsigned char>(rgb[0]), 100);
  clear_messages();
  EXPECT_EQ(decode(gf_open_sgilog24_decode, px + px.substr(0, 2), 2), "");
  EXPECT_EQ(caught(), "FS459:RunLengthデコード不正終了");

  // The grid starts with the encoding's own rows.
  double u, vv;
  gf_logluv_chroma(4, &u, &vv);
  EXPECT_NEAR(u, 0.243779 + 0.5 * 0.0035, 1e-6);
  EXPECT_NEAR(vv, 0.01694 + 1.5 * 0.0035, 1e-9);
}

TEST_F(FilterTiffTest, LogLuvChromaGridAgreesWithLibtiff) {
  // libtiff's codec, an independent decoder: every 14-bit chroma index is
  // written raw into a 24-bit LogLuv row, read back as XYZ and turned into
  // u'v', which must be the centre of our cell (past the grid, the neutral
  // point).
  constexpr int n = 1 << 14;
  const test_support::temp_folder tmp;
  const std::string path = tmp / "logluv_grid.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, n);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG24);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_RAW);
  std::vector<uint32_t> raw(n);
  for (int i = 0; i < n; ++i) raw[i] = uint32_t{512} << 14 | uint32_t(i);
  ASSERT_GE(TIFFWriteScanline(t, raw.data(), 0, 0), 0);
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  std::vector<float> xyz(3 * n);
  ASSERT_GE(TIFFReadScanline(t, xyz.data(), 0, 0), 0);
  TIFFClose(t);
  int off = 0;
  for (int i = 0; i < n; ++i) {
    const double x = xyz[3 * i], y = xyz[3 * i + 1], z = xyz[3 * i + 2], s = x + 15 * y + 3 * z;
    double u, v;
    gf_logluv_chroma(i, &u, &v);
    if (std::fabs(u - 4 * x / s) > 1e-5 || std::fabs(v - 9 * y / s) > 1e-5) {
      if (++off <= 5) ADD_FAILURE() << "index " << i << ": " << u << "," << v << " against " << 4 * x / s << "," << 9 * y / s;
    }
  }
  EXPECT_EQ(off, 0);
}

TEST_F(FilterTiffTest, ThunderScanCodes) {
  // A raw 7 and a run of three.
  EXPECT_EQ(decode(gf_open_thunder_decode, "\xc7\x03", 4), "\x77\x77");
  // Three 2-bit deltas of +1 after a raw 7 make 8, 9, 10, handed out last
  // first.
  EXPECT_EQ(decode(gf_open_thunder_decode, "\xc7\x55", 4), "\x7a\x98");
  // 3-bit deltas +3 and -1 after 2: 5 then 4, so 4 comes first.
  EXPECT_EQ(decode(gf_open_thunder_decode, "\xc2\x9f", 3), std::string("\x24\x50", 2));
  // Odd widths end each row with a padding nibble; a width of 1 still works.
  EXPECT_EQ(decode(gf_open_thunder_decode, "\xc1\xc2\xc3\xc4\xc5\xc6", 3), std::string("\x12\x30\x45\x60", 4));
  EXPECT_EQ(decode(gf_open_thunder_decode, "\xc1\xc2", 1), std::string("\x10\x20", 2));
  // The source ends inside a byte: the half byte is handed out.
  EXPECT_EQ(decode(gf_open_thunder_decode, "\xc9", 4), std::string("\x90", 1));
}

}  // namespace
