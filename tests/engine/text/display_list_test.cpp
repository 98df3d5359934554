/*
 * Checks that a display list records device calls as nodes of 32-bit words and plays them back on
 * another device. A test passes its drawing to record, which runs it on a list device that appends
 * to the fixture's list; replay then plays the list on a LogDevice, which turns the calls it gets
 * into strings. The tests compare those strings with the expected calls, or read the node headers
 * to see what was stored. The fixture owns the text, stroke, colour space, image and shade, so
 * their reference counts show what the list still holds.
 */
#include "engine/text/display_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/assembly.h"
#include "engine/foundation/memory.h"
#include "engine/image/color_convert.h"
#include "engine/image/colorspace.h"
#include "engine/text/device.h"
#include "engine/text/font.h"
#include "engine/text/path.h"
#include "engine/text/standard_fonts.h"
#include "engine/text/text.h"
#include "sdk/core/context_tree.h"
#include "tests/support/display_list_support.h"
#include "tests/support/text_support.h"
#include "tests/support/util_alloc.h"

namespace {

using dlist_support::LogDevice;
using Log = std::vector<std::string>;

struct DisplayListTest : text_support::EngineTest {
  gf_font* font = nullptr;
  gf_text* text = nullptr;
  gf_path* square = nullptr;  // (0, 0)-(40, 40)
  // One moveto and 300 linetos, with y going 30, 5, 30 and so on.
  gf_path* zigzag = nullptr;  // too many commands for the flat form
  gf_stroke_state* stroke = nullptr;
  gf_colorspace* spot = nullptr;  // two components, neither gray, RGB nor CMYK
  gf_default_colorspaces* defaults = nullptr;
  dlist_support::FakeImage* image = nullptr;
  dlist_support::FakeShade* shade = nullptr;
  gf_display_list* list = nullptr;

  DisplayListTest() {
    int len = 0;
    const unsigned char* data = gf_lookup_standard_font_data("Courier", &len);
    font = gf_new_font_from_memory(ctx, "Courier", data, size_t(len), 0, 1);
    text = gf_new_text(ctx);
    gf_matrix trm = {12, 0, 0, 12, 5, 10};
    gf_show_glyph(ctx, text, font, &trm, gf_encode_character(ctx, font, 'A'), 'A', 0, 0,
                  GF_TEXT_LANGUAGE_DEFAULT, 0);
    square = rect_path(0, 0, 40, 40);
    zigzag = gf_new_path(ctx);
    gf_moveto(ctx, zigzag, 0, 0);
    for (int i = 1; i <= 300; i++) gf_lineto(ctx, zigzag, float(i % 40), float(i % 2 ? 30 : 5));
    stroke = gf_new_stroke_state(ctx);
    stroke->linewidth = 2;
    spot = gf_new_colorspace(ctx, "Spot", GF_COLORSPACE_SEPARATION, 0, 2, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, 0);
    defaults = gf_new_default_colorspaces(ctx);
    image = dlist_support::new_fake_image(ctx);
    shade = dlist_support::new_fake_shade(ctx);
    list = gf_new_display_list(ctx, nullptr);
  }
  ~DisplayListTest() override {
    // The list goes first, so its nodes give back their references before the fixture gives up its
    // own. It is null here after the test that drops the list itself.
    gf_drop_display_list(ctx, list);
    gf_drop_key_storable(ctx, &image->ks);
    gf_drop_storable(ctx, &shade->storable);
    gf_drop_default_colorspaces(ctx, defaults);
    gf_drop_colorspace(ctx, spot);
    gf_drop_stroke_state(ctx, stroke);
    gf_drop_path(ctx, zigzag);
    gf_drop_path(ctx, square);
    gf_drop_text(ctx, text);
    gf_drop_font(ctx, font);
  }

  // Goes round the corners with lines and a closepath. The caller owns the path and has to drop
  // it.
  gf_path* rect_path(float x0, float y0, float x1, float y1) {
    gf_path* p = gf_new_path(ctx);
    gf_moveto(ctx, p, x0, y0);
    gf_lineto(ctx, p, x1, y0);
    gf_lineto(ctx, p, x1, y1);
    gf_lineto(ctx, p, x0, y1);
    gf_closepath(ctx, p);
    return p;
  }

