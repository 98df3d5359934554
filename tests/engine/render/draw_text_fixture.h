// What the text pages drawn against poppler share: the ink of a page image.
#pragma once

#include <algorithm>

#include "tests/support/render_support.h"

namespace draw_text_test {

// The box of an image's ink (what is not white) and its amount, the sum of
// darkness over all samples.
struct Ink {
  int x0, y0, x1, y1;
  double amount;
};

inline Ink ink_of(const render_support::Image& img) {
  Ink ink = {img.w, img.h, 0, 0, 0};
  for (int y = 0; y < img.h; y++)
    for (int x = 0; x < img.w; x++) {
      const unsigned char* p = img.at(x, y);
      const int dark = 3 * 255 - p[0] - p[1] - p[2];
      if (!dark) continue;
      ink.amount += dark;
      ink.x0 = std::min(ink.x0, x), ink.y0 = std::min(ink.y0, y);
      ink.x1 = std::max(ink.x1, x + 1), ink.y1 = std::max(ink.y1, y + 1);
    }
  return ink;
}

}  // namespace draw_text_test
