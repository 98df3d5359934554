// One image-file reader, chosen when the target is built (FUZZ_IMAGE_FORMAT):
// the header and size first, as an image document asks for them, then every
// sub-image decoded (the first few of a multi-image file).
#include <algorithm>
#include <cstdlib>

#include "engine/image/bmp.h"
#include "engine/image/colorspace.h"
#include "engine/image/gif.h"
#include "engine/image/jpeg.h"
#include "engine/image/pixmap.h"
#include "engine/image/png.h"
#include "engine/image/pnm.h"
#include "engine/image/tiff.h"
#include "fuzz/fuzz_support.h"

#define FORMAT_PNG 1
#define FORMAT_JPEG 2
#define FORMAT_GIF 3
#define FORMAT_BMP 4
#define FORMAT_PNM 5
#define FORMAT_TIFF 6

namespace {

// Images above this many pixels are valid but only slow to decode: their
// headers are read, their samples left alone, so the runs stay quick.
constexpr int64_t kMaxPixels = int64_t(1) << 22;
bool too_large(int64_t w, int64_t h) { return w * h > kMaxPixels; }

void read_image(gf_context* ctx, const unsigned char* data, size_t size) {
#if FUZZ_IMAGE_FORMAT == FORMAT_PNG
  int w = 0, h = 0, xres = 0, yres = 0;
  gf_colorspace* cs = nullptr;
  gf_load_png_info(ctx, data, size, &w, &h, &xres, &yres, &cs);
  gf_drop_colorspace(ctx, cs);
  if (too_large(w, h)) return;
  gf_pixmap_holder pix(ctx, gf_load_png(ctx, data, size));
#elif FUZZ_IMAGE_FORMAT == FORMAT_JPEG
  int w = 0, h = 0, xres = 0, yres = 0;
  gf_colorspace* cs = nullptr;
  gf_read_jpeg_info(ctx, data, size, &w, &h, &xres, &yres, &cs);
  gf_drop_colorspace(ctx, cs);
  if (too_large(w, h)) return;
  gf_pixmap_holder pix(ctx, gf_load_jpeg(ctx, data, size));
#elif FUZZ_IMAGE_FORMAT == FORMAT_GIF
  gf_gif_info info;
  gf_load_gif(ctx, &info, data, size, 1);
  if (too_large(info.width, info.height)) return;
  gf_pixmap_holder pix(ctx, gf_load_gif(ctx, &info, data, size, 0));
#elif FUZZ_IMAGE_FORMAT == FORMAT_BMP
  gf_bmp_header header;
  gf_load_bmp_info(ctx, &header, data, size, 1);
  if (too_large(header.width, std::abs(int64_t(header.height)))) return;
  gf_pixmap_holder pix(ctx, gf_load_bmp(ctx, data, size));
#elif FUZZ_IMAGE_FORMAT == FORMAT_PNM
  gf_pnm_info info;
  gf_load_pnm(ctx, &info, data, size, 1, -1);
  if (too_large(info.width, info.height)) return;
  for (int i = 0; i < std::min(info.subimages, 4); ++i)
    gf_pixmap_holder pix(ctx, gf_load_pnm_subimage(ctx, data, size, i));
#elif FUZZ_IMAGE_FORMAT == FORMAT_TIFF
  int w = 0, h = 0, xres = 0, yres = 0;
  gf_colorspace* cs = nullptr;
  gf_load_tiff_info(ctx, data, size, &w, &h, &xres, &yres, &cs);
  gf_drop_colorspace(ctx, cs);
  if (too_large(w, h)) return;
  const int count = gf_count_tiff_subimages(ctx, data, size);
  for (int i = 0; i < std::min(count, 4); ++i) gf_pixmap_holder pix(ctx, gf_load_tiff(ctx, data, size, i));
#else
#error "FUZZ_IMAGE_FORMAT names no reader"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run([&](gf_context* ctx) { read_image(ctx, data, size); });
  return 0;
}
