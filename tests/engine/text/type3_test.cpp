/*
 * Checks how Type3 glyphs are prepared, replayed, rendered, passed to structured text and
 * released, using a small word interpreter in place of real glyph procedures. The fixture installs
 * that interpreter as the font's run callback; preparing a code runs its procedure once into a
 * recording and settles the glyph's box and flags, which replay, bounding and rendering then use.
 * The callbacks report through one global record, which the fixture resets for each test, so tests
 * can count runs and releases. A procedure has to be set before its code is prepared, and prepared
 * before it can be replayed or rendered.
 */
#include "engine/text/type3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/buffer.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/text/bbox_device.h"
#include "engine/text/device.h"
#include "engine/text/display_list.h"
#include "engine/text/font.h"
#include "engine/text/glyph_cache.h"
#include "engine/text/path.h"
#include "engine/text/stext.h"
#include "engine/text/text.h"
#include "tests/support/display_list_support.h"
#include "tests/support/text_support.h"

namespace {

// What the run callback saw last.
struct RunRecord {
  gf_matrix ctm;
  void* gstate;
  int depth;
  // Unlike the fields above, which hold the latest call only, this and the release count add up
  // from the fixture's reset to the end of the test.
  int runs;
  int freed;
  // Set by the fixture, because the run callback is not handed the font and a procedure that shows
  // its own font needs it.
  gf_font* font;
};
RunRecord g_run;

// A stand-in for the content interpreter's Type3 runner. Procedures are
// words: "d0" (coloured glyph), "d1 x0 y0 x1 y1" (masked glyph with a
// declared box), "rect x0 y0 x1 y1" (a filled rectangle), "throw".
void run_procedure(gf_context* ctx, void*, pdf_object_record*, gf_buffer* contents,
                   gf_device* dev, const gf_matrix* ctm, void* gstate, int depth, void*) {
  g_run.ctm = *ctm;
  g_run.gstate = gstate;
  g_run.depth = depth;
  g_run.runs++;
  std::istringstream in(std::string(reinterpret_cast<const char*>(contents->data), contents->len));
  std::string op;
  while (in >> op) {
    if (op == "d0") dev->flags |= GF_DEVFLAG_COLOR;
    if (op == "d1") {
      // The four numbers are stored as written, in glyph units, whereas the corners of a "rect"
      // are drawn through the matrix given to the callback.
      dev->flags |= GF_DEVFLAG_MASK | GF_DEVFLAG_BBOX_DEFINED;
      in >> dev->d1_rect.x0 >> dev->d1_rect.y0 >> dev->d1_rect.x1 >> dev->d1_rect.y1;
    }
    if (op == "rect") {
      float x0, y0, x1, y1;
      in >> x0 >> y0 >> x1 >> y1;
      text_support::fill_rect(ctx, dev, ctm, x0, y0, x1, y1);
    }
    if (op == "throw") gf_throw(ctx, GF_ERROR_SYNTAX, "bad glyph procedure");
    if (op == "ignore-own-text") {
      // What the interpreter sends for a glyph procedure that shows its own font.
      gf_text* text = gf_new_text(ctx);
      gf_show_glyph(ctx, text, g_run.font, ctm, 'A', 'A', 0, 0, 0, 0);
      gf_ignore_text(ctx, dev, text, ctm);
      gf_drop_text(ctx, text);
    }
  }
}

// Counts only and never looks at the pointer, so a test may pass any address as the resources.
void free_resources(gf_context*, void*, pdf_object_record*) { g_run.freed++; }

struct Type3Test : text_support::EngineTest {
  const gf_matrix font_matrix = {0.001f, 0, 0, 0.001f, 0, 0};
  gf_font* font = gf_new_type3_font(ctx, "T3", &font_matrix);

  // The font already exists here, since member initialisers run before the body. The record has to
  // be cleared before the font is put into it, or the clearing would wipe the pointer.
  Type3Test() {
    g_run = {};
    g_run.font = font;
    font->t3run = run_procedure;
    font->bbox = {0, 0, 1000, 1000};
  }
  ~Type3Test() override {
    // A test that drops the font itself sets the pointer to null, which keeps this from dropping
    // it a second time.
    if (font) gf_drop_font(ctx, font);
  }

