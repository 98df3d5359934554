// What the tests of OCR layers share: a word's box as the search or an OCR
// program gives it, in points from the page's top left.
#pragma once

#include <ostream>

namespace ocr_layer_test {

struct box {
  float x0, y0, x1, y1;
};

inline std::ostream& operator<<(std::ostream& os, const box& b) {
  return os << b.x0 << "," << b.y0 << "," << b.x1 << "," << b.y1;
}

}  // namespace ocr_layer_test
