// PNG: chunks IHDR, PLTE, tRNS, pHYs, IDAT and IEND; zlib inflates the image
// data straight into one buffer of its computed size, where the row filters
// are undone in place.
#include "engine/image/png.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"
#include "engine/image/unpack.h"

namespace {

// Deflate gives at most about 1032 bytes for one byte of data.
constexpr uint64_t kInflateRatio = 1032;

// Filled by parse_file from the chunks, then read by the loaders to build the pixmap or report its
// properties.
struct png_state {
  uint32_t width, height;
  int depth;
  // Samples per pixel as stored: 1 for an indexed image, and 2 or 4 when the file carries its own
  // alpha.
  int n;
  int cs_type;
  int interlace;
  int indexed;
  // Bytes the image data inflates to, counting one filter byte per row of each pass.
  uint64_t size;
  unsigned char* samples;  // owned
  // Four bytes per entry: red, green and blue from PLTE, then alpha from tRNS.
  unsigned char palette[256 * 4];
  int transparency;
  // The transparent colour of an image without a palette, at the file's own bit depth.
  int trns[3];
  int xres, yres;
};

// Each byte is widened before its shift, so a top byte of 128 or more does not run into the sign
// bit of an int.
uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// chunk points at the length field, so the type sits 4 bytes in and the caller must have at least
// 8 bytes left.
bool is_type(const unsigned char* chunk, const char* type) { return std::memcmp(chunk + 4, type, 4) == 0; }

// Bytes of one packed row without its filter byte.
uint64_t row_bytes(uint64_t width, int n, int depth) { return (width * n * depth + 7) >> 3; }

// The rows stand in the order the passes are stored in the data, which inflated_size and
// merge_passes both depend on.
const int kAdam7[7][4] = {
    // start x, start y, step x, step y
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

// Counts the columns and rows a pass covers, rounding up. Width 10 in the second pass gives (10 -
// 4 + 7) / 8 = 1 column. An image that ends before the pass starts gives 0, and the test keeps the
// unsigned subtraction from wrapping.
void pass_size(const png_state* st, int pass, uint32_t* w, uint32_t* h) {
  const int* a = kAdam7[pass];
  *w = st->width > static_cast<uint32_t>(a[0]) ? (st->width - a[0] + a[2] - 1) / a[2] : 0;
  *h = st->height > static_cast<uint32_t>(a[1]) ? (st->height - a[1] + a[3] - 1) / a[3] : 0;
}

uint64_t inflated_size(const png_state* st) {
  // Each row has one filter byte in front: 10 x 5 pixels of 8-bit RGB take (30 + 1) * 5 = 155
  // bytes.
  if (!st->interlace) return (row_bytes(st->width, st->n, st->depth) + 1) * st->height;
  uint64_t size = 0;
  for (int pass = 0; pass < 7; pass++) {
    uint32_t w, h;
    pass_size(st, pass, &w, &h);
    // A pass without columns or rows has no bytes at all, not even filter bytes; merge_passes
    // skips the same ones.
    if (w && h) size += (row_bytes(w, st->n, st->depth) + 1) * h;
  }
  return size;
}

// The index counts samples from the start of a row, not pixels, and the first sample sits in the
// highest bits. At depth 2, index 5 lies in byte 1 under a shift of (3 - 1) * 2 = 4. The value is
// returned unscaled.
unsigned int get_sample(const unsigned char* data, uint64_t index, int depth) {
  switch (depth) {
    case 1: return (data[index >> 3] >> (7 - (index & 7))) & 1;
    case 2: return (data[index >> 2] >> ((3 - (index & 3)) << 1)) & 3;
    case 4: return (data[index >> 1] >> ((1 - (index & 1)) << 2)) & 15;
    case 8: return data[index];
    case 16: return data[index << 1] << 8 | data[(index << 1) + 1];
    default: return 0;
  }
}

// Uses the same layout as get_sample. Below 8 bits it clears only its own bits before writing, so
// neighbours in the same byte survive.
void set_sample(unsigned char* data, uint64_t index, int depth, unsigned int value) {
  switch (depth) {
    case 1: {
      const int shift = 7 - static_cast<int>(index & 7);
      data[index >> 3] = static_cast<unsigned char>((data[index >> 3] & ~(1 << shift)) | (value & 1) << shift);
      break;
    }
    case 2: {
      const int shift = (3 - static_cast<int>(index & 3)) << 1;
      data[index >> 2] = static_cast<unsigned char>((data[index >> 2] & ~(3 << shift)) | (value & 3) << shift);
      break;
    }
    case 4: {
      const int shift = (1 - static_cast<int>(index & 1)) << 2;
      data[index >> 1] = static_cast<unsigned char>((data[index >> 1] & ~(15 << shift)) | (value & 15) << shift);
      break;
    }
    case 8: data[index] = static_cast<unsigned char>(value); break;
    case 16:
      data[index << 1] = static_cast<unsigned char>(value >> 8);
      data[(index << 1) + 1] = static_cast<unsigned char>(value);
      break;
    default: break;
  }
}

// Rejects impossible headers before anything is sized from them. The final size test divides step
// by step instead of multiplying, so the test itself cannot wrap.
void parse_header(gf_context* ctx, png_state* st, const unsigned char* p, uint32_t length) {
  // The fixed length must be confirmed first, because the reads below reach p[12].
  if (length != 13) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG232:IHDRチャンクサイズ不正");
  st->width = be32(p);
  st->height = be32(p + 4);
  st->depth = p[8];
  const int color = p[9];
  const int compression = p[10], filter = p[11];
  st->interlace = p[12];
  // Zero sides must be refused here, as the size test at the end divides by the width.
  if (st->width == 0) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG245:画像幅不正");
  if (st->height == 0) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG248:画像高さ不正");
  const int d = st->depth;
  if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG253:画像のビット深度不正");
  if (color == 2 && d < 8) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG256:TrueColorビット深度不正");
  if (color == 3 && d > 8) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG259:Indexビット深度不正");
  if (color == 4 && d < 8) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG262:アルファ付グレースケール ビット深度不正");
  if (color == 6 && d < 8) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG265:アルファ付TrueColor ビット深度不正");
  switch (color) {
    case 0: st->n = 1; st->cs_type = GF_COLORSPACE_GRAY; break;
    case 2: st->n = 3; st->cs_type = GF_COLORSPACE_RGB; break;
    // The file stores one index per pixel, hence n = 1, while the colours it stands for are RGB.
    case 3: st->n = 1; st->cs_type = GF_COLORSPACE_RGB; st->indexed = 1; break;
    case 4: st->n = 2; st->cs_type = GF_COLORSPACE_GRAY; break;
    case 6: st->n = 4; st->cs_type = GF_COLORSPACE_RGB; break;
    default: gf_throw(ctx, GF_ERROR_GENERIC, "LPNG284:不明なカラータイプ");
  }
  if (compression != 0) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG288:不明な圧縮形式");
  if (filter != 0) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG291:不明なフィルター");
  if (st->interlace > 1) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG294:インターレースサポート無し");
  // Pixmap sizes are ints: a side beyond that is refused with the rest.
  if (UINT32_MAX / st->width / st->n / (d / 8 + 1) < st->height || st->width > INT_MAX || st->height > INT_MAX)
    gf_throw(ctx, GF_ERROR_GENERIC, "LPNG297:画像サイズ オーバーフロー");
}

void parse_palette(gf_context* ctx, png_state* st, const unsigned char* p, uint32_t length) {
  // Bytes beyond a multiple of three are ignored. Entries the chunk does not supply become black,
  // so any 8-bit index has a defined colour.
  uint32_t entries = length / 3;
  if (entries > 256) {
    gf_warn(ctx, "too many samples in palette");
    entries = 256;
  }
  for (uint32_t i = 0; i < 256; i++) {
    // Only the first three bytes are written; the alpha keeps its preset 255 or whatever tRNS put
    // there.
    unsigned char* e = st->palette + 4 * i;
    if (i < entries) {
      e[0] = p[3 * i];
      e[1] = p[3 * i + 1];
      e[2] = p[3 * i + 2];
    } else {
      e[0] = e[1] = e[2] = 0;
    }
  }
}

void parse_transparency(gf_context* ctx, png_state* st, const unsigned char* p, uint32_t length) {
  st->transparency = 1;
  if (st->indexed) {
    if (length > 256) {
      gf_warn(ctx, "too many samples in transparency table");
      length = 256;
    }
    // A table shorter than the palette leaves the remaining entries opaque.
    for (uint32_t i = 0; i < 256; i++) st->palette[4 * i + 3] = i < length ? p[i] : 255;
    return;
  }
  if (length != static_cast<uint32_t>(2 * st->n)) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG352:tRNSチャンクサイズ不正");
  // The chunk uses two bytes per component at any depth. Masking to the depth, 15 at 4 bits, makes
  // the value comparable with what get_sample returns.
  for (int k = 0; k < st->n; k++) st->trns[k] = (p[2 * k] << 8 | p[2 * k + 1]) & ((1 << st->depth) - 1);
}

// Predicts from left, above and corner by taking the one nearest to a + b - c. Ties go to a, then
// b: 100, 120 and 110 give p = 110, so the corner wins with distance 0.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Undoes the filters of height rows in place and packs them without their
// filter bytes.
void undo_filters(unsigned char* samples, uint32_t width, uint32_t height, int n, int depth) {
  // The left neighbour is the same component one pixel back, or the previous byte when a pixel is
  // smaller than a byte.
  const size_t bpp = std::max((n * depth + 7) >> 3, 1);
  const size_t len = static_cast<size_t>(row_bytes(width, n, depth));
  const unsigned char* src = samples;
  unsigned char* dst = samples;
  // The first row has nothing above it, so above and corner count as 0. Each interlace pass starts
  // afresh this way, through its own call.
  const unsigned char* up = nullptr;
  for (uint32_t y = 0; y < height; y++) {
    // Reading the filter byte puts src one byte further ahead of dst with each row, so a write
    // never reaches a byte still to be read.
    const int type = *src++;
    // The row moves one byte back per row, so it is read before written.
    for (size_t i = 0; i < len; i++) {
      const int left = i >= bpp ? dst[i - bpp] : 0;
      const int above = up ? up[i] : 0;
      const int corner = up && i >= bpp ? up[i - bpp] : 0;
      int v = src[i];
      switch (type) {
        case 1: v += left; break;
        case 2: v += above; break;
        case 3: v += (left + above) >> 1; break;
        case 4: v += paeth(left, above, corner); break;
        // Type 0 and unknown types leave the bytes as stored; the filling of truncated data in
        // parse_file depends on this.
        default: break;
      }
      // The sum is kept modulo 256, as the filters require: 200 + 100 becomes 44.
      dst[i] = static_cast<unsigned char>(v);
    }
    up = dst;
    src += len;
    dst += len;
  }
}

void merge_passes(gf_context* ctx, png_state* st) {
  const uint64_t out_row = row_bytes(st->width, st->n, st->depth);
  auto* merged = static_cast<unsigned char*>(gf_malloc_array(ctx, st->height, static_cast<size_t>(out_row)));
  // set_sample merges into existing bytes, so they must start defined; the unused bits at the end
  // of a row stay 0.
  std::memset(merged, 0, static_cast<size_t>(out_row * st->height));
  unsigned char* pass_data = st->samples;
  const int n = st->n, depth = st->depth;
  for (int pass = 0; pass < 7; pass++) {
    uint32_t w, h;
    pass_size(st, pass, &w, &h);
    if (!w || !h) continue;
    undo_filters(pass_data, w, h, n, depth);
    const uint64_t in_row = row_bytes(w, n, depth);
    const int* a = kAdam7[pass];
    for (uint32_t y = 0; y < h; y++) {
      const unsigned char* in = pass_data + y * in_row;
      // Places a pass row in the full image: row 1 of the third pass goes to row 4 + 1 * 8 = 12,
      // and its pixel 1 to column 4.
      unsigned char* out = merged + (a[1] + static_cast<uint64_t>(y) * a[3]) * out_row;
      for (uint32_t x = 0; x < w; x++) {
        const uint64_t ox = a[0] + static_cast<uint64_t>(x) * a[2];
        for (int k = 0; k < n; k++)
          set_sample(out, ox * n + k, depth, get_sample(in, static_cast<uint64_t>(x) * n + k, depth));
      }
    }
    // Unfiltered rows were packed: the next pass starts after the filter bytes too.
    pass_data += (in_row + 1) * h;
  }
  // The old buffer is released only once the merged one is complete. If the allocation above
  // throws, st->samples still names the old one and its owner frees it once.
  gf_free(ctx, st->samples);
  st->samples = merged;
}

voidpf zalloc_png(voidpf opaque, uInt items, uInt size) {
  // Must return null instead of throwing, since an exception must not pass through zlib's C code;
  // zlib then reports the failure as an error code.
  return gf_malloc_array_no_throw(static_cast<gf_context*>(opaque), items, size);
}

void zfree_png(voidpf opaque, voidpf address) { gf_free(static_cast<gf_context*>(opaque), address); }

// Bytes of all IDAT chunks, bounding what the data can inflate to.
uint64_t idat_bytes(const unsigned char* p, const unsigned char* end) {
  uint64_t total = 0;
  // 12 bytes are the length, type and CRC around each body. A chunk running past the end just
  // stops the sum; the loop in parse_file raises the error.
  while (end - p >= 12) {
    const uint32_t len = be32(p);
    if (len > static_cast<uint64_t>(end - p - 12)) break;
    if (is_type(p, "IDAT")) total += len;
    if (is_type(p, "IEND")) break;
    p += len + 12;
  }
  return total;
}

// Inflate state that ends itself.
struct png_inflater {
  z_stream z{};
  // Set only while zlib's state exists, so the destructor neither ends a stream that was never
  // started nor ends one twice.
  bool open = false;
  ~png_inflater() {
    if (open) inflateEnd(&z);
  }
};

// Walks the chunks and leaves unfiltered, packed, non-interlaced rows in st->samples. With
// only_info it still checks the chunk lengths but allocates and inflates nothing.
void parse_file(gf_context* ctx, png_state* st, const unsigned char* data, size_t length, bool only_info) {
  // This also clears the samples pointer, so the state must not own a buffer yet.
  std::memset(st, 0, sizeof *st);
  // Makes every palette entry opaque until a tRNS chunk says otherwise.
  std::memset(st->palette, 255, sizeof st->palette);
  st->xres = st->yres = 96;
  if (length < 20 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0)
    gf_throw(ctx, GF_ERROR_GENERIC, "LPNG443:シグネチャー不正");
  const unsigned char* p = data + 8;
  const unsigned char* end = data + length;
  // The remaining length is tested first so that subtracting 12 cannot go negative, and the chunk
  // length is compared without adding it to a pointer.
  if (end - p < 12 || be32(p) > static_cast<uint64_t>(end - p - 12))
    gf_throw(ctx, GF_ERROR_GENERIC, "LPNG453:画像データ不正終了");
  if (!is_type(p, "IHDR")) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG459:IHDRチャンク不正開始");
  parse_header(ctx, st, p + 8, be32(p));
  p += be32(p) + 12;

  png_inflater inflater;
  z_stream& z = inflater.z;
  if (!only_info) {
    st->size = inflated_size(st);
    // Bytes per pixel the pixmap may need at most: RGB plus alpha for a palette, otherwise the
    // stored samples plus an alpha that tRNS may add. The chunk has not been read yet, so it is
    // allowed for here.
    const int n_out = st->indexed ? 4 : st->n + 1;
    if (!gf_image_size_fits_data(st->size, idat_bytes(p, end), kInflateRatio) ||
        !gf_image_size_fits_data(static_cast<uint64_t>(st->width) * st->height * n_out, UINT64_MAX, 1))
      gf_throw(ctx, GF_ERROR_GENERIC, "LPNG297:画像サイズ オーバーフロー");
    st->samples = static_cast<unsigned char*>(gf_malloc(ctx, static_cast<size_t>(st->size)));
    z.zalloc = zalloc_png;
    z.zfree = zfree_png;
    z.opaque = ctx;
    // The output position lives on in z between chunks, because the IDAT chunks together hold a
    // single zlib stream.
    z.next_out = st->samples;
    z.avail_out = static_cast<uInt>(st->size);
    if (inflateInit(&z) != Z_OK) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG491:ZIPエラー");
    inflater.open = true;
  }

  bool ended = false;
  while (end - p > 8) {
    if (end - p < 12 || be32(p) > static_cast<uint64_t>(end - p - 12))
      gf_throw(ctx, GF_ERROR_GENERIC, "LPNG504:画像データ不正終了");
    const uint32_t len = be32(p);
    const unsigned char* body = p + 8;
    if (is_type(p, "PLTE") && !only_info) {
      parse_palette(ctx, st, body, len);
    } else if (is_type(p, "tRNS") && !only_info) {
      // Relies on the indexed flag and component count from IHDR, which was parsed before this
      // loop.
      parse_transparency(ctx, st, body, len);
    } else if (is_type(p, "pHYs")) {
      if (len != 9) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG419:pHYsチャンクサイズ不正");
      if (body[8] == 1) {
        // Unit 1 means pixels per metre; times 254 / 10000 gives dots per inch, and 5000 rounds.
        // 2835 gives 725090 / 10000 = 72.
        st->xres = static_cast<int>((be32(body) * 254u + 5000u) / 10000u);
        st->yres = static_cast<int>((be32(body + 4) * 254u + 5000u) / 10000u);
      }
    } else if (is_type(p, "IDAT") && !only_info && len > 0) {
      z.next_in = const_cast<unsigned char*>(body);
      z.avail_in = len;
      const int code = inflate(&z, Z_SYNC_FLUSH);
      if (code != Z_OK && code != Z_STREAM_END) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG403:ZIPエラー");
      // Input left over means the stream holds more than the computed size, or ended before the
      // chunk did.
      if (z.avail_in != 0) {
        if (z.avail_out == 0) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG408:入力前の出力");
        gf_throw(ctx, GF_ERROR_GENERIC, "LPNG410:圧縮失敗");
      }
    } else if (is_type(p, "IEND")) {
      ended = true;
      break;
    }
    p += len + 12;
  }
  if (!only_info && z.avail_out > 0) {
    // Missing bytes become 255, filter bytes included. undo_filters treats type 255 as no filter,
    // so rows that are missing entirely stay at 255.
    std::memset(z.next_out, 255, z.avail_out);
    gf_warn(ctx, "missing pixel data in png image; possibly truncated");
  } else if (!ended) {
    gf_warn(ctx, "missing IEND chunk in png image; possibly truncated");
  }
  if (only_info) return;
  // Cleared before inflateEnd, so that a throw on its result does not make the destructor end the
  // stream again.
  inflater.open = false;
  if (inflateEnd(&z) != Z_OK) gf_throw(ctx, GF_ERROR_GENERIC, "LPNG549:ZIPエラー");
  if (st->interlace)
    merge_passes(ctx, st);
  else
    undo_filters(st->samples, st->width, st->height, st->n, st->depth);
}

// An indexed image has n = 1, so the flag must be tested too or it would be taken for gray.
gf_colorspace* state_colorspace(gf_context* ctx, const png_state* st) {
  return st->n >= 3 || st->indexed ? gf_device_rgb(ctx) : gf_device_gray(ctx);
}

gf_pixmap* apply_palette(gf_context* ctx, const png_state* st, const gf_pixmap* index) {
  gf_pixmap_holder out(ctx, gf_new_pixmap(ctx, state_colorspace(ctx, st), index->w, index->h, nullptr,
                                          st->transparency));
  const int n = out->n;
  for (int y = 0; y < out->h; y++) {
    const unsigned char* s = index->samples + y * index->stride;
    unsigned char* d = out->samples + y * out->stride;
    // n is 3, or 4 when tRNS was present, so the copy takes the entry's alpha exactly when the
    // pixmap has a place for it.
    for (int x = 0; x < out->w; x++, d += n) std::memcpy(d, st->palette + 4 * s[x], n);
  }
  return out.release();
}

// Compares the packed file samples rather than the pixmap's 8-bit ones, because the key is stored
// at the file's depth. A pixel becomes transparent only if all its components match.
void apply_transparency(const png_state* st, gf_pixmap* pix) {
  const uint64_t stride = row_bytes(st->width, st->n, st->depth);
  const int n = st->n;
  for (uint32_t y = 0; y < st->height; y++) {
    const unsigned char* row = st->samples + y * stride;
    unsigned char* d = pix->samples + y * pix->stride;
    for (uint32_t x = 0; x < st->width; x++, d += pix->n) {
      bool key = true;
      for (int k = 0; k < n && key; k++) key = get_sample(row, static_cast<uint64_t>(x) * n + k, st->depth) == static_cast<unsigned>(st->trns[k]);
      if (key) d[pix->n - 1] = 0;
    }
  }
}

// The state's sample buffer, freed on every path.
struct png_samples {
  gf_context* ctx;
  png_state* st;
  // Reads the pointer at destruction, so it frees whichever buffer is current after merge_passes
  // has swapped them.
  ~png_samples() { gf_free(ctx, st->samples); }
};

}  // namespace

gf_pixmap* gf_load_png(gf_context* ctx, const unsigned char* data, size_t length) {
  png_state st;
  st.samples = nullptr;
  png_samples owner{ctx, &st};
  parse_file(ctx, &st, data, length, false);
  const int w = static_cast<int>(st.width), h = static_cast<int>(st.height);
  // The filter bytes are gone by now, so the row length leaves them out.
  const size_t stride = static_cast<size_t>(row_bytes(st.width, st.n, st.depth));
  const int alpha = st.n == 2 || st.n == 4 || st.transparency;
  gf_pixmap_holder pix;
  if (st.indexed) {
    gf_pixmap_holder index(ctx, gf_new_pixmap(ctx, nullptr, w, h, nullptr, 1));
    // An alpha-only pixmap of one component takes the raw indices.
    gf_unpack_tile(ctx, index.get(), st.samples, 1, st.depth, stride, 1);
    pix.reset(ctx, apply_palette(ctx, &st, index.get()));
  } else {
    pix.reset(ctx, gf_new_pixmap(ctx, state_colorspace(ctx, &st), w, h, nullptr, alpha));
    gf_unpack_tile(ctx, pix.get(), st.samples, st.n, st.depth, stride, 0);
    if (st.transparency) apply_transparency(&st, pix.get());
  }
  // Has to come after the palette or colour key has settled the alpha, since the colours are
  // scaled by it; keyed pixels end up with zero colour as well.
  if (alpha) gf_premultiply_pixmap(ctx, pix.get());
  pix->xres = st.xres;
  pix->yres = st.yres;
  return pix.release();
}

// The outputs are written only after parsing succeeds, so a throw leaves them as they were. The
// caller receives its own reference to the colour space and must drop it.
void gf_load_png_info(gf_context* ctx, const unsigned char* data, size_t length, int* w, int* h, int* xres, int* yres,
                      gf_colorspace** cs) {
  png_state st;
  st.samples = nullptr;
  png_samples owner{ctx, &st};
  parse_file(ctx, &st, data, length, true);
  *w = static_cast<int>(st.width);
  *h = static_cast<int>(st.height);
  *xres = st.xres;
  *yres = st.yres;
  *cs = gf_keep_colorspace(ctx, state_colorspace(ctx, &st));
}
