#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/aa.h"
#include "engine/render/draw_device.h"
#include "engine/foundation/buffer.h"
#include "engine/text/font.h"
#include "engine/text/glyph_cache.h"
#include "engine/text/path.h"
#include "engine/text/type3.h"
#include "engine/text/device.h"
#include "engine/render/rasterizer.h"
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

  // A white page of w x h filled all over in red under the text clip,
  // stroked when a stroke is given.
  gf_pixmap* red_under_clip(const gf_text* text, int w, int h,
                            const gf_stroke_state* stroke = nullptr) {
    gf_pixmap* page = white(0, 0, w, h);
    device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, page));
    if (stroke)
      gf_clip_stroke_text(ctx, dev.get(), text, stroke, &gf_identity, nullptr);
    else
      gf_clip_text(ctx, dev.get(), text, &gf_identity, nullptr);
    gf_path* all = gf_new_path(ctx);
    gf_rectto(ctx, all, 0, 0, float(w), float(h));
    gf_fill_path(ctx, dev.get(), all, 0, &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
    gf_drop_path(ctx, all);
    gf_pop_clip(ctx, dev.get());
    gf_close_device(ctx, dev.get());
    return page;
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
  gf_show_glyph(ctx, none.get(), font, &trm, -1, 'x', 0, 0, GF_TEXT_LANGUAGE_DEFAULT, 0);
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

// Counts the pixels of the page that are not white, and those of one colour.
int painted(const gf_pixmap* pix, const unsigned char* rgb = nullptr) {
  int count = 0;
  for (int y = 0; y < pix->h; y++)
    for (int x = 0; x < pix->w; x++) {
      const unsigned char* p = pix->samples + y * pix->stride + x * pix->n;
      if (rgb ? std::memcmp(p, rgb, 3) == 0 : (p[0] & p[1] & p[2]) != 255) count++;
    }
  return count;
}

const unsigned char kRed[3] = {255, 0, 0};

// A glyph the cache declines (above size 256) is filled as its outline, in
// the fill colour; at the whole-pixel levels the outline goes through the
// edge buffer as any path does, whatever the text level says.
TEST_F(DrawTextTest, OutlinesStandInForGlyphsTheCacheDeclines) {
  struct Case {
    int graphics, text_bits;
  } cases[] = {{8, 8}, {9, 8}, {10, 4}, {9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.graphics << " text bits " << c.text_bits);
    gf_set_aa_level(ctx, 8);
    gf_set_graphics_aa_level(ctx->aa, c.graphics);
    ctx->aa->text_bits = c.text_bits;
    text_holder text(ctx, line(u"B", 300, 10, 250));
    // A band away from the origin, as the page-image workers draw.
    gf_pixmap_holder page(ctx, white(-30, 40, 270, 240));
    fill(page.get(), text.get());
    EXPECT_GT(painted(page.get(), kRed), 10000);

    // The same outline filled as a path.
    gf_pixmap_holder path_page(ctx, white(-30, 40, 270, 240));
    const gf_matrix trm = {300, 0, 0, -300, 10, 250};
    gf_path* path = gf_outline_glyph(ctx, font, text->head->items[0].gid, &trm);
    ASSERT_NE(path, nullptr);
    device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, path_page.get()));
    gf_fill_path(ctx, dev.get(), path, 0, &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
    gf_close_device(ctx, dev.get());
    gf_drop_path(ctx, path);
    if (c.graphics >= 9) {
      EXPECT_EQ(Bytes(page->samples, page->samples + page->stride * page->h),
                Bytes(path_page->samples, path_page->samples + path_page->stride * path_page->h));
    }
  }
  gf_set_aa_level(ctx, 8);
}

