// The fixture of the image writers' tests: the SDK started, pixmaps of
// gradients to write, and readers of the files' own structures (PNG chunks
// checked against their CRCs, little- and big-endian fields).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "sdk/core/sdk.h"
#include "tests/support/temp_folder.h"

namespace writers_test {

using writer_fn = int (*)(gf_context*, gf_pixmap*, const char*);

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline uint32_t be32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
inline uint32_t le32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
inline uint32_t le16(const std::string& s, size_t at) { return le32(s + std::string(2, '\0'), at) & 0xFFFF; }

struct chunk {
  std::string type;
  std::string data;
};

// The chunks of a PNG file, each checked against its CRC.
inline std::vector<chunk> png_chunks(const std::string& file) {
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

}  // namespace writers_test
