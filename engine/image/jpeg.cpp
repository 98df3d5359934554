// JPEG files through libjpeg. libjpeg's error exit jumps back (longjmp) to
// the small wrappers below, which hold no C++ objects; ordinary code then
// throws. No exception crosses libjpeg.
#include "engine/image/jpeg.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "engine/foundation/filter_image.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/saturate.h"
#include "engine/image/colorspace.h"
#include "engine/image/image.h"
#include "engine/image/pixmap.h"

namespace {

// As the DCT filter: what libjpeg may keep of coefficient arrays.
constexpr long kMaxJpegMemory = 1L << 30;
// Every 8 x 8 block of at least one component costs a bit or more, so a
// byte of data stands for at most 512 pixels.
constexpr uint64_t kPixelsPerByte = 512;

// What the libjpeg callbacks need, reached through client_data. cinfo holds pointers to err, src
// and the reader itself, so a reader must not be copied or moved once it is set up.
struct jpeg_reader {
  gf_context* ctx;
  const unsigned char* data;
  size_t length;
  jpeg_decompress_struct cinfo;
  jpeg_source_mgr src;
  jpeg_error_mgr err;
  jmp_buf jb;
  // Set once jpeg_create_decompress has returned; before that the destructor must not hand cinfo
  // to libjpeg.
  bool created = false;
  // Kept in the reader because libjpeg goes on reading these bytes after fill_input has returned.
  unsigned char eoi[2] = {0xFF, JPEG_EOI};
  char msg[JMSG_LENGTH_MAX];
  ~jpeg_reader();
};

jpeg_reader* reader_of(j_common_ptr cinfo) { return static_cast<jpeg_reader*>(cinfo->client_data); }

// libjpeg requires that this does not return. The jump lands in the wrapper that set jb last, so
// jb is valid only while that wrapper is running, and each wrapper has to set it again before it
// calls libjpeg.
void error_exit(j_common_ptr cinfo) {
  jpeg_reader* r = reader_of(cinfo);
  cinfo->err->format_message(cinfo, r->msg);
  longjmp(r->jb, 1);
}

void output_message(j_common_ptr cinfo) { gf_jpeg_output_message(reader_of(cinfo)->ctx, cinfo); }

// The whole file is in memory, so there is nothing to start or end, but libjpeg calls both
// pointers and they must be set.
void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

// Data that ends early is completed by an end-of-image marker.
boolean fill_input(j_decompress_ptr cinfo) {
  jpeg_reader* r = reader_of(reinterpret_cast<j_common_ptr>(cinfo));
  // Each further call offers the same two bytes again. Returning TRUE says that data is there;
  // FALSE would suspend the decoder, which the callers here do not handle.
  cinfo->src->next_input_byte = r->eoi;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

void skip_input(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  // A skip past the end stops at the end: 100 bytes asked with 40 left moves 40, and the next read
  // goes to fill_input.
  const size_t skip = static_cast<size_t>(n) < src->bytes_in_buffer ? static_cast<size_t>(n) : src->bytes_in_buffer;
  src->next_input_byte += skip;
  src->bytes_in_buffer -= skip;
}

// The wrappers: 1 when libjpeg returned, 0 when its error exit jumped back.

int call_create(jpeg_reader* r) {
  // setjmp returns 0 on the direct call and 1 when error_exit jumps back, so the failure branch
  // runs only after an error. The other wrappers work the same way.
  if (setjmp(r->jb)) return 0;
  jpeg_create_decompress(&r->cinfo);
  return 1;
}

int call_setup(jpeg_reader* r) {
  if (setjmp(r->jb)) return 0;
  // The memory manager exists only after jpeg_create_decompress, so the limit cannot be set
  // earlier.
  r->cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  // Markers have to be asked for before the header is read, or libjpeg discards them. 0xffff keeps
  // them at full length; the resolution readers below use APP1 and APP13.
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, 0xffff);
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 13, 0xffff);
  // TRUE makes a file that holds tables but no image an error.
  jpeg_read_header(&r->cinfo, TRUE);
  return 1;
}