// A sheared, singular or huge glyph can be far larger than its expansion
// says: one of a few hundred pixels' expansion reached 32,000 by 5,500
// pixels, a bitmap of 177 MB for each glyph drawn. FreeType glyphs of more
// than a million pixels are no bitmap; the page gets their outlines, cut to
// the page.
TEST_F(DrawTextTest, GlyphsPastAnyBitmapAreDrawnAsOutlines) {
  gf_stroke_state* stroke = gf_new_stroke_state(ctx);
  stroke->linewidth = 3;
  const int gid = gf_encode_character(ctx, font, 'B');
  struct Case {
    const char* name;
    gf_matrix trm;
    bool bitmap, paints;
  } cases[] = {
      {"upright, 300 pixels", {300, 0, 0, -300, 10, 250}, true, true},
      {"upright, 1,200 pixels", {1200, 0, 0, -1200, -200, 900}, true, true},
      {"sheared, expansion 157", {11, -2.607f, 32421.4f, -5453.8f, 40, 250}, false, true},
      {"singular", {2476.1f, -5361.4f, 0, 0, 10, 3000}, false, false},
      {"upright, 9,000 pixels", {9000, 0, 0, -9000, -1200, 6108}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gf_glyph* fill_bitmap = gf_render_ft_glyph(ctx, font, gid, &c.trm, 8);
    gf_glyph* stroke_bitmap =
        gf_render_ft_stroked_glyph(ctx, font, gid, &c.trm, &gf_identity, stroke, 8);
    EXPECT_EQ(fill_bitmap != nullptr, c.bitmap);
    EXPECT_EQ(stroke_bitmap != nullptr, c.bitmap);
    gf_drop_glyph(ctx, fill_bitmap);
    gf_drop_glyph(ctx, stroke_bitmap);
    if (c.bitmap) continue;

    // Filled and stroked text paints what its outline paints as a path.
    gf_set_graphics_aa_level(ctx->aa, 9);
    for (const gf_stroke_state* s : {static_cast<gf_stroke_state*>(nullptr), stroke}) {
      SCOPED_TRACE(s ? "stroked" : "filled");
      text_holder text(ctx, gf_new_text(ctx));
      gf_show_glyph(ctx, text.get(), font, &c.trm, gid, 'B', 0, 0, GF_TEXT_LANGUAGE_DEFAULT, 0);
      gf_pixmap_holder page(ctx, white(0, 0, 300, 300));
      gf_pixmap_holder path_page(ctx, white(0, 0, 300, 300));
      {
        device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, page.get()));
        if (s)
          gf_stroke_text(ctx, dev.get(), text.get(), s, &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
        else
          gf_fill_text(ctx, dev.get(), text.get(), &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
        gf_close_device(ctx, dev.get());
      }
      {
        gf_path* path = gf_outline_glyph(ctx, font, gid, &c.trm);
        ASSERT_NE(path, nullptr);
        device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, path_page.get()));
        if (s)
          gf_stroke_path(ctx, dev.get(), path, s, &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
        else
          gf_fill_path(ctx, dev.get(), path, 0, &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
        gf_close_device(ctx, dev.get());
        gf_drop_path(ctx, path);
      }
      if (c.paints) {
        EXPECT_GT(painted(page.get()), 50);
      }
      EXPECT_EQ(Bytes(page->samples, page->samples + page->stride * page->h),
                Bytes(path_page->samples, path_page->samples + path_page->stride * path_page->h));
    }
    gf_set_aa_level(ctx, 8);
  }
  gf_drop_stroke_state(ctx, stroke);
}

TEST_F(DrawTextTest, DashedStrokesGoThroughTheStroker) {
  text_holder text(ctx, line(u"OH", 60, 5, 60));
  gf_stroke_state* stroke = gf_new_stroke_state_with_dash_len(ctx, 2);
  stroke->linewidth = 2;
  int counts[2];
  for (int dashed : {0, 1}) {
    stroke->dash_len = dashed ? 2 : 0;
    stroke->dash_list[0] = stroke->dash_list[1] = 3;
    gf_pixmap_holder page(ctx, white(0, 0, 100, 70));
    device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, page.get()));
    gf_stroke_text(ctx, dev.get(), text.get(), stroke, &gf_identity, gf_device_rgb(ctx), red, 1,
                   nullptr);
    gf_close_device(ctx, dev.get());
    counts[dashed] = painted(page.get());
    // Outlines only: the counters of O and H stay white.
    EXPECT_EQ(page->samples[35 * page->stride + 22 * 3 + 1], 255);
  }
  EXPECT_GT(counts[0], 300);
  EXPECT_GT(counts[1], 150);
  EXPECT_LT(counts[1], counts[0] * 3 / 4) << "a dashed outline has gaps";
  gf_drop_stroke_state(ctx, stroke);
}

