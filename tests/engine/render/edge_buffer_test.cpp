#include "engine/render/edge_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/aa.h"
#include "engine/render/draw_device.h"
#include "engine/render/stroke.h"
#include "engine/text/device.h"
#include "engine/text/path.h"
#include "tests/support/text_support.h"

namespace {

struct Pt {
  float x, y;
};
using Polygon = std::vector<Pt>;
using Shape = std::vector<Polygon>;

enum Rule { kCentre = 1, kAnyPart = 0 };

// Pixels of a W x H mask at the origin, one char each ('#' painted).
struct Picture {
  int w = 0, h = 0;
  std::string px;
  bool at(int x, int y) const { return px[size_t(y * w + x)] == '#'; }
  std::string rows() const {
    std::string s;
    for (int y = 0; y < h; y++) s += px.substr(size_t(y * w), size_t(w)) + "\n";
    return s;
  }
};

Picture picture_of(const gf_pixmap* pix) {
  Picture p;
  p.w = pix->w;
  p.h = pix->h;
  for (int y = 0; y < pix->h; y++)
    for (int x = 0; x < pix->w; x++) p.px += pix->samples[y * pix->stride + x] ? '#' : '.';
  return p;
}

struct EdgeBufferTest : text_support::EngineTest {
  // Feeds the shape as the fill flattener does: clip, reset, a counting
  // pass and the main pass, each polygon closed and ended as a subpath.
  void insert(gf_rasterizer* r, const Shape& shape, const gf_irect& clip) {
    gf_reset_rasterizer_bounds(ctx, r, &clip);
    const int passes = r->fns.reset(ctx, r) ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
      if (pass == 1) r->fns.end_counting(ctx, r);
      for (const Polygon& poly : shape) {
        for (size_t i = 0; i < poly.size(); i++) {
          const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
          r->fns.insert_line(ctx, r, a.x, a.y, b.x, b.y, 0);
        }
        if (r->fns.end_subpath) r->fns.end_subpath(ctx, r);
      }
    }
  }

  Picture draw(Rule rule, const Shape& shape, int w, int h, int even_odd = 0,
               gf_irect clip = {0, 0, 1 << 20, 1 << 20}) {
    gf_rasterizer_holder r(ctx, gf_new_edge_buffer_rasterizer(ctx, rule));
    const gf_irect area = {0, 0, w, h};
    gf_intersect_irect(&clip, &area);
    insert(r.get(), shape, clip);
    gf_pixmap_holder mask(ctx, gf_new_pixmap(ctx, nullptr, w, h, nullptr, 1));
    gf_clear_pixmap(ctx, mask.get());
    gf_convert_rasterizer(ctx, r.get(), even_odd, mask.get(), nullptr, nullptr);
    return picture_of(mask.get());
  }
};

Polygon rect(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Winding number of the point under the polygons; dist gets the smallest
// horizontal distance from the point to an edge crossing its line.
int winding(const Shape& shape, float px, float py, float* dist) {
  int wn = 0;
  for (const Polygon& poly : shape)
    for (size_t i = 0; i < poly.size(); i++) {
      const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
      if ((a.y <= py) == (b.y <= py)) continue;
      const float x = a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y);
      *dist = std::min(*dist, std::fabs(x - px));
      if (x > px) wn += a.y < b.y ? 1 : -1;
    }
  return wn;
}

