// The GIF reader: GIF 87a and 89a in memory, every image drawn in file
// order onto one canvas of the logical screen's size (timing and disposal
// are not interpreted), premultiplied RGBA; or only the screen's size and
// resolution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"

struct gf_pixmap;

struct gf_gif_info {
  int gif89a;
  uint32_t width, height;
  uint8_t aspect;
  int xres, yres;
  uint32_t image_left, image_top, image_width, image_height;
  int interlaced;
  int has_gct;
  int gct_entries;
  unsigned char* gct;  // owned while decoding
  int background;
  int has_lct;
  int lct_entries;
  unsigned char* lct;  // owned while an image is read
  int has_transparency;
  int transparent;
  unsigned char* mask;  // per screen pixel: 0 nothing drawn, 1 background, 2 drawn
};

// Clears *info; with only_info reads the header and screen descriptor and
// gives null.
gf_pixmap* gf_load_gif(gf_context* ctx, gf_gif_info* info, const unsigned char* data, size_t length, int only_info);
