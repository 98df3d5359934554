#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "platform/output_files.h"
#include "sdk/core/sdk.h"
#include "sdk/images/bmp_writer.h"
#include "sdk/images/jpeg_writer.h"
#include "sdk/images/png_writer.h"
#include "sdk/images/tiff_writer.h"
#include "tests/support/image_decode_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

using writer_fn = int (*)(gf_context*, gf_pixmap*, const char*);

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

uint32_t be32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
uint32_t le32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
uint32_t le16(const std::string& s, size_t at) { return le32(s + std::string(2, '\0'), at) & 0xFFFF; }

struct chunk {
  std::string type;
  std::string data;
};

// The chunks of a PNG file, each checked against its CRC.
std::vector<chunk> png_chunks(const std::string& file) {
  std::vector<chunk> out;
  EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t n = be32(file, at);
    chunk c{file.substr(at + 4, 4), file.substr(at + 8, n)};
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), n + 4);
    EXPECT_EQ(be32(file, at + 8 + n), uint32_t(crc)) << c.type;
    out.push_back(c);
    at += 12 + n;
  }
  return out;
}

struct WriterTest : ::testing::Test {
  test_support::temp_folder tmp;
  gf_context* ctx = nullptr;

  WriterTest() {
    EXPECT_EQ(qm_api_init(), QM_OK);
    ctx = qm_state.context;
  }
  ~WriterTest() override { qm_api_terminate(); }

  // A pixmap of gradients with a little noise, so that rows differ and
  // filters and padding show, smooth enough for JPEG.
  gf_pixmap_holder image(int n, int w, int h, bool alpha = false, unsigned seed = 1) {
    gf_colorspace* cs = n == 1 ? gf_device_gray(ctx) : n == 3 ? gf_device_rgb(ctx) : gf_device_cmyk(ctx);
    gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, cs, w, h, nullptr, alpha));
    srand(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * pix->n; ++x)
        pix->samples[y * pix->stride + x] =
            static_cast<unsigned char>(x * 150 / (w * pix->n) + y * 60 / h + (x % pix->n) * 15 + rand() % 8);
    return pix;
  }

  std::string pixels_of(const gf_pixmap* pix) {
    std::string s;
    for (int y = 0; y < pix->h; ++y)
      s.append(reinterpret_cast<const char*>(pix->samples + y * pix->stride), size_t(pix->w) * pix->n);
    return s;
  }
};

TEST_F(WriterTest, WrittenFilesReadBackWithTheirPixels) {
  IMAGE_DECODER_OR_SKIP();
  const struct {
    const char* name;
    writer_fn write;
    int components;
    int option;  // set first, or -1
    int tolerance;
  } cases[] = {
      {"rgb.png", qm_write_png, 3, -1, 0},       {"gray.png", qm_write_png, 1, -1, 0},
      {"deflate.tiff", qm_write_tiff, 3, 8, 0},  {"none.tiff", qm_write_tiff, 3, 6, 0},
      {"lzw.tiff", qm_write_tiff, 1, 9, 0},      {"gray.tiff", qm_write_tiff, 1, 8, 0},
      {"jpeg.tiff", qm_write_tiff, 3, 7, 40},    {"rgb.jpg", qm_write_jpeg, 3, -1, 40},
      {"gray.jpg", qm_write_jpeg, 1, -1, 40},    {"rgb.bmp", qm_write_bmp, 3, -1, 0},
      {"core.bmp", qm_write_bmp_core, 3, -1, 0},
  };
  std::vector<std::string> paths;
  std::vector<gf_pixmap_holder> pixmaps;
  for (const auto& c : cases) {
    if (c.option == 7) {
      qm_api_set_option(7, 90);
    } else if (c.option >= 0) {
      qm_api_set_option(c.option);
    }
    pixmaps.push_back(image(c.components, 37, 23));
    paths.push_back(tmp / c.name);
    ASSERT_EQ(c.write(ctx, pixmaps.back().get(), paths.back().c_str()), QM_OK) << c.name;
  }
  std::vector<image_decode::decoded> decoded;
  std::string error;
  ASSERT_TRUE(image_decode::decode(paths, &decoded, &error)) << error;
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& c = cases[i];
    const image_decode::decoded& d = decoded[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.w, 37);
    EXPECT_EQ(d.h, 23);
    const std::string want = pixels_of(pixmaps[i].get());
    ASSERT_EQ(d.pixels.size(), want.size());
    if (c.tolerance == 0) {
      EXPECT_EQ(d.pixels, want);
    } else {
      double sum = 0;
      int worst = 0;
      for (size_t k = 0; k < want.size(); ++k) {
        int diff = std::abs(int(static_cast<unsigned char>(d.pixels[k])) - static_cast<unsigned char>(want[k]));
        worst = std::max(worst, diff);
        sum += diff;
      }
      EXPECT_LE(worst, c.tolerance);
      EXPECT_LT(sum / want.size(), 6.0);
    }
  }
}

