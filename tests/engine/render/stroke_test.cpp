#include "engine/render/stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/image/pixmap.h"
#include "engine/render/edge_list.h"
#include "engine/render/rasterizer.h"
#include "engine/text/path.h"
#include "tests/support/text_support.h"

namespace {

// A rasteriser that records what it is given.
struct Record {
  std::vector<gf_rect> lines, rects;
  std::vector<int> flags;
  bool count_only = false;
  size_t count = 0;  // lines and rectangles
};
Record* g_record = nullptr;

void record_line(gf_context*, gf_rasterizer*, float x0, float y0, float x1, float y1, int flag) {
  g_record->count++;
  if (g_record->count_only) return;
  g_record->lines.push_back({x0, y0, x1, y1});
  g_record->flags.push_back(flag);
}
void record_rect(gf_context*, gf_rasterizer*, float x0, float y0, float x1, float y1) {
  g_record->count++;
  if (g_record->count_only) return;
  g_record->rects.push_back({x0, y0, x1, y1});
}
int record_reset(gf_context*, gf_rasterizer*) { return 0; }
void record_drop(gf_context* ctx, gf_rasterizer* r) { gf_free(ctx, r); }
const gf_rasterizer_fns kRecordFns = {record_drop, record_reset, nullptr, record_line,
                                      record_rect, nullptr,      nullptr, nullptr, 0};

struct StrokeTest : text_support::EngineTest {
  gf_rasterizer_holder rast{ctx, gf_new_edge_list_rasterizer(ctx)};
  gf_pixmap_holder mask;
  gf_stroke_state* stroke = gf_new_stroke_state_with_dash_len(ctx, 4);
  gf_path* path = gf_new_path(ctx);
  Record record;