// Where the picture differs from the any-part rule for a convex polygon:
// each row paints from its rounded leftmost to its rounded rightmost x of
// the shape within the row; "" when it does not.
std::string any_part_mismatch(const Picture& got, const Polygon& poly, const gf_irect& clip) {
  const size_t n = poly.size();
  for (int y = 0; y < got.h; y++) {
    float lo = 1e9f, hi = -1e9f;
    for (size_t i = 0; i < n; i++) {
      const Pt a = poly[i], b = poly[(i + 1) % n];
      if (a.y >= y && a.y <= y + 1) lo = std::min(lo, a.x), hi = std::max(hi, a.x);
      for (float line : {float(y), float(y + 1)})
        if ((a.y < line) != (b.y < line)) {
          const float x = a.x + (line - a.y) * (b.x - a.x) / (b.y - a.y);
          lo = std::min(lo, x), hi = std::max(hi, x);
        }
    }
    for (int x = 0; x < got.w; x++) {
      const bool in_clip = x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1;
      const bool want =
          in_clip && lo <= hi && x >= std::floor(lo + 0.5f) && x < std::floor(hi + 0.5f);
      // Ends that round within a hair of a half may go either way.
      if (std::fabs(lo + 0.5f - std::round(lo + 0.5f)) < 0.02f && std::fabs(x - lo) < 1) continue;
      if (std::fabs(hi + 0.5f - std::round(hi + 0.5f)) < 0.02f && std::fabs(x - hi) < 1) continue;
      if (got.at(x, y) != want) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return "";
}

TEST_F(EdgeBufferTest, KnownCoverageOfSmallRectangles) {
  struct Case {
    Rule rule;
    Polygon shape;
    const char* want;
  } cases[] = {
      // Centres (0.5, 0.5) to (1.5, 1.5) inside; none inside.
      {kCentre, rect(0.4f, 0.4f, 1.6f, 1.6f), "##..\n##..\n....\n"},
      {kCentre, rect(0.6f, 0.6f, 1.4f, 1.4f), "....\n....\n....\n"},
      // A thin bar between centre lines: nothing by centres, its row by
      // any part of the row, columns by the rounded extent.
      {kCentre, rect(0.2f, 0.1f, 2.7f, 0.3f), "....\n....\n....\n"},
      {kAnyPart, rect(0.2f, 0.1f, 2.7f, 0.3f), "###.\n....\n....\n"},
      {kAnyPart, rect(0.6f, 0.4f, 2.2f, 2.6f), ".#..\n.#..\n.#..\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule == kCentre ? "centre" : "any part");
    EXPECT_EQ(draw(c.rule, {c.shape}, 4, 3).rows(), c.want);
  }
}

// The centre rule against point-in-polygon over random, self-crossing
// polygons, both fill rules, clipped at random; a centre within a hair of
// an edge may go either way.
TEST_F(EdgeBufferTest, CentreRulePaintsExactlyTheCentresInside) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(-6.0f, 46.0f);
  const int w = 40, h = 30;
  for (int trial = 0; trial < 60; trial++) {
    Shape shape(1 + rng() % 2);
    for (Polygon& poly : shape)
      for (int i = 0, n = 3 + int(rng() % 6); i < n; i++) poly.push_back({coord(rng), coord(rng)});
    const int even_odd = trial % 2;
    gf_irect clip = {int(rng() % 10), int(rng() % 10), w - int(rng() % 10), h - int(rng() % 10)};
    const Picture got = draw(kCentre, shape, w, h, even_odd, clip);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        float dist = 1e9f;
        const int wn = winding(shape, x + 0.5f, y + 0.5f, &dist);
        const bool inside = even_odd ? (wn & 1) : wn != 0;
        const bool in_clip = x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1;
        if (dist < 0.02f) continue;
        ASSERT_EQ(got.at(x, y), inside && in_clip)
            << "trial " << trial << " pixel " << x << "," << y << "\n" << got.rows();
      }
  }
}

// The any-part rule on convex polygons: each row paints from its rounded
// leftmost to its rounded rightmost x of the shape within the row.
TEST_F(EdgeBufferTest, AnyPartRulePaintsTheRoundedExtentOfEachRow) {
  std::mt19937 rng(9);
  const int w = 40, h = 30;
  for (int trial = 0; trial < 60; trial++) {
    // A convex polygon around a centre, vertices off the row lines.
    const float cx = 5 + float(rng() % 30), cy = 5 + float(rng() % 20);
    const float rx = 2 + float(rng() % 12), ry = 2 + float(rng() % 12);
    const int n = 3 + int(rng() % 7);
    const float turn = (trial % 2 ? 1.0f : -1.0f) * 6.2831853f / n;
    const float phase = float(rng() % 100) / 16.0f;
    Polygon poly;
    for (int i = 0; i < n; i++) {
      const float y = cy + ry * std::sin(phase + i * turn);
      poly.push_back({cx + rx * std::cos(phase + i * turn),
                      std::floor(y) + 0.25f + 0.5f * float(rng() % 2)});
    }
    gf_irect clip = {int(rng() % 8), int(rng() % 8), w - int(rng() % 8), h - int(rng() % 8)};
    const Picture got = draw(kAnyPart, {poly}, w, h, 0, clip);

    const std::string wrong = any_part_mismatch(got, poly, clip);
    ASSERT_EQ(wrong, "") << "trial " << trial << "\n" << got.rows();
  }
}

// A thick segment stroked with butt caps through the draw device is a
// rotated rectangle: its two sides and its start cap come from the stroker
// on three trackers and must give one extent per row.
TEST_F(EdgeBufferTest, StrokedSegmentsFollowThePixelRules) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> coord(3.0f, 37.0f);
  const int w = 40, h = 30;
  gf_stroke_state* stroke = gf_new_stroke_state(ctx);
  for (int trial = 0; trial < 40; trial++) {
    const Pt a = {coord(rng), coord(rng) * 0.7f}, b = {coord(rng), coord(rng) * 0.7f};
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    if (len < 2) continue;
    stroke->linewidth = 1.5f + float(rng() % 40) / 8.0f;
    const float nx = -(b.y - a.y) / len * stroke->linewidth / 2,
                ny = (b.x - a.x) / len * stroke->linewidth / 2;
    const Polygon outline = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny},
                             {a.x - nx, a.y - ny}};
    for (Rule rule : {kAnyPart, kCentre}) {
      gf_aa_context aa = *ctx->aa;
      gf_set_graphics_aa_level(&aa, rule == kCentre ? 9 : 10);
      gf_pixmap_holder mask(ctx, gf_new_pixmap(ctx, nullptr, w, h, nullptr, 1));
      gf_clear_pixmap(ctx, mask.get());
      gf_device* dev = gf_new_draw_device_ex(ctx, nullptr, mask.get(), &aa, nullptr);
      gf_path* path = gf_new_path(ctx);
      gf_moveto(ctx, path, a.x, a.y);
      gf_lineto(ctx, path, b.x, b.y);
      const float one = 1;
      gf_stroke_path(ctx, dev, path, stroke, &gf_identity, gf_device_gray(ctx), &one, 1, nullptr);
      gf_drop_path(ctx, path);
      gf_close_device(ctx, dev);
      gf_drop_device(ctx, dev);
      const Picture got = picture_of(mask.get());
      if (rule == kAnyPart) {
        ASSERT_EQ(any_part_mismatch(got, outline, {0, 0, w, h}), "")
            << "trial " << trial << "\n" << got.rows();
        continue;
      }
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          float dist = 1e9f;
          const bool inside = winding({outline}, x + 0.5f, y + 0.5f, &dist) != 0;
          if (dist < 0.02f) continue;
          ASSERT_EQ(got.at(x, y), inside) << "trial " << trial << "\n" << got.rows();
        }
    }
  }
  gf_drop_stroke_state(ctx, stroke);
}

