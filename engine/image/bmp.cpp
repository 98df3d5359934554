// BMP files. Every read is checked against the data's end: the bitmap
// offset is limited to it, so the colour table and the bitmap never reach
// past it.
#include "engine/image/bmp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/jpeg.h"
#include "engine/image/pixmap.h"
#include "engine/image/png.h"

namespace {

// An RLE code of two bytes gives at most 255 pixels of 3 bytes.
constexpr uint64_t kRleRatio = 384;

// Builds the value byte by byte, low byte first, so p needs no alignment and the host's byte order
// does not matter: bytes 34 12 give 0x1234. No length is known here, so the caller checks that
// both bytes exist.
uint32_t u16(const unsigned char* p) { return p[0] | p[1] << 8; }
// Each byte is widened to unsigned before the shift, because p[3] << 24 on a plain int could run
// into the sign bit.
uint32_t u32(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
// Reads the same four bytes as a signed number, which is how a negative height reaches
// parse_headers.
int i32(const unsigned char* p) { return static_cast<int>(u32(p)); }

// Describes a mask by its trailing zeros and the length of its lowest run of ones: 0x03E0 gives
// shift 5 and bits 5. Bits above a gap are not counted, so 0x5 gives shift 0 and bits 1; channel
// clamps what such a mask lets through.
void mask_shape(uint32_t mask, int* shift, int* bits) {
  *shift = *bits = 0;
  // A zero mask has to leave here, since the loop below would look for a set bit forever. It
  // reports 0 bits, which channel turns into 0 and decode_bitmap reads as no alpha.
  if (!mask) return;
  while (!(mask & 1)) {
    mask >>= 1;
    (*shift)++;
  }
  while (mask & 1) {
    mask >>= 1;
    (*bits)++;
  }
}

// Sets 5-5-5 for 16 bits and 8-8-8 for 32 bits. For other depths the colour masks keep the zeros
// of the cleared header. It depends on bit_count, so that field must be filled in first.
void default_masks(gf_bmp_header* h) {
  if (h->bit_count == 16) {
    h->rmask = 0x7C00;
    h->gmask = 0x03E0;
    h->bmask = 0x001F;
  } else if (h->bit_count == 32) {
    h->rmask = 0xFF0000;
    h->gmask = 0xFF00;
    h->bmask = 0xFF;
  }
  h->amask = 0;
}

// The headers; gives the offset after them.
size_t parse_headers(gf_context* ctx, gf_bmp_header* h, const unsigned char* d, size_t len) {
  if (len < 14) gf_throw(ctx, GF_ERROR_GENERIC, "LB110:BMPヘッダ不正");
  if (d[0] != 'B' || d[1] != 'M') gf_throw(ctx, GF_ERROR_GENERIC, "LB114:BMPシグネチャー不正");
  // Limited to INT32_MAX as well as to the data, so that the cast to int cannot turn a large value
  // negative.
  h->file_size = static_cast<int>(std::min<uint64_t>(u32(d + 2), std::min<size_t>(len, INT32_MAX)));
  // Keeping the offset within len is what lets gf_load_bmp_info subtract its start from len
  // without wrapping.
  h->bitmap_offset = static_cast<int>(std::min<uint64_t>(u32(d + 10), std::min<size_t>(len, INT32_MAX)));
  // The check above guarantees 14 bytes, so the subtraction cannot wrap. Four more are needed to
  // read the header's own size, which decides the layout of all that follows.
  if (len - 14 < 4) gf_throw(ctx, GF_ERROR_GENERIC, "LB884:BMPcoreヘッダ不正終了");
  const unsigned char* p = d + 14;
  const size_t left = len - 14;
  const uint32_t size = u32(p);
  int64_t height = 0;
  // The shortest header has unsigned 16-bit dimensions, so its rows are always bottom-up, and
  // quad_palette stays 0 for colour entries of three bytes.
  if (size == 12) {
    if (left < 12) gf_throw(ctx, GF_ERROR_GENERIC, "LB136:BMPcoreヘッダで不正な終了");
    h->width = static_cast<int>(u16(p + 4));
    height = u16(p + 6);
    h->bit_count = static_cast<int>(u16(p + 10));
    // This header has no resolution fields. 2835 pixels per metre comes out of gf_bmp_resolution
    // as 72 dots per inch.
    h->xres = h->yres = 2835;
    h->compression = 0;
    default_masks(h);
  } else if (size == 16 || size == 64) {
    if (left < 16) gf_throw(ctx, GF_ERROR_GENERIC, "LB165:BMPos2ヘッダ不正終了");
    h->width = i32(p + 4);
    height = i32(p + 8);
    h->bit_count = static_cast<int>(u16(p + 14));
    h->compression = 0;
    if (size == 64) {
      if (left < 64) gf_throw(ctx, GF_ERROR_GENERIC, "LB177:BMPos2ヘッダ不正終了");
      const uint32_t c = u32(p + 16);
      // Code 4 means RLE24 in this header but JPEG in the larger ones, so it is stored as -1.
      // Values with the top bit set become 42 first; otherwise 0xFFFFFFFF would be cast to -1 and
      // pass for RLE24.
      h->compression = c & 0x80000000u ? 42 : c == 4 ? -1 : static_cast<int>(c);
      h->xres = i32(p + 24);
      h->yres = i32(p + 28);
      h->colors = i32(p + 32);
    }
    default_masks(h);
    h->quad_palette = 1;
  } else if (size == 40 || size == 52 || size == 56 || size == 108 || size == 124) {
    if (left < 40) gf_throw(ctx, GF_ERROR_GENERIC, "LB227:BMPinfoヘッダ不正終了");
    h->width = i32(p + 4);
    height = i32(p + 8);
    // A negative height means that the first stored row is the top one. The 64-bit variable allows
    // even -2147483648 to be negated; the range check below then refuses it.
    if (height < 0) {
      h->top_down = 1;
      height = -height;
    }
    h->bit_count = static_cast<int>(u16(p + 14));
    const uint32_t c = u32(p + 16);
    h->compression = c > 6 ? 42 : static_cast<int>(c);
    h->xres = i32(p + 24);
    h->yres = i32(p + 28);
    h->colors = i32(p + 32);
    // Only the 40-byte header is followed by separate masks; the longer ones hold them inside,
    // from offset 40.
    if (size == 40 && (h->compression == 3 || h->compression == 6) && (h->bit_count == 16 || h->bit_count == 32))
      h->extra_masks = 1;
    // Must come before the explicit masks are read, since it would overwrite them.
    default_masks(h);
    if (size >= 52) {
      if (left < 52) gf_throw(ctx, GF_ERROR_GENERIC, "LB262:BMPinfoヘッダ不正終了");
      // The mask fields count only for bit fields; with any other compression the defaults stay in
      // force.
      if (h->compression == 3) {
        h->rmask = u32(p + 40);
        h->gmask = u32(p + 44);
        h->bmask = u32(p + 48);
      }
    }
    if (size >= 56) {
      if (left < 56) gf_throw(ctx, GF_ERROR_GENERIC, "LB274:BMPnfoヘッダ不正終了");
      if (h->compression == 3) h->amask = u32(p + 52);
    }
    h->quad_palette = 1;
  } else {
    gf_throw(ctx, GF_ERROR_GENERIC, "LB899:BMP不正ヘッダサイズ");
  }
  // A header that claims more than the data holds ends at the data.
  size_t end = 14 + std::min<size_t>(size, left);
  if (h->extra_masks) {
    const size_t need = h->compression == 3 ? 12 : 16;
    // end is at most len here, so the difference cannot wrap.
    if (len - end < need)
      gf_throw(ctx, GF_ERROR_GENERIC, h->compression == 3 ? "LB296:BMPmaskヘッダ不正終了" : "LB307:BMPmaskヘッダ不正終了");
    h->rmask = u32(d + end);
    h->gmask = u32(d + end + 4);
    h->bmask = u32(d + end + 8);
    // Moves past the masks so that the bitmap cannot be taken to start inside them when the file's
    // offset is too small.
    end += need;
  }
  // The shapes are taken only now, when defaults, header fields and trailing masks have all had
  // their turn.
  mask_shape(h->rmask, &h->rshift, &h->rbits);
  mask_shape(h->gmask, &h->gshift, &h->gbits);
  mask_shape(h->bmask, &h->bshift, &h->bbits);
  mask_shape(h->amask, &h->ashift, &h->abits);

  // Narrowed for the error message only; the range check uses the 64-bit height, so a huge value
  // is not hidden by the cast.
  h->height = static_cast<int>(std::min<int64_t>(height, INT32_MAX));
  if (h->width < 1 || h->width > 32767 || height < 1 || height > 32767)
    gf_throw(ctx, GF_ERROR_GENERIC, "LB908:BMPサイズ(%d x %d)範囲外", h->width, h->height);
  // Refuses the marker 42, which stands for every compression code the header branches could not
  // accept.
  if (h->compression < -1 || h->compression > 6) gf_throw(ctx, GF_ERROR_GENERIC, "LB915:BMP不正な圧縮方式");
  const int b = h->bit_count;
  bool allowed = false;
  // Ties each compression to its pixel sizes. Zero bits pass only for embedded JPEG and PNG, which
  // leave before decode_bitmap, so the divisions by bit_count there have a divisor of at least 1.
  switch (h->compression) {
    case 0: allowed = b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; break;
    case 1: allowed = b == 8; break;
    case 2: allowed = b == 4; break;
    case 3:
    case 6: allowed = b == 16 || b == 32; break;
    case 4:
    case 5: allowed = b == 0; break;
    case -1: allowed = b == 24; break;
  }
  if (!allowed) gf_throw(ctx, GF_ERROR_GENERIC, "LB928:BMP圧縮 ビット数/画素不正");
  // A run of mask bits longer than the pixel cannot be filled. This compares lengths only, not
  // where in the pixel the run lies.
  if (h->rbits > b) gf_throw(ctx, GF_ERROR_GENERIC, "LB931:BMP画像 赤マスクビット不正");
  if (h->gbits > b) gf_throw(ctx, GF_ERROR_GENERIC, "LB934:BMP画像 緑マスクビット不正");
  if (h->bbits > b) gf_throw(ctx, GF_ERROR_GENERIC, "LB937:BMP画像 青マスクビット不正");
  if (h->abits > b) gf_throw(ctx, GF_ERROR_GENERIC, "LB940:BMP アルファマスクビット不正");
  return end;
}

// Allows the channels of an entry to differ by up to 2. With no entries it gives true, so a wholly
// missing table is replaced by a gray ramp.
bool palette_is_gray(const unsigned char* pal, int entries) {
  for (int i = 0; i < entries; i++) {
    const unsigned char* e = pal + 3 * i;
    if (std::abs(e[0] - e[1]) > 2 || std::abs(e[1] - e[2]) > 2 || std::abs(e[0] - e[2]) > 2) return false;
  }
  return true;
}

// Stores in R, G, B order, the order in which decode_bitmap copies entries to the pixmap. i must
// be below 256.
void set_entry(unsigned char* pal, int i, int r, int g, int b) {
  pal[3 * i] = static_cast<unsigned char>(r);
  pal[3 * i + 1] = static_cast<unsigned char>(g);
  pal[3 * i + 2] = static_cast<unsigned char>(b);
}

const unsigned char kColors16[16][3] = {
    {0, 0, 0},     {0, 0, 170},   {0, 170, 0},   {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85}, {85, 85, 255}, {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
};

// Called after read entries were stored. For 4 and 8 bits those are kept and only the rest is
// filled; for 1 and 2 bits the whole table is replaced.
void default_palette(gf_context* ctx, gf_bmp_header* h, int read) {
  gf_warn(ctx, "color table too short; loading default palette");
  unsigned char* pal = h->palette;
  switch (h->bit_count) {
    case 1:
      set_entry(pal, 0, 0, 0, 0);
      set_entry(pal, 1, 255, 255, 255);
      break;
    case 2:
      for (int i = 0; i < 4; i++) {
        // Gives 0, 84, 168 and 255; the last is set apart because 84 * 3 would stop at 252.
        const int g = i == 3 ? 255 : 84 * i;
        set_entry(pal, i, g, g, g);
      }
      break;
    case 4: {
      // Judged before the loop adds entries, so that only colours from the file decide. The gray
      // steps of 17 end exactly at 255 for entry 15.
      const bool gray = palette_is_gray(pal, read);
      for (int i = read; i < 16; i++) {
        if (gray)
          set_entry(pal, i, 17 * i, 17 * i, 17 * i);
        else
          set_entry(pal, i, kColors16[i][0], kColors16[i][1], kColors16[i][2]);
      }
      break;
    }
    case 8: {
      // A non-gray table is continued with a 6 x 6 x 6 cube in steps of 51, red changing fastest
      // and green slowest. Entry 100 has red 100 % 6 = 4, green 100 / 36 = 2 and blue 16 % 6 = 4,
      // giving (204, 102, 204). Entries from 216 on are black.
      const bool gray = palette_is_gray(pal, read);
      for (int i = read; i < 256; i++) {
        if (gray)
          set_entry(pal, i, i, i, i);
        else if (i < 216)
          set_entry(pal, i, 51 * (i % 6), 51 * (i / 36), 51 * ((i / 6) % 6));
        else
          set_entry(pal, i, 0, 0, 0);
      }
      break;
    }
  }
}

// The colour table; gives the offset after it.
size_t parse_palette(gf_context* ctx, gf_bmp_header* h, const unsigned char* d, size_t end) {
  if (h->bit_count > 8) return end;
  const uint32_t full = 1u << h->bit_count;
  // Zero colours means a full table. A negative count becomes a huge unsigned one and is cut to
  // full too, so at most 256 entries are written.
  const uint32_t wanted = h->colors == 0 ? full : std::min<uint32_t>(static_cast<uint32_t>(h->colors), full);
  const size_t entry = h->quad_palette ? 4 : 3;
  const size_t offset = static_cast<size_t>(h->bitmap_offset);
  // Only the bytes between the headers and the bitmap can be colour entries. An offset at or
  // before end leaves none, and the default palette is used.
  const size_t available = offset > end ? (offset - end) / entry : 0;
  const int read = static_cast<int>(std::min<size_t>(wanted, available));
  for (int i = 0; i < read; i++) {
    const unsigned char* e = d + end + i * entry;
    // Entries are stored blue, green, red; a fourth byte, where present, is skipped by the step of
    // entry.
    set_entry(h->palette, i, e[2], e[1], e[0]);
  }
  // Compared with wanted, not full: an 8-bit file that declares 16 colours and has them gets no
  // warning, and entries 16 to 255 stay black.
  if (static_cast<uint32_t>(read) < wanted) default_palette(ctx, h, read);
  return end + read * entry;
}

// RLE8, RLE4 and RLE24 into a zeroed buffer of bottom-up rows.
struct rle_target {
  // Borrowed: gf_load_bmp_info allocates the block and its guard holds it.
  unsigned char* buf;
  uint64_t total;  // bytes
  uint64_t stride;
  int bits;  // per pixel
  // A delta or an end of line may move the position past the buffer; nothing is written until fits
  // has accepted it.
  uint64_t x = 0, y = 0;  // pixels, rows
  // The bit offset of the current pixel, or false past the end.
  bool fits(uint64_t pixels) const {
    // Checks against the end of the whole buffer, not of the row, so a long run continues into the
    // following row's bytes. With 8 bits, stride 8 and total 16, two pixels at x = 6, y = 1 just
    // fit (128 bits) and three do not.
    return y * stride * 8 + (x + pixels) * bits <= total * 8;
  }
  // Writes without a check of its own; fits must have accepted the whole run before.
  void put(uint64_t px, unsigned int v) {
    const uint64_t bit = y * stride * 8 + px * bits;
    unsigned char* p = buf + bit / 8;
    // Four-bit pixels share a byte, the first in the high half, so that case rewrites one half and
    // keeps the neighbour. The other sizes start on whole bytes.
    if (bits == 8) {
      *p = static_cast<unsigned char>(v);
    } else if (bits == 4) {
      *p = static_cast<unsigned char>(bit % 8 ? (*p & 0xF0) | (v & 15) : (*p & 0x0F) | (v & 15) << 4);
    } else {
      // The low byte goes first, which restores the file's blue, green, red order that
      // decode_bitmap expects for 24 bits.
      p[0] = static_cast<unsigned char>(v);
      p[1] = static_cast<unsigned char>(v >> 8);
      p[2] = static_cast<unsigned char>(v >> 16);
    }
  }
};

// Runs through the codes until an end code, a cut-off code or a write that would not fit. In each
// case the pixels expanded so far stay in the buffer, and the caller still decodes them.
void expand_rle(gf_context* ctx, const gf_bmp_header* h, rle_target* t, const unsigned char* d, size_t len) {
  size_t pos = 0;
  const int mode = h->compression;  // 1 RLE8, 2 RLE4, -1 RLE24
  bool ended = false;
  while (len - pos >= 2) {
    const unsigned int n = d[pos], v = d[pos + 1];
    if (n > 0) {
      unsigned int value = v;
      if (mode == -1) {
        // An RLE24 run takes four bytes, a count and one colour, so the loop's test for two is not
        // enough.
        if (len - pos < 4) break;
        value = d[pos + 1] | d[pos + 2] << 8 | d[pos + 3] << 16;
        pos += 4;
      } else {
        pos += 2;
      }
      // The entire run is checked before its first pixel is written.
      if (!t->fits(n)) {
        gf_warn(ctx, "buffer overflow in bitmap data in bmp image");
        return;
      }
      for (unsigned int i = 0; i < n; i++) {
        // An RLE4 run alternates the two halves of its byte: a count of 5 with 0x12 gives 1, 2, 1,
        // 2, 1.
        const unsigned int px = mode == 2 ? (i % 2 ? v & 15 : v >> 4) : value;
        t->put(t->x + i, px);
      }
      t->x += n;
      continue;
    }
    if (v == 0) {  // end of line
      pos += 2;
      t->x = 0;
      t->y++;
      continue;
    }
    if (v == 1) {  // end of bitmap
      ended = true;
      break;
    }
    if (v == 2) {  // delta
      if (len - pos < 4) break;
      // Pixels jumped over keep the buffer's zeros, which means palette entry 0, or black for
      // RLE24.
      t->x += d[pos + 2];
      t->y += d[pos + 3];
      pos += 4;
      continue;
    }
    // Absolute: v literal pixels, padded to a 16-bit boundary.
    const uint64_t bytes = mode == 1 ? v : mode == 2 ? (v + 1) / 2 : 3 * uint64_t{v};
    // Rounds up to an even count: three RLE8 pixels take 4 bytes, five RLE4 pixels take 3 and are
    // padded to 4, three RLE24 pixels take 9 and are padded to 10.
    const uint64_t padded = (bytes + 1) & ~uint64_t{1};
    if (len - pos - 2 < padded) break;
    if (!t->fits(v)) {
      gf_warn(ctx, "buffer overflow in bitmap data in bmp image");
      return;
    }
    const unsigned char* lit = d + pos + 2;
    for (unsigned int i = 0; i < v; i++) {
      unsigned int px;
      if (mode == 1)
        px = lit[i];
      else if (mode == 2)
        px = i % 2 ? lit[i / 2] & 15 : lit[i / 2] >> 4;
      else
        px = lit[3 * i] | lit[3 * i + 1] << 8 | lit[3 * i + 2] << 16;
      t->put(t->x + i, px);
    }
    t->x += v;
    pos += 2 + padded;
  }
  // A stream without an end code is accepted silently when its position has reached the end of the
  // buffer; RLE4 gets no warning in either case.
  if (!ended && mode != 2 && t->y * t->stride * 8 + t->x * t->bits < t->total * 8)
    gf_warn(ctx, "premature end of bitmap data in bmp image");
}

// Indexed by the number of mask bits: multiplying by the entry and shifting right by 5 stretches a
// short channel towards 0 to 255. Full 5-bit value 31 gives 31 * 264 >> 5 = 255, and 16 gives 132.
const int kLowBitScale[8] = {0, 8191, 2730, 1170, 546, 264, 130, 64};

// Channels of eight bits or more keep their top eight, so 10-bit 1023 becomes 255. The clamp
// matters for masks with gaps, whose value can exceed what the counted bits hold: mask 0x5 counts
// 1 bit but can give 5.
inline unsigned char channel(uint32_t value, uint32_t mask, int shift, int bits) {
  const uint32_t c = (value & mask) >> shift;
  const uint64_t v = bits <= 7 ? (uint64_t{c} * kLowBitScale[bits]) >> 5 : c >> (bits - 8);
  return static_cast<unsigned char>(std::min<uint64_t>(v, 255));
}

gf_pixmap* decode_bitmap(gf_context* ctx, gf_bmp_header* h, const unsigned char* bits, size_t len) {
  const int bc = h->bit_count;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes.
  const uint64_t row = ((uint64_t{static_cast<uint32_t>(h->width)} * bc + 31) / 32) * 4;
  // Dividing avoids a product of row and height, and row is at least 4 here. Once this passes,
  // every row the loop reads lies within the data.
  if (len / row < static_cast<uint64_t>(h->height)) gf_throw(ctx, GF_ERROR_GENERIC, "LB714:BMPデータ不正終了");
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, gf_device_rgb(ctx), h->width, h->height, nullptr, 1));
  const int w = h->width;
  for (int r = 0; r < h->height; r++) {
    const unsigned char* s = bits + r * row;
    // Bottom-up files store the last row first, so row r lands at height - 1 - r.
    const int y = h->top_down ? r : h->height - 1 - r;
    unsigned char* d = pix->samples + y * pix->stride;
    for (int x = 0; x < w; x++, d += 4) {
      // Opaque unless an alpha mask replaces it below.
      d[3] = 255;
      if (bc <= 8) {
        const int per = 8 / bc;
        // The leftmost pixel sits in the highest bits. With 2 bits per pixel, x = 5 is in byte 1
        // and is shifted by 8 - 2 - 2 = 4.
        const int idx = (s[x / per] >> (8 - bc - (x % per) * bc)) & ((1 << bc) - 1);
        std::memcpy(d, h->palette + 3 * idx, 3);
      } else if (bc == 24) {
        d[0] = s[3 * x + 2];
        d[1] = s[3 * x + 1];
        d[2] = s[3 * x];
      } else {
        const uint32_t v = bc == 16 ? u16(s + 2 * x) : u32(s + 4 * x);
        d[0] = channel(v, h->rmask, h->rshift, h->rbits);
        d[1] = channel(v, h->gmask, h->gshift, h->gbits);
        d[2] = channel(v, h->bmask, h->bshift, h->bbits);
        if (h->abits > 0) d[3] = channel(v, h->amask, h->ashift, h->abits);
      }
    }
  }
  // The loop stores colours as they are in the file, with alpha beside them; the multiplication
  // has to wait until all of a pixel's channels are known.
  gf_premultiply_pixmap(ctx, pix.get());
  return pix.release();
}

}  // namespace

