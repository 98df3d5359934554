// JPEG fixtures made with libjpeg's compressor, for the tests of the DCT
// filter and of images.
#pragma once

#include <string>

namespace jpeg_support {

struct jpeg_options {
  int components = 3;        // 1 gray, 3 colour, 4 CMYK
  bool transform = true;     // YCbCr (YCCK) coding for 3 (4) components
  bool adobe_marker = false;
  bool progressive = false;
  int quality = 90;
};

// pixels: w x h x components bytes.
std::string make_jpeg(const std::string& pixels, int w, int h, const jpeg_options& options);
// A w x h image of one colour (components bytes).
std::string make_flat_jpeg(const std::string& color, int w, int h, const jpeg_options& options);

// The same image as a tables-only stream and an abbreviated image stream.
void make_abbreviated_jpeg(const std::string& pixels, int w, int h, std::string* tables, std::string* image);

// Replaces the frame size of the first start-of-frame marker.
std::string patch_frame_size(std::string jpeg, int w, int h);

}  // namespace jpeg_support
