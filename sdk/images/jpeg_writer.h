// The JPEG writer: a baseline JPEG through libjpeg, gray or RGB (stored as
// YCbCr), at the settings' quality, with a JFIF header.
//
// A fatal libjpeg error fails the image, not the run: libjpeg's error exit
// jumps back to the writer, which removes the file and keeps libjpeg's
// message in the context's warning record.
#pragma once

#include "engine/foundation/context.h"

struct gf_pixmap;
class qm_image_file;

// 0; -22 a pixmap with alpha or with a component count other than 1 and 3;
// -10 the file cannot be created; -18 libjpeg failed or the file could not
// be written, and then the file is removed.
int qm_write_jpeg(gf_context* ctx, gf_pixmap* pix, const char* path);
// The same into the file, which it closes (a close that fails gives -18).
int qm_write_jpeg_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file);
