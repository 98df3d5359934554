/*
 * Writes a pixmap as an uncompressed BMP, through one path for both header kinds. The entry points
 * that take a path open a qm_image_file and pass it to those that take a file, which differ only
 * in the core flag given to write_bmp. That checks and converts the pixmap, fixes the row layout
 * and hands write_file with a bmp_job to qm_write_image_file. The job only points to the pixmap,
 * so both must last until that call returns.
 */
#include "sdk/images/bmp_writer.h"

#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/foundation/output.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/pixmap.h"
#include "sdk/core/sdk.h"
#include "sdk/images/image_file.h"

namespace {

void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
// Little-endian whatever the machine: put16 keeps the low 16 bits of what it is given, so v needs
// no mask.
void put32(unsigned char* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

struct bmp_layout {
  int bits;           // 24, 8 or 1
  int64_t row_bytes;  // padded to 4
  int palette;        // entries
};

// Rounds a row up to a multiple of 4 bytes: 10 pixels take 30 bytes at 24 bits, padded to 32, and
// 2 bytes at 1 bit, padded to 4.
bmp_layout layout_of(const gf_pixmap* pix, int mode) {
  bmp_layout l{};
  l.bits = pix->n == 3 ? 24 : (mode == 1 ? 8 : 1);
  int64_t raw = l.bits == 24 ? int64_t(pix->w) * 3 : l.bits == 8 ? int64_t(pix->w) : (int64_t(pix->w) + 7) / 8;
  l.row_bytes = (raw + 3) & ~int64_t(3);
  l.palette = l.bits == 24 ? 0 : (l.bits == 8 ? 256 : 2);
  return l;
}

void pack_row(unsigned char* dst, const unsigned char* src, const gf_pixmap* pix, const bmp_layout& l,
              uint8_t threshold) {
  // Clears the padding, and also the bits of the row before, since the 1-bit branch only sets
  // bits.
  std::memset(dst, 0, size_t(l.row_bytes));
  if (l.bits == 24) {
    for (int x = 0; x < pix->w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  } else if (l.bits == 8) {
    std::memcpy(dst, src, size_t(pix->w));
  } else {
    for (int x = 0; x < pix->w; ++x)
      if (src[x] >= threshold) dst[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
  }
}

struct bmp_job {
  const gf_pixmap* pix;
  bmp_layout l;
  bool core;
};

bool write_file(gf_context* ctx, gf_output* out, const void* arg) {
  const bmp_job& job = *static_cast<const bmp_job*>(arg);
  const gf_pixmap* pix = job.pix;
  const bmp_layout& l = job.l;
  const bool core = job.core;
  const qm_settinga* s = qm_settings(ctx);
  const int entry = core ? 3 : 4;
  // Where the pixels start: 54 for 24-bit and 1078 for 8-bit with the long header, 32 for 1-bit
  // with the core one.
  const uint32_t offset = 14 + (core ? 12 : 40) + l.palette * entry;
  const uint32_t image = uint32_t(l.row_bytes * pix->h);
  // The rest is zero, which the fields not set below rely on, compression (none) among them.
  unsigned char head[54] = {'B', 'M'};
  put32(head + 2, offset + image);
  put32(head + 10, offset);
  unsigned char* info = head + 14;
  if (core) {
    put32(info, 12);
    put16(info + 4, uint32_t(pix->w));
    put16(info + 6, uint32_t(pix->h));
    put16(info + 8, 1);
    put16(info + 10, uint32_t(l.bits));
  } else {
    put32(info, 40);
    put32(info + 4, uint32_t(pix->w));
    put32(info + 8, uint32_t(pix->h));
    put16(info + 12, 1);
    put16(info + 14, uint32_t(l.bits));
    put32(info + 20, image);
    // From dots per inch to pixels per metre: 300 gives 11811.
    put32(info + 24, uint32_t(s->x_resolution / 0.0254));
    put32(info + 28, uint32_t(s->y_resolution / 0.0254));
  }
  gf_write_data(ctx, out, head, 14 + (core ? 12 : 40));
  for (int i = 0; i < l.palette; ++i) {
    unsigned char v = static_cast<unsigned char>(l.palette == 2 ? i * 255 : i);
    const unsigned char color[4] = {v, v, v, 0};
    gf_write_data(ctx, out, color, size_t(entry));
  }
  unsigned char* row = static_cast<unsigned char*>(gf_malloc(ctx, size_t(l.row_bytes)));
  gf_block_guard guard(ctx, row);
  for (int y = pix->h; y-- > 0;) {
    pack_row(row, pix->samples + y * pix->stride, pix, l, s->threshold);
    gf_write_data(ctx, out, row, size_t(l.row_bytes));
  }
  return true;
}

int write_bmp(gf_context* ctx, gf_pixmap* pix, qm_image_file& file, bool core) {
  if (pix->alpha) return QM_BAD_ARGUMENT;
  gf_pixmap_holder converted;
  pix = qm_pixmap_for_writing(ctx, pix, &converted);
  if (!pix) return QM_NO_MEMORY;
  if ((pix->n != 1 && pix->n != 3) || pix->w <= 0 || pix->h <= 0) return QM_BAD_ARGUMENT;
  bmp_job job{pix, layout_of(pix, qm_settings(ctx)->color_mode), core};
  const int64_t limit = core ? 32767 : INT32_MAX;
  // Leaves 2048 bytes for headers and palette (at most 1078), so that the 32-bit sizes in
  // write_file cannot wrap.
  if (pix->w > limit || pix->h > limit || job.l.row_bytes * pix->h > int64_t(UINT32_MAX) - 2048)
    return QM_BAD_ARGUMENT;
  return qm_write_image_file(ctx, file, write_file, &job);
}

}  // namespace

int qm_write_bmp_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file) { return write_bmp(ctx, pix, file, false); }

int qm_write_bmp_core_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file) {
  return write_bmp(ctx, pix, file, true);
}

int qm_write_bmp(gf_context* ctx, gf_pixmap* pix, const char* path) {
  qm_image_file file(path);
  return qm_write_bmp_file(ctx, pix, file);
}

int qm_write_bmp_core(gf_context* ctx, gf_pixmap* pix, const char* path) {
  qm_image_file file(path);
  return qm_write_bmp_core_file(ctx, pix, file);
}
