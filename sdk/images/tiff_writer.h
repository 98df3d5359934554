// The TIFF writer: one page through libtiff, 8 bits per sample, gray or RGB,
// the compression of the settings (none, JPEG with its quality, Deflate or
// LZW) and libtiff's default strip size. libtiff's own messages go to the
// context's warning record, not to the terminal.
#pragma once

#include "engine/foundation/context.h"

struct gf_pixmap;
class qm_image_file;

// 0; -22 a pixmap with alpha or with a component count other than 1 and 3;
// -10 the file cannot be created; -18 a tag cannot be set or a row cannot
// be written, and then the file is removed.
int qm_write_tiff(gf_context* ctx, gf_pixmap* pix, const char* path);
// The same into the file, which it closes (a close that fails, libtiff's
// own or the file's, gives -18).
int qm_write_tiff_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file);
