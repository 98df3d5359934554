// A draw device over a small page for tests of its state operations (clips,
// masks, groups, tiles): the test puts pixels into the state's pixmaps
// itself and reads what the closing operation composites below.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/draw_device.h"
#include "tests/support/pdf_object_support.h"

namespace draw_test {

using bytes = std::vector<int>;

struct DrawStateTest : pdf_test::ObjectTest {
  gf_pixmap* page = nullptr;
  gf_draw_device* dev = nullptr;

  // An RGB page, with alpha unless asked, w x h, every sample set to fill.
  void make_page(int w, int h, int fill, int alpha = 1) {
    if (dev) {
      gf_close_device(ctx, &dev->super);
      gf_drop_device(ctx, &dev->super);
    }
    gf_drop_pixmap(ctx, page);
    page = gf_new_pixmap(ctx, gf_device_rgb(ctx), w, h, nullptr, alpha);
    std::memset(page->samples, fill, size_t(page->stride) * h);
    dev = reinterpret_cast<gf_draw_device*>(gf_new_draw_device(ctx, nullptr, page));
  }
  ~DrawStateTest() override {
    if (dev) {
      gf_close_device(ctx, &dev->super);
      gf_drop_device(ctx, &dev->super);
    }
    gf_drop_pixmap(ctx, page);
  }

  gf_draw_state& top() { return dev->stack[dev->top]; }
  gf_device* device() { return &dev->super; }

  static unsigned char* at(gf_pixmap* pix, int x, int y) {
    return pix->samples + (y - pix->y) * pix->stride + (x - pix->x) * pix->n;
  }
  static void set(gf_pixmap* pix, int x, int y, const bytes& v) {
    for (size_t i = 0; i < v.size(); ++i) at(pix, x, y)[i] = (unsigned char)v[i];
  }
  static bytes get(gf_pixmap* pix, int x, int y) {
    return bytes(at(pix, x, y), at(pix, x, y) + pix->n);
  }
  // Sets every pixel of the pixmap to v.
  static void fill(gf_pixmap* pix, const bytes& v) {
    for (int y = pix->y; y < pix->y + pix->h; ++y)
      for (int x = pix->x; x < pix->x + pix->w; ++x) set(pix, x, y, v);
  }
  // How many pixels of the page equal v.
  int count(const bytes& v) {
    int n = 0;
    for (int y = 0; y < page->h; ++y)
      for (int x = 0; x < page->w; ++x) n += get(page, x, y) == v;
    return n;
  }
};

}  // namespace draw_test