// Where a subpath starts must not change its picture: the first span of a
// row is held back and merged with the last one at the subpath's end.
TEST_F(EdgeBufferTest, TheStartOfASubpathDoesNotChangeItsPicture) {
  // A concave outline, its right side slanting across rows.
  const Polygon outline = {{0.3f, 0.2f},  {10.2f, 0.2f}, {18.2f, 4.2f}, {9.3f, 6.7f},
                           {4.6f, 3.3f}, {1.2f, 7.8f}};
  // Start points in the middle of edges, in rows with the same direction on
  // both sides, as well as at vertices.
  std::vector<Polygon> starts;
  for (size_t i = 0; i < outline.size(); i++) {
    Polygon at_vertex, mid_edge;
    const Pt a = outline[i], b = outline[(i + 1) % outline.size()];
    mid_edge.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
    for (size_t j = 0; j < outline.size(); j++) {
      at_vertex.push_back(outline[(i + j) % outline.size()]);
      mid_edge.push_back(outline[(i + 1 + j) % outline.size()]);
    }
    starts.push_back(at_vertex);
    starts.push_back(mid_edge);
  }
  for (Rule rule : {kAnyPart, kCentre}) {
    const std::string want = draw(rule, {outline}, 20, 9).rows();
    for (const Polygon& p : starts)
      EXPECT_EQ(draw(rule, {p}, 20, 9).rows(), want) << "from " << p[0].x << "," << p[0].y;
  }
  // One entry for the pass through the start row: the right end of the
  // merged span reaches as far as the held-back part did.
  const Picture from_middle = draw(kAnyPart, {{{14.2f, 2.2f}, {18.2f, 4.2f}, {9.3f, 6.7f},
                                               {4.6f, 3.3f}, {1.2f, 7.8f}, {0.3f, 0.2f},
                                               {10.2f, 0.2f}}},
                                   20, 9);
  EXPECT_TRUE(from_middle.at(14, 2) && from_middle.at(15, 2)) << from_middle.rows();
}