int call_start(jpeg_reader* r) {
  if (setjmp(r->jb)) return 0;
  jpeg_start_decompress(&r->cinfo);
  return 1;
}

// row must have room for output_width * output_components bytes.
int call_read_scanline(jpeg_reader* r, unsigned char* row) {
  if (setjmp(r->jb)) return 0;
  JSAMPROW rows[1] = {row};
  jpeg_read_scanlines(&r->cinfo, rows, 1);
  return 1;
}

int call_finish(jpeg_reader* r) {
  if (setjmp(r->jb)) return 0;
  jpeg_finish_decompress(&r->cinfo);
  return 1;
}

void call_destroy(jpeg_reader* r) {
  // An error while destroying is swallowed, because this runs from a destructor.
  if (setjmp(r->jb)) return;
  jpeg_destroy_decompress(&r->cinfo);
}

// Also when the session's constructor throws.
jpeg_reader::~jpeg_reader() {
  if (created) call_destroy(this);
}

// The decompression object over the data with its header read.
struct jpeg_session {
  // A member of its own, so that it is destroyed when the constructor body throws; the session's
  // own destructor would not run then.
  jpeg_reader r;
  jpeg_session(gf_context* ctx, const unsigned char* data, size_t length) {
    r.ctx = ctx;
    r.data = data;
    r.length = length;
    // The error handler and client_data must be in place before the create call, which can already
    // fail and end up in error_exit.
    r.cinfo.err = jpeg_std_error(&r.err);
    r.err.error_exit = error_exit;
    r.err.output_message = output_message;
    r.cinfo.client_data = &r;
    if (!call_create(&r)) fail();
    r.created = true;
    // jpeg_create_decompress clears the structure, so the pointer is stored again, and the data
    // source is attached only afterwards.
    r.cinfo.client_data = &r;
    r.src.next_input_byte = data;
    r.src.bytes_in_buffer = length;
    r.src.init_source = init_source;
    r.src.fill_input_buffer = fill_input;
    r.src.skip_input_data = skip_input;
    r.src.resync_to_restart = jpeg_resync_to_restart;
    r.src.term_source = term_source;
    r.cinfo.src = &r.src;
    if (!call_setup(&r)) fail();
  }
  // Called from ordinary code after a wrapper has returned 0, so the exception does not pass
  // through libjpeg's frames.
  [[noreturn]] void fail() { gf_throw(r.ctx, GF_ERROR_GENERIC, "LJ76:JPEGエラー"); }
};

uint32_t read16(const unsigned char* p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }

