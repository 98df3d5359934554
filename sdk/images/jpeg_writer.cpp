/*
 * Compresses a pixmap row by row through libjpeg into a descriptor and turns libjpeg's fatal
 * errors into a status. The callbacks find their state through client_data and cinfo->dest.
 * Creation and compression each arm the same jump buffer before calling libjpeg; a fatal error
 * stores its message and jumps back there. The compressor is then destroyed if it was created, the
 * file finished, and a stored message passed on as a warning.
 */
#include "sdk/images/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/foundation/filter_image.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/pixmap.h"
#include "platform/output_files.h"
#include "sdk/core/sdk.h"
#include "sdk/images/image_file.h"

namespace {

struct jpeg_job {
  gf_context* ctx;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errmgr;
  jmp_buf jb;
  char msg[JMSG_LENGTH_MAX];
};

void error_exit_write(j_common_ptr cinfo) {
  jpeg_job* job = static_cast<jpeg_job*>(cinfo->client_data);
  cinfo->err->format_message(cinfo, job->msg);
  // libjpeg requires that error_exit never returns to it. The jump lands in the function that
  // armed jb last, which must still be running.
  longjmp(job->jb, 1);
}

void output_message_write(j_common_ptr cinfo) {
  gf_jpeg_output_message(static_cast<jpeg_job*>(cinfo->client_data)->ctx, cinfo);
}

// libjpeg's output to the file's descriptor, through a buffer of the size
// libjpeg's own stdio destination takes. A write that fails is libjpeg's
// write error, which ends the compression.
struct fd_destination {
  jpeg_destination_mgr mgr;
  int fd;
  JOCTET buffer[4096];
};

void start_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<fd_destination*>(cinfo->dest);
  d->mgr.next_output_byte = d->buffer;
  d->mgr.free_in_buffer = sizeof d->buffer;
}

boolean write_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<fd_destination*>(cinfo->dest);
  // libjpeg calls this with the buffer full and may leave free_in_buffer stale, so the whole
  // buffer is written, not a computed count.
  if (plat::write_all(d->fd, d->buffer, sizeof d->buffer) != sizeof d->buffer) ERREXIT(cinfo, JERR_FILE_WRITE);
  start_destination(cinfo);
  return TRUE;
}

void end_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<fd_destination*>(cinfo->dest);
  // With 4000 of the 4096 bytes still free, the last 96 are written.
  const size_t n = sizeof d->buffer - d->mgr.free_in_buffer;
  if (plat::write_all(d->fd, d->buffer, n) != n) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The whole compression between create and finish. It holds no C++ objects,
// so the jump back from libjpeg's error exit skips no destructor. 1 when
// libjpeg returned, 0 when it failed.
int compress_all(jpeg_job* job, fd_destination* dest, const gf_pixmap* pix, int quality) {
  jpeg_compress_struct* cinfo = &job->cinfo;
  if (setjmp(job->jb)) return 0;
  cinfo->dest = &dest->mgr;
  cinfo->image_width = JDIMENSION(pix->w);
  cinfo->image_height = JDIMENSION(pix->h);
  cinfo->input_components = pix->n;
  cinfo->in_color_space = pix->n == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space and overwrite the JFIF fields and quantization tables,
  // so the colour space is set before this call and the rest after it.
  jpeg_set_defaults(cinfo);
  cinfo->write_JFIF_header = TRUE;
  cinfo->JFIF_major_version = 1;
  cinfo->JFIF_minor_version = 1;
  cinfo->density_unit = 1;
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // The product is taken in 64 bits: row 50000 at a stride of 60000 starts at byte 3000000000,
    // past a 32-bit int.
    JSAMPROW row = pix->samples + int64_t(cinfo->next_scanline) * pix->stride;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return 1;
}

int create_compressor(jpeg_job* job) {
  if (setjmp(job->jb)) return 0;
  jpeg_create_compress(&job->cinfo);
  return 1;
}

}  // namespace

int qm_write_jpeg(gf_context* ctx, gf_pixmap* pix, const char* path) {
  qm_image_file file(path);
  return qm_write_jpeg_file(ctx, pix, file);
}

int qm_write_jpeg_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file) {
  // Checked before the open, so that a refused pixmap does not empty a file already at the path.
  if (pix->alpha || (pix->n != 1 && pix->n != 3)) return QM_BAD_ARGUMENT;
  if (file.open() < 0) return QM_FILE_NOT_CREATED;
  fd_destination dest;
  dest.mgr.init_destination = start_destination;
  dest.mgr.empty_output_buffer = write_destination;
  dest.mgr.term_destination = end_destination;
  dest.fd = file.fd();
  jpeg_job job;
  job.cinfo.err = jpeg_std_error(&job.errmgr);
  job.ctx = ctx;
  job.errmgr.error_exit = error_exit_write;
  job.errmgr.output_message = output_message_write;
  job.cinfo.client_data = &job;
  job.msg[0] = 0;
  int result = QM_DRAW_FAILED;
  if (create_compressor(&job)) {
    job.cinfo.client_data = &job;
    if (compress_all(&job, &dest, pix, qm_settings(ctx)->jpeg_quality)) result = QM_OK;
    jpeg_destroy_compress(&job.cinfo);
  }
  result = file.finish(result);
  if (result != QM_OK && job.msg[0]) gf_warn(ctx, "%s", job.msg);
  return result;
}
