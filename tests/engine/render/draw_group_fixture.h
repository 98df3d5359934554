// The fixture of the transparency groups' tests against poppler: a page
// drawn by us and by pdftoppm, compared within a rectangle.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/draw_state_support.h"
#include "tests/support/render_support.h"

namespace draw_group_test {

using draw_test::bytes;
using render_support::crop;
using render_support::Image;

inline bytes pixel(const Image& im, int x, int y) { return bytes(im.at(x, y), im.at(x, y) + 3); }

struct GroupOracleTest : render_support::RenderTest {
  // Ours against pdftoppm within the rectangle, at dpi; both images written.
  render_support::Comparison compare_region(const std::string& pdf, int page, int dpi,
                                            const std::string& name, int x0, int y0, int x1,
                                            int y1) {
    Image ours = render_support::render_page(ctx, pdf, page, dpi);
    Image theirs = render_support::render_with_pdftoppm(pdf, page, dpi);
    render_support::write_images(name, ours, theirs);
    return render_support::compare(crop(ours, x0, y0, x1, y1), crop(theirs, x0, y0, x1, y1), 64);
  }
};

}  // namespace draw_group_test
