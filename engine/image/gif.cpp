// GIF files: the LZW data of each image is collected from its sub-blocks and
// decoded through the LZW filter in its GIF form.
#include "engine/image/gif.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/filter.h"
#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"

namespace {

// LZW gives at most about 4096 bytes for one byte of data; a screen larger
// than its data could cover is refused beyond the modest size allowed any
// file.
constexpr uint64_t kLzwRatio = 4096;

// GIF numbers are little-endian: the bytes 40 01 (hex) give 0x0140, 320.
uint32_t u16(const unsigned char* p) { return p[0] | p[1] << 8; }

// Each slot holds up to 11 characters and a terminator; shorter entries are padded with zero bytes
// when compared.
const char kKnownApplications[][12] = {
    "NETSACPE2.0", "ANIMEXTS1.0", "ICCRGBG1012", "XMP DataXMP", "ZGATEXTI5", "ZGATILEI5",
    "ZGANPIMGI5",  "ZGACTRLI5",   "ZGAVECTI5",   "ZGAALPHAI5",  "ZGATITLE4.0", "ZGATEXTI4.0",
};

// Walks sub-blocks from p, appending them to buf when given; gives the
// position after the terminator.
const unsigned char* read_subblocks(gf_context* ctx, const unsigned char* p, const unsigned char* end, gf_buffer* buf) {
  // Each sub-block is a length byte followed by that many bytes, and a length of zero ends the
  // chain. Data that stops before this terminator throws, so a returned position always lies
  // behind a complete chain.
  while (p < end) {
    const size_t n = *p++;
    if (n == 0) return p;
    if (n > static_cast<size_t>(end - p)) gf_throw(ctx, GF_ERROR_GENERIC, "LG116:GIFサブブロックデータ不正終了");
    if (buf) gf_append_data(ctx, buf, p, n);
    p += n;
  }
  gf_throw(ctx, GF_ERROR_GENERIC, "LG108:GIFサブブロックデータ不正終了");
}

// Draws row r of the current image onto the screen, clipping at the bottom and right edges. The
// indices are unpremultiplied palette numbers; pixels stay unpremultiplied until the trailer is
// reached.
void output_line(gf_gif_info* info, gf_pixmap* pix, uint32_t r, const unsigned char* indices,
                 const unsigned char* table, int entries) {
  // Summed in 64 bits so that a large offset cannot wrap back onto the screen.
  const uint64_t y = uint64_t{info->image_top} + r;
  if (y >= info->height) return;
  unsigned char* d = pix->samples + y * pix->stride;
  unsigned char* m = info->mask + y * info->width;
  for (uint64_t i = 0; i < info->image_width && info->image_left + i < info->width; i++) {
    const uint64_t x = info->image_left + i;
    const int idx = indices[i];
    if (!info->has_transparency || idx != info->transparent) {
      m[x] = 2;
      // An index beyond the table takes its last entry: with 4 entries, index 9 reads entry 3.
      std::memcpy(d + 4 * x, table + 3 * std::min(idx, entries - 1), 3);
      d[4 * x + 3] = 255;
    } else if (m[x] == 1) {
      // A transparent pixel over untouched background opens a hole, whose alpha the trailer step
      // clears. A pixel an earlier image drew has mask 2 and keeps its colour.
      m[x] = 0;
    }
  }
}

// Reads one image from its code size byte on and gives the position after its data. The whole
// image is decompressed before a line is drawn, so a decoding failure leaves the canvas as it was.
const unsigned char* read_image_data(gf_context* ctx, gf_gif_info* info, gf_pixmap* pix, const unsigned char* p,
                                     const unsigned char* end) {
  if (p >= end) gf_throw(ctx, GF_ERROR_GENERIC, "LG261:GIF データ不正");
  const int code_size = *p++;
  // An image that starts outside the screen is skipped without decoding, but its sub-blocks must
  // still be walked to find the next block.
  if (info->image_top >= info->height || info->image_left >= info->width) return read_subblocks(ctx, p, end, nullptr);

  gf_holder<gf_buffer, gf_drop_buffer> compressed(ctx, gf_new_buffer(ctx, 4096));
  p = read_subblocks(ctx, p, end, compressed.get());
  const uint64_t wanted = uint64_t{info->image_width} * info->image_height;
  // A 640 x 480 image wants 307200 indices, so fewer than 75 compressed bytes are refused before
  // the index array is allocated.
  if (wanted / kLzwRatio > compressed->len) gf_throw(ctx, GF_ERROR_GENERIC, "LG288:GIF 圧縮テーブル不正");
  gf_stream_holder raw(ctx, gf_open_buffer(ctx, compressed.get()));
  // GIF codes start one bit wider than the code size byte says, because the clear and end codes
  // need room beside the colours.
  gf_stream_holder lzw(ctx, gf_open_lzw_decode(ctx, raw.get(), 0, code_size + 1, 1, 1));
  // An image of zero width or height wants no bytes; one is requested all the same, and the loops
  // below then draw nothing.
  auto* indices = static_cast<unsigned char*>(gf_malloc(ctx, static_cast<size_t>(std::max<uint64_t>(wanted, 1))));
  gf_block_guard indices_guard(ctx, indices);
  if (gf_read(ctx, lzw.get(), indices, static_cast<size_t>(wanted)) < wanted)
    gf_throw(ctx, GF_ERROR_GENERIC, "LG288:GIF 圧縮テーブル不正");

  unsigned char default_table[256 * 3];
  const unsigned char* table;
  int entries;
  // The image's own table goes before the global one.
  if (info->has_lct) {
    table = info->lct;
    entries = info->lct_entries;
  } else if (info->has_gct) {
    table = info->gct;
    entries = info->gct_entries;
  } else {
    // With neither table, index 0 is black, 1 is white and i from 2 on is gray level i - 1, so 255
    // gives 254.
    for (int i = 0; i < 256; i++) std::memset(default_table + 3 * i, i == 1 ? 255 : i == 0 ? 0 : i - 1, 3);
    table = default_table;
    entries = 256;
  }
  const uint32_t w = info->image_width, h = info->image_height;
  if (!info->interlaced) {
    for (uint32_t r = 0; r < h; r++) output_line(info, pix, r, indices + uint64_t{r} * w, table, entries);
  } else {
    // The rows are stored pass by pass: for 10 rows the order is 0, 8, then 4, then 2, 6, then 1,
    // 3, 5, 7, 9. The counter line follows the stored order while r is the place on the screen.
    static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    uint64_t line = 0;
    for (int pass = 0; pass < 4; pass++)
      for (uint32_t r = kStart[pass]; r < h; r += kStep[pass], line++)
        output_line(info, pix, r, indices + line * w, table, entries);
  }
  return p;
}

// The fixed part is 14 bytes: introducer, label, the size byte 11 and an 11-byte identifier. Known
// and unknown applications are skipped alike; an unknown one only adds a warning.
const unsigned char* read_application_extension(gf_context* ctx, const unsigned char* p, const unsigned char* end) {
  if (end - p < 14) gf_throw(ctx, GF_ERROR_GENERIC, "LG409:GIF データ不正");
  if (p[2] != 11) gf_throw(ctx, GF_ERROR_GENERIC, "LG412:GIF データ不正");
  bool known = false;
  for (const char* id : kKnownApplications) {
    char padded[11] = {};
    std::memcpy(padded, id, std::strlen(id));
    if (std::memcmp(p + 3, padded, 11) == 0) known = true;
  }
  if (!known) {
    char name[9];
    std::memcpy(name, p + 3, 8);
    name[8] = 0;
    gf_warn(ctx, "ignoring unsupported application extension '%s' in gif image", name);
  }
  return read_subblocks(ctx, p + 14, end, nullptr);
}

// Handles blocks by their first byte until the trailer 0x3B, the only way out without a throw. The
// state an extension sets in info is used by the next image.
void read_blocks(gf_context* ctx, gf_gif_info* info, gf_pixmap* pix, const unsigned char* p, const unsigned char* end) {
  for (;;) {
    if (p >= end) gf_throw(ctx, GF_ERROR_GENERIC, "LG489:GIF データ不正 ");
    if (*p == 0x3B) {
      const uint64_t pixels = uint64_t{info->width} * info->height;
      // Colours are premultiplied only here, after the holes have got their zero alpha; doing so
      // earlier would mix premultiplied and plain pixels on the canvas.
      for (uint64_t i = 0; i < pixels; i++)
        if (info->mask[i] == 0) pix->samples[4 * i + 3] = 0;
      gf_premultiply_pixmap(ctx, pix);
      return;
    }
    if (*p == 0x2C) {
      if (end - p < 10) gf_throw(ctx, GF_ERROR_GENERIC, "LG198:GIFデータ不正");
      info->image_left = u16(p + 1);
      info->image_top = u16(p + 3);
      info->image_width = u16(p + 5);
      info->image_height = u16(p + 7);
      const int flags = p[9];
      info->interlaced = (flags >> 6) & 1;
      p += 10;
      if (flags & 0x80) {
        info->has_lct = 1;
        // The low three bits give the size: 2 means 8 entries, 24 bytes.
        info->lct_entries = 1 << ((flags & 7) + 1);
        const size_t bytes = 3 * static_cast<size_t>(info->lct_entries);
        if (static_cast<size_t>(end - p) < bytes) gf_throw(ctx, GF_ERROR_GENERIC, "LG218:GIFカラーテーブル不正");
        info->lct = static_cast<unsigned char*>(gf_malloc(ctx, bytes));
        std::memcpy(info->lct, p, bytes);
        p += bytes;
      }
      p = read_image_data(ctx, info, pix, p, end);
      // Transparency, position and local table hold for one image only, so they are reset before
      // the next block.
      info->has_transparency = 0;
      info->image_left = info->image_top = 0;
      info->image_width = info->width;
      info->image_height = info->height;
      info->interlaced = 0;
      gf_free(ctx, info->lct);
      // Cleared so that the final clean-up does not free the table a second time.
      info->lct = nullptr;
      info->has_lct = 0;
      continue;
    }
    if (*p == 0x21) {
      if (end - p < 2) gf_throw(ctx, GF_ERROR_GENERIC, "LG502:GIF データ不正 502");
      const int label = p[1];
      // Extensions belong to 89a; in an 87a file one is an error.
      if (!info->gif89a) gf_throw(ctx, GF_ERROR_GENERIC, "LG524:GIF データ不正");
      if (label == 0x01) {
        if (end - p < 15) gf_throw(ctx, GF_ERROR_GENERIC, "LG365:GIF データ不正");
        if (p[2] != 12) gf_throw(ctx, GF_ERROR_GENERIC, "LG368:GIF データ不正");
        p = read_subblocks(ctx, p + 15, end, nullptr);
        // A text block uses up the preceding graphic control just as an image does, though no text
        // is drawn.
        info->has_transparency = 0;
      } else if (label == 0xF9) {
        if (end - p < 8) gf_throw(ctx, GF_ERROR_GENERIC, "LG342:GIF データ不正");
        if (p[2] != 4) gf_throw(ctx, GF_ERROR_GENERIC, "LG345:GIF データ不正");
        info->has_transparency = p[3] & 1;
        // Bytes 4 and 5, the delay, are passed over, since all images go onto one canvas.
        if (info->has_transparency) info->transparent = p[6];
        p += 8;
      } else if (label == 0xFE) {
        p = read_subblocks(ctx, p + 2, end, nullptr);
      } else if (label == 0xFF) {
        p = read_application_extension(ctx, p, end);
      } else {
        gf_throw(ctx, GF_ERROR_GENERIC, "LG524:GIF データ不正");
      }
      continue;
    }
    gf_throw(ctx, GF_ERROR_GENERIC, "LG553:GIF データ不正");
  }
}

// The tables and the mask, freed whatever happens.
struct gif_buffers {
  gf_context* ctx;
  gf_gif_info* info;
  ~gif_buffers() {
    gf_free(ctx, info->mask);
    gf_free(ctx, info->gct);
    gf_free(ctx, info->lct);
    // The record belongs to the caller and outlives the decoding, so no freed pointer may stay in
    // it.
    info->mask = info->gct = info->lct = nullptr;
  }
};

}  // namespace

