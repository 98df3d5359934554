#include "sdk/images/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/output.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/pixmap.h"
#include "sdk/core/sdk.h"
#include "sdk/images/image_file.h"

namespace {

constexpr size_t kIdatSize = 2 * 1024 * 1024;
// The compressed data gathers in a buffer that starts at this and doubles
// as it fills, up to a whole chunk: most pages compress to far less.
constexpr size_t kFirstBufferSize = 64 * 1024;
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

void write_chunk(gf_context* ctx, gf_output* out, const char* type, const unsigned char* data, size_t n) {
  unsigned char head[8];
  put32(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (n) crc = crc32(crc, data, static_cast<uInt>(n));
  unsigned char tail[4];
  put32(tail, static_cast<uint32_t>(crc));
  gf_write_data(ctx, out, head, 8);
  if (n) gf_write_data(ctx, out, data, n);
  gf_write_data(ctx, out, tail, 4);
}

// The colour type of what the pixmap holds, or -1.
int color_type(const gf_pixmap* pix) {
  int colors = pix->n - pix->alpha;
  if (colors == 1) return pix->alpha ? 4 : 0;
  if (colors == 3) return pix->alpha ? 6 : 2;
  return -1;
}

voidpf zalloc_png(voidpf opaque, uInt items, uInt size) {
  return gf_malloc_array_no_throw(static_cast<gf_context*>(opaque), items, size);
}
void zfree_png(voidpf opaque, voidpf address) { gf_free(static_cast<gf_context*>(opaque), address); }

// The deflate stream and its buffers, released on every way out.
struct png_rows {
  gf_context* ctx;
  z_stream z{};
  bool started = false;
  unsigned char* row = nullptr;
  unsigned char* buffer = nullptr;
  size_t size = 0;  // of the buffer
  explicit png_rows(gf_context* c) : ctx(c) {}
  ~png_rows() {
    if (started) deflateEnd(&z);
    gf_free(ctx, row);
    gf_free(ctx, buffer);
  }
};

// Deflates what z holds; every 2 MiB of compressed data becomes an IDAT
// chunk. False on a zlib error.
bool deflate_into_chunks(gf_context* ctx, gf_output* out, png_rows& r, int flush) {
  for (;;) {
    int status = deflate(&r.z, flush);
    if (status == Z_STREAM_ERROR) return false;
    bool full = r.z.avail_out == 0;
    if (full && r.size < kIdatSize) {
      const size_t grown = std::min(r.size * 2, kIdatSize);
      r.buffer = static_cast<unsigned char*>(gf_realloc_array(ctx, r.buffer, grown, 1));
      r.z.next_out = r.buffer + r.size;
      r.z.avail_out = static_cast<uInt>(grown - r.size);
      r.size = grown;
    } else if (full) {
      write_chunk(ctx, out, "IDAT", r.buffer, kIdatSize);
      r.z.next_out = r.buffer;
      r.z.avail_out = kIdatSize;
    }
    if (flush == Z_FINISH && status == Z_STREAM_END) return true;
    if (flush != Z_FINISH && !full && r.z.avail_in == 0) return true;
    if (status == Z_BUF_ERROR && !full) return false;  // no progress possible
  }
}

// The Sub filter of a row: the first pixel's samples as they are, every
// later sample less the same channel of the pixel to its left, sixteen at
// a time.
void sub_filter(unsigned char* dst, const unsigned char* src, size_t line, size_t n) {
  typedef uint8_t bytes16 __attribute__((vector_size(16)));
  const size_t first = std::min(n, line);
  std::memcpy(dst, src, first);
  size_t i = first;
  for (; i + 16 <= line; i += 16) {
    bytes16 a, b;
    std::memcpy(&a, src + i, 16);
    std::memcpy(&b, src + i - n, 16);
    a -= b;
    std::memcpy(dst + i, &a, 16);
  }
  for (; i < line; ++i) dst[i] = static_cast<unsigned char>(src[i] - src[i - n]);
}

struct png_job {
  const gf_pixmap* pix;
  int type;             // colour type
  bool threshold_gray;  // colour mode 3: gray samples against the bi-level threshold
};

// Writes the whole file; false on a compression error. Write errors are
// thrown by the output.
bool write_image(gf_context* ctx, gf_output* out, const void* arg) {
  const png_job& job = *static_cast<const png_job*>(arg);
  const gf_pixmap* pix = job.pix;
  const qm_settinga* s = qm_settings(ctx);
  unsigned char ihdr[13];
  put32(ihdr, static_cast<uint32_t>(pix->w));
  put32(ihdr + 4, static_cast<uint32_t>(pix->h));
  ihdr[8] = 8;
  ihdr[9] = static_cast<unsigned char>(job.type);
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  gf_write_data(ctx, out, kSignature, sizeof kSignature);
  write_chunk(ctx, out, "IHDR", ihdr, sizeof ihdr);
  unsigned char phys[9];
  put32(phys, static_cast<uint32_t>(s->x_resolution * 39.37));
  put32(phys + 4, static_cast<uint32_t>(s->y_resolution * 39.37));
  phys[8] = 1;
  write_chunk(ctx, out, "pHYs", phys, sizeof phys);

  const int n = pix->n;
  const size_t line = size_t(pix->w) * n;
  png_rows r(ctx);
  r.row = static_cast<unsigned char*>(gf_malloc(ctx, line + 1));
  r.buffer = static_cast<unsigned char*>(gf_malloc(ctx, kFirstBufferSize));
  r.size = kFirstBufferSize;
  r.z.zalloc = zalloc_png;
  r.z.zfree = zfree_png;
  r.z.opaque = ctx;
  if (deflateInit(&r.z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  r.started = true;
  r.z.next_out = r.buffer;
  r.z.avail_out = static_cast<uInt>(r.size);
  const uint8_t t = s->threshold;
  for (int y = 0; y < pix->h; ++y) {
    const unsigned char* src = pix->samples + y * pix->stride;
    unsigned char* dst = r.row + 1;
    r.row[0] = 1;  // Sub
    if (job.threshold_gray) {
      for (int x = 0; x < pix->w; ++x) dst[x] = t < src[x] ? 255 : 0;
      for (size_t i = line; i-- > size_t(n);) dst[i] = static_cast<unsigned char>(dst[i] - dst[i - n]);
    } else {
      sub_filter(dst, src, line, size_t(n));
    }
    r.z.next_in = r.row;
    r.z.avail_in = static_cast<uInt>(line + 1);
    if (!deflate_into_chunks(ctx, out, r, y + 1 == pix->h ? Z_FINISH : Z_NO_FLUSH)) return false;
  }
  size_t rest = r.size - r.z.avail_out;
  if (rest) write_chunk(ctx, out, "IDAT", r.buffer, rest);
  write_chunk(ctx, out, "IEND", nullptr, 0);
  return true;
}

}  // namespace

int qm_write_png(gf_context* ctx, gf_pixmap* pix, const char* path) {
  qm_image_file file(path);
  return qm_write_png_file(ctx, pix, file);
}

int qm_write_png_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file) {
  gf_pixmap_holder converted;
  pix = qm_pixmap_for_writing(ctx, pix, &converted);
  if (!pix) return QM_NO_MEMORY;
  const int mode = qm_settings(ctx)->color_mode;
  png_job job{pix, color_type(pix), mode == 3 && pix->n == 1};
  if (job.type < 0 || pix->s || pix->w <= 0 || pix->h <= 0 || (mode == 3 && pix->alpha)) return QM_BAD_ARGUMENT;
  // A row must fit the deflate input in one piece.
  if (int64_t(pix->w) * pix->n + 1 > int64_t(UINT32_MAX / 2)) return QM_BAD_ARGUMENT;
  return qm_write_image_file(ctx, file, write_image, &job);
}
