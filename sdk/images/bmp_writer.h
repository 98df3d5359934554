// The BMP writers: a Windows bitmap with the 40-byte information header
// (`qm_write_bmp`) or the 12-byte core header (`qm_write_bmp_core`), rows
// bottom-up and padded to 4 bytes. RGB is written as 24-bit; gray as 8-bit
// with a gray palette in colour mode 1, otherwise as 1-bit against the
// settings' bi-level threshold.
#pragma once

#include "engine/foundation/context.h"

struct gf_pixmap;
class qm_image_file;

// 0; -22 a pixmap with alpha or another component count, or one too large
// for the header (the core header's 16-bit sizes take up to 32767); -20 no
// memory (also for the CMYK conversion); -10 the file cannot be created;
// -18 the file could not be written, and then it is removed.
int qm_write_bmp(gf_context* ctx, gf_pixmap* pix, const char* path);
int qm_write_bmp_core(gf_context* ctx, gf_pixmap* pix, const char* path);
// The same into the file, which they close (a close that fails gives -18).
int qm_write_bmp_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file);
int qm_write_bmp_core_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file);
