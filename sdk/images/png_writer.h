// The PNG writer: 8 bits per sample, every row with the Sub filter, one zlib
// stream cut into IDAT chunks of at most 2 MiB, and the settings' resolution
// in a pHYs chunk.
#pragma once

#include "engine/foundation/context.h"

struct gf_pixmap;
class qm_image_file;

// 0; -20 no memory (also for the CMYK conversion); -10 the file cannot be
// created; -22 a pixmap it cannot write (or colour mode 3 with alpha); -18
// compression or writing failed, and then the file is removed.
int qm_write_png(gf_context* ctx, gf_pixmap* pix, const char* path);
// The same into the file, which it closes (a close that fails gives -18).
int qm_write_png_file(gf_context* ctx, gf_pixmap* pix, qm_image_file& file);