  // Runs f on a list device recording into the fixture's list.
  template <class F>
  void record(F f) {
    // The device only writes into the list; the list outlives it and is played after the device is
    // gone.
    gf_device* dev = gf_new_list_device(ctx, list);
    f(dev);
    gf_close_device(ctx, dev);
    gf_drop_device(ctx, dev);
  }

  // A null area plays without a clip, and a null ctm stands for the identity. scissors adds the
  // scissor of clips to the log, and tile_answer is what the device returns when a tile begins.
  Log replay(const gf_rect* area = nullptr, bool scissors = false, int tile_answer = 0,
             const gf_matrix* ctm = nullptr) {
    Log log;
    LogDevice* dev = dlist_support::new_log_device(ctx, &log);
    dev->log_scissor = scissors;
    dev->tile_answer = tile_answer;
    gf_replay_display_list(ctx, list, &dev->super, ctm ? ctm : &gf_identity, area);
    gf_drop_device(ctx, &dev->super);
    return log;
  }

  void fill(gf_device* dev, const gf_path* path, gf_colorspace* cs, const float* color,
            float alpha, const gf_matrix* ctm = &gf_identity) {
    gf_fill_path(ctx, dev, path, 0, ctm, cs, color, alpha, &gf_default_color_params);
  }

  // Headers of the nodes, front to back.
  std::vector<uint32_t> headers() const {
    std::vector<uint32_t> h;
    // A header holds its node's length in words, the header included, so adding it leads to the
    // next header. A length of 0 would keep this loop from ending.
    for (int at = 0; at < list->len;) {
      h.push_back(list->nodes[at]);
      at += int((list->nodes[at] >> GF_NODE_SIZE_SHIFT) & GF_NODE_SIZE_MASK);
    }
    return h;
  }