TEST_F(WriterTest, PngChunksFiltersAndResolution) {
  qm_api_set_option(11, 72);
  gf_pixmap_holder pix = image(3, 21, 4);  // rows longer than a filter step of 16
  const std::string path = tmp / "a.png";
  ASSERT_EQ(qm_write_png(ctx, pix.get(), path.c_str()), QM_OK);
  std::vector<chunk> chunks = png_chunks(test_support::read_file(path));
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data, std::string("\0\0\0\x15\0\0\0\x04\x08\x02\0\0\0", 13));
  EXPECT_EQ(chunks[1].type, "pHYs");
  EXPECT_EQ(chunks[1].data, std::string("\0\0\x0B\x12\0\0\x0B\x12\x01", 9)) << "2834 pixels a metre at 72 dpi";
  EXPECT_EQ(chunks[2].type, "IDAT");
  EXPECT_EQ(chunks[3].type, "IEND");
  EXPECT_EQ(chunks[3].data, "");
  // Every row is Sub-filtered: its first pixel as it is, then differences.
  std::string rows(4 * 64, '\0');
  uLongf n = rows.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &n,
                       reinterpret_cast<const Bytef*>(chunks[2].data.data()), chunks[2].data.size()),
            Z_OK);
  ASSERT_EQ(n, 4u * 64);
  for (int y = 0; y < 4; ++y) {
    const unsigned char* src = pix->samples + y * pix->stride;
    const unsigned char* row = reinterpret_cast<const unsigned char*>(rows.data()) + y * 64;
    EXPECT_EQ(row[0], 1);
    for (int i = 0; i < 63; ++i)
      EXPECT_EQ(row[1 + i], static_cast<unsigned char>(src[i] - (i >= 3 ? src[i - 3] : 0))) << y << " " << i;
  }
  qm_api_set_option(11, 150);
  ASSERT_EQ(qm_write_png(ctx, pix.get(), path.c_str()), QM_OK);
  EXPECT_EQ(be32(png_chunks(test_support::read_file(path))[1].data, 0), 5905u);
}

TEST_F(WriterTest, PngCutsLargeStreamsIntoChunksOfTwoMebibytes) {
  IMAGE_DECODER_OR_SKIP();
  // Noise does not compress: 2.4 MB of samples.
  gf_pixmap_holder pix = image(3, 1000, 800);
  for (int i = 0; i < 1000 * 800 * 3; ++i) pix->samples[i] = static_cast<unsigned char>(rand());
  const std::string path = tmp / "big.png";
  ASSERT_EQ(qm_write_png(ctx, pix.get(), path.c_str()), QM_OK);
  std::vector<chunk> chunks = png_chunks(test_support::read_file(path));
  std::vector<size_t> idat;
  for (const chunk& c : chunks)
    if (c.type == "IDAT") idat.push_back(c.data.size());
  ASSERT_EQ(idat.size(), 2u);
  EXPECT_EQ(idat[0], 2097152u);
  EXPECT_LT(idat[1], 2097152u);
  image_decode::decoded d;
  ASSERT_TRUE(image_decode::decode(path, &d));
  EXPECT_EQ(d.pixels, pixels_of(pix.get()));
}