gf_pixmap* gf_load_gif(gf_context* ctx, gf_gif_info* info, const unsigned char* data, size_t length, int only_info) {
  std::memset(info, 0, sizeof *info);
  if (length < 6) gf_throw(ctx, GF_ERROR_GENERIC, "LG131:GIFヘッダ不正終了");
  if (std::memcmp(data, "GIF", 3) != 0) gf_throw(ctx, GF_ERROR_GENERIC, "LG135:GIF シグネチャー不正");
  if (std::memcmp(data + 3, "87a", 3) == 0)
    info->gif89a = 0;
  else if (std::memcmp(data + 3, "89a", 3) == 0)
    info->gif89a = 1;
  else
    gf_throw(ctx, GF_ERROR_GENERIC, "LG138:GIF 不正バージョン");
  if (length - 6 < 7) gf_throw(ctx, GF_ERROR_GENERIC, "LG150:GIF 不正データ");
  const unsigned char* s = data + 6;
  info->width = u16(s);
  info->height = u16(s + 2);
  if (info->width == 0) gf_throw(ctx, GF_ERROR_GENERIC, "LG156:GIF 幅が０以下");
  if (info->height == 0) gf_throw(ctx, GF_ERROR_GENERIC, "LG159:GIF 高さが０以下");
  // Three bytes per pixel must fit 32 bits: at width 40000 the greatest height is 35791.
  if (info->height > (0xFFFFFFFFu / info->width) / 3) gf_throw(ctx, GF_ERROR_GENERIC, "LG162:GIF サイズ不正");
  const int flags = s[4];
  info->has_gct = (flags >> 7) & 1;
  info->gct_entries = 1 << ((flags & 7) + 1);
  info->background = std::min<int>(s[5], info->gct_entries - 1);
  info->aspect = s[6];
  info->xres = info->yres = 96;
  // The aspect byte stands for (aspect + 15) / 64: 49 leaves yres at 96, 113 doubles it to 192,
  // and 0 means not given.
  if (info->aspect) info->yres = static_cast<int>((info->aspect + 15) * 0.015625 * 96);
  info->image_width = info->width;
  info->image_height = info->height;
  if (only_info) return nullptr;

  const uint64_t pixels = uint64_t{info->width} * info->height;
  // Both the size and the ratio count four bytes per pixel, one LZW index becoming one RGBA pixel.
  if (!gf_image_size_fits_data(pixels * 4, length, 4 * kLzwRatio))
    gf_throw(ctx, GF_ERROR_GENERIC, "LG162:GIF サイズ不正");
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), static_cast<int>(info->width),
                                          static_cast<int>(info->height), nullptr, 1));
  // Set up before the first allocation it guards, so a throw from any later step frees the tables
  // and the mask.
  gif_buffers owned{ctx, info};
  info->mask = static_cast<unsigned char*>(gf_calloc(ctx, 1, static_cast<size_t>(pixels)));
  // Without a global table the canvas stays transparent and the mask 0 wherever no image draws.
  std::memset(pix->samples, 0, static_cast<size_t>(pixels * 4));
  const unsigned char* p = s + 7;
  const unsigned char* end = data + length;
  if (info->has_gct) {
    const size_t bytes = 3 * static_cast<size_t>(info->gct_entries);
    if (static_cast<size_t>(end - p) < bytes) gf_throw(ctx, GF_ERROR_GENERIC, "LG185:GIF カラーテーブル不正");
    info->gct = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, bytes));
    if (!info->gct) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", bytes);
    std::memcpy(info->gct, p, bytes);
    p += bytes;
    const unsigned char* bg = info->gct + 3 * info->background;
    for (uint64_t i = 0; i < pixels; i++) {
      std::memcpy(pix->samples + 4 * i, bg, 3);
      pix->samples[4 * i + 3] = 255;
    }
    std::memset(info->mask, 1, static_cast<size_t>(pixels));
  }
  read_blocks(ctx, info, pix.get(), p, end);
  // Until here the holder frees the pixmap on a throw; now it passes to the caller.
  return pix.release();
}
