// Reading written images back with an independent decoder (Pillow through
// /usr/bin/python3), for the tests of the image writers and the hit image.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace image_decode {

struct decoded {
  std::string format;  // Pillow's name: "PNG", "TIFF", "JPEG", "BMP"
  std::string mode;    // the file's own mode: "RGB", "L", "1", ...
  int w = 0, h = 0;
  std::string pixels;  // w x h x 3 (RGB) or w x h (gray, 1-bit as 0 and 255)
  // What the file says beside the pixels: "dpi" and, for TIFF, "tag<N>" for
  // every tag, JPEG's "jfif_unit", "jfif_density", "jfif_version".
  std::map<std::string, std::string> info;
};

// Whether the decoder can run here (tests skip when it cannot).
bool available();

// Decodes the file; false (with the decoder's complaint in *error) when it
// cannot. The decoder takes a while to start: decode files together.
bool decode(const std::string& path, decoded* out, std::string* error = nullptr);
bool decode(const std::vector<std::string>& paths, std::vector<decoded>* out, std::string* error = nullptr);

}  // namespace image_decode

#define IMAGE_DECODER_OR_SKIP() \
  if (!image_decode::available()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed"
