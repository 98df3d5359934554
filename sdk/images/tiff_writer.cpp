#include "sdk/images/tiff_writer.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "engine/foundation/sdk_context.h"
#include "engine/image/pixmap.h"
#include "platform/output_files.h"
#include "sdk/core/sdk.h"

namespace {

int note_tiff_message(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  char text[GF_ERROR_MESSAGE_SIZE];
  std::vsnprintf(text, sizeof text, fmt, args);
  gf_warn(static_cast<gf_context*>(user), "%s: %s", module ? module : "libtiff", text);
  return 1;  // handled: nothing is printed
}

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
  if (ok && compression == COMPRESSION_JPEG && s->jpeg_quality >= 24 && s->jpeg_quality <= 90)
    ok = TIFFSetField(tif, TIFFTAG_JPEGQUALITY, s->jpeg_quality);
  return ok && TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(FILLORDER_MSB2LSB)) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
         TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
         TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, uint32_t(-1)));
}

bool write_rows(TIFF* tif, const gf_pixmap* pix) {
  for (int y = 0; y < pix->h; ++y)
    if (TIFFWriteScanline(tif, pix->samples + y * pix->stride, uint32_t(y), 0) < 0) return false;
  return TIFFFlush(tif) == 1;
}

}  // namespace

int qm_write_tiff(gf_context* ctx, gf_pixmap* pix, const char* path) {
  if (pix->alpha || (pix->n != 1 && pix->n != 3) || pix->w <= 0 || pix->h <= 0) return QM_BAD_ARGUMENT;
  // The file is opened here so that a failure to create it (-10) is told
  // from one while writing, after which the file is ours to remove.
  int fd = plat::open_for_writing(path);
  if (fd < 0) return QM_FILE_NOT_CREATED;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) {
    ::close(fd);
    std::remove(path);
    return QM_NO_MEMORY;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, note_tiff_message, ctx);
  TIFFOpenOptionsSetWarningHandlerExtR(options, note_tiff_message, ctx);
  TIFF* tif = TIFFFdOpenExt(fd, path, "w", options);
  TIFFOpenOptionsFree(options);
  int result = QM_OK;
  if (!tif) {
    ::close(fd);
    result = QM_DRAW_FAILED;
  } else {
    if (!set_tags(tif, pix, qm_settings(ctx)) || !write_rows(tif, pix)) result = QM_DRAW_FAILED;
    TIFFClose(tif);  // closes fd
  }
  if (result != QM_OK) std::remove(path);
  return result;
}
