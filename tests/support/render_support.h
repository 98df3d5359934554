// The visual oracle of the renderer's tests: a page rendered through the
// draw device into a white RGB image, the same page rendered by poppler's
// pdftoppm, and their comparison within a tolerance (anti-aliasing differs,
// so never byte for byte). Both images and a difference image are written
// as PNG into the test's output folder, to be looked at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/context.h"
#include "engine/image/shade.h"

namespace render_support {

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;  // w x h x 3
  const unsigned char* at(int x, int y) const { return rgb.data() + (size_t(y) * w + x) * 3; }
};

// A one-page PDF of w x h points whose page contents are `content`;
// `resources` are the entries of its Resources dictionary.
std::string page_pdf(const std::string& content, int w, int h, const std::string& resources = "");
// The same with more stream objects (patterns, forms, soft masks) that the
// resources refer to, numbered from 5 in order: "5 0 R" is the first.
struct StreamObject {
  std::string dict;  // the entries of its dictionary, without Length
  std::string data;
};
std::string page_pdf(const std::string& content, int w, int h, const std::string& resources,
                     const std::vector<StreamObject>& objects);

// Page `index` (from 0) rendered through the draw device at dpi into white
// RGB. ctx must carry the SDK tree.
Image render_page(gf_context* ctx, const std::string& pdf_path, int index, int dpi);

// The same through pdftoppm; an empty image when the tool is not installed.
bool have_pdftoppm();
Image render_with_pdftoppm(const std::string& pdf_path, int index, int dpi);

// The part of an image inside [x0, x1) x [y0, y1).
Image crop(const Image& image, int x0, int y0, int x1, int y1);

struct Comparison {
  double differing = 0;  // fraction of pixels whose largest component difference exceeds the threshold
  double mean = 0;       // mean absolute component difference
};
// Over the common area; images whose sizes differ by more than a pixel
// compare as wholly different.
Comparison compare(const Image& a, const Image& b, int threshold);

// The page rendered through the draw device and by pdftoppm at dpi, both
// written with write_images as name-dpi, and their comparison.
Comparison render_and_compare(gf_context* ctx, const std::string& pdf_path, int index, int dpi,
                              const std::string& name, int threshold);

// Values packed most significant bit first without alignment, as mesh
// shading data is.
struct BitWriter {
  std::string bytes;
  int used = 0;  // bits used in the last byte
  BitWriter& put(uint32_t value, int bits);
};

// A shade record for the caller's stack (its count says it is not counted):
// an axial shade in DeviceGray from (x0, 0) to (x1, 0), extended at both
// ends, without a box, whose table runs from black to white, or is white
// throughout when ramp is false.
gf_shade gray_axial_shade(gf_context* ctx, float x0, float x1, bool ramp = true);

// The current test's output folder (made on demand) under the build tree.
std::string output_folder();
// name-ours.png, name-pdftoppm.png and name-diff.png in the output folder.
void write_images(const std::string& name, const Image& ours, const Image& theirs);
void write_ppm(const std::string& path, const Image& image);
// A binary PPM (P6, maxval 255); an empty image when it cannot be read.
Image read_ppm(const std::string& path);

// A context with the SDK tree, as the search program builds it.
struct RenderTest : ::testing::Test {
  gf_context* ctx = nullptr;
  RenderTest();
  ~RenderTest() override;
  // Writes the PDF into the output folder and gives its path.
  std::string write_pdf(const std::string& name, const std::string& bytes);
};

}  // namespace render_support
