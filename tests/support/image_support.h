// Helpers for the tests of image filters and image objects.
#pragma once

#include <string>

namespace image_support {

// The raw bytes of the stream of object `header` (such as "5 0 obj") in a
// PDF file: from after the "stream" line to before "endstream", without
// relying on the Length entry. Empty when not found.
std::string pdf_stream_bytes(const std::string& path, const std::string& header);

// A bilevel image, rows of whole bytes, 1 = black.
struct bitmap {
  int w, h;
  std::string bits;
  int stride() const { return (w + 7) / 8; }
  void set(int x, int y) { bits[y * stride() + x / 8] |= static_cast<char>(0x80 >> (x % 8)); }
};

// Shapes that give vertical-mode edges, rows of random runs (long ones
// included) that give horizontal and pass modes, and blank rows.
bitmap sample_image(int w, int h, unsigned seed);

// The image coded by libtiff's fax encoder (an independent encoder) with a
// TIFF compression (CCITTRLE, CCITTFAX3 with its options, CCITTFAX4),
// returned as the raw strip. 1 bits are coded as black.
std::string tiff_encode(const bitmap& b, int compression, int g3options);

}  // namespace image_support