TEST_F(WriterTest, PngWritesAlphaAndThresholdsGrayInModeThree) {
  IMAGE_DECODER_OR_SKIP();
  gf_pixmap_holder rgba = image(3, 6, 3, true);
  const std::string alpha = tmp / "alpha.png", gray_path = tmp / "gray.png";
  ASSERT_EQ(qm_write_png(ctx, rgba.get(), alpha.c_str()), QM_OK);
  qm_api_set_option(3);
  qm_api_set_option(32, 100);
  EXPECT_EQ(qm_write_png(ctx, rgba.get(), (tmp / "a3.png").c_str()), QM_BAD_ARGUMENT) << "mode 3 has no alpha";
  gf_pixmap_holder gray = image(1, 40, 2);
  ASSERT_EQ(qm_write_png(ctx, gray.get(), gray_path.c_str()), QM_OK);
  std::vector<image_decode::decoded> d;
  ASSERT_TRUE(image_decode::decode({alpha, gray_path}, &d));
  EXPECT_EQ(d[0].mode, "RGBA");
  int black = 0;
  for (int i = 0; i < 80; ++i) {
    unsigned char v = gray->samples[(i / 40) * gray->stride + i % 40];
    EXPECT_EQ(static_cast<unsigned char>(d[1].pixels[i]), v > 100 ? 255 : 0) << int(v);
    black += v <= 100;
  }
  EXPECT_GT(black, 0);
  EXPECT_LT(black, 80);
}

TEST_F(WriterTest, TiffTagsFollowTheCompressionSetting) {
  IMAGE_DECODER_OR_SKIP();
  const struct {
    int option;
    int argument;
    const char* compression;
  } cases[] = {{8, 0, "32946"}, {6, 0, "1"}, {9, 0, "5"}, {7, 50, "7"}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    qm_api_set_option(c.option, c.argument);
    gf_pixmap_holder pix = image(3, 16, 16);
    paths.push_back(tmp / ("a" + std::to_string(c.option) + ".tif"));
    ASSERT_EQ(qm_write_tiff(ctx, pix.get(), paths.back().c_str()), QM_OK);
  }
  gf_pixmap_holder gray = image(1, 8, 8);
  paths.push_back(tmp / "g.tif");
  ASSERT_EQ(qm_write_tiff(ctx, gray.get(), paths.back().c_str()), QM_OK);
  std::vector<image_decode::decoded> decoded;
  ASSERT_TRUE(image_decode::decode(paths, &decoded));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].option);
    auto& info = decoded[i].info;
    EXPECT_EQ(info["tag259"], cases[i].compression);
    EXPECT_EQ(info["tag262"], "2");
    EXPECT_EQ(info["tag277"], "3");
    EXPECT_EQ(info["tag274"], "1");
    EXPECT_EQ(info["tag284"], "1");
    EXPECT_EQ(info["tag266"], "1");
    EXPECT_TRUE(info.count("tag278"));
    EXPECT_FALSE(info.count("tag282") || info.count("tag283") || info.count("tag296")) << "no resolution";
  }
  EXPECT_EQ(decoded.back().info["tag262"], "1");
  EXPECT_EQ(decoded.back().info["tag277"], "1");
}