// Each byte is widened before the shift; a byte of 0x80 or more shifted by 24 as an int would
// overflow.
uint32_t read32(const unsigned char* p, bool big) {
  return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
             : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

bool exif_resolution(jpeg_saved_marker_ptr m, int* xres, int* yres) {
  // More than 13 bytes means that the 6-byte Exif signature and the 8-byte TIFF header after it
  // can be read unchecked. Only the marker passed in is looked at, not its successors.
  if (!m || m->marker != JPEG_APP0 + 1 || m->data_length <= 13) return false;
  const unsigned char* d = m->data;
  const uint64_t len = m->data_length;
  if (std::memcmp(d, "Exif\0\0", 6) != 0) return false;
  bool big;
  if (std::memcmp(d + 6, "II\x2A\x00", 4) == 0)
    big = false;
  else if (std::memcmp(d + 6, "MM\x00\x2A", 4) == 0)
    big = true;
  else
    return false;
  // Offsets count from the TIFF header, which starts 6 bytes into the marker; an offset of 8 gives
  // 14, the first position after that header. In 64 bits the sum cannot wrap.
  const uint64_t ifd = uint64_t{read32(d + 10, big)} + 6;
  if (ifd < 14 || ifd > len - 2) return false;
  const uint32_t count = read16(d + ifd, big);
  if (count == 0) return false;
  float x = 0, y = 0;
  int unit = 0;
  uint64_t pos = ifd + 2;
  // Entries have 12 bytes; those cut off by the end of the marker are ignored.
  for (uint32_t i = 0; i < count && pos + 12 <= len; i++, pos += 12) {
    const unsigned char* e = d + pos;
    const uint32_t tag = read16(e, big), type = read16(e + 2, big);
    const uint32_t n = read32(e + 4, big);
    if ((tag == 0x011A || tag == 0x011B) && type == 5) {
      const uint64_t off = uint64_t{read32(e + 8, big)} + 6;
      // The two 32-bit numbers of the fraction must lie behind this entry and inside the marker;
      // otherwise the entry is passed over.
      if (off < pos + 12 || off > len - 8) continue;
      // A zero denominator is not caught here: it gives infinity or NaN, which the range test
      // after the loop turns away.
      const float v = static_cast<float>(read32(d + off, big)) / static_cast<float>(read32(d + off + 4, big));
      (tag == 0x011A ? x : y) = v;
    } else if (tag == 0x0128 && type == 3 && n == 1) {
      unit = static_cast<int>(read16(e + 8, big));
    }
  }
  // Written as !(x > 0) so that NaN fails too. A missing tag leaves 0 and fails as well.
  if (!(x > 0) || !(y > 0) || x > 2147483648.0f || y > 2147483648.0f) return false;
  // Unit 2 is per inch, unit 3 per centimetre. Another unit gives zeros but still returns true, so
  // resolution() goes straight to its default without asking the other sources.
  if (unit == 2) {
    *xres = gf_saturate_cast<int>(x);
    *yres = gf_saturate_cast<int>(y);
  } else if (unit == 3) {
    *xres = gf_saturate_cast<int>(x * 254 / 100);
    *yres = gf_saturate_cast<int>(y * 254 / 100);
  } else {
    *xres = *yres = 0;
  }
  return true;
}

bool photoshop_resolution(jpeg_saved_marker_ptr m, int* xres, int* yres) {
  // 42 bytes is the least that can hold the answer: 14 of signature, a 12-byte resource header
  // with an empty name, and 16 of data.
  if (!m || m->marker != JPEG_APP0 + 13 || m->data_length <= 41) return false;
  const unsigned char* d = m->data;
  const uint64_t len = m->data_length;
  // The 14 bytes compared include the terminating zero.
  if (std::memcmp(d, "Photoshop 3.0", 14) != 0) return false;
  uint64_t pos = 14;
  while (len - pos >= 12) {
    const unsigned char* b = d + pos;
    if (std::memcmp(b, "8BIM", 4) != 0) break;
    // Signature, resource id, a Pascal name padded to an even length, size.
    const uint64_t header = 6 + ((uint64_t{b[6]} + 2) & ~uint64_t{1}) + 4;
    if (header > len - pos) break;
    // The size is the last field of the header, which has 12 bytes for an empty name and 14 for
    // one of three letters.
    const uint64_t size = read32(b + header - 4, true);
    if (size > len - pos - header) break;
    // Resource 0x03ED is the resolution record. Its values are 16.16 fixed-point numbers,
    // horizontal at 0 and vertical at 8; just the whole parts are read.
    if (read16(b + 4, true) == 0x03ED && size == 16) {
      *xres = static_cast<int>(read16(b + header, true));
      *yres = static_cast<int>(read16(b + header + 8, true));
      return true;
    }
    pos += header + ((size + 1) & ~uint64_t{1});
  }
  return false;
}

// Exif goes first, then Photoshop, then the JFIF density. Per-centimetre densities are converted
// in integers: 118 becomes 118 * 254 / 100 = 299.
void resolution(jpeg_decompress_struct* cinfo, int* xres, int* yres) {
  if (!exif_resolution(cinfo->marker_list, xres, yres) && !photoshop_resolution(cinfo->marker_list, xres, yres)) {
    if (cinfo->density_unit == 1) {
      *xres = cinfo->X_density;
      *yres = cinfo->Y_density;
    } else if (cinfo->density_unit == 2) {
      *xres = cinfo->X_density * 254 / 100;
      *yres = cinfo->Y_density * 254 / 100;
    } else {
      *xres = *yres = 0;
    }
  }
  // Each axis falls back by itself, so callers get values of at least 1.
  if (*xres < 1) *xres = 96;
  if (*yres < 1) *yres = 96;
}

// The device space of a component count, or null.
gf_colorspace* device_space(gf_context* ctx, int n) {
  switch (n) {
    case 1: return gf_device_gray(ctx);
    case 3: return gf_device_rgb(ctx);
    case 4: return gf_device_cmyk(ctx);
    default: return nullptr;
  }
}

// A frame that the data could not fill is refused before anything is sized
// from it.
void check_size(gf_context* ctx, const jpeg_reader& r, uint32_t w, uint32_t h) {
  // The area is counted in pixels, whatever the number of components. The two limits on the sides
  // make the later casts to int lossless.
  if (!gf_image_size_fits_data(uint64_t{w} * h, r.length, kPixelsPerByte) || w > INT32_MAX || h > INT32_MAX)
    gf_throw(ctx, GF_ERROR_GENERIC, "LJ433:JPEG 画像サイズ過大(%u x %u)", w, h);
}

}  // namespace