  // Every device call, with every kind of state change between them.
  void draw_everything(gf_device* dev) {
    const gf_color_params cp = {2, 1, 1, 0};
    const gf_matrix m1 = {2, 0, 0, 2, 10, 20};
    const gf_matrix m2 = {1.5f, 0.25f, -0.25f, 1.5f, 15, 25};
    const gf_matrix mi = {40, 0.5f, -0.5f, 40, 30, 40};
    // A mix of plain colours such as white and black, which have short codes in the header, and of
    // values that have to be stored in full.
    const float half = 0.5f, white[3] = {1, 1, 1}, rgb[3] = {0.2f, 0.4f, 0.6f};
    const float black[4] = {0, 0, 0, 1}, cmyk[4] = {0.1f, 0, 0, 0.5f}, dots[2] = {0.3f, 0.7f};
    const gf_rect area = {0, 0, 200, 200}, view = {1, 2, 3, 4};
    gf_colorspace* gray = gf_device_gray(ctx);
    gf_colorspace* rgbcs = gf_device_rgb(ctx);
    gf_colorspace* cmykcs = gf_device_cmyk(ctx);

    // Neighbouring calls differ in path, matrix, colour space, colour, alpha or stroke, because a
    // node stores only what changed since the one before. A part that is wrongly left out shows up
    // as a wrong value in playback.
    gf_fill_path(ctx, dev, square, 0, &m1, gray, &half, 1, &cp);
    gf_fill_path(ctx, dev, square, 1, &m1, rgbcs, white, 0.5f, &cp);
    gf_stroke_path(ctx, dev, zigzag, stroke, &m2, cmykcs, black, 0.5f, &cp);
    gf_stroke_path(ctx, dev, square, &gf_default_stroke_state, &m2, cmykcs, cmyk, 1, &cp);
    gf_clip_path(ctx, dev, square, 1, &m1, nullptr);
    gf_fill_text(ctx, dev, text, &m1, spot, dots, 0.25f, &cp);
    gf_clip_stroke_path(ctx, dev, square, &gf_default_stroke_state, &m2, nullptr);
    gf_stroke_text(ctx, dev, text, stroke, &m1, rgbcs, rgb, 0.25f, &cp);
    gf_clip_text(ctx, dev, text, &m1, nullptr);
    gf_clip_stroke_text(ctx, dev, text, stroke, &m1, nullptr);
    gf_ignore_text(ctx, dev, text, &m1);
    gf_fill_shade(ctx, dev, dlist_support::as_shade(shade), &m1, 0.75f, &cp);
    gf_fill_image(ctx, dev, dlist_support::as_image(image), &mi, 1, &cp);
    gf_fill_image_mask(ctx, dev, dlist_support::as_image(image), &mi, spot, dots, 0.5f, &cp);
    gf_clip_image_mask(ctx, dev, dlist_support::as_image(image), &mi, nullptr);
    gf_fill_path(ctx, dev, square, 0, &m1, gray, &half, 1, &cp);
    // Closes the five clips opened above: path, stroked path, text, stroked text and image mask.
    for (int i = 0; i < 5; i++) gf_pop_clip(ctx, dev);
    gf_begin_mask(ctx, dev, &area, 1, gray, &half, &cp);
    gf_fill_path(ctx, dev, square, 0, &m1, gray, &half, 1, &cp);
    gf_end_mask(ctx, dev);
    gf_fill_path(ctx, dev, square, 0, &m2, spot, dots, 1, &cp);
    // A mask stays in force as a clip after gf_end_mask, so it needs this pop as well.
    gf_pop_clip(ctx, dev);
    gf_begin_group(ctx, dev, &area, spot, 1, 1, 5, 0.5f);
    gf_fill_path(ctx, dev, square, 0, &m1, rgbcs, rgb, 1, &cp);
    gf_end_group(ctx, dev);
    gf_begin_tile(ctx, dev, &area, &view, 10, 20, &m1, 7);
    gf_fill_path(ctx, dev, square, 0, &m1, rgbcs, rgb, 1, &cp);
    gf_end_tile(ctx, dev);
    gf_render_flags(ctx, dev, 0x1000, 0);
    gf_render_flags(ctx, dev, 0, 0x1000);
    gf_set_default_colorspaces(ctx, dev, defaults);
    // The name contains a two-byte UTF-8 character, which has to come back from the node
    // unchanged.
    gf_begin_layer(ctx, dev, "Layer \xCE\xB1");
    gf_end_layer(ctx, dev);
  }
};

TEST_F(DisplayListTest, ReplayReproducesEveryCallAndDropReleasesWhatNodesHeld) {
  Log direct;
  LogDevice* logger = dlist_support::new_log_device(ctx, &direct);
  // The same calls made straight on a log device give the reference that playback has to match.
  draw_everything(&logger->super);
  gf_drop_device(ctx, &logger->super);

  record([&](gf_device* dev) { draw_everything(dev); });
  EXPECT_EQ(replay(), direct);
  EXPECT_EQ(replay(), direct) << "a second playback starts from the initial state again";
  // Guards against two logs that agree because both are short: draw_everything makes 32 calls
  // outside the pop loop and 5 in it.
  EXPECT_EQ(direct.size(), 37u);

  gf_drop_display_list(ctx, list);
  // Keeps the destructor from dropping the list a second time.
  list = nullptr;
  // A count of 1 is the fixture's own reference; a node that had not released its hold would leave
  // 2 or more.
  EXPECT_EQ(text->refs, 1);
  EXPECT_EQ(stroke->refs, 1);
  EXPECT_EQ(spot->key_storable.storable.refs, 1);
  EXPECT_EQ(image->ks.storable.refs, 1);
  EXPECT_EQ(shade->storable.refs, 1);
}

TEST_F(DisplayListTest, PlaybackMatrixFollowsEachNodesMatrix) {
  const gf_matrix m = {2, 0, 0, 2, 10, 20}, scale = {0.5f, 0, 0, 0.5f, 1, 2};
  const float red[3] = {1, 0, 0};
  record([&](gf_device* dev) { fill(dev, square, gf_device_rgb(ctx), red, 1, &m); });
  const Log log = replay(nullptr, false, 0, &scale);
  ASSERT_EQ(log.size(), 1u);
  // The node's matrix is applied first and the playback matrix after it: 2 * 0.5 = 1, 10 * 0.5 + 1
  // = 6 and 20 * 0.5 + 2 = 12. The other order would give 12 and 24 for the offsets.
  EXPECT_NE(log[0].find("m=[1 0 0 1 6 12]"), std::string::npos) << log[0];
}

// Which colour, alpha and matrix parts each node stores.
TEST_F(DisplayListTest, NodesStoreOnlyWhatChanged) {
  // The header keeps the colour space code in three bits and the alpha code in two; 0 means
  // unchanged in both.
  auto cs_code = [](uint32_t h) { return int((h >> GF_NODE_CS_SHIFT) & 7); };
  auto alpha_code = [](uint32_t h) { return int((h >> GF_NODE_ALPHA_SHIFT) & 3); };
  const float zero = 0, white[3] = {1, 1, 1}, k[4] = {0, 0, 0, 1}, k_half[4] = {0, 0, 0, 0.5f};
  const float dots[2] = {0.3f, 0.7f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const gf_matrix moved = {1, 0, 0, 1, 5, 5};
  record([&](gf_device* dev) {
    fill(dev, square, gf_device_gray(ctx), &zero, 1);         // as the initial state
    fill(dev, square, gf_device_rgb(ctx), white, 1);          // code 4, no values
    // The alpha is compared as given and not as it will be played: 1.5 differs from the 1 before
    // it, so code 1 is stored, while the same 1.5 in the next call stores nothing.
    fill(dev, square, gf_device_rgb(ctx), white, 1.5f);       // nothing but alpha 1
    fill(dev, square, gf_device_rgb(ctx), white, 1.5f);       // nothing
    fill(dev, square, gf_device_cmyk(ctx), k, -0.5f);         // code 6, alpha 0
    fill(dev, square, gf_device_cmyk(ctx), k_half, nan);      // values, alpha value
    // NaN is unequal to itself, so the alpha counts as changed and is stored again although the
    // caller passed the same value.
    fill(dev, square, gf_device_cmyk(ctx), k_half, nan, &moved);  // NaN again; e, f only
    fill(dev, square, spot, dots, 0.5f, &moved);              // code 7 with values
  });
  const std::vector<uint32_t> h = headers();
  ASSERT_EQ(h.size(), 8u);
  struct Want {
    int cs, color, alpha, matrix;
  } want[] = {{0, 0, 0, 0},
              {GF_NODE_CS_RGB_1, 0, 0, 0},
              {0, 0, GF_NODE_ALPHA_1, 0},
              {0, 0, 0, 0},
              {GF_NODE_CS_CMYK_1, 0, GF_NODE_ALPHA_0, 0},
              {0, 1, GF_NODE_ALPHA_OTHER, 0},
              {0, 0, GF_NODE_ALPHA_OTHER, int(GF_NODE_EF)},
              {GF_NODE_CS_OTHER, 1, GF_NODE_ALPHA_OTHER, 0}};
  for (size_t i = 0; i < h.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cs_code(h[i]), want[i].cs);
    EXPECT_EQ((h[i] & GF_NODE_COLOR) != 0, want[i].color != 0);
    EXPECT_EQ(alpha_code(h[i]), want[i].alpha);
    EXPECT_EQ(int(h[i] & (GF_NODE_AD | GF_NODE_BC | GF_NODE_EF)), want[i].matrix);
  }
  // Only the first node has the square's rect to store; the moved ones have
  // their own.
  EXPECT_TRUE(h[0] & GF_NODE_RECT);
  EXPECT_FALSE(h[1] & GF_NODE_RECT);
  EXPECT_TRUE(h[6] & GF_NODE_RECT);

  // Playback has to rebuild the full state from the parts stored, with alphas outside 0 to 1
  // brought to the nearer end.
  const Log log = replay();
  ASSERT_EQ(log.size(), 8u);
  // The blank after the 1 keeps this from matching a longer number such as 1.5.
  EXPECT_NE(log[2].find("cs=DeviceRGB c=1,1,1 a=1 "), std::string::npos) << log[2];
  EXPECT_NE(log[4].find("c=0,0,0,1 a=0 "), std::string::npos) << log[4];
  EXPECT_NE(log[5].find("c=0,0,0,0.5 a=nan"), std::string::npos) << log[5];
  EXPECT_NE(log[7].find("cs=Spot c=0.3,0.7 a=0.5"), std::string::npos) << log[7];
}

TEST_F(DisplayListTest, EmptyListsAndEmptyPathsPlayNothing) {
  EXPECT_TRUE(replay().empty());
  gf_path* empty = gf_new_path(ctx);
  const float zero = 0;
  record([&](gf_device* dev) { fill(dev, empty, gf_device_gray(ctx), &zero, 1); });
  // The call is recorded as a node all the same; it is playback that leaves it out, because its
  // rect is empty.
  EXPECT_FALSE(headers().at(0) & GF_NODE_RECT) << "a rect of 0, 0, 0, 0 equals the initial state";
  EXPECT_TRUE(replay().empty());
  gf_drop_path(ctx, empty);
}

TEST_F(DisplayListTest, CullingSkipsWhatLiesOutsideTheArea) {
  const float zero = 0;
  gf_path* far = rect_path(200, 200, 300, 300);
  gf_path* near = rect_path(50, 50, 60, 60);
  gf_path* big = rect_path(0, 0, 500, 500);
  record([&](gf_device* dev) {
    gf_colorspace* g = gf_device_gray(ctx);
    fill(dev, far, g, &zero, 1);
    fill(dev, near, g, &zero, 1);
    // A clip whose contents all lie outside: skipped with them.
    gf_clip_path(ctx, dev, big, 0, &gf_identity, nullptr);
    fill(dev, far, g, &zero, 1);
    gf_pop_clip(ctx, dev);
    // A clip narrowed to what it holds.
    gf_clip_path(ctx, dev, big, 0, &gf_identity, nullptr);
    fill(dev, near, g, &zero, 1);
    gf_pop_clip(ctx, dev);
    // Nothing inside a tile is culled.
    const gf_rect cell = {0, 0, 10, 10};
    gf_begin_tile(ctx, dev, &cell, &cell, 10, 10, &gf_identity, 1);
    fill(dev, far, g, &zero, 1);
    gf_end_tile(ctx, dev);
  });
  const gf_rect area = {0, 0, 100, 100};
  // Logs scissors too, so the narrowed clip can be seen.
  const Log log = replay(&area, true);
  // Only the start of each entry is compared, through rfind at position 0; the matrix and colour
  // that follow do not matter here.
  const std::string near_fill = "fill_path eo=0 " + dlist_support::describe_path(ctx, near);
  const std::string far_fill = "fill_path eo=0 " + dlist_support::describe_path(ctx, far);
  // Of the eleven calls the first far fill is skipped, and so are the clip, fill and pop that lie
  // outside. That leaves one fill, three calls for the second clip and three for the tile.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].rfind(near_fill, 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("clip_path", 0), 0u);
  // The scissor is the box of the near fill, not the 0..500 of the clip path, because recording
  // shrinks a clip to what is drawn in it.
  EXPECT_NE(log[1].find("scissor=(50,50,60,60)"), std::string::npos) << log[1];
  EXPECT_EQ(log[2].rfind(near_fill, 0), 0u);
  EXPECT_EQ(log[3], "pop_clip");
  EXPECT_EQ(log[4].rfind("begin_tile", 0), 0u);
  EXPECT_EQ(log[5].rfind(far_fill, 0), 0u);
  EXPECT_EQ(log[6], "end_tile");

  EXPECT_EQ(replay().size(), 11u) << "without an area only empty rects are culled";
  gf_drop_path(ctx, far);
  gf_drop_path(ctx, near);
  gf_drop_path(ctx, big);
}

// A shading is bounded by its box, so a band that it does not reach skips
// it; one without a box plays everywhere.
TEST_F(DisplayListTest, ShadingsOutsideTheAreaAreCulled) {
  // Not counted: the list holds it until the fixture drops the list, after
  // this body, so it must outlive the body.
  static gf_shade boxed;
  boxed = *shade;
  // With a negative count the storable is treated as static, so the list's keep and drop calls
  // leave it alone.
  boxed.storable.refs = -1;
  boxed.bbox = {200, 200, 300, 300};
  record([&](gf_device* dev) {
    gf_fill_shade(ctx, dev, &boxed, &gf_identity, 1, nullptr);
    gf_fill_shade(ctx, dev, dlist_support::as_shade(shade), &gf_identity, 1, nullptr);
  });
  const gf_rect band = {0, 0, 100, 100};
  // The band ends at 100 and the box starts at 200, so only the shading without a box is played.
  EXPECT_EQ(replay(&band).size(), 1u);
  // Runs through the box at y 250 to 260, so both shadings play.
  const gf_rect lower = {0, 250, 500, 260};
  EXPECT_EQ(replay(&lower).size(), 2u);
}

TEST_F(DisplayListTest, CachedTileSkipsToItsEnd) {
  const float zero = 0;
  const gf_rect cell = {0, 0, 10, 10};
  record([&](gf_device* dev) {
    gf_begin_tile(ctx, dev, &cell, &cell, 10, 10, &gf_identity, 1);
    fill(dev, square, gf_device_gray(ctx), &zero, 1);
    // A tile nested in the skipped one: its end must not be taken for the end of the outer tile,
    // or the fill after it would be played.
    gf_begin_tile(ctx, dev, &cell, &cell, 10, 10, &gf_identity, 2);
    gf_end_tile(ctx, dev);
    fill(dev, square, gf_device_gray(ctx), &zero, 1);
    gf_end_tile(ctx, dev);
    fill(dev, square, gf_device_gray(ctx), &zero, 1);
  });
  // The device answers 1 to the outer tile, so of the first six calls only its beginning and end
  // are played, followed by the last fill.
  const Log log = replay(nullptr, false, 1);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].rfind("begin_tile", 0), 0u);
  EXPECT_EQ(log[1], "end_tile");
  EXPECT_EQ(log[2].rfind("fill_path", 0), 0u);
}

