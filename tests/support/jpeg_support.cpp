/*
 * Compresses raw pixels to JPEG in memory through libjpeg. A small owner object holds the
 * compressor and its output buffer: it is constructed with defaults, adjusted by the caller,
 * started, fed the rows, and then emptied. Settings must be changed between construction and the
 * start of compression.
 */
#include "tests/support/jpeg_support.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace jpeg_support {

namespace {

struct compressor {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  compressor(int w, int h, int components) {
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // libjpeg allocates the buffer and updates mem and size through these addresses, so the object
    // must stay where it is.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
  }
  void write(const std::string& pixels) {
    const size_t stride = static_cast<size_t>(c.image_width) * c.input_components;
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(pixels.data())) + c.next_scanline * stride;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
  }
  // Copies the output and frees the buffer; clearing mem keeps the destructor from freeing it
  // twice and lets a later jpeg_mem_dest start afresh.
  std::string take() {
    std::string out(reinterpret_cast<char*>(mem), size);
    std::free(mem);
    mem = nullptr;
    size = 0;
    return out;
  }
  ~compressor() {
    jpeg_destroy_compress(&c);
    std::free(mem);
  }
};

}  // namespace

std::string make_jpeg(const std::string& pixels, int w, int h, const jpeg_options& o) {
  compressor z(w, h, o.components);
  if (o.components == 3) jpeg_set_colorspace(&z.c, o.transform ? JCS_YCbCr : JCS_RGB);
  if (o.components == 4) jpeg_set_colorspace(&z.c, o.transform ? JCS_YCCK : JCS_CMYK);
  // jpeg_set_colorspace sets both marker flags itself, so these two lines must come after it.
  z.c.write_Adobe_marker = o.adobe_marker;
  z.c.write_JFIF_header = !o.adobe_marker && o.components != 4;
  jpeg_set_quality(&z.c, o.quality, TRUE);
  if (o.progressive) jpeg_simple_progression(&z.c);
  jpeg_start_compress(&z.c, TRUE);
  z.write(pixels);
  return z.take();
}

std::string make_flat_jpeg(const std::string& color, int w, int h, const jpeg_options& o) {
  std::string pixels;
  for (int i = 0; i < w * h; i++) pixels += color;
  return make_jpeg(pixels, w, h, o);
}

void make_abbreviated_jpeg(const std::string& pixels, int w, int h, std::string* tables, std::string* image) {
  compressor z(w, h, 3);
  // Writing the tables marks them as sent; the FALSE passed to jpeg_start_compress then leaves
  // them out of the image stream.
  jpeg_write_tables(&z.c);
  *tables = z.take();
  jpeg_mem_dest(&z.c, &z.mem, &z.size);
  jpeg_start_compress(&z.c, FALSE);
  z.write(pixels);
  *image = z.take();
}

std::string patch_frame_size(std::string jpeg, int w, int h) {
  // Starts behind the two SOI bytes. Height precedes width, high byte first: h = 300 is stored as
  // 01 2C.
  for (size_t i = 2; i + 9 < jpeg.size(); i++) {
    const unsigned char m = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
      jpeg[i + 5] = static_cast<char>(h >> 8);
      jpeg[i + 6] = static_cast<char>(h);
      jpeg[i + 7] = static_cast<char>(w >> 8);
      jpeg[i + 8] = static_cast<char>(w);
      break;
    }
  }
  return jpeg;
}

}  // namespace jpeg_support