// Content drawn under a text clip shows only inside the glyphs; under a
// stroked text clip only along their outlines. Across the middle of an O
// that is two painted runs, or four.
TEST_F(DrawTextTest, TextClipsMaskWhatFollowsToTheGlyphs) {
  gf_stroke_state* stroke = gf_new_stroke_state(ctx);
  for (int text_bits : {8, 4}) {
    for (bool stroked : {false, true}) {
      SCOPED_TRACE(testing::Message() << "text bits " << text_bits << " stroked " << stroked);
      ctx->aa->text_bits = text_bits;
      text_holder text(ctx, line(u"O", 80, 10, 70));
      gf_pixmap_holder page(ctx, red_under_clip(text.get(), 80, 80, stroked ? stroke : nullptr));
      std::string middle;
      for (int x = 0; x < 80; x++)
        middle += page->samples[42 * page->stride + x * 3 + 1] < 128 ? '#' : '.';
      int runs = 0;
      for (int x = 0; x < 80; x++) runs += middle[x] == '#' && (x == 0 || middle[x - 1] == '.');
      EXPECT_EQ(runs, stroked ? 4 : 2) << middle;
      EXPECT_EQ(painted(page.get()) > 0 && page->samples[2 * page->stride + 2 * 3 + 1] == 255, true)
          << "nothing outside the glyph";
    }
  }
  ctx->aa->text_bits = 8;
  gf_drop_stroke_state(ctx, stroke);
}

// A text clip repeated inside itself narrows nothing: however often, it
// holds the layers of one clip, paints the picture of one, and stays quick
// (each repetition is known from the one it nests in, not drawn again).
TEST_F(DrawTextTest, RepeatedTextClipsHoldTheLayersOfOne) {
  const int w = 300, h = 320;
  // A "W" the cache declines, so each clip's coverage is an outline fill.
  text_holder text(ctx, line(u"W", 300, 5, 280));
  auto draw = [&](int depth, size_t* held) {
    gf_pixmap_holder page(ctx, white(0, 0, w, h));
    device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, page.get()));
    auto* d = reinterpret_cast<gf_draw_device*>(dev.get());
    for (int i = 0; i < depth; ++i) gf_clip_text(ctx, dev.get(), text.get(), &gf_identity, nullptr);
    *held = d->stack[d->top].layer_bytes;
    gf_path* all = gf_new_path(ctx);
    gf_rectto(ctx, all, 0, 0, float(w), float(h));
    gf_fill_path(ctx, dev.get(), all, 0, &gf_identity, gf_device_rgb(ctx), red, 1, nullptr);
    gf_drop_path(ctx, all);
    for (int i = 0; i < depth; ++i) gf_pop_clip(ctx, dev.get());
    EXPECT_EQ(d->top, 0);
    gf_close_device(ctx, dev.get());
    return Bytes(page->samples, page->samples + page->stride * page->h);
  };
  size_t one_clip = 0;
  const Bytes one = draw(1, &one_clip);
  ASSERT_GT(one_clip, 0u);
  for (int depth : {2, 97, 20000}) {
    const auto start = std::chrono::steady_clock::now();
    size_t held = 0;
    EXPECT_EQ(draw(depth, &held), one) << depth;
    EXPECT_EQ(held, one_clip) << depth;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << depth;
  }
}

