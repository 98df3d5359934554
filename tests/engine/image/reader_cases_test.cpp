// The image-file readers on small files built byte by byte: damaged and
// truncated files give their coded errors, hostile sizes are refused
// before anything is sized from them, and the rarer variants decode.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/image/bmp.h"
#include "engine/image/colorspace.h"
#include "engine/image/gif.h"
#include "engine/image/jpeg.h"
#include "engine/image/pixmap.h"
#include "engine/image/png.h"
#include "engine/image/pnm.h"
#include "engine/image/tiff.h"
#include "tests/support/image_file_support.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/stream_support.h"

namespace {

using namespace image_file_support;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct ReaderCasesTest : stream_support::ContextTest {
  std::string thrown(const std::function<gf_pixmap*()>& load) {
    try {
      gf_try_scope guard(ctx);
      gf_pixmap_holder pix(ctx, load());
    } catch (const gf_error& e) {
      return e.what();
    }
    return "(no error)";
  }
  gf_pixmap* png(const std::string& f) { return gf_load_png(ctx, bytes(f), f.size()); }
  gf_pixmap* bmp(const std::string& f) { return gf_load_bmp(ctx, bytes(f), f.size()); }
  gf_pixmap* gif(const std::string& f) {
    gf_gif_info info;
    return gf_load_gif(ctx, &info, bytes(f), f.size(), 0);
  }
  gf_pixmap* pnm(const std::string& f, int sub = 0) { return gf_load_pnm_subimage(ctx, bytes(f), f.size(), sub); }
  gf_pixmap* tiff(const std::string& f, int sub = 0) { return gf_load_tiff(ctx, bytes(f), f.size(), sub); }
  static int at(const gf_pixmap* p, int x, int y, int k) { return p->samples[y * p->stride + x * p->n + k]; }
};

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// PNG.

TEST_F(ReaderCasesTest, PngRefusesBrokenHeadersAndHostileSizes) {
  const std::string sig("\x89PNG\r\n\x1a\n", 8);
  const struct {
    std::string file;
    const char* error;
  } cases[] = {
      {std::string(19, 'x'), "LPNG443:シグネチャー不正"},
      {sig + png_chunk("IDAT", "0123456789abc"), "LPNG459:IHDRチャンク不正開始"},
      {sig + png_chunk("IHDR", png_header(0, 1, 8, 0)), "LPNG245:画像幅不正"},
      {sig + png_chunk("IHDR", png_header(1, 1, 3, 0)), "LPNG253:画像のビット深度不正"},
      {sig + png_chunk("IHDR", png_header(1, 1, 4, 2)), "LPNG256:TrueColorビット深度不正"},
      {sig + png_chunk("IHDR", png_header(1, 1, 8, 5)), "LPNG284:不明なカラータイプ"},
      {sig + png_chunk("IHDR", png_header(70000, 70000, 16, 6)), "LPNG297:画像サイズ オーバーフロー"},
      // A header that asks for 10 GB of pixels with a few bytes of data.
      {png_file(100000, 100000, 8, 0, std::string(10, '\0')), "LPNG297:画像サイズ オーバーフロー"},
      {sig + png_chunk("IHDR", png_header(1, 1, 8, 0)) + png_chunk("pHYs", "1234"), "LPNG419:pHYsチャンクサイズ不正"},
      {sig + png_chunk("IHDR", png_header(1, 1, 8, 0)) + std::string("\0\0\0\xff" "IDAT", 8) + "xyz",
       "LPNG504:画像データ不正終了"},
      {png_file(1, 1, 8, 0, std::string("\0\0", 2), png_chunk("tRNS", "1")), "LPNG352:tRNSチャンクサイズ不正"},
  };
  for (const auto& c : cases) EXPECT_EQ(thrown([&] { return png(c.file); }), c.error) << c.error;
}

TEST_F(ReaderCasesTest, PngTransparencyPaletteAndTruncation) {
  // A gray key makes its pixels transparent: premultiplied to 0.
  gf_pixmap_holder key(ctx, png(png_file(2, 1, 8, 0, std::string("\0\x10\x20", 3), png_chunk("tRNS", std::string("\0\x10", 2)))));
  ASSERT_EQ(key->n, 2);
  EXPECT_EQ(at(key.get(), 0, 0, 1), 0);
  EXPECT_EQ(at(key.get(), 0, 0, 0), 0);
  EXPECT_EQ(at(key.get(), 1, 0, 0), 0x20);
  EXPECT_EQ(at(key.get(), 1, 0, 1), 255);

  // 300 palette entries: the first 256 are used.
  std::string plte;
  for (int i = 0; i < 300; i++) plte += std::string{static_cast<char>(i), 7, 9};
  clear_messages();
  gf_pixmap_holder pal(ctx, png(png_file(1, 1, 8, 3, std::string("\0\x05", 2), png_chunk("PLTE", plte))));
  EXPECT_EQ(last_warning(), "too many samples in palette");
  EXPECT_EQ(at(pal.get(), 0, 0, 0), 5);
  EXPECT_EQ(at(pal.get(), 0, 0, 1), 7);

  // Data cut short: what is missing is white, with the warning.
  std::string rows;
  for (int y = 0; y < 40; y++) {
    rows += '\0';
    for (int x = 0; x < 40; x++) rows += static_cast<char>((x * 7919 + y * 104729) % 251);
  }
  std::string file = png_file(40, 40, 8, 0, rows);
  const size_t idat = file.find("IDAT");
  std::string cut = file.substr(0, idat + 4) + file.substr(idat + 4, 20);
  cut.replace(idat - 4, 4, std::string("\0\0\0\x14", 4));
  cut += png_chunk("IEND", "");
  clear_messages();
  gf_pixmap_holder white(ctx, png(cut));
  EXPECT_EQ(last_warning(), "missing pixel data in png image; possibly truncated");
  EXPECT_EQ(at(white.get(), 39, 39, 0), 255);

  int w, h, xres, yres;
  gf_colorspace* cs = nullptr;
  const std::string phys = png_file(1, 1, 8, 0, std::string(2, '\0'),
                                    png_chunk("pHYs", std::string("\0\0\x0e\xc4\0\0\x1d\x88\x01", 9)));
  gf_load_png_info(ctx, bytes(phys), phys.size(), &w, &h, &xres, &yres, &cs);
  EXPECT_EQ(xres, 96);   // 3780 per metre
  EXPECT_EQ(yres, 192);  // 7560 per metre
  gf_drop_colorspace(ctx, cs);

  // Interlaced 1 x 1: six of the seven passes are empty.
  const std::string one = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", png_header(1, 1, 8, 0, 1)) +
                          png_chunk("IDAT", deflate(std::string("\0\x42", 2))) + png_chunk("IEND", "");
  gf_pixmap_holder inter(ctx, png(one));
  EXPECT_EQ(at(inter.get(), 0, 0, 0), 0x42);
}

// BMP.

std::string bmp_file(int w, int h, int bits, int compression, const std::string& palette, const std::string& bitmap,
                     uint32_t offset = 0) {
  std::string info = le32(40) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h)) + le16(1) +
                     le16(static_cast<uint32_t>(bits)) + le32(static_cast<uint32_t>(compression)) + le32(0) +
                     le32(2835) + le32(2835) + le32(0) + le32(0);
  const uint32_t off = offset ? offset : static_cast<uint32_t>(14 + info.size() + palette.size());
  return "BM" + le32(0) + le32(0) + le32(off) + info + palette + bitmap;
}

