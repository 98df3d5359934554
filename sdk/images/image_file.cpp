/*
 * Carries an image file from opening to its final result on behalf of the image writers. The file
 * object opens a path or takes a ready descriptor; finishing closes it, merges a failed close into
 * the result and removes a failed file that was opened from its path. The stream route gives the
 * write callback an output whose bytes reach the descriptor through file_write, and turns thrown
 * errors into status codes.
 */
#include "sdk/images/image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "engine/foundation/output.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "platform/output_files.h"
#include "sdk/core/sdk.h"

qm_image_file::~qm_image_file() {
  if (fd_ >= 0) ::close(fd_);
}

int qm_image_file::open() {
  // opened_ stays set after a close, so a later open gives -1 instead of emptying the file just
  // written.
  if (fd_ < 0 && path_ && !opened_) {
    fd_ = ::open(path_, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    opened_ = fd_ >= 0;
  }
  return fd_;
}

bool qm_image_file::close() {
  if (fd_ < 0) return !close_failed_;
  const int fd = fd_;
  fd_ = -1;
  if (plat::close_output_file(fd) != 0) close_failed_ = true;
  return !close_failed_;
}

int qm_image_file::finish(int result) {
  // An earlier failure keeps its code: -20 stays -20 even when the close fails too.
  if (!close() && result == QM_OK) result = QM_DRAW_FAILED;
  if (result != QM_OK && opened_) std::remove(path_);
  return result;
}

gf_pixmap* qm_pixmap_for_writing(gf_context* ctx, gf_pixmap* pix, gf_pixmap_holder* converted) {
  if (qm_settings(ctx)->color_mode != 36) return pix;
  try {
    gf_try_scope guard(ctx);
    converted->reset(ctx, gf_convert_pixmap(ctx, pix, gf_device_rgb(ctx), nullptr, nullptr, nullptr, 1));
  } catch (const gf_error&) {
    return nullptr;
  }
  return converted->get();
}

namespace {

void file_write(gf_context* ctx, void* state, const void* data, size_t n) {
  if (plat::write_all(static_cast<qm_image_file*>(state)->fd(), data, n) < n)
    gf_throw(ctx, GF_ERROR_GENERIC, n == 1 ? "OUT127:could't write" : "OUT134:could't write");
}

}  // namespace

int qm_write_image_file(gf_context* ctx, qm_image_file& file, bool (*write)(gf_context*, gf_output*, const void*),
                        const void* arg) {
  if (file.open() < 0) return QM_FILE_NOT_CREATED;
  gf_output* out = nullptr;
  try {
    gf_try_scope guard(ctx);
    out = gf_new_output(ctx, 8192, &file, file_write, nullptr, nullptr);
  } catch (const gf_error&) {
    return file.finish(QM_FILE_NOT_CREATED);
  }
  int result = QM_OK;
  try {
    gf_try_scope guard(ctx);
    if (!write(ctx, out, arg)) result = QM_DRAW_FAILED;
    gf_close_output(ctx, out);
  } catch (const gf_error& e) {
    result = e.code() == GF_ERROR_OUT_OF_MEMORY ? QM_NO_MEMORY : QM_DRAW_FAILED;
  }
  // Dropped before finish closes the descriptor, because the output still points at the file.
  gf_drop_output(ctx, out);
  return file.finish(result);
}