TEST_F(DisplayListTest, ClipsBeyondTheStackKeepTheirRectsAndStayBalanced) {
  const float zero = 0;
  std::vector<gf_path*> clips;
  // Clip i covers i to 1000 - i both ways, so each lies inside the one before and can be told by
  // its rect.
  for (int i = 0; i < 100; i++) clips.push_back(rect_path(float(i), float(i), 1000.0f - i, 1000.0f - i));
  gf_path* inner = rect_path(200, 200, 300, 300);
  record([&](gf_device* dev) {
    for (gf_path* c : clips) gf_clip_path(ctx, dev, c, 0, &gf_identity, nullptr);
    fill(dev, inner, gf_device_gray(ctx), &zero, 1);
    for (size_t i = 0; i < clips.size(); i++) gf_pop_clip(ctx, dev);
    gf_pop_clip(ctx, dev);  // none open: recorded, bookkeeping untouched
    fill(dev, inner, gf_device_gray(ctx), &zero, 1);
  });
  const Log log = replay(nullptr, true);
  // 100 clips, a fill, 100 pops, the extra pop and the last fill.
  ASSERT_EQ(log.size(), 203u);
  // Clips 96 to 99 are played with their own rects; they are not narrowed to the 200..300 of the
  // fill inside them.
  for (int i = 96; i < 100; i++) {
    const std::string want = "scissor=(" + std::to_string(i) + "," + std::to_string(i) + "," +
                             std::to_string(1000 - i) + "," + std::to_string(1000 - i) + ")";
    EXPECT_NE(log[size_t(i)].find(want), std::string::npos) << log[size_t(i)];
  }
  EXPECT_EQ(log[201], "pop_clip");
  EXPECT_EQ(log[202].rfind("fill_path", 0), 0u);
  for (gf_path* c : clips) gf_drop_path(ctx, c);
  gf_drop_path(ctx, inner);
}