void gf_read_jpeg_info(gf_context* ctx, const unsigned char* data, size_t length, int* w, int* h, int* xres,
                       int* yres, gf_colorspace** cs) {
  // Reads the header and decodes no samples. The checks that throw come before the first output is
  // written.
  jpeg_session s(ctx, data, length);
  gf_colorspace* space = device_space(ctx, s.r.cinfo.num_components);
  if (!space) gf_throw(ctx, GF_ERROR_GENERIC, "LJ428:JPEG 不正なコンポーネント数");
  check_size(ctx, s.r, s.r.cinfo.image_width, s.r.cinfo.image_height);
  *w = static_cast<int>(s.r.cinfo.image_width);
  *h = static_cast<int>(s.r.cinfo.image_height);
  resolution(&s.r.cinfo, xres, yres);
  *cs = gf_keep_colorspace(ctx, space);
}

gf_pixmap* gf_load_jpeg(gf_context* ctx, const unsigned char* data, size_t length) {
  jpeg_session s(ctx, data, length);
  jpeg_decompress_struct& cinfo = s.r.cinfo;
  // Must precede call_start, where libjpeg allocates according to the frame size.
  check_size(ctx, s.r, cinfo.image_width, cinfo.image_height);
  if (!call_start(&s.r)) s.fail();
  // output_components is settled only by call_start; it counts the samples libjpeg delivers after
  // its own colour conversion, not those stored in the file.
  gf_colorspace* space = device_space(ctx, cinfo.output_components);
  if (!space) gf_throw(ctx, GF_ERROR_GENERIC, "LJ315:JPEG 不正なコンポーネント数");
  gf_pixmap_holder pix(ctx, gf_new_pixmap(ctx, space, static_cast<int>(cinfo.output_width),
                                          static_cast<int>(cinfo.output_height), nullptr, 0));
  resolution(&cinfo, &pix->xres, &pix->yres);
  gf_clear_pixmap(ctx, pix.get());
  const size_t row = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  // One row of scratch memory between libjpeg and the pixmap; the guard frees it on the error
  // paths too.
  auto* line = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, row));
  if (!line) gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M66:領域確保失敗 %zu", row);
  gf_block_guard line_guard(ctx, line);
  // jpeg_read_scanlines advances output_scanline; y follows it as the row's place in the pixmap.
  for (int y = 0; cinfo.output_scanline < cinfo.output_height; y++) {
    if (!call_read_scanline(&s.r, line)) s.fail();
    std::memcpy(pix->samples + y * pix->stride, line, row);
  }
  // The result is ignored on purpose: the rows are already complete, so an error in what follows
  // them does not cost the image.
  call_finish(&s.r);
  return pix.release();
}