// One pass of an outline through a row is one entry there, however the
// pass was cut up: at the start of a subpath (its first span is held back
// for this) and where a stroke's sides meet its start cap. A convex shape
// thus lists exactly two entries in every row it touches.
TEST_F(EdgeBufferTest, EachPassThroughARowIsOneEntry) {
  auto entries = [](gf_rasterizer* r) {
    auto* b = reinterpret_cast<gf_edge_buffer*>(r);
    std::string counts;
    for (int row = 0; row < r->clip.y1 - r->clip.y0; row++)
      counts += char('0' + b->table[b->index[row]]);
    return counts;
  };
  auto expect_two_per_row = [](const std::string& counts) {
    const size_t first = counts.find_first_not_of('0'), last = counts.find_last_not_of('0');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(counts.substr(first, last - first + 1), std::string(last - first + 1, '2'))
        << counts;
  };
  gf_rasterizer_holder r(ctx, gf_new_edge_buffer_rasterizer(ctx, kAnyPart));
  const gf_irect clip = {0, 0, 40, 30};

  // A diamond started in the middle of each of its edges.
  const Polygon diamond = {{20.3f, 2.2f}, {33.6f, 14.5f}, {19.1f, 27.3f}, {6.4f, 13.7f}};
  for (size_t i = 0; i < diamond.size(); i++) {
    const Pt a = diamond[i], b = diamond[(i + 1) % 4];
    Polygon p = {{(a.x + b.x) / 2, (a.y + b.y) / 2}};
    for (size_t j = 1; j <= 4; j++) p.push_back(diamond[(i + j) % 4]);
    insert(r.get(), {p}, clip);
    expect_two_per_row(entries(r.get()));
  }

  // Thick segments both ways, stroked with butt caps.
  gf_stroke_state* stroke = gf_new_stroke_state(ctx);
  const Pt ends[][2] = {{{5.3f, 4.4f}, {30.4f, 17.6f}},
                        {{30.4f, 17.6f}, {5.3f, 4.4f}},
                        {{20.2f, 3.3f}, {8.9f, 25.1f}},
                        {{3.1f, 12.2f}, {35.7f, 13.9f}}};
  for (const auto& e : ends) {
    gf_path* path = gf_new_path(ctx);
    gf_moveto(ctx, path, e[0].x, e[0].y);
    gf_lineto(ctx, path, e[1].x, e[1].y);
    gf_irect bbox;
    gf_flatten_stroke_path(ctx, r.get(), path, stroke, &gf_identity, 0.3f, 3.3f, &clip, &bbox);
    gf_drop_path(ctx, path);
    expect_two_per_row(entries(r.get()));
  }
  gf_drop_stroke_state(ctx, stroke);
}

TEST_F(EdgeBufferTest, ListsSurviveConversionAndClipCutsRows) {
  gf_rasterizer_holder r(ctx, gf_new_edge_buffer_rasterizer(ctx, kAnyPart));
  const Shape shape = {{{2.3f, -5.0f}, {9.7f, 4.4f}, {1.1f, 12.0f}}};
  insert(r.get(), shape, {0, 0, 12, 8});
  std::string pictures[2];
  for (std::string& p : pictures) {
    gf_pixmap_holder mask(ctx, gf_new_pixmap(ctx, nullptr, 12, 10, nullptr, 1));
    gf_clear_pixmap(ctx, mask.get());
    gf_convert_rasterizer(ctx, r.get(), 0, mask.get(), nullptr, nullptr);
    p = picture_of(mask.get()).rows();
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(pictures[0].substr(8 * 13), std::string(12, '.') + "\n" + std::string(12, '.') + "\n");
  EXPECT_NE(pictures[0].find('#'), std::string::npos);
}

// Coordinates become 24.8 fixed point saturated at 2^20 pixels; a segment
// with a NaN is dropped, in both passes alike.
TEST_F(EdgeBufferTest, HugeCoordinatesSaturateAndNaNSegmentsAreDropped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Rule rule : {kCentre, kAnyPart}) {
    SCOPED_TRACE(rule == kCentre ? "centre" : "any part");
    EXPECT_EQ(draw(rule, {rect(-1e30f, 1.2f, inf, 2.8f)}, 6, 4).rows(),
              "......\n######\n######\n......\n");
    // An excursion to a NaN point and back: both its segments are dropped.
    Polygon with_nan = rect(1.2f, 0.2f, 3.8f, 2.8f);
    with_nan.insert(with_nan.begin() + 2, {{nan, nan}, {3.8f, 0.2f}});
    EXPECT_EQ(draw(rule, {with_nan}, 6, 4).rows(), draw(rule, {rect(1.2f, 0.2f, 3.8f, 2.8f)}, 6, 4).rows());
  }
}

}  // namespace