  StrokeTest() {
    g_record = &record;
    gf_set_graphics_aa_level(&rast->aa, 8);
  }
  ~StrokeTest() override {
    gf_drop_path(ctx, path);
    gf_drop_stroke_state(ctx, stroke);
    g_record = nullptr;
  }
  void new_path() {
    gf_drop_path(ctx, path);
    path = gf_new_path(ctx);
  }
  void dash(std::initializer_list<float> lengths, float phase = 0) {
    stroke->dash_len = int(lengths.size());
    int i = 0;
    for (float l : lengths) stroke->dash_list[i++] = l;
    stroke->dash_phase = phase;
  }
  // Strokes the path into a w x h mask; gives the stroker's answer.
  int draw(float width, int w, int h, gf_matrix ctm = gf_identity,
           gf_irect scissor = gf_infinite_irect) {
    mask.reset(ctx, gf_new_pixmap(ctx, nullptr, w, h, nullptr, 1));
    gf_clear_pixmap(ctx, mask.get());
    gf_irect bbox;
    int empty = gf_flatten_stroke_path(ctx, rast.get(), path, stroke, &ctm, 0.3f, width,
                                       &scissor, &bbox);
    if (!empty) gf_convert_rasterizer(ctx, rast.get(), 0, mask.get(), nullptr, nullptr);
    return empty;
  }
  // Strokes into the recording rasteriser.
  int recorded(float width, gf_matrix ctm = gf_identity, float flatness = 0.3f,
               bool count_only = false) {
    record = Record{};
    record.count_only = count_only;
    gf_rasterizer_holder rec(ctx, gf_new_rasterizer(ctx, sizeof(gf_rasterizer), &kRecordFns));
    gf_set_graphics_aa_level(&rec->aa, 8);
    gf_irect scissor = gf_infinite_irect;
    return gf_flatten_stroke_path(ctx, rec.get(), path, stroke, &ctm, flatness, width, &scissor,
                                  nullptr);
  }
  int at(int x, int y) const { return mask->samples[y * mask->stride + x]; }
  double area() const {
    double sum = 0;
    for (int i = 0; i < mask->w * mask->h; ++i) sum += mask->samples[i];
    return sum / 255;
  }
};

TEST_F(StrokeTest, ZeroLengthSubpathsDrawDotsOnlyWhenRoundOrDashed) {
  gf_moveto(ctx, path, 10, 10);
  gf_lineto(ctx, path, 10, 10);
  stroke->start_cap = stroke->end_cap = GF_LINECAP_ROUND;
  // A dot is a polygon inside the circle of the line width (nine sides
  // here, 46.3 square units of the circle's 50.3).
  const double polygon = 0.5 * 9 * 16 * std::sin(2 * M_PI / 9);
  draw(8, 20, 20);
  EXPECT_NEAR(area(), polygon, 1.0) << "round";
  EXPECT_EQ(at(10, 10), 255);

  stroke->start_cap = stroke->end_cap = GF_LINECAP_BUTT;
  draw(8, 20, 20);
  EXPECT_EQ(area(), 0);

  dash({5, 5}, 1);  // the phase falls in a drawn part
  draw(8, 20, 20);
  EXPECT_NEAR(area(), polygon, 1.0) << "dashed";
}

TEST_F(StrokeTest, JoinsAndCaps) {
  // A triangle; its first corner at (10, 30) is sharp enough for a long
  // miter tip to the left of it.
  auto triangle = [&](bool closed) {
    new_path();
    gf_moveto(ctx, path, 10, 30);
    gf_lineto(ctx, path, 50, 20);
    gf_lineto(ctx, path, 50, 40);
    if (closed) gf_closepath(ctx, path);
    else gf_lineto(ctx, path, 10, 30);
  };
  // The corner at (10, 30) meets at 28 degrees: its miter reaches 4.13 half
  // widths (8.3) out to x = 1.7; a bevel cuts it at x = 9.5.
  stroke->linejoin = GF_LINEJOIN_MITER;
  stroke->miterlimit = 10;
  triangle(true);
  draw(4, 60, 60);
  std::vector<unsigned char> closed(mask->samples, mask->samples + 60 * 60);
  EXPECT_EQ(at(6, 30), 255);  // the closed corner is joined
  triangle(false);
  draw(4, 60, 60);
  EXPECT_EQ(at(6, 30), 0);  // the open one ends in butt caps
  // Its other corners are joined as in the closed triangle.
  for (int y = 0; y < 60; ++y)
    for (int x = 20; x < 60; ++x) ASSERT_EQ(at(x, y), closed[y * 60 + x]) << x << "," << y;

  // Past the miter limit the corner is bevelled; a clipped miter is cut at
  // the limit, half the width times it from the corner (x = 6 for 2).
  triangle(true);
  stroke->miterlimit = 2;
  draw(4, 60, 60);
  EXPECT_EQ(at(8, 30), 0);
  stroke->linejoin = GF_LINEJOIN_MITER_XPS;
  draw(4, 60, 60);
  EXPECT_EQ(at(7, 30), 255);
  EXPECT_EQ(at(5, 30), 0);

  // Caps extend an open line beyond its end by half the width, or not.
  new_path();
  gf_moveto(ctx, path, 10, 10);
  gf_lineto(ctx, path, 30, 10);
  struct Case {
    int cap;
    int beyond;  // coverage just past the end, at (32, 10)
  };
  for (Case c : {Case{GF_LINECAP_BUTT, 0}, Case{GF_LINECAP_ROUND, 255},
                 Case{GF_LINECAP_SQUARE, 255}, Case{GF_LINECAP_TRIANGLE, 255}}) {
    stroke->start_cap = stroke->end_cap = c.cap;
    draw(8, 40, 20);
    EXPECT_EQ(at(32, 10), c.beyond) << c.cap;
    EXPECT_EQ(at(32, 7) > 0, c.cap == GF_LINECAP_SQUARE || c.cap == GF_LINECAP_ROUND) << c.cap;
  }
}

TEST_F(StrokeTest, AxisAlignedPiecesGoInAsRectangles) {
  gf_moveto(ctx, path, 0, 5);
  gf_lineto(ctx, path, 20, 5);
  recorded(2);
  ASSERT_EQ(record.rects.size(), 1u);
  EXPECT_EQ(record.rects[0].x0, 20);
  EXPECT_EQ(record.rects[0].y0, 4);
  EXPECT_EQ(record.rects[0].x1, 0);
  EXPECT_EQ(record.rects[0].y1, 6);
  // A rotation by a quarter turn keeps it one rectangle; any other becomes
  // two sides.
  recorded(2, {0, 1, -1, 0, 0, 0});
  EXPECT_EQ(record.rects.size(), 1u);
  recorded(2, {0.8f, 0.6f, -0.6f, 0.8f, 0, 0});
  EXPECT_EQ(record.rects.size(), 0u);
}

TEST_F(StrokeTest, ConsecutiveCurvePiecesShareOneInnerEdge) {
  // At flatness 30 the cubic halves once: two pieces meeting at (25, 37.5).
  // Two sides each, two butt caps, and a bevel join of one outer edge and,
  // between curve pieces, one inner edge.
  stroke->linejoin = GF_LINEJOIN_BEVEL;
  gf_moveto(ctx, path, 0, 0);
  gf_curveto(ctx, path, 0, 50, 50, 50, 50, 0);
  recorded(2, gf_identity, 30);
  EXPECT_EQ(record.lines.size(), 8u);
  // The same corner between straight segments has two inner edges.
  new_path();
  gf_moveto(ctx, path, 0, 0);
  gf_lineto(ctx, path, 25, 37.5f);
  gf_lineto(ctx, path, 50, 0);
  recorded(2, gf_identity, 30);
  EXPECT_EQ(record.lines.size(), 9u);
}

TEST_F(StrokeTest, DashPatterns) {
  gf_moveto(ctx, path, 0, 10);
  gf_lineto(ctx, path, 100, 10);
  dash({0, 0});
  EXPECT_EQ(draw(4, 100, 20), 1);
  EXPECT_EQ(area(), 0);

  // A period below half a pixel strokes solid.
  dash({0.1f, 0.2f});
  draw(4, 100, 20);
  EXPECT_EQ(area(), 400);

  dash({10, 5}, 5);
  draw(4, 100, 20);
  EXPECT_EQ(at(2, 10), 255);   // 0..5 on (the phase ate half the first dash)
  EXPECT_EQ(at(7, 10), 0);     // 5..10 off
  EXPECT_EQ(at(12, 10), 255);  // 10..20 on
  EXPECT_EQ(at(22, 10), 0);
}

TEST_F(StrokeTest, DashesBeyondTheClipKeepTheirPattern) {
  // A polyline that leaves the clip past a corner and comes back is dashed
  // inside the clip as if it had been dashed all along.
  auto polyline = [&] {
    new_path();
    gf_moveto(ctx, path, 5, 5);
    gf_lineto(ctx, path, 1500, 5);
    gf_lineto(ctx, path, 1500, 900);
    gf_lineto(ctx, path, 15, 900);
    gf_lineto(ctx, path, 15, 50);
    gf_lineto(ctx, path, 90, 50);
  };
  for (auto pattern : {std::vector<float>{7, 4, 2, 4}, std::vector<float>{3}}) {
    stroke->dash_len = int(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) stroke->dash_list[i] = pattern[i];
    polyline();
    draw(2, 100, 60, gf_identity, {0, 0, 100, 60});
    std::vector<unsigned char> clipped(mask->samples, mask->samples + 100 * 60);
    // The reference: no clip, cropped to the same area.
    gf_irect wide = {-10, -10, 1600, 1000};
    gf_pixmap_holder big(ctx, gf_new_pixmap(ctx, nullptr, 1610, 1010, nullptr, 1));
    big->x = -10;
    big->y = -10;
    gf_clear_pixmap(ctx, big.get());
    gf_irect bbox;
    gf_flatten_stroke_path(ctx, rast.get(), path, stroke, &gf_identity, 0.3f, 2, &wide, &bbox);
    gf_convert_rasterizer(ctx, rast.get(), 0, big.get(), nullptr, nullptr);
    int differing = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x)
        differing += std::abs(int(clipped[y * 100 + x]) -
                              int(big->samples[(y + 10) * big->stride + x + 10])) > 2;
    EXPECT_EQ(differing, 0) << pattern.size();
  }
}

