// The BMP reader: Windows and OS/2 bitmaps in memory (core, OS/2 and
// information headers; 1 to 32 bits per pixel, bit fields, RLE8, RLE4, OS/2
// RLE24, and embedded JPEG or PNG data) into premultiplied RGB pixmaps with
// alpha.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct gf_pixmap;

struct gf_bmp_header {
  int file_size;      // limited to the data's length
  int bitmap_offset;  // limited to the data's length
  int top_down;
  int width, height;
  int xres, yres;  // pixels per metre
  int bit_count;
  int compression;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG, 5 PNG, 6 bit fields with alpha, -1 RLE24, 42 invalid
  int colors;
  uint32_t rmask, gmask, bmask, amask;
  int rshift, gshift, bshift, ashift;
  int rbits, gbits, bbits, abits;
  unsigned char palette[256 * 3];
  int extra_masks;
  int quad_palette;
};

// Parses and checks the headers into *header (zeroed first); with
// only_info gives null, else the decoded pixmap.
gf_pixmap* gf_load_bmp_info(gf_context* ctx, gf_bmp_header* header, const unsigned char* data, size_t length,
                            int only_info);
// Decodes, with the header's resolution in dots per inch.
gf_pixmap* gf_load_bmp(gf_context* ctx, const unsigned char* data, size_t length);
// Dots per inch from pixels per metre, truncated.
int gf_bmp_resolution(int pixels_per_metre);