TEST_F(DisplayListTest, DeviceErrorsBecomeWarningsAndAbortStops) {
  const float zero = 0;
  record([&](gf_device* dev) {
    // The seven calls are numbered from 0: fills 0 to 2, the clip 3, a fill 4, the pop 5 and a
    // fill 6. fail_at uses these numbers. A failing call is not logged, so an error in fill 1
    // leaves six entries, and one in the clip leaves fills 0, 1, 2 and 6.
    for (int i = 0; i < 3; i++) fill(dev, square, gf_device_gray(ctx), &zero, 1);
    gf_clip_path(ctx, dev, square, 0, &gf_identity, nullptr);
    fill(dev, square, gf_device_gray(ctx), &zero, 1);
    gf_pop_clip(ctx, dev);
    fill(dev, square, gf_device_gray(ctx), &zero, 1);
  });
  struct Case {
    int fail_at, code;
    size_t logged;
    const char* warning;
  } cases[] = {
      {1, GF_ERROR_GENERIC, 6, "Ignoring error during interpretation"},  // a fill
      // The clip: what it holds is skipped, its pop fails.
      {3, GF_ERROR_GENERIC, 4, "Ignoring error during interpretation"},
      {1, GF_ERROR_ABORT, 1, "marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    // Replaces the last warning, so a case cannot pass on the warning of the case before it. After
    // an abort the marker must still be there, which shows that no warning was given.
    gf_warn(ctx, "marker");
    Log log;
    LogDevice* dev = dlist_support::new_log_device(ctx, &log);
    dev->fail_at = c.fail_at;
    dev->fail_code = c.code;
    gf_replay_display_list(ctx, list, &dev->super, &gf_identity, nullptr);
    gf_drop_device(ctx, &dev->super);
    EXPECT_EQ(log.size(), c.logged);
    EXPECT_EQ(last_warning(), c.warning);
    if (c.code != GF_ERROR_ABORT) {
      EXPECT_EQ(log.back().rfind("fill_path", 0), 0u);
    }
  }
}

TEST_F(DisplayListTest, OverlongLayerNamesAreCutToFitTheNode) {
  const std::string ascii(3000, 'a');
  std::string greek;
  while (greek.size() < 3000) greek += "\xCE\xB1";
  record([&](gf_device* dev) {
    gf_begin_layer(ctx, dev, ascii.c_str());
    gf_begin_layer(ctx, dev, greek.c_str());
    gf_end_layer(ctx, dev);
    gf_end_layer(ctx, dev);
  });
  // The length has to fit the size bits of the header, since whoever walks the list finds the next
  // node by it.
  for (uint32_t h : headers())
    EXPECT_LE((h >> GF_NODE_SIZE_SHIFT) & GF_NODE_SIZE_MASK, uint32_t(GF_MAX_NODE_WORDS));
  const Log log = replay();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "begin_layer " + ascii.substr(0, 2039));
  // The characters take two bytes each, so a cut at 2039 would split one; the name ends a byte
  // earlier.
  EXPECT_EQ(log[1], "begin_layer " + greek.substr(0, 2038)) << "cut at a character boundary";
  EXPECT_EQ(log[2], "end_layer");
  EXPECT_EQ(log[3], "end_layer");
}

