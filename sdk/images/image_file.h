// What the PNG and BMP writers share: the RGB copy that colour mode 36
// (CMYK) writes, and an image file written through an output stream and
// removed again when writing fails, so that no partial file stays.
#pragma once

#include "engine/foundation/context.h"
#include "engine/image/pixmap.h"

struct gf_output;

// In colour mode 36 an RGB conversion of pix, held by *converted; in any
// other mode pix itself. Null when the conversion failed.
gf_pixmap* qm_pixmap_for_writing(gf_context* ctx, gf_pixmap* pix, gf_pixmap_holder* converted);

// Opens the file (-10 when it cannot be created), runs write and closes the
// file: 0; -18 when write gives false or the writing throws (-20 for a lack
// of memory), and then the file is removed.
int qm_write_image_file(gf_context* ctx, const char* path, bool (*write)(gf_context*, gf_output*, const void*),
                        const void* arg);