TEST_F(ReaderCasesTest, BmpHeadersSizesAndBoundedData) {
  const std::string gray_palette = [] {
    std::string p;
    for (int i = 0; i < 16; i++) p += std::string{static_cast<char>(i * 17), static_cast<char>(i * 17), static_cast<char>(i * 17), 0};
    return p;
  }();
  const struct {
    std::string file;
    const char* error;
  } cases[] = {
      {"BM34567890", "LB110:BMPヘッダ不正"},
      {"BA" + std::string(40, '\0'), "LB114:BMPシグネチャー不正"},
      {bmp_file(40000, 10, 24, 0, "", ""), "LB908:BMPサイズ(40000 x 10)範囲外"},
      {bmp_file(4, 4, 24, 9, "", ""), "LB915:BMP不正な圧縮方式"},
      {bmp_file(4, 4, 7, 0, "", ""), "LB928:BMP圧縮 ビット数/画素不正"},
      {bmp_file(4, 4, 24, 0, "", std::string(47, '\0')), "LB714:BMPデータ不正終了"},
      // A bitmap offset far past the data reads neither table nor bitmap there.
      {bmp_file(4, 4, 8, 0, "", std::string(64, '\0'), 0xFFFFFFF0u), "LB714:BMPデータ不正終了"},
      // RLE that would expand to a gigabyte from a few bytes.
      {bmp_file(32767, 32767, 8, 1, "", std::string("\0\1", 2)), "LB908:BMPサイズ(32767 x 32767)範囲外"},
  };
  for (const auto& c : cases) EXPECT_EQ(thrown([&] { return bmp(c.file); }), c.error) << c.error;

  // A top-down 8-bit image whose table holds 16 grays gets grays after them.
  clear_messages();
  gf_pixmap_holder top(ctx, bmp(bmp_file(2, -2, 8, 0, gray_palette, std::string("\x01\x30\0\0\x02\x02\0\0", 8))));
  EXPECT_EQ(last_warning(), "color table too short; loading default palette");
  EXPECT_EQ(at(top.get(), 0, 0, 0), 17);   // first row is the top one
  EXPECT_EQ(at(top.get(), 1, 0, 0), 0x30);  // default gray from entry 16 on
  EXPECT_EQ(at(top.get(), 0, 1, 0), 34);

  // 16-bit without masks is 5-5-5: 0x7FFF is white.
  gf_pixmap_holder white(ctx, bmp(bmp_file(1, 1, 16, 0, "", std::string("\xff\x7f\0\0", 4))));
  EXPECT_EQ(at(white.get(), 0, 0, 0), 255);
  EXPECT_EQ(at(white.get(), 0, 0, 2), 255);

  // Embedded PNG data takes the BMP header's resolution.
  gf_pixmap_holder embedded(ctx, bmp(bmp_file(1, 1, 0, 5, "", png_file(1, 1, 8, 0, std::string("\0\x42", 2)))));
  EXPECT_EQ(at(embedded.get(), 0, 0, 0), 0x42);
  EXPECT_EQ(embedded->xres, 72);  // 2835 per metre

  // RLE8 without an end code: the warning, the rest index 0 and opaque.
  clear_messages();
  gf_pixmap_holder rle(ctx, bmp(bmp_file(4, 2, 8, 1, gray_palette, std::string("\x02\x05", 2))));
  EXPECT_EQ(last_warning(), "premature end of bitmap data in bmp image");
  EXPECT_EQ(at(rle.get(), 1, 1, 0), 85);  // bottom row first in the file
  EXPECT_EQ(at(rle.get(), 3, 1, 0), 0);
  EXPECT_EQ(at(rle.get(), 3, 1, 3), 255);
}