  // Use each code once per font: the slot is overwritten without dropping a buffer it already
  // holds. The width is in text space, so at size 10 the advance is 0.6 * 10 = 6.
  void set_procedure(int code, const std::string& proc) {
    font->t3procs[code] = gf_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(proc.data()), proc.size());
    font->t3widths[code] = 0.6f;
  }
  // Returns the settled box, already scaled by the font matrix: a rectangle edge at 500 comes back
  // as 0.5.
  gf_rect prepared(int code, const std::string& proc) {
    set_procedure(code, proc);
    gf_prepare_type3_glyph(ctx, font, code);
    return font->bbox_table[code];
  }
};

// A declared box is believed only if it fits in the font box, compared in glyph units: 600 by 800
// fits in 1000 by 1000 and becomes 0.6 by 0.8, while a width of 2000 does not, so the drawn
// rectangle is measured instead.
TEST_F(Type3Test, PreparingSettlesTheGlyphBox) {
  struct Case {
    const char* proc;
    gf_rect want;
  } cases[] = {
      {"rect 100 0 500 700", {0.1f, 0, 0.5f, 0.7f}},                    // measured
      {"d1 0 0 600 800 rect 100 0 500 700", {0, 0, 0.6f, 0.8f}},         // declared, inside
      {"d1 0 0 2000 800 rect 100 0 500 700", {0.1f, 0, 0.5f, 0.7f}},     // outside: measured
      {"d0 rect 100 0 500 700 rect 600 600 900 900", {0.1f, 0, 0.9f, 0.9f}},
  };
  // Codes run from 'A' in row order, so the flags checked after the loop belong to the second row
  // ('B', masked) and the fourth ('D', coloured).
  int code = 'A';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    const gf_rect box = prepared(code++, c.proc);
    text_support::expect_rect(box, c.want.x0, c.want.y0, c.want.x1, c.want.y1, 1e-6f);
  }
  EXPECT_EQ(font->t3flags['B'] & (GF_DEVFLAG_MASK | GF_DEVFLAG_BBOX_DEFINED),
            GF_DEVFLAG_MASK | GF_DEVFLAG_BBOX_DEFINED);
  EXPECT_EQ(font->t3flags['D'] & 0x7F8, 0x7F8) << "the recording device starts with 0x7F8";

  // A procedure that draws nothing gets a tiny box at the minimum corner of the font box, which is
  // not scaled by the font matrix (-50 stays -50) and still does not count as empty.
  font->bbox = {-50, -100, 1000, 1000};
  const gf_rect blank = prepared(' ', "");
  text_support::expect_rect(blank, -50, -100, -49.99999f, -99.99999f, 1e-6f);
  EXPECT_FALSE(gf_is_empty_rect(blank));
}

// With the font box marked invalid, a declared box is not believed either: 'a' declares 500 but
// gets its measured 0.4. The font box becomes the union of the glyph boxes, here x from -0.1 (of
// 'b') to 0.4 (of 'a') and y from 0 to 1.2.
TEST_F(Type3Test, GlyphsGrowAnInvalidFontBox) {
  font->flags |= GF_FONT_INVALID_BBOX;
  font->bbox = gf_empty_rect;
  prepared('a', "d1 0 0 500 500 rect 0 0 400 400");
  prepared('b', "rect -100 200 300 1200");
  text_support::expect_rect(font->bbox, -0.1f, 0, 0.4f, 1.2f, 1e-6f);
  text_support::expect_rect(font->bbox_table['a'], 0, 0, 0.4f, 0.4f, 1e-6f);
}

TEST_F(Type3Test, ProcedureErrorsArePassedOn) {
  // The rectangle comes first so that the error arrives when part of the glyph has already been
  // recorded.
  set_procedure('x', "rect 0 0 1 1 throw");
  EXPECT_EQ(thrown([&] { gf_prepare_type3_glyph(ctx, font, 'x'); }), "bad glyph procedure");
}

