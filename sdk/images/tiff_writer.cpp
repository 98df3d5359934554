/*
 * Writes one pixmap as a single-image TIFF by running libtiff over a descriptor that a
 * qm_image_file owns. One tiff_job on the writer's stack ties the parts together: it is both the
 * client handle of the file callbacks and the user data of the message handlers. The file is
 * opened first, then the libtiff handle; tags come before rows, and the closing of the handle
 * before the final look at the job's error flag.
 */
#include "sdk/images/tiff_writer.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "engine/foundation/sdk_context.h"
#include "engine/image/pixmap.h"
#include "platform/output_files.h"
#include "sdk/core/sdk.h"
#include "sdk/images/image_file.h"

namespace {

// A write's own: its file, and whether libtiff has reported an error, which
// fails the image (also one while the file is closed).
struct tiff_job {
  gf_context* ctx;
  qm_image_file* file;
  bool failed = false;
};

// A message longer than the buffer is cut off by vsnprintf, not overrun.
int note_tiff_message(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  char text[GF_ERROR_MESSAGE_SIZE];
  std::vsnprintf(text, sizeof text, fmt, args);
  gf_warn(static_cast<tiff_job*>(user)->ctx, "%s: %s", module ? module : "libtiff", text);
  return 1;  // handled: nothing is printed
}

int note_tiff_error(TIFF* tif, void* user, const char* module, const char* fmt, va_list args) {
  static_cast<tiff_job*>(user)->failed = true;
  return note_tiff_message(tif, user, module, fmt, args);
}

// The file's operations for libtiff, over the descriptor.
int fd_of(thandle_t handle) { return static_cast<tiff_job*>(handle)->file->fd(); }

tmsize_t read_file(thandle_t handle, void* data, tmsize_t size) { return ::read(fd_of(handle), data, size_t(size)); }

// A partial write is reported as -1, so libtiff never sees a short count.
tmsize_t write_file(thandle_t handle, void* data, tmsize_t size) {
  return plat::write_all(fd_of(handle), data, size_t(size)) == size_t(size) ? size : -1;
}

toff_t seek_file(thandle_t handle, toff_t offset, int whence) {
  const off_t at = ::lseek(fd_of(handle), off_t(offset), whence);
  return at < 0 ? toff_t(-1) : toff_t(at);
}

int close_file(thandle_t handle) { return static_cast<tiff_job*>(handle)->file->close() ? 0 : -1; }

toff_t file_size(thandle_t handle) {
  struct stat st;
  return ::fstat(fd_of(handle), &st) == 0 ? toff_t(st.st_size) : 0;
}

int map_file(thandle_t, void**, toff_t*) { return 0; }  // never mapped
void unmap_file(thandle_t, void*, toff_t) {}

// Any setting other than 7, 8 or 9 gives an uncompressed file.
uint16_t compression_tag(int setting) {
  switch (setting) {
    case 7: return COMPRESSION_JPEG;
    case 8: return COMPRESSION_DEFLATE;  // 32946
    case 9: return COMPRESSION_LZW;
    default: return COMPRESSION_NONE;
  }
}

bool set_tags(TIFF* tif, const gf_pixmap* pix, const qm_settinga* s) {
  const bool rgb = pix->n == 3;
  uint16_t compression = compression_tag(s->tiff_compression);
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(pix->w)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(pix->h)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(rgb ? 3 : 1)) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // The quality tag belongs to the JPEG codec, so libtiff knows it only once the compression is
  // set. A quality outside 24 to 90 is not clamped: 95 leaves the codec's own default in force.
  if (ok && compression == COMPRESSION_JPEG && s->jpeg_quality >= 24 && s->jpeg_quality <= 90)
    ok = TIFFSetField(tif, TIFFTAG_JPEGQUALITY, s->jpeg_quality);
  // The default strip size is worked out from the row size and the codec, so width, sample layout
  // and compression must already be set.
  return ok && TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(FILLORDER_MSB2LSB)) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
         TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
         TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, uint32_t(-1)));
}

bool write_rows(TIFF* tif, const gf_pixmap* pix) {
  // Rows are stepped by the stride, which may exceed the bytes libtiff takes from each row.
  for (int y = 0; y < pix->h; ++y)
    if (TIFFWriteScanline(tif, pix->samples + y * pix->stride, uint32_t(y), 0) < 0) return false;
  // Flushing here turns a failure to write the last buffered strip into a return value.
  return TIFFFlush(tif) == 1;
}

}  // namespace

int qm_write_tiff(gf_context* ctx, gf_pixmap* pix, const char* path) {
  qm_image_file file(path);
  return qm_write_tiff_file(ctx, pix, file);
}

int qm_write_tiff_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file) {
  // Checked before the file is opened, so a refused pixmap creates nothing.
  if (pix->alpha || (pix->n != 1 && pix->n != 3) || pix->w <= 0 || pix->h <= 0) return QM_BAD_ARGUMENT;
  // The file is opened here so that a failure to create it (-10) is told
  // from one while writing.
  if (file.open() < 0) return QM_FILE_NOT_CREATED;
  // Must outlive the TIFF handle, which keeps this pointer until TIFFClose has returned.
  tiff_job job{ctx, &file};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return file.finish(QM_NO_MEMORY);
  TIFFOpenOptionsSetErrorHandlerExtR(options, note_tiff_error, &job);
  TIFFOpenOptionsSetWarningHandlerExtR(options, note_tiff_message, &job);
  TIFF* tif = TIFFClientOpenExt(file.name(), "w", &job, read_file, write_file, seek_file, close_file, file_size,
                                map_file, unmap_file, options);
  // libtiff has copied the handlers by now, so the options can go even though the handle lives on.
  TIFFOpenOptionsFree(options);
  int result = QM_OK;
  if (!tif) {
    result = QM_DRAW_FAILED;
  } else {
    if (!set_tags(tif, pix, qm_settings(ctx)) || !write_rows(tif, pix)) result = QM_DRAW_FAILED;
    TIFFClose(tif);  // closes the file
  }
  // TIFFClose returns nothing, so an error it reports shows only in this flag; testing it earlier
  // would miss that.
  if (job.failed) result = QM_DRAW_FAILED;
  return file.finish(result);
}