// GIF.

std::string gif_file(const std::string& version, int w, int h, const std::string& after_screen) {
  return "GIF" + version + le16(static_cast<uint32_t>(w)) + le16(static_cast<uint32_t>(h)) + std::string("\x80\0\0", 3) +
         std::string("\0\0\0\xff\xff\xff", 6) + after_screen;
}

TEST_F(ReaderCasesTest, GifErrorsTransparencyAndExtensions) {
  // One image of 2 x 1 with indices 1, 0 (code size 2: clear 4, end 5).
  const std::string image = std::string("\x2c\0\0\0\0\x02\0\x01\0\0\x02\x02\x0c\x0a\0", 15);
  const struct {
    std::string file;
    const char* error;
  } cases[] = {
      {"GIF89", "LG131:GIFヘッダ不正終了"},
      {"GIF88a" + std::string(10, '\0'), "LG138:GIF 不正バージョン"},
      {gif_file("89a", 65535, 65535, ""), "LG162:GIF サイズ不正"},
      // A screen of 1.2 G pixels that no data fills.
      {gif_file("89a", 60000, 21000, ";"), "LG162:GIF サイズ不正"},
      {gif_file("87a", 2, 1, std::string("\x21\xfe\x01x\0", 5) + image + ";"), "LG524:GIF データ不正"},
      {gif_file("89a", 2, 1, image), "LG489:GIF データ不正 "},
      {gif_file("89a", 2, 1, std::string("\x2c\0\0\0\0\x02\0\x01\0\0\x02\x01\x8c\0;", 15)), "LG288:GIF 圧縮テーブル不正"},
  };
  for (const auto& c : cases) EXPECT_EQ(thrown([&] { return gif(c.file); }), c.error) << c.error;

  gf_pixmap_holder opaque(ctx, gif(gif_file("87a", 2, 1, image + ";")));
  EXPECT_EQ(at(opaque.get(), 0, 0, 0), 255);
  EXPECT_EQ(at(opaque.get(), 1, 0, 0), 0);
  EXPECT_EQ(at(opaque.get(), 1, 0, 3), 255);

  // Index 0 transparent: the background under it turns transparent too.
  clear_messages();
  const std::string control = std::string("\x21\xf9\x04\x01\0\0\0\0", 8);
  const std::string unknown_app = std::string("\x21\xff\x0bUNKNOWNAPP1\x01x\0", 17);
  gf_pixmap_holder clear(ctx, gif(gif_file("89a", 2, 1, unknown_app + control + image + ";")));
  EXPECT_EQ(last_warning(), "ignoring unsupported application extension 'UNKNOWNA' in gif image");
  EXPECT_EQ(at(clear.get(), 1, 0, 3), 0);
  EXPECT_EQ(at(clear.get(), 0, 0, 3), 255);

  // An image wholly right of the screen is skipped.
  gf_pixmap_holder skipped(ctx, gif(gif_file("89a", 2, 1, std::string("\x2c\x09\0\0\0\x02\0\x01\0\0\x02\x02\x0c\x0a\0;", 16))));
  EXPECT_EQ(at(skipped.get(), 0, 0, 0), 0);  // the background, entry 0
}