TEST_F(Type3Test, AGlyphShowingItsOwnFontDoesNotKeepTheFont) {
  const int refs = font->refs;
  // The rectangle after the ignored text shows that recording goes on, and the box of 0.5 that the
  // text adds nothing to it.
  prepared('A', "ignore-own-text rect 0 0 500 500");
  EXPECT_EQ(font->refs, refs) << "a reference loop through the recorded glyph";
  text_support::expect_rect(font->bbox_table['A'], 0, 0, 0.5f, 0.5f, 1e-6f);
}

// Points pass through the font matrix and then trm: x = 100 gives 100 * 0.001 * 12 + 100 = 101.2,
// and y = 700 gives 0.7 * 12 + 200 = 208.4.
TEST_F(Type3Test, RecordedGlyphsReplayUnderTheFontMatrix) {
  prepared('A', "rect 100 0 500 700");
  const gf_matrix trm = {12, 0, 0, 12, 100, 200};
  gf_rect box;
  gf_bound_glyph(ctx, font, 'A', &trm, &box);
  text_support::expect_rect(box, 101.2f, 200, 106, 208.4f);

  std::vector<std::string> log;
  dlist_support::LogDevice* dev = dlist_support::new_log_device(ctx, &log);
  gf_run_type3_glyph(ctx, font, 'A', &trm, &dev->super);
  gf_run_type3_glyph(ctx, font, 'B', &trm, &dev->super);  // nothing recorded
  gf_drop_device(ctx, &dev->super);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("m=[0.012 0 0 0.012 100 200]"), std::string::npos) << log[0];
}

// Here the procedure runs straight into the device, with nothing prepared. The callback gets the
// font matrix times trm (0.001 * 10 = 0.01) and the caller's gstate and depth unchanged. Code 256,
// past the last code, and 'Z', which has no procedure, never reach the callback, so the run count
// stays at 1.
TEST_F(Type3Test, ContentRunsThroughTheCallback) {
  set_procedure('A', "rect 0 0 10 10");
  const gf_matrix trm = {10, 0, 0, 10, 1, 2};
  int gstate = 0;
  std::vector<std::string> log;
  dlist_support::LogDevice* dev = dlist_support::new_log_device(ctx, &log);
  gf_run_type3_glyph_content(ctx, &dev->super, font, 'A', &trm, &gstate, 3, nullptr);
  EXPECT_EQ(last_warning(), "type3 glyph doesn't specify masked or colored");
  gf_run_type3_glyph_content(ctx, &dev->super, font, 256, &trm, &gstate, 3, nullptr);
  gf_run_type3_glyph_content(ctx, &dev->super, font, 'Z', &trm, &gstate, 3, nullptr);
  gf_drop_device(ctx, &dev->super);
  EXPECT_EQ(g_run.runs, 1);
  EXPECT_FLOAT_EQ(g_run.ctm.a, 0.01f);
  EXPECT_FLOAT_EQ(g_run.ctm.e, 1);
  EXPECT_EQ(g_run.gstate, &gstate);
  EXPECT_EQ(g_run.depth, 3);
  EXPECT_EQ(log.size(), 1u);
}