// Filling a glyph's outline into a text clip's mask inside a knockout group
// opens a knockout layer; when that push grows the state stack, the clip's
// entry moves, and the mask must go back into the moved entry (the address
// sanitizer sees a write into the freed array otherwise).
TEST_F(DrawTextTest, OutlineClipsSurviveTheStackGrowingUnderThem) {
  gf_pixmap_holder page(ctx, white(0, 0, 300, 320));
  device_holder dev(ctx, gf_new_draw_device(ctx, nullptr, page.get()));
  auto* d = reinterpret_cast<gf_draw_device*>(dev.get());
  const gf_rect all = {0, 0, 300, 320};
  gf_begin_group(ctx, dev.get(), &all, nullptr, 1, 1, 0, 1);
  gf_path* box = gf_new_path(ctx);
  gf_rectto(ctx, box, 1, 1, 299, 319);
  // Rectangles only narrow the scissor; the clip lands at the last entry of
  // the stack once grown from its built-in entries, so that its fill's
  // knockout layer moves the stack to a new array and frees the old one.
  const int cap = 2 * GF_DRAW_STACK_BUILTIN;
  while (d->top < cap - 2) gf_clip_path(ctx, dev.get(), box, 0, &gf_identity, nullptr);
  gf_drop_path(ctx, box);
  ASSERT_EQ(d->stack_cap, cap);
  text_holder text(ctx, line(u"W", 300, 5, 280));
  gf_clip_text(ctx, dev.get(), text.get(), &gf_identity, nullptr);
  ASSERT_EQ(d->top, cap - 1);
  ASSERT_EQ(d->stack_cap, 2 * cap) << "the stack did not grow";
  const gf_draw_state& clip = d->stack[d->top];
  ASSERT_NE(clip.mask, nullptr);
  EXPECT_NE(clip.dest, clip.mask);
  int covered = 0;
  for (int i = 0; i < clip.mask->w * clip.mask->h; ++i) covered += clip.mask->samples[i] == 255;
  EXPECT_GT(covered, 10000);
  gf_close_device(ctx, dev.get());
}

// A stand-in for the interpreter's Type3 runner: "colored" marks the glyph
// coloured, anything else masked; the glyph is a black box over the em's
// lower left quarter.
void run_box(gf_context* ctx, void*, pdf_object_record*, gf_buffer* contents, gf_device* dev,
             const gf_matrix* ctm, void*, int, void*) {
  const bool colored = contents->len > 1;
  dev->flags |= colored ? GF_DEVFLAG_COLOR : GF_DEVFLAG_MASK;
  gf_path* box = gf_new_path(ctx);
  gf_rectto(ctx, box, 0, 0, 500, 500);
  const float black = 0;
  gf_fill_path(ctx, dev, box, 0, ctm, gf_device_gray(ctx), &black, 1, nullptr);
  gf_drop_path(ctx, box);
}

// Type3 glyphs come from the cache at every text level: masked ones in the
// fill colour, coloured ones in their own colours.
TEST_F(DrawTextTest, Type3GlyphsAreDrawnThroughTheirProcedures) {
  const gf_matrix font_matrix = {0.001f, 0, 0, 0.001f, 0, 0};
  gf_font* t3 = gf_new_type3_font(ctx, "Boxes", &font_matrix);
  t3->t3run = run_box;
  t3->bbox = {0, 0, 1000, 1000};
  for (const char* proc : {"m", "colored"}) {
    const int code = proc[0];
    t3->t3procs[code] = gf_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(proc), std::strlen(proc));
    gf_prepare_type3_glyph(ctx, t3, code);
  }
  for (int text_bits : {8, 4}) {
    for (int code : {'m', 'c'}) {
      SCOPED_TRACE(testing::Message() << "text bits " << text_bits << " code " << char(code));
      ctx->aa->text_bits = text_bits;
      text_holder text(ctx, gf_new_text(ctx));
      gf_matrix trm = {40, 0, 0, -40, 10.3f, 50.6f};
      gf_show_glyph(ctx, text.get(), t3, &trm, code, code, 0, 0, GF_TEXT_LANGUAGE_DEFAULT, 0);
      gf_pixmap_holder page(ctx, white(0, 0, 60, 60));
      fill(page.get(), text.get());
      // A 20 x 20 box from (10.3, 30.6) to (30.3, 50.6), its inside solid.
      const unsigned char black[3] = {0, 0, 0};
      const unsigned char* inside = page->samples + 40 * page->stride + 20 * 3;
      EXPECT_EQ(std::memcmp(inside, code == 'c' ? black : kRed, 3), 0);
      EXPECT_NEAR(painted(page.get()), 21 * 21, 45);
      EXPECT_EQ(painted(page.get(), code == 'c' ? kRed : black), 0);

      // As a clip, a coloured glyph's alpha is its coverage.
      gf_pixmap_holder clipped(ctx, red_under_clip(text.get(), 60, 60));
      EXPECT_EQ(std::memcmp(clipped->samples + 40 * clipped->stride + 20 * 3, kRed, 3), 0);
      EXPECT_NEAR(painted(clipped.get(), kRed), 20 * 20, 45);
    }
  }
  ctx->aa->text_bits = 8;
  gf_drop_font(ctx, t3);
}

}  // namespace
