/*
 * Writes small generated pixmaps with the PNG, BMP, TIFF and JPEG writers and checks what reaches
 * the disk. The PNG and BMP tests read each file back and compare its header fields and pixel
 * bytes with the source samples, so they pin down the exact layout. The last test drives the
 * writers into failures and checks both the error code and that no file stays behind. Options go
 * through qm_api_set_option, which takes no context, so the layout tests set the ones they rely on
 * before they write.
 */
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
#include "tests/sdk/images/writers_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace {

using namespace writers_test;

TEST_F(WriterTest, PngChunksFiltersAndResolution) {
  qm_api_set_option(11, 72);
  gf_pixmap_holder pix = image(3, 21, 4);  // rows longer than a filter step of 16
  const std::string path = tmp / "a.png";
  ASSERT_EQ(qm_write_png(ctx, pix.get(), path.c_str()), QM_OK);
  std::vector<chunk> chunks = png_chunks(test_support::read_file(path));
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  // Width 21 (0x15) and height 4 as big-endian words, then 8 bits a sample and colour type 2,
  // which is RGB without alpha.
  EXPECT_EQ(chunks[0].data, std::string("\0\0\0\x15\0\0\0\x04\x08\x02\0\0\0", 13));
  EXPECT_EQ(chunks[1].type, "pHYs");
  EXPECT_EQ(chunks[1].data, std::string("\0\0\x0B\x12\0\0\x0B\x12\x01", 9)) << "2834 pixels a metre at 72 dpi";
  EXPECT_EQ(chunks[2].type, "IDAT");
  EXPECT_EQ(chunks[3].type, "IEND");
  EXPECT_EQ(chunks[3].data, "");
  // Every row is Sub-filtered: its first pixel as it is, then differences.
  std::string rows(4 * 64, '\0');
  // On entry n is the room in the buffer, and uncompress replaces it with the length it produced.
  // A row takes 64 bytes: one filter byte and 21 * 3 samples.
  uLongf n = rows.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &n,
                       reinterpret_cast<const Bytef*>(chunks[2].data.data()), chunks[2].data.size()),
            Z_OK);
  ASSERT_EQ(n, 4u * 64);
  for (int y = 0; y < 4; ++y) {
    const unsigned char* src = pix->samples + y * pix->stride;
    const unsigned char* row = reinterpret_cast<const unsigned char*>(rows.data()) + y * 64;
    EXPECT_EQ(row[0], 1);
    // Differences wrap modulo 256, hence the cast: a sample of 10 after one of 20 is stored as
    // 246. The sample to the left is three bytes back, in the same channel.
    for (int i = 0; i < 63; ++i)
      EXPECT_EQ(row[1 + i], static_cast<unsigned char>(src[i] - (i >= 3 ? src[i - 3] : 0))) << y << " " << i;
  }
  qm_api_set_option(11, 150);
  ASSERT_EQ(qm_write_png(ctx, pix.get(), path.c_str()), QM_OK);
  // 150 / 0.0254 is 5905.5, and the fraction is dropped, as 2834.6 becomes 2834 at 72 dpi.
  EXPECT_EQ(be32(png_chunks(test_support::read_file(path))[1].data, 0), 5905u);
}

TEST_F(WriterTest, BmpHeadersRowsAndPalettes) {
  qm_api_set_option(11, 72);
  // Three RGB pixels a row: 9 bytes padded to 12, bottom row first, BGR.
  gf_pixmap_holder rgb = image(3, 3, 2);
  const std::string path = tmp / "a.bmp";
  ASSERT_EQ(qm_write_bmp(ctx, rgb.get(), path.c_str()), QM_OK);
  std::string f = test_support::read_file(path);
  // 14 bytes of file header and 40 of info header, then two rows of 12.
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
  // The index 2 - k turns BGR back into RGB: for x = 1 and k = 0, file byte 57 must equal sample
  // 5, the blue of the second pixel.
  for (int x = 0; x < 3; ++x)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(static_cast<unsigned char>(f[54 + 3 * x + k]), bottom[3 * x + 2 - k]);
  EXPECT_EQ(f.substr(54 + 9, 3), std::string(3, '\0'));

  // Gray: 8-bit with a gray palette in mode 1, else 1-bit against the
  // threshold; the core header has its own offsets.
  gf_pixmap_holder gray = image(1, 10, 3);
  // Each offset is 14 + 40 or 14 + 12 bytes of headers plus the palette, whose entries take 4
  // bytes after the info header and 3 after the core header: 54 + 256 * 4 = 1078, 54 + 2 * 4 = 62,
  // 26 + 256 * 3 = 794 and 26 + 2 * 3 = 32. Mode -1 sets no mode and picks the RGB image, which
  // has no palette.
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
    // Rows are padded to a multiple of 4: 9 bytes of RGB and 10 of gray both give 12, and 10
    // single bits fill 2 bytes, giving 4.
    const uint32_t row = c.bits == 24 ? 12 : c.bits == 8 ? 12 : 4;
    EXPECT_EQ(f.size(), c.offset + row * pix->h);
    EXPECT_EQ(le32(f, 2), f.size());
    // Rows run bottom up, so the top one is the last in the file.
    const unsigned char* top_row = reinterpret_cast<const unsigned char*>(f.data()) + c.offset + row * (pix->h - 1);
    if (c.bits == 8) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(top_row), 10), pixels_of(pix).substr(0, 10));
      EXPECT_EQ(static_cast<unsigned char>(f[c.offset - (core ? 3 : 4)]), 255) << "last palette entry";
    } else if (c.bits == 1) {
      // The leftmost pixel is the highest bit: x = 9 is bit 6 of the second byte.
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
    // The parent folder does not exist, so creating the file already fails, which has its own
    // code.
    EXPECT_EQ(w.write(ctx, rgb.get(), missing.c_str()), QM_FILE_NOT_CREATED);
    // A full disk.
    const std::string full = tmp / (std::string("full.") + w.name);
    // Two writers share the name full.bmp. The first one's failure removes the link, so it has to
    // be made again for the second.
    if (!exists(full)) {
      ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    }
    // /dev/full can be opened but refuses every write with ENOSPC, so the failure comes after
    // creation and gives a different code from the missing folder.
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
      // The descriptor has really been closed by now, so the simulated failure leaks nothing.
      // errno is set last because close may change it.
      errno = EIO;
      return -1;
    });
    const std::string deferred = tmp / (std::string("deferred.") + w.name);
    EXPECT_EQ(w.write(ctx, rgb.get(), deferred.c_str()), QM_DRAW_FAILED);
    // Put back before the next writer runs, or its other cases would meet the failing close too.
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
  // 32768 is one more than a signed 16-bit field can hold, and it is refused as a bad argument
  // rather than as a failed write.
  EXPECT_EQ(qm_write_bmp_core(ctx, core_wide.get(), (tmp / "w.bmp").c_str()), QM_BAD_ARGUMENT);
}

}  // namespace
