// JPEG 2000 fixtures made with OpenJPEG's encoder, for the tests of the
// JPEG 2000 reader.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace jpx_support {

struct component {
  int dx = 1, dy = 1;  // subsampling
  int prec = 8;
  bool sgnd = false;
  bool alpha = false;
};

// A lossless image of w x h whose component k at (x, y) of its own grid has
// value(k, x, y); as a raw codestream or a JP2 file. sycc marks the colour
// space as sYCC.
std::string make_jpx(int w, int h, const std::vector<component>& comps,
                     const std::function<int(int k, int x, int y)>& value, bool jp2, bool sycc = false);

}  // namespace jpx_support