TEST_F(DisplayListTest, FailedAppendsAddNoNodeAndReleaseTheirReferences) {
  gf_rect box;
  // Any memory needed for measuring the glyphs is taken now, so the allocations counted below
  // belong to the append alone.
  gf_bound_text(ctx, text, nullptr, &gf_identity, &box);  // glyph boxes made beforehand
  ctx->alloc = &util_test::counted_alloc;
  std::string message;
  record([&](gf_device* dev) {
    // The number is how many allocations may still succeed, so changing the steps of an append
    // changes which one fails here.
    util_test::allow(0);  // the node array cannot be made
    message = thrown([&] { gf_fill_text(ctx, dev, text, &gf_identity, nullptr, nullptr, 1, nullptr); });
    util_test::allow(1);  // the array grows, the static stroke state cannot be copied
    thrown([&] {
      gf_stroke_path(ctx, dev, square, &gf_default_stroke_state, &gf_identity,
                     gf_device_gray(ctx), nullptr, 1, nullptr);
    });
    util_test::allow_all();
    const float zero = 0;
    // Shows that the list can still be recorded into after both failures.
    fill(dev, square, gf_device_gray(ctx), &zero, 1);
  });
  ctx->alloc = &gf_builtin_allocator;
  EXPECT_EQ(message, "M183:配列領域拡張失敗(256 x 4)");
  // The append that failed must not keep a reference to the text, as no node exists that would
  // release it later.
  EXPECT_EQ(text->refs, 1);
  EXPECT_EQ(headers().size(), 1u);
  const Log log = replay();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("fill_path", 0), 0u);
}