// libjpeg's rule: scale 5000 / q below 50, 200 - 2q from 50, applied to the
// standard tables with every value kept within 1..255.
std::vector<int> scaled_table(const int* base, int quality) {
  int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<int> out;
  for (int i = 0; i < 64; ++i) out.push_back(std::clamp((base[i] * scale + 50) / 100, 1, 255));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int> sorted_values(const std::string& csv) {
  std::vector<int> out;
  for (size_t at = 0; at < csv.size();) {
    size_t end = csv.find(',', at);
    if (end == std::string::npos) end = csv.size();
    out.push_back(std::stoi(csv.substr(at, end - at)));
    at = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(WriterTest, JpegQualityAndJfifHeader) {
  IMAGE_DECODER_OR_SKIP();
  static const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  int chrominance[64];
  std::fill(chrominance, chrominance + 64, 99);
  const int top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) chrominance[r * 8 + c] = top[r][c];
  const struct {
    int option_10;  // -1: the default
    int quality;
  } cases[] = {{-1, 75}, {50, 50}, {10, 24}, {95, 90}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    if (c.option_10 >= 0) qm_api_set_option(10, c.option_10);
    gf_pixmap_holder pix = image(3, 16, 16);
    paths.push_back(tmp / ("q" + std::to_string(c.quality) + ".jpg"));
    ASSERT_EQ(qm_write_jpeg(ctx, pix.get(), paths.back().c_str()), QM_OK);
  }
  std::vector<image_decode::decoded> decoded;
  ASSERT_TRUE(image_decode::decode(paths, &decoded));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].quality);
    auto& info = decoded[i].info;
    EXPECT_EQ(sorted_values(info["quant0"]), scaled_table(kLuminance, cases[i].quality));
    EXPECT_EQ(sorted_values(info["quant1"]), scaled_table(chrominance, cases[i].quality));
    EXPECT_EQ(info["jfif_unit"], "1");
    EXPECT_EQ(info["jfif_density"], "(1, 1)");
    EXPECT_EQ(info["jfif_version"], "(1, 1)");
  }
}

TEST_F(WriterTest, BmpHeadersRowsAndPalettes) {
  qm_api_set_option(11, 72);
  // Three RGB pixels a row: 9 bytes padded to 12, bottom row first, BGR.
  gf_pixmap_holder rgb = image(3, 3, 2);
  const std::string path = tmp / "a.bmp";
  ASSERT_EQ(qm_write_bmp(ctx, rgb.get(), path.c_str()), QM_OK);
  std::string f = test_support::read_file(path);
  ASSERT_EQ(f.size(), 54u + 24);
  EXPECT_EQ(f.substr(0, 2), "BM");
  EXPECT_EQ(le32(f, 2), 78u);
  EXPECT_EQ(le32(f, 10), 54u);
  EXPECT_EQ(le32(f, 14), 40u);
  EXPECT_EQ(le32(f, 18), 3u);
  EXPECT_EQ(le32(f, 22), 2u);
  EXPECT_EQ(le16(f, 26), 1u);
  EXPECT_EQ(le16(f, 28), 24u);
  EXPECT_EQ(le32(f, 34), 24u);
  EXPECT_EQ(le32(f, 38), 2834u);
  EXPECT_EQ(le32(f, 42), 2834u);
  const unsigned char* bottom = rgb->samples + rgb->stride;
  for (int x = 0; x < 3; ++x)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(static_cast<unsigned char>(f[54 + 3 * x + k]), bottom[3 * x + 2 - k]);
  EXPECT_EQ(f.substr(54 + 9, 3), std::string(3, '\0'));

  // Gray: 8-bit with a gray palette in mode 1, else 1-bit against the
  // threshold; the core header has its own offsets.
  gf_pixmap_holder gray = image(1, 10, 3);
  const struct {
    writer_fn write;
    int mode;
    uint32_t offset;
    uint32_t bits;
  } cases[] = {{qm_write_bmp, 1, 1078, 8}, {qm_write_bmp, 0, 62, 1}, {qm_write_bmp_core, 1, 794, 8},
               {qm_write_bmp_core, 0, 32, 1}, {qm_write_bmp_core, -1, 26, 24}};
  qm_api_set_option(32, 128);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    if (c.mode >= 0) qm_api_set_option(c.mode);
    gf_pixmap* pix = c.mode >= 0 ? gray.get() : rgb.get();
    ASSERT_EQ(c.write(ctx, pix, path.c_str()), QM_OK);
    f = test_support::read_file(path);
    EXPECT_EQ(le32(f, 10), c.offset);
    bool core = c.write == qm_write_bmp_core;
    EXPECT_EQ(le32(f, 14), core ? 12u : 40u);
    EXPECT_EQ(core ? le16(f, 24) : le16(f, 28), c.bits);
    const uint32_t row = c.bits == 24 ? 12 : c.bits == 8 ? 12 : 4;
    EXPECT_EQ(f.size(), c.offset + row * pix->h);
    EXPECT_EQ(le32(f, 2), f.size());
    const unsigned char* top_row = reinterpret_cast<const unsigned char*>(f.data()) + c.offset + row * (pix->h - 1);
    if (c.bits == 8) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(top_row), 10), pixels_of(pix).substr(0, 10));
      EXPECT_EQ(static_cast<unsigned char>(f[c.offset - (core ? 3 : 4)]), 255) << "last palette entry";
    } else if (c.bits == 1) {
      for (int x = 0; x < 10; ++x)
        EXPECT_EQ((top_row[x / 8] >> (7 - x % 8)) & 1, pix->samples[x] >= 128 ? 1 : 0) << x;
    }
  }
}

