#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/aa.h"
#include "engine/render/draw_device.h"
#include "engine/text/font.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/text.h"
#include "tests/support/text_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

void drop_text(gf_context* ctx, gf_text* text) { gf_drop_text(ctx, text); }
using text_holder = gf_holder<gf_text, drop_text>;
using device_holder = gf_holder<gf_device, gf_drop_device>;

struct DrawTextTest : text_support::EngineTest {
  gf_font* font = nullptr;
  const float red[3] = {1, 0, 0};

  DrawTextTest() {
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data("Times-Roman", &len);
    font = gf_new_font_from_memory(ctx, "Times-Roman", data, size_t(len), 0, 1);
  }
  ~DrawTextTest() override { gf_drop_font(ctx, font); }

  // A line of text with its baseline at (x, y) in device space (y down).
  gf_text* line(const char16_t* s, float size, float x, float y) {
    gf_text* text = gf_new_text(ctx);
    gf_matrix trm = {size, 0, 0, -size, x, y};
    gf_show_wide_string(ctx, text, font, &trm, s);
    return text;
  }

  gf_pixmap* white(int x, int y, int w, int h) {
    gf_pixmap* pix = gf_new_pixmap(ctx, gf_device_rgb(ctx), w, h, nullptr, 0);
    pix->x = x;
    pix->y = y;
    gf_clear_pixmap_with_value(ctx, pix, 255);
    return pix;
  }

  // Fills the text in red into dest, through a device with the clip box.
  void fill(gf_pixmap* dest, const gf_text* text, const gf_irect* clip = nullptr) {
    device_holder dev(ctx, gf_new_draw_device_ex(ctx, nullptr, dest, nullptr, clip));
    gf_fill_text(ctx, dev.get(), text, &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
    gf_close_device(ctx, dev.get());
  }
};

Bytes row_of(const gf_pixmap* pix, int y) {
  const unsigned char* p = pix->samples + (y - pix->y) * pix->stride;
  return Bytes(p, p + pix->w * pix->n);
}

// Glyphs cut by band edges, by a clip box and by the page's own edges
// paint exactly the pixels of the whole page inside them and nothing else.
TEST_F(DrawTextTest, GlyphsCutAtBandAndClipEdgesMatchTheWholePage) {
  const int w = 180, h = 60;
  // Large glyphs come run-length coded, small ones as pixmaps; the first
  // line starts left of the page and the last reaches below it.
  text_holder big(ctx, line(u"Wave Hop", 34, -9, 30));
  text_holder small(ctx, line(u"tiny text", 9, 100, 45));
  text_holder low(ctx, line(u"gyp", 20, 20, 66));
  const gf_text* texts[] = {big.get(), small.get(), low.get()};

  gf_pixmap_holder page(ctx, white(0, 0, w, h));
  for (const gf_text* t : texts) fill(page.get(), t);
  int painted = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) painted += page->samples[y * page->stride + x * 3 + 1] != 255;
  ASSERT_GT(painted, 500);

  // Bands of uneven heights through the glyphs.
  for (int y0 = 0, band = 5; y0 < h; y0 += band, band += 4) {
    const int bh = std::min(band, h - y0);
    gf_pixmap_holder strip(ctx, white(0, y0, w, bh));
    for (const gf_text* t : texts) fill(strip.get(), t);
    for (int y = y0; y < y0 + bh; y++) ASSERT_EQ(row_of(strip.get(), y), row_of(page.get(), y)) << y;
  }

  // A clip box through the middle of glyphs.
  const gf_irect clip = {13, 9, 121, 41};
  gf_pixmap_holder clipped(ctx, white(0, 0, w, h));
  for (const gf_text* t : texts) fill(clipped.get(), t, &clip);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const bool inside = x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1;
      const unsigned char* got = clipped->samples + y * clipped->stride + x * 3;
      const unsigned char* want = page->samples + y * page->stride + x * 3;
      ASSERT_EQ(std::memcmp(got, inside ? want : (const unsigned char*)"\xff\xff\xff", 3), 0)
          << x << "," << y;
    }
}

TEST_F(DrawTextTest, SkippedGlyphsAndMissingColourSpaces) {
  gf_pixmap_holder page(ctx, white(0, 0, 40, 20));
  const Bytes before(page->samples, page->samples + page->stride * page->h);

  // An item without a glyph draws nothing.
  text_holder none(ctx, gf_new_text(ctx));
  gf_matrix trm = {12, 0, 0, -12, 5, 15};
  gf_show_glyph(ctx, none.get(), font, &trm, -1, 'x', 0, 0, GF_TEXT_LANGUAGE_DEFAULT);
  fill(page.get(), none.get());
  EXPECT_EQ(Bytes(page->samples, page->samples + page->stride * page->h), before);

  text_holder text(ctx, line(u"x", 12, 5, 15));
  for (int text_bits : {8, 4}) {
    ctx->aa->text_bits = text_bits;
    device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, page.get()));
    EXPECT_EQ(thrown([&] {
                gf_fill_text(ctx, dev.get(), text.get(), &gf_identity, nullptr, red, 1, nullptr);
              }),
              text_bits == 8 ? "DDEV1079:色空間指定無し" : "DDEV1183:色空間指定無し");
    gf_close_device(ctx, dev.get());
  }
}

TEST_F(DrawTextTest, TextClipMissingTheScissorDiscardsUntilPopped) {
  gf_pixmap_holder page(ctx, white(0, 0, 60, 20));
  const Bytes blank(page->samples, page->samples + page->stride * page->h);
  text_holder far(ctx, line(u"far", 12, 200, 15));
  text_holder near(ctx, line(u"near", 12, 2, 15));
  device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, page.get()));
  gf_clip_text(ctx, dev.get(), far.get(), &gf_identity, nullptr);
  gf_fill_text(ctx, dev.get(), near.get(), &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
  EXPECT_EQ(Bytes(page->samples, page->samples + page->stride * page->h), blank);
  gf_pop_clip(ctx, dev.get());
  gf_fill_text(ctx, dev.get(), near.get(), &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
  EXPECT_NE(Bytes(page->samples, page->samples + page->stride * page->h), blank);
  gf_close_device(ctx, dev.get());
}

}  // namespace