TEST_F(DisplayListTest, ProgressReportsThirdsAndTheEndOnce) {
  // Sets up the settings that hold the progress callback; qm_drop_context at the end takes them
  // down again.
  qm_new_context(ctx);
  // Static, because the callback is a plain function pointer and its lambda cannot capture. Its
  // address also serves as the job value, which shows that the value is passed through.
  static std::vector<int> calls;
  calls.clear();
  qm_settings(ctx)->progress = [](void* job, int done, int total) {
    EXPECT_EQ(job, &calls);
    EXPECT_EQ(total, 100);
    calls.push_back(done);
  };
  auto run = [&] {
    Log log;
    LogDevice* dev = dlist_support::new_log_device(ctx, &log);
    gf_replay_display_list_with_progress(ctx, list, &dev->super, nullptr, nullptr, &calls);
    gf_drop_device(ctx, &dev->super);
  };
  run();
  // An empty list still reports its end, and does so once.
  EXPECT_EQ(calls, std::vector<int>({100}));

  record([&](gf_device* dev) {
    for (int i = 0; i < 10; i++) gf_end_layer(ctx, dev);  // ten one-word nodes
  });
  calls.clear();
  run();
  // With ten nodes of equal size, 4 of 10 is the first point past one third and 7 of 10 the first
  // past two thirds; 3 and 6 fall short.
  EXPECT_EQ(calls, std::vector<int>({40, 70, 100}));
  qm_drop_context(ctx);
}