TEST_F(WriterTest, FailuresLeaveNoFile) {
  gf_pixmap_holder rgb = image(3, 64, 64);
  gf_pixmap_holder rgba = image(3, 4, 4, true);
  gf_pixmap_holder cmyk = image(4, 4, 4);
  ASSERT_EQ(::symlink("/dev/full", (tmp / "full.png").c_str()), 0);
  const struct {
    const char* name;
    writer_fn write;
  } writers[] = {{"png", qm_write_png}, {"tif", qm_write_tiff}, {"jpg", qm_write_jpeg}, {"bmp", qm_write_bmp},
                 {"bmp", qm_write_bmp_core}};
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string missing = tmp / (std::string("no/such/folder/a.") + w.name);
    EXPECT_EQ(w.write(ctx, rgb.get(), missing.c_str()), QM_FILE_NOT_CREATED);
    // A full disk.
    const std::string full = tmp / (std::string("full.") + w.name);
    if (!exists(full)) {
      ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    }
    EXPECT_EQ(w.write(ctx, rgb.get(), full.c_str()), QM_DRAW_FAILED);
    EXPECT_FALSE(exists(full)) << "the partial file is removed";
    if (w.write != qm_write_png) {
      const std::string path = tmp / (std::string("alpha.") + w.name);
      EXPECT_EQ(w.write(ctx, rgba.get(), path.c_str()), QM_BAD_ARGUMENT);
      EXPECT_FALSE(exists(path));
    }
    const std::string path = tmp / (std::string("cmyk.") + w.name);
    EXPECT_EQ(w.write(ctx, cmyk.get(), path.c_str()), QM_BAD_ARGUMENT);
    EXPECT_FALSE(exists(path));
    // A write the file system had deferred fails as the file is closed.
    plat::set_close_provider([](int fd) {
      ::close(fd);
      errno = EIO;
      return -1;
    });
    const std::string deferred = tmp / (std::string("deferred.") + w.name);
    EXPECT_EQ(w.write(ctx, rgb.get(), deferred.c_str()), QM_DRAW_FAILED);
    plat::set_close_provider(nullptr);
    EXPECT_FALSE(exists(deferred));
  }
  // A fatal libjpeg error fails that image only: libjpeg takes no image
  // wider than 65500 pixels.
  gf_pixmap_holder wide = image(3, 65501, 1);
  const std::string path = tmp / "wide.jpg";
  EXPECT_EQ(qm_write_jpeg(ctx, wide.get(), path.c_str()), QM_DRAW_FAILED);
  EXPECT_FALSE(exists(path));
  EXPECT_NE(std::string(gf_last_warning(ctx, nullptr)).find("65500"), std::string::npos);
  // The core header holds 16-bit sizes.
  gf_pixmap_holder core_wide = image(1, 32768, 1);
  EXPECT_EQ(qm_write_bmp_core(ctx, core_wide.get(), (tmp / "w.bmp").c_str()), QM_BAD_ARGUMENT);
}

}  // namespace