// PNM and PAM.

TEST_F(ReaderCasesTest, PnmFormsAndTheirErrors) {
  gf_pixmap_holder p1(ctx, pnm("P1\n2 1\n1 0\n"));
  EXPECT_EQ(at(p1.get(), 0, 0, 0), 0);
  EXPECT_EQ(at(p1.get(), 1, 0, 0), 255);
  gf_pixmap_holder p2(ctx, pnm("P2 2 1 15 20 7 "));
  EXPECT_EQ(at(p2.get(), 0, 0, 0), 255);
  EXPECT_EQ(at(p2.get(), 1, 0, 0), 119);
  gf_pixmap_holder p5(ctx, pnm(std::string("P5 1 1 1000\n\x01\xf4", 14)));
  EXPECT_EQ(at(p5.get(), 0, 0, 0), 127);
  gf_pixmap_holder p4(ctx, pnm(std::string("P4\n10 1\n\xa0\x40", 10)));
  EXPECT_EQ(at(p4.get(), 0, 0, 0), 0);
  EXPECT_EQ(at(p4.get(), 1, 0, 0), 255);
  EXPECT_EQ(at(p4.get(), 9, 0, 0), 0);
  gf_pixmap_holder cmyk(ctx, pnm("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\nabcd"));
  EXPECT_EQ(gf_colorspace_type(cmyk->colorspace), GF_COLORSPACE_CMYK);
  // The raster starts after the header's last line even when its first
  // samples are whitespace values.
  gf_pixmap_holder ws(ctx, pnm("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x20\x0a#"));
  EXPECT_EQ(at(ws.get(), 0, 0, 0), 0x20);
  EXPECT_EQ(at(ws.get(), 1, 0, 0), 0x0a);
  EXPECT_EQ(at(ws.get(), 2, 0, 0), '#');

  const std::string bw = "P7\nWIDTH 16\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n";
  gf_pixmap_holder packed(ctx, pnm(bw + "\x80\x01"));
  EXPECT_EQ(at(packed.get(), 0, 0, 0), 0);
  EXPECT_EQ(at(packed.get(), 1, 0, 0), 255);
  EXPECT_EQ(at(packed.get(), 15, 0, 0), 0);
  gf_pixmap_holder unpacked(ctx, pnm(bw + std::string(15, '\0') + "\x01"));
  EXPECT_EQ(at(unpacked.get(), 15, 0, 0), 255);
  // A packed raster that ends at the data's end: the probe for a following
  // image stays inside the data.
  gf_pixmap_holder last(ctx, pnm("P7\nWIDTH 8\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n\xff"));
  EXPECT_EQ(at(last.get(), 7, 0, 0), 0);

  const std::string two = "P2 1 1 255 10 P2 1 1 255 20 ";
  gf_pnm_info info;
  EXPECT_EQ(gf_load_pnm(ctx, &info, bytes(two), two.size(), 1, -1), nullptr);
  EXPECT_EQ(info.subimages, 2);
  gf_pixmap_holder second(ctx, pnm(two, 1));
  EXPECT_EQ(at(second.get(), 0, 0, 0), 20);

  const struct {
    std::string file;
    int sub;
    const char* error;
  } cases[] = {
      {"P1\n2 1\n1 0", 0, "LPNM83:Could't parse whitespace"},
      {"Q1", 0, "LPNM134:シグネチャー無し"},
      {"P", 0, "LPNM131:Could't parse magic number"},
      {"P2 x", 0, "LPNM149:番号フィールド無し"},
      {"P5 1 1 70000\n", 0, "LPNM382:Maximum sample value of out range"},
      {two, 2, "PNM画像 subimage count out of range"},
      {bw + "\x80", 0, "LPNM652:truncated packed image"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nTUPLTYPE CMYK\nMAXVAL 255\nENDHDR\nabc", 0, "LPNM572:Depth out of tuple type range"},
      {"P7\nWIDTH 1\nFOO 1\n", 0, "LPNM230:Unknown header token"},
      // Hostile sizes with no data behind them are refused before a pixmap.
      {"P6 20000 20000 255\n", 0, "LPNM412:truncated image"},
      {"P3 20000 20000 255 1 2 3 ", 0, "LPNM146:Could't parse number"},
  };
  for (const auto& c : cases) EXPECT_EQ(thrown([&] { return pnm(c.file, c.sub); }), c.error) << c.error;
}

// TIFF.

tiff_ifd gray_strip(uint32_t w, uint32_t h, const std::string& data, std::vector<tiff_entry> more = {}) {
  tiff_ifd ifd;
  ifd.data = data;
  ifd.entries = {{256, 4, {w}}, {257, 4, {h}}, {258, 3, {8}}, {262, 3, {1}},
                 {273, 4, {kData}}, {279, 4, {static_cast<uint32_t>(data.size())}}};
  ifd.entries.insert(ifd.entries.end(), more.begin(), more.end());
  return ifd;
}

TEST_F(ReaderCasesTest, TiffMendsAndErrors) {
  // Rows per strip 0 and a tile width of 0 are taken as absent.
  gf_pixmap_holder rps(ctx, tiff(tiff_file({gray_strip(2, 2, "abcd", {{278, 3, {0}}, {322, 3, {0}}, {323, 3, {16}}})})));
  EXPECT_EQ(at(rps.get(), 1, 1, 0), 'd');

  // Horizontal differencing over 40 samples a pixel.
  std::string diffs(80, '\1');
  gf_pixmap_holder pred(ctx, tiff(tiff_file({gray_strip(2, 1, deflate(diffs),
                                                        {{277, 3, {40}}, {259, 3, {8}}, {317, 3, {2}}})})));
  EXPECT_EQ(at(pred.get(), 1, 0, 0), 2);

  // A 16-bit palette image with a second sample keeps that sample's high byte.
  std::vector<uint32_t> map(3 * 65536, 0);
  map[1] = 0xFF00;
  tiff_ifd pal = gray_strip(1, 1, std::string("\x01\x00\x34\x12", 4),
                            {{277, 3, {2}}, {320, 3, map}, {338, 3, {1}}});
  pal.entries[2] = {258, 3, {16}};
  pal.entries[3] = {262, 3, {3}};
  gf_pixmap_holder p16(ctx, tiff(tiff_file({pal})));
  EXPECT_EQ(at(p16.get(), 0, 0, 0), 0xFF * 0x12 / 255);  // premultiplied by alpha 0x12
  EXPECT_EQ(at(p16.get(), 0, 0, 3), 0x12);

  // Chains that come back on themselves count each IFD once.
  const tiff_ifd one = gray_strip(1, 1, "a");
  EXPECT_EQ(gf_count_tiff_subimages(ctx, bytes(tiff_file({one}, {0})), tiff_file({one}, {0}).size()), 1);
  const std::string looped = tiff_file({one, one, one}, {1, 2, 1});
  EXPECT_EQ(gf_count_tiff_subimages(ctx, bytes(looped), looped.size()), 3);

  // Photometric 0 of 1-bit zeros is white; resolution units.
  tiff_ifd bits = gray_strip(8, 1, std::string(1, '\0'), {{282, 5, {118}}, {283, 5, {118}}, {296, 3, {3}}});
  bits.entries[2] = {258, 3, {1}};
  bits.entries[3] = {262, 3, {0}};
  gf_pixmap_holder white(ctx, tiff(tiff_file({bits})));
  EXPECT_EQ(at(white.get(), 7, 0, 0), 255);
  EXPECT_EQ(white->xres, 299);

  // A palette of 4 bits needs 48 map entries.
  tiff_ifd four = gray_strip(2, 1, std::string(1, '\x1f'), {{320, 3, std::vector<uint32_t>(47, 0x8000)}});
  four.entries[2] = {258, 3, {4}};
  four.entries[3] = {262, 3, {3}};
  EXPECT_EQ(thrown([&] { return tiff(tiff_file({four})); }), "LDTIFF260:カラーマップ不足");
  four.entries.back() = {320, 3, std::vector<uint32_t>(48, 0x8000)};
  gf_pixmap_holder rgb(ctx, tiff(tiff_file({four})));
  EXPECT_EQ(rgb->n, 3);
  EXPECT_EQ(at(rgb.get(), 1, 0, 2), 0x80);

  // An RGB image of 4 samples has alpha but is not premultiplied.
  tiff_ifd rgba = gray_strip(1, 1, "\x80\x80\x80\x40", {{277, 3, {4}}});
  rgba.entries[3] = {262, 3, {2}};
  gf_pixmap_holder straight(ctx, tiff(tiff_file({rgba})));
  EXPECT_EQ(at(straight.get(), 0, 0, 0), 0x80);
  EXPECT_EQ(at(straight.get(), 0, 0, 3), 0x40);

  tiff_ifd huge = gray_strip(30000, 30000, "x");
  tiff_ifd no_strips = gray_strip(1, 1, "x");
  no_strips.entries.resize(4);
  tiff_ifd odd = gray_strip(1, 1, "x");
  odd.entries[3] = {262, 3, {7}};
  tiff_ifd ycbcr = gray_strip(1, 1, "xyz", {{277, 3, {3}}});
  ycbcr.entries[3] = {262, 3, {6}};
  // Tiles of a million pixels across an image one pixel wide, all over the
  // same few bytes, would decode gigabytes.
  tiff_ifd wide_tiles = gray_strip(1, 4000, deflate(std::string(1, '\0')),
                                   {{259, 3, {8}}, {322, 4, {1u << 20}}, {323, 4, {16}}});
  wide_tiles.entries[4] = {324, 4, std::vector<uint32_t>(250, kData)};
  wide_tiles.entries[5] = {325, 4, std::vector<uint32_t>(250, 9)};
  // A strip array whose count runs far past the data is cut to the data.
  tiff_ifd long_array = gray_strip(1, 1000, "x", {{278, 3, {1}}});
  long_array.entries[5] = {279, 4, {1}, 1000000000};
  const struct {
    std::string file;
    int sub;
    const char* error;
  } cases[] = {
      {"XX*\0\0\0\0\0", 0, "LDTIF1030:TIFF?(不正マジックナンバー)"},
      {std::string("II\x2b\0\0\0\0\0", 8), 0, "LDTIF1036:TIFF?(不正バージョン)"},
      {tiff_file({one}), 1, "LDTIF1075:サブ画像範囲外(1)"},
      {tiff_file({huge}), 0, "LDTIFF1162:画像過大"},
      {tiff_file({no_strips}), 0, "LDTIF1333:画像データ不正"},
      {tiff_file({odd}), 0, "LDTIF1247:Photometric(7)"},
      {tiff_file({ycbcr}), 0, "LDTIF1174:サンプル毎のビット数不正"},
      {tiff_file({gray_strip(1, 1, "x", {{259, 3, {9}}})}), 0, "LDTIF404:圧縮形式不明(9)"},
      {tiff_file({long_array}), 0, "LDTIF676:メタデータ不正"},
      {tiff_file({wide_tiles}), 0, "LDTIFF1162:画像過大"},
  };
  for (const auto& c : cases) EXPECT_EQ(thrown([&] { return tiff(c.file, c.sub); }), c.error) << c.error;

  // Odd widths of ThunderScan keep every row to whole bytes.
  tiff_ifd thunder = gray_strip(3, 2, "\xc1\xc2\xc3\xc4\xc5\xc6", {{259, 3, {32809}}});
  thunder.entries[2] = {258, 3, {4}};
  gf_pixmap_holder t(ctx, tiff(tiff_file({thunder})));
  EXPECT_EQ(at(t.get(), 0, 1, 0), 4 * 17);
  EXPECT_EQ(at(t.get(), 2, 1, 0), 6 * 17);
}

// Packed samples of depths that are not whole bytes: white-is-zero images
// with an extra sample and differenced rows give the pixels of the same
// image stored plainly.
TEST_F(ReaderCasesTest, TiffPackedSamplesOfAnyDepth) {
  auto pixels = [&](const tiff_ifd& ifd) {
    gf_pixmap_holder pix(ctx, tiff(tiff_file({ifd})));
    std::vector<int> v;
    for (int y = 0; y < pix->h; y++)
      for (int x = 0; x < pix->w * pix->n; x++) v.push_back(pix->samples[y * pix->stride + x]);
    return v;
  };
  // Three pixels of a gray sample and an alpha sample each, two rows: each
  // gray sample v of the plain image is the largest value less v in the
  // white-is-zero one, alpha as it is.
  struct depth_case {
    uint32_t bits;
    std::string plain, white;  // rows of whole bytes
  } depths[] = {
      // (1,0) (0,1) (1,1) | (0,0) (1,1) (0,1)
      {1, std::string("\x9C\x34", 2), std::string("\x34\x9C", 2)},
      // (1,3) (2,2) (0,3) | (3,0) (1,1) (3,2)
      {2, std::string("\x7A\x30\xC5\xE0", 4), std::string("\xB6\xF0\x09\x20", 4)},
      // (1,15) (10,9) (0,14) | (14,0) (8,8) (15,1)
      {4, std::string("\x1F\xA9\x0E\xE0\x88\xF1", 6), std::string("\xEF\x59\xFE\x10\x78\x01", 6)},
  };
  for (const depth_case& c : depths) {
    auto image = [&](uint32_t photometric, const std::string& data) {
      tiff_ifd ifd = gray_strip(3, 2, data, {{277, 3, {2}}, {338, 3, {2}}});
      ifd.entries[2] = {258, 3, {c.bits}};
      ifd.entries[3] = {262, 3, {photometric}};
      return ifd;
    };
    EXPECT_EQ(pixels(image(0, c.white)), pixels(image(1, c.plain))) << c.bits << " bits";
  }

  // 4-bit RGB samples differenced along the row undo to the plain ones, each
  // sum taken modulo 16.
  const std::string plain("\x12\x3F\xED\xC1\x29\x07", 6);  // (1,2,3) (15,14,13) (12,1,2) (9,0,7)
  const std::string differenced("\x12\x3E\xCA\xD3\x5D\xF5", 6);
  auto rgb = [&](const std::string& data, std::vector<tiff_entry> more) {
    more.push_back({277, 3, {3}});
    tiff_ifd ifd = gray_strip(4, 1, data, more);
    ifd.entries[2] = {258, 3, {4}};
    ifd.entries[3] = {262, 3, {2}};
    return ifd;
  };
  EXPECT_EQ(pixels(rgb(deflate(differenced), {{259, 3, {8}}, {317, 3, {2}}})), pixels(rgb(plain, {})));
}

// JPEG.

TEST_F(ReaderCasesTest, JpegSizesAndTruncation) {
  jpeg_support::jpeg_options gray;
  gray.components = 1;
  const std::string flat = jpeg_support::make_flat_jpeg("\x80", 64, 64, gray);
  // A frame of 4 G pixels over a few hundred bytes is refused before decoding.
  const std::string huge = jpeg_support::patch_frame_size(flat, 65000, 65000);
  int w, h, xres, yres;
  gf_colorspace* cs = nullptr;
  try {
    gf_try_scope guard(ctx);
    gf_read_jpeg_info(ctx, bytes(huge), huge.size(), &w, &h, &xres, &yres, &cs);
    ADD_FAILURE() << "no error";
  } catch (const gf_error& e) {
    EXPECT_STREQ(e.what(), "LJ433:JPEG 画像サイズ過大(65000 x 65000)");
  }
  gf_read_jpeg_info(ctx, bytes(flat), flat.size(), &w, &h, &xres, &yres, &cs);
  EXPECT_EQ(xres, 96);  // JFIF density 1 x 1 without unit
  gf_drop_colorspace(ctx, cs);
  // A Photoshop resolution block, here behind a resource name of its own.
  const std::string block = std::string("8BIM\x03\xed\x02" "ab\0\0\0\0\x10", 14) +
                            std::string("\0\xc8\0\0\0\0\0\0\0\x96\0\0\0\0\0\0", 16);
  const std::string app13 = std::string("Photoshop 3.0\0", 14) + std::string("8BIM\x04\x04\0\0\0\0\0\0", 12) + block;
  const size_t len = app13.size() + 2;
  const std::string marked = flat.substr(0, 2) + "\xff\xed" + static_cast<char>(len >> 8) + static_cast<char>(len) +
                             app13 + flat.substr(2);
  gf_read_jpeg_info(ctx, bytes(marked), marked.size(), &w, &h, &xres, &yres, &cs);
  EXPECT_EQ(xres, 200);
  EXPECT_EQ(yres, 150);
  gf_drop_colorspace(ctx, cs);

  // Cut in the middle of the scan: decodes what is there without error.
  std::string noise;
  for (int i = 0; i < 64 * 64; i++) noise += static_cast<char>(i * 7919 % 251);
  const std::string busy = jpeg_support::make_jpeg(noise, 64, 64, gray);
  EXPECT_EQ(thrown([&] { return gf_load_jpeg(ctx, bytes(busy), busy.size() * 2 / 3); }), "(no error)");
  EXPECT_EQ(thrown([&] { return gf_load_jpeg(ctx, bytes("\xff\xd8\xff"), 3); }), "LJ76:JPEGエラー");
}

}  // namespace