TEST_F(DisplayListTest, ThreadsReplayOneListAlike) {
  record([&](gf_device* dev) {
    for (int i = 0; i < 20; i++) draw_everything(dev);
  });
  const Log expected = replay();
  // Taken while the list holds its references, so the count after the threads shows whether each
  // playback gave back what it took.
  const int text_refs = text->refs;
  constexpr int kThreads = 4;
  // Sized before the threads start, so the elements stay in place while each worker writes to its
  // own.
  std::vector<Log> logs(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++) {
    // Each worker gets its own context, cloned here on the main thread and dropped by the worker
    // when it is done; the list itself is shared.
    gf_context* clone = gf_clone_context(ctx);
    workers.emplace_back([this, clone, &logs, t] {
      for (int round = 0; round < 10; round++) {
        Log log;
        LogDevice* dev = dlist_support::new_log_device(clone, &log);
        gf_replay_display_list(clone, list, &dev->super, &gf_identity, nullptr);
        gf_drop_device(clone, &dev->super);
        if (round == 0 || log != logs[size_t(t)]) logs[size_t(t)] = std::move(log);
      }
      gf_drop_context(clone);
    });
  }
  // The workers use the fixture and logs by reference, so they must all have ended before the logs
  // are read or the test returns.
  for (std::thread& w : workers) w.join();
  for (const Log& log : logs) EXPECT_EQ(log, expected);
  EXPECT_EQ(text->refs, text_refs);
}

}  // namespace