// Glyphs are drawn into pixmaps over their box grown by a pixel and cut to
// the scissor: alpha only unless coloured and wanted in a colour space.
TEST_F(Type3Test, RenderingWarnsAboutFlagsAndDrawsOverTheGlyphBox) {
  prepared('m', "d1 0 0 500 500 rect 0 0 500 500");
  prepared('c', "d0 rect 0 0 500 500");
  prepared('n', "rect 0 0 500 500");
  const gf_matrix trm = {20, 0, 0, 20, 3, 4};
  const gf_irect clip = {0, 0, 12, 100}, away = {50, 50, 60, 60};
  // The box of 0.5 at scale 20 covers 3 to 13 by 4 to 14, and the extra pixel makes it 2 to 14 by
  // 3 to 15. A scissor that misses the glyph gives an empty pixmap, not null. Four components are
  // RGB plus alpha; one is alpha alone.
  struct Case {
    int code;
    gf_colorspace* model;
    const gf_irect* scissor;
    const char* warning;
    gf_irect area;
    int n;
  } cases[] = {
      {'m', nullptr, nullptr, "marker", {2, 3, 14, 15}, 1},
      {'m', gf_device_rgb(ctx), &clip, "marker", {2, 3, 12, 15}, 1},
      {'m', nullptr, &away, "marker", {0, 0, 0, 0}, 1},
      {'c', gf_device_rgb(ctx), nullptr, "marker", {2, 3, 14, 15}, 4},
      {'c', nullptr, nullptr, "colored type3 glyph wanted in masked context", {2, 3, 14, 15}, 1},
      {'n', gf_device_rgb(ctx), nullptr, "type3 glyph doesn't specify masked or colored",
       {2, 3, 14, 15}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Finding the marker still in place after rendering shows that no warning was raised, and a
    // warning left by the row before cannot satisfy this one.
    gf_warn(ctx, "marker");
    gf_pixmap* pix = gf_render_type3_glyph(ctx, font, c.code, &trm, c.model, c.scissor);
    ASSERT_NE(pix, nullptr);
    EXPECT_EQ(last_warning(), c.warning);
    EXPECT_EQ(pix->x, c.area.x0);
    EXPECT_EQ(pix->y, c.area.y0);
    EXPECT_EQ(pix->x + pix->w, c.area.x1);
    EXPECT_EQ(pix->y + pix->h, c.area.y1);
    EXPECT_EQ(pix->n, c.n);
    gf_drop_pixmap(ctx, pix);
  }
  gf_warn(ctx, "marker");
  // A code out of range or without a procedure gives null and no warning.
  EXPECT_EQ(gf_render_type3_glyph(ctx, font, 256, &trm, nullptr, nullptr), nullptr);
  EXPECT_EQ(gf_render_type3_glyph(ctx, font, 'z', &trm, nullptr, nullptr), nullptr);
  EXPECT_EQ(last_warning(), "marker");
  // The mask flag from "d1" is still set, so adding the colour flag makes the two contradict each
  // other.
  font->t3flags['m'] |= GF_DEVFLAG_COLOR;
  gf_drop_pixmap(ctx, gf_render_type3_glyph(ctx, font, 'm', &trm, gf_device_rgb(ctx), nullptr));
  EXPECT_EQ(last_warning(), "type3 glyph claims to be both masked and colored");
}

// At a size the cache takes, a glyph box far larger than any cached glyph
// (3000 pixels a side here) is drawn only over the scissor, in the glyph's
// own pixel grid, and not cached: the next scissor gets its own pixels.
TEST_F(Type3Test, GlyphsTooLargeForTheCacheAreDrawnOverTheScissorOnly) {
  prepared('m', "d1 0 0 150000 150000 rect 0 0 150000 150000");
  const gf_irect scissors[] = {{0, 0, 100, 50}, {200, 300, 260, 320}};
  for (const gf_irect& scissor : scissors) {
    SCOPED_TRACE(scissor.x0);
    // Declared inside the loop because rendering quantises the matrix in place, and the adjusted
    // translation is read back below.
    gf_matrix trm = {20, 0, 0, 20, 10.3f, 20.6f};
    gf_glyph* glyph = gf_render_glyph(ctx, font, 'm', &trm, nullptr, &scissor, 8);
    ASSERT_NE(glyph, nullptr);
    // The glyph is painted at the whole pixel of the quantised matrix.
    const int x = int(std::floor(trm.e)), y = int(std::floor(trm.f));
    // The glyph's position is relative to its origin, so the origin is added back. The box starts
    // at pixel 10, or 9 with the margin, and at 20, or 19, vertically: the first scissor is cut to
    // start at (9, 19), while the second lies wholly inside the glyph and is filled exactly.
    EXPECT_EQ(glyph->x + x, std::max(scissor.x0, 9));
    EXPECT_EQ(glyph->y + y, std::max(scissor.y0, 19));
    EXPECT_EQ(glyph->x + x + glyph->w, scissor.x1);
    EXPECT_EQ(glyph->y + y + glyph->h, scissor.y1);
    gf_drop_glyph(ctx, glyph);
  }
  // No most recently used entry means that neither glyph entered the cache.
  EXPECT_EQ(ctx->glyph_cache->mru, nullptr);
}

TEST_F(Type3Test, Type3TextReachesStructuredTextWithBoxes) {
  prepared('H', "d1 0 0 600 700 rect 50 0 550 700");
  prepared('i', "d1 0 0 600 700 rect 250 0 350 500");
  gf_text* text = gf_new_text(ctx);
  gf_matrix trm = {10, 0, 0, 10, 100, 100};
  for (int c : {'H', 'i'}) {
    gf_show_glyph(ctx, text, font, &trm, c, c, 0, 0, GF_TEXT_LANGUAGE_DEFAULT, gf_glyph_advance(ctx, font, c, 0));
    // Moves on by the advance, 0.6 * 10, so the glyphs start at 100 and 106.
    trm.e += 6;
  }
  const gf_rect media = {0, 0, 600, 800};
  gf_stext_page* page = gf_new_stext_page(ctx, &media);
  gf_device* dev = gf_new_stext_device(ctx, page, nullptr);
  // Recorded once, as a page is, then extracted.
  gf_display_list* list = gf_new_display_list(ctx, &media);
  gf_device* rec = gf_new_list_device(ctx, list);
  gf_fill_text(ctx, rec, text, &gf_identity, gf_device_gray(ctx), nullptr, 1, nullptr);
  gf_close_device(ctx, rec);
  gf_drop_device(ctx, rec);
  gf_replay_display_list(ctx, list, dev, &gf_identity, nullptr);
  gf_close_device(ctx, dev);
  gf_drop_device(ctx, dev);

  std::string chars;
  // Blocks are read as text without checking their type, which holds because nothing but text was
  // drawn. The two advances span 100 to 112, and the limits leave one unit on each side.
  for (gf_stext_block* b = page->first_block; b; b = b->next)
    for (gf_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (gf_stext_char* ch = l->first_char; ch; ch = ch->next) {
        chars += char(ch->c);
        EXPECT_FALSE(gf_is_empty_rect(ch->bbox));
        EXPECT_GE(ch->bbox.x0, 99.0f);
        EXPECT_LE(ch->bbox.x1, 113.0f);
      }
  EXPECT_EQ(chars, "Hi");
  gf_drop_stext_page(ctx, page);
  gf_drop_display_list(ctx, list);
  gf_drop_text(ctx, text);
}

TEST_F(Type3Test, ProceduresAndResourcesAreReleasedOnce) {
  set_procedure('A', "rect 0 0 1 1");
  gf_prepare_type3_glyph(ctx, font, 'A');
  int resources = 0;
  // Any non-null pointer will do, as the release callback does not read it.
  font->t3resources = reinterpret_cast<pdf_object_record*>(&resources);
  font->t3freeres = free_resources;
  // Both pointers are cleared along with the release, so dropping the font later finds nothing to
  // free again and the count stays at 1.
  gf_drop_type3_procs(ctx, font);
  EXPECT_EQ(g_run.freed, 1);
  EXPECT_EQ(font->t3procs, nullptr);
  EXPECT_EQ(font->t3resources, nullptr);
  // The recorded glyph outlives its procedure.
  std::vector<std::string> log;
  dlist_support::LogDevice* dev = dlist_support::new_log_device(ctx, &log);
  gf_run_type3_glyph(ctx, font, 'A', &gf_identity, &dev->super);
  gf_drop_device(ctx, &dev->super);
  EXPECT_EQ(log.size(), 1u);
  gf_drop_font(ctx, font);
  font = nullptr;
  EXPECT_EQ(g_run.freed, 1);
}

}  // namespace
