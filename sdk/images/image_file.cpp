#include "sdk/images/image_file.h"

#include <cstdio>

#include "engine/foundation/output.h"
#include "engine/foundation/sdk_context.h"
#include "engine/image/colorspace.h"
#include "sdk/core/sdk.h"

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

int qm_write_image_file(gf_context* ctx, const char* path, bool (*write)(gf_context*, gf_output*, const void*),
                        const void* arg) {
  gf_output* out = nullptr;
  try {
    gf_try_scope guard(ctx);
    out = gf_new_output_with_path(ctx, path, 0);
  } catch (const gf_error&) {
    return QM_FILE_NOT_CREATED;
  }
  int result = QM_OK;
  try {
    gf_try_scope guard(ctx);
    if (!write(ctx, out, arg)) result = QM_DRAW_FAILED;
    gf_close_output(ctx, out);
  } catch (const gf_error& e) {
    result = e.code() == GF_ERROR_OUT_OF_MEMORY ? QM_NO_MEMORY : QM_DRAW_FAILED;
  }
  gf_drop_output(ctx, out);
  if (result != QM_OK) std::remove(path);
  return result;
}