// There are 39.37008 inches in a metre: 3780 gives 96.01, truncated to 96. A header without a
// resolution gives 0.
int gf_bmp_resolution(int pixels_per_metre) { return static_cast<int>(pixels_per_metre / 39.37008); }

gf_pixmap* gf_load_bmp_info(gf_context* ctx, gf_bmp_header* h, const unsigned char* d, size_t len, int only_info) {
  // The header branches set only the fields they have; colors, top_down, extra_masks and unused
  // palette entries rely on this zero.
  std::memset(h, 0, sizeof *h);
  size_t end = parse_headers(ctx, h, d, len);
  if (only_info) return nullptr;
  if (h->compression == 4 || h->compression == 5) {
    // The bitmap starts where the file says, but not before the headers end. Both values are at
    // most len.
    const size_t start = std::max(end, static_cast<size_t>(h->bitmap_offset));
    return h->compression == 4 ? gf_load_jpeg(ctx, d + start, len - start) : gf_load_png(ctx, d + start, len - start);
  }
  end = parse_palette(ctx, h, d, end);
  const size_t start = std::max(end, static_cast<size_t>(h->bitmap_offset));
  const unsigned char* bits = d + start;
  const size_t left = len - start;
  const uint64_t pixmap_bytes = uint64_t{static_cast<uint32_t>(h->width)} * h->height * 4;
  // Uncompressed data is decoded in place. Its length is not limited here because decode_bitmap
  // compares the rows with the data itself.
  if (h->compression != 1 && h->compression != 2 && h->compression != -1) {
    if (!gf_image_size_fits_data(pixmap_bytes, UINT64_MAX, 1))
      gf_throw(ctx, GF_ERROR_GENERIC, "LB908:BMPサイズ(%d x %d)範囲外", h->width, h->height);
    return decode_bitmap(ctx, h, bits, left);
  }
  const uint64_t w = static_cast<uint32_t>(h->width);
  rle_target t;
  t.bits = h->compression == 1 ? 8 : h->compression == 2 ? 4 : 24;
  // Must equal the row length decode_bitmap computes, since it reads this buffer as an ordinary
  // bitmap. For RLE4 and width 5 both give 4 bytes.
  t.stride = h->compression == 1 ? (w + 3) / 4 * 4 : h->compression == 2 ? ((w + 1) / 2 + 3) / 4 * 4 : (3 * w + 3) / 4 * 4;
  t.total = t.stride * h->height;
  // Runs and literals cannot fill more than this; the rest would stay 0.
  if (!gf_image_size_fits_data(t.total, left, kRleRatio) || !gf_image_size_fits_data(pixmap_bytes, UINT64_MAX, 1))
    gf_throw(ctx, GF_ERROR_GENERIC, "LB908:BMPサイズ(%d x %d)範囲外", h->width, h->height);
  // Zeroed because deltas, early line ends and truncated data leave pixels unwritten.
  t.buf = static_cast<unsigned char*>(gf_calloc(ctx, 1, static_cast<size_t>(t.total)));
  gf_block_guard buf_guard(ctx, t.buf);
  expand_rle(ctx, h, &t, bits, left);
  h->bit_count = t.bits;
  return decode_bitmap(ctx, h, t.buf, static_cast<size_t>(t.total));
}

gf_pixmap* gf_load_bmp(gf_context* ctx, const unsigned char* data, size_t length) {
  gf_bmp_header h;
  gf_pixmap* pix = gf_load_bmp_info(ctx, &h, data, length, 0);
  // Set for embedded JPEG and PNG images too, so the BMP header's resolution replaces whatever
  // their decoders stored.
  pix->xres = gf_bmp_resolution(h.xres);
  pix->yres = gf_bmp_resolution(h.yres);
  return pix;
}