TEST_F(StrokeTest, RoundSegmentsAreBoundedForHugeWidths) {
  gf_moveto(ctx, path, 0, 0);
  gf_lineto(ctx, path, 10, 0);
  gf_lineto(ctx, path, 0, 10);
  stroke->start_cap = stroke->end_cap = GF_LINECAP_ROUND;
  stroke->linejoin = GF_LINEJOIN_ROUND;
  // A sane width keeps the usual count: a round cap of half width 5 at
  // flatness 0.3 has ceil(pi / (2.828427 sqrt(0.3 / 5))) segments.
  recorded(10);
  const size_t cap = size_t(std::ceil(M_PI / (2.828427 * std::sqrt(0.3 / 5))));
  EXPECT_EQ(std::count(record.flags.begin(), record.flags.end(), 2), long(cap));

  recorded(1e20f);
  EXPECT_LT(record.lines.size(), 15000u);

  // A dot of a huge width too.
  new_path();
  gf_moveto(ctx, path, 0, 0);
  gf_lineto(ctx, path, 0, 0);
  recorded(1e30f);
  EXPECT_GT(record.lines.size(), 2u);
  EXPECT_LT(record.lines.size(), 15000u);
}

TEST_F(StrokeTest, FineDashesOverAHugeWidthStop) {
  // The clip grows by the width, so a huge width dashes the whole length.
  gf_moveto(ctx, path, -1e7f, 0);
  gf_lineto(ctx, path, 1e7f, 0);
  dash({0.5f});
  recorded(1e7f, gf_identity, 0.3f, true);
  EXPECT_GT(record.count, size_t(GF_MAX_DASH_WORK) / 4);
  EXPECT_LE(record.count, size_t(GF_MAX_DASH_WORK) + 100);
}

}  // namespace
