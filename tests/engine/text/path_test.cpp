/*
 * Checks the path builder, its packed forms, its walker and its bounds, together with the stroke
 * states that bounds depend on. Paths are built through the public calls, then compared either as
 * raw command letters and coordinates or as the text log of what a walk delivers. The walk is the
 * common yardstick: a path must replay alike whether it is open, packed or reused. The stroke
 * state tests follow reference counts closely, since several of those calls give up the caller's
 * reference or use up a spare record.
 */
#include "engine/text/path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/memory.h"
#include "tests/support/text_support.h"

namespace {

using text_support::expect_rect;

struct PathTest : text_support::EngineTest {
  // Initialised after the base class, so the context it needs already exists.
  gf_path* path = gf_new_path(ctx);
  ~PathTest() override { gf_drop_path(ctx, path); }

  std::string commands(const gf_path* p) const {
    return std::string(reinterpret_cast<const char*>(p->cmds), size_t(p->cmd_len));
  }
  std::vector<float> coords(const gf_path* p) const {
    return std::vector<float>(p->coords, p->coords + p->coord_len);
  }
};

// Records what a walk delivers, one token per callback.
struct Recorder {
  std::string log;
  void add(const char* name, std::initializer_list<float> v) {
    log += name;
    for (float f : v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " %g", f);
      log += buf;
    }
    log += ";";
  }
};

Recorder* rec(void* arg) { return static_cast<Recorder*>(arg); }
void r_move(gf_context*, void* a, float x, float y) { rec(a)->add("M", {x, y}); }
void r_line(gf_context*, void* a, float x, float y) { rec(a)->add("L", {x, y}); }
void r_curve(gf_context*, void* a, float x1, float y1, float x2, float y2, float x3, float y3) {
  rec(a)->add("C", {x1, y1, x2, y2, x3, y3});
}
void r_close(gf_context*, void* a) { rec(a)->add("Z", {}); }
void r_quad(gf_context*, void* a, float x1, float y1, float x2, float y2) {
  rec(a)->add("Q", {x1, y1, x2, y2});
}
void r_v(gf_context*, void* a, float x2, float y2, float x3, float y3) {
  rec(a)->add("V", {x2, y2, x3, y3});
}
void r_y(gf_context*, void* a, float x1, float y1, float x3, float y3) {
  rec(a)->add("Y", {x1, y1, x3, y3});
}
void r_rect(gf_context*, void* a, float x0, float y0, float x1, float y1) {
  rec(a)->add("R", {x0, y0, x1, y1});
}

// Takes a callback for each kind of segment, so quads, shortened curves, rectangles and closes are
// reported as such.
const gf_path_walker kFullWalker = {r_move, r_line, r_curve, r_close, r_quad, r_v, r_y, r_rect};
// With the optional slots null, the walker has to express those segments as moves, lines and full
// curves; a close then leaves no token.
const gf_path_walker kMinimalWalker = {r_move, r_line, r_curve, nullptr,
                                       nullptr, nullptr, nullptr, nullptr};

std::string walk(gf_context* ctx, const gf_path* p, const gf_path_walker& w) {
  Recorder r;
  gf_walk_path(ctx, p, &w, &r);
  return r.log;
}

TEST_F(PathTest, BuildsTheCompactCommands) {
  struct Case {
    const char* name;
    std::function<void(gf_context*, gf_path*)> build;
    // One letter per command, holding only the coordinates that cannot be worked out on replay.
    // From (0, 0), a line to (5, 0) is 'H' with 5, and one on to (5, 7) is 'I' with 7. 'D' is a
    // line to the current point and has none. 'V' leaves out a first control equal to the start,
    // 'Y' a second one equal to the end. A lower-case letter also closes the figure.
    std::string cmds;
    std::vector<float> coords;
  };
  const Case cases[] = {
      {"consecutive moves collapse",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 1, 1); gf_moveto(c, p, 2, 2); },
       "M", {2, 2}},
      {"degenerate line once",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_lineto(c, p, 0, 0); gf_lineto(c, p, 0, 0); },
       "MD", {0, 0}},
      {"axis-parallel lines",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_lineto(c, p, 5, 0); gf_lineto(c, p, 5, 7); },
       "MHI", {0, 0, 5, 7}},
      {"general line", [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_lineto(c, p, 2, 3); },
       "ML", {0, 0, 2, 3}},
      {"curve that is a line",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_curveto(c, p, 0, 0, 3, 3, 3, 3); },
       "ML", {0, 0, 3, 3}},
      {"curve with first control at the start",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_curveto(c, p, 0, 0, 1, 2, 3, 3); },
       "MV", {0, 0, 1, 2, 3, 3}},
      {"curve with second control at the end",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_curveto(c, p, 1, 2, 3, 3, 3, 3); },
       "MY", {0, 0, 1, 2, 3, 3}},
      {"full curve",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_curveto(c, p, 1, 2, 2, 1, 3, 3); },
       "MC", {0, 0, 1, 2, 2, 1, 3, 3}},
      {"curve to a point after a move is a degenerate line",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 1, 1); gf_curveto(c, p, 1, 1, 1, 1, 1, 1); },
       "MD", {1, 1}},
      {"curve to a point after a line adds nothing",
       [](gf_context* c, gf_path* p) {
         // The curve stays on a point that a line has already reached, so unlike the case after a
         // bare move no 'D' is stored.
         gf_moveto(c, p, 0, 0); gf_lineto(c, p, 1, 1); gf_curveto(c, p, 1, 1, 1, 1, 1, 1);
       },
       "ML", {0, 0, 1, 1}},
      {"curve v that is a line",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_curvetov(c, p, 0, 0, 4, 4); },
       "ML", {0, 0, 4, 4}},
      {"curve v", [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_curvetov(c, p, 1, 0, 4, 4); },
       "MV", {0, 0, 1, 0, 4, 4}},
      {"curve y that is a line",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_curvetoy(c, p, 4, 4, 4, 4); },
       "ML", {0, 0, 4, 4}},
      {"quad", [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_quadto(c, p, 1, 1, 2, 0); },
       "MQ", {0, 0, 1, 1, 2, 0}},
      {"quad with control at the start",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_quadto(c, p, 0, 0, 2, 0); },
       "MH", {0, 0, 2}},
      {"close after a line",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 0, 0); gf_lineto(c, p, 2, 3); gf_closepath(c, p); },
       "Ml", {0, 0, 2, 3}},
      {"close returns to the move",
       [](gf_context* c, gf_path* p) {
         // The close puts the current point back at (1, 2), so the line to (7, 2) keeps its y and
         // shrinks to 'H' with 7. Measured from (5, 6) it would need both coordinates.
         gf_moveto(c, p, 1, 2); gf_lineto(c, p, 5, 6); gf_closepath(c, p); gf_lineto(c, p, 7, 2);
       },
       "MlH", {1, 2, 5, 6, 7}},
      {"close twice", [](gf_context* c, gf_path* p) {
         // The first close turned 'L' into 'l'; the second finds the figure closed and leaves it.
         gf_moveto(c, p, 0, 0); gf_lineto(c, p, 2, 3); gf_closepath(c, p); gf_closepath(c, p);
       },
       "Ml", {0, 0, 2, 3}},
      {"rectangle replaces a move",
       [](gf_context* c, gf_path* p) { gf_moveto(c, p, 9, 9); gf_rectto(c, p, 0, 0, 4, 5); },
       "R", {0, 0, 4, 5}},
      {"close after a rectangle changes nothing",
       [](gf_context* c, gf_path* p) { gf_rectto(c, p, 0, 0, 4, 5); gf_closepath(c, p); },
       "R", {0, 0, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new path for each case, since the builder's output depends on what came before.
    gf_path* p = gf_new_path(ctx);
    c.build(ctx, p);
    EXPECT_EQ(commands(p), c.cmds);
    EXPECT_EQ(coords(p), c.coords);
    gf_drop_path(ctx, p);
  }
}

TEST_F(PathTest, AfterARectangleTheBuilderStandsWhereTheWalkerDoes) {
  // A line after a rectangle starts at the rectangle's first corner when
  // replayed; the builder must compare against that point, not the old move.
  gf_moveto(ctx, path, 3, 7);
  // The rectangle takes the place of the pending move and sets the current point to its first
  // corner, (0, 0).
  gf_rectto(ctx, path, 0, 0, 10, 10);
  // Against the old move at (3, 7) the y would match and only 'H' with 5 would be stored, which
  // replays from (0, 0) as a line to (5, 0).
  gf_lineto(ctx, path, 5, 7);
  EXPECT_EQ(walk(ctx, path, kMinimalWalker),
            "M 0 0;L 10 0;L 10 10;L 0 10;L 5 7;");
}

TEST_F(PathTest, OperationsOnAnEmptyPathWarnAndAddNothing) {
  struct Case {
    std::function<void(gf_context*, gf_path*)> op;
    const char* warning;
  };
  const Case cases[] = {
      {[](gf_context* c, gf_path* p) { gf_lineto(c, p, 1, 1); }, "lineto with no current point"},
      {[](gf_context* c, gf_path* p) { gf_curveto(c, p, 1, 1, 2, 2, 3, 3); }, "curveto with no current point"},
      {[](gf_context* c, gf_path* p) { gf_curvetov(c, p, 2, 2, 3, 3); }, "curveto with no current point"},
      {[](gf_context* c, gf_path* p) { gf_curvetoy(c, p, 2, 2, 3, 3); }, "curveto with no current point"},
      {[](gf_context* c, gf_path* p) { gf_quadto(c, p, 2, 2, 3, 3); }, "quadto with no current point"},
      {[](gf_context* c, gf_path* p) { gf_closepath(c, p); }, "closepath with no current point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // All cases share one path, which works because each must leave it empty for the next.
    c.op(ctx, path);
    EXPECT_EQ(last_warning(), c.warning);
    EXPECT_EQ(path->cmd_len, 0);
    EXPECT_EQ(path->coord_len, 0);
  }
}

TEST_F(PathTest, PackedAndSharedPathsRefuseChanges) {
  gf_moveto(ctx, path, 0, 0);
  gf_lineto(ctx, path, 1, 1);
  // The buffer is read as a gf_path below, hence the alignment.
  alignas(8) uint8_t flat[64];
  // The flat form is a 4-byte header, four floats and two command bytes, 22 bytes in all.
  ASSERT_EQ(gf_pack_path(ctx, flat, sizeof flat, path), 4u + 16u + 2u);
  gf_path* packed = reinterpret_cast<gf_path*>(flat);

  struct Case {
    std::function<void(gf_context*, gf_path*)> op;
    const char* message;
  };
  const Case cases[] = {
      {[](gf_context* c, gf_path* p) { gf_moveto(c, p, 1, 1); }, "PATH278:パック変更不可"},
      {[](gf_context* c, gf_path* p) { gf_lineto(c, p, 1, 1); }, "PATH304:パックされたデータ変更不可"},
      {[](gf_context* c, gf_path* p) { gf_curveto(c, p, 1, 1, 2, 2, 3, 3); }, "PATH355:パックされたデータ変更不可"},
      {[](gf_context* c, gf_path* p) { gf_quadto(c, p, 1, 1, 2, 2); }, "PATH413:パックされたデータ変更不可"},
      {[](gf_context* c, gf_path* p) { gf_curvetov(c, p, 1, 1, 2, 2); }, "PATH446:パックされたデータ変更不可"},
      {[](gf_context* c, gf_path* p) { gf_curvetoy(c, p, 1, 1, 2, 2); }, "PATH484:パックされたデータ変更不可"},
      {[](gf_context* c, gf_path* p) { gf_closepath(c, p); }, "PATH517:パックされたデータ変更不可"},
      {[](gf_context* c, gf_path* p) { gf_rectto(c, p, 0, 0, 1, 1); }, "PATH584:パックされたデータ変更不可"},
      {[](gf_context* c, gf_path* p) { gf_trim_path(c, p); }, "PATH1360:パックされたデータはトリミング不可"},
      {[](gf_context* c, gf_path* p) { gf_pack_path(c, nullptr, 0, p); }, "PATH155:再パック不可"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The calls must throw before they touch the path, as the flat form has no arrays that could
    // grow.
    EXPECT_EQ(thrown([&] { c.op(ctx, packed); }), c.message);
  }

  // A second reference makes the path shared, so the builder refuses it too, with a message of its
  // own.
  gf_keep_path(ctx, path);
  EXPECT_EQ(thrown([&] { gf_lineto(ctx, path, 5, 5); }), "PATH220:共有データ変更不可");
  EXPECT_EQ(thrown([&] { gf_moveto(ctx, path, 5, 5); }), "PATH220:共有データ変更不可");
  gf_drop_path(ctx, path);
  // Neither refused call left a trace, and with one holder again the path could be changed.
  EXPECT_EQ(commands(path), "ML");
  gf_drop_path(ctx, packed);  // a flat packed path frees nothing
}

// Only a path held once is emptied for reuse; what is built in it then is
// what a new path would hold.
TEST_F(PathTest, EmptyingKeepsSharedAndPackedPathsAsTheyAre) {
  gf_moveto(ctx, path, 1, 2);
  gf_lineto(ctx, path, 3, 4);
  alignas(8) uint8_t flat[64];
  ASSERT_GT(gf_pack_path(ctx, flat, sizeof flat, path), 0u);
  EXPECT_FALSE(gf_empty_path(reinterpret_cast<gf_path*>(flat)));
  // Emptying a path with two holders would change it under the other one, so the call returns
  // false and leaves the commands alone.
  gf_keep_path(ctx, path);
  EXPECT_FALSE(gf_empty_path(path));
  EXPECT_EQ(commands(path), "ML");
  gf_drop_path(ctx, path);
  ASSERT_TRUE(gf_empty_path(path));
  // An emptied path walks as nothing, like a new one.
  EXPECT_EQ(walk(ctx, path, kFullWalker), "");
  gf_lineto(ctx, path, 5, 5);  // no current point: warns and adds nothing, as on a new path
  gf_moveto(ctx, path, 0, 0);
  gf_lineto(ctx, path, 0, 7);
  gf_path* fresh = gf_new_path(ctx);
  gf_moveto(ctx, fresh, 0, 0);
  gf_lineto(ctx, fresh, 0, 7);
  // Both the replay and the stored form are compared, because a leftover current point or move
  // could change which short commands the builder picks.
  EXPECT_EQ(walk(ctx, path, kFullWalker), walk(ctx, fresh, kFullWalker));
  EXPECT_EQ(commands(path), commands(fresh));
  EXPECT_EQ(coords(path), coords(fresh));
  gf_drop_path(ctx, fresh);
}

// A path of exactly n commands (and n coordinates, or n + 1 with a last 'L').
gf_path* path_of(gf_context* ctx, int commands, bool last_line) {
  gf_path* p = gf_new_path(ctx);
  gf_moveto(ctx, p, 0, 0);
  gf_lineto(ctx, p, 0, 0);  // 'D'
  // The move and the 'D' take two commands, and a last line one more. With 255 commands and no
  // last line there are 253 axis lines, giving 2 + 253 = 255 coordinates; with one, 252 axis lines
  // give 2 + 252 + 2 = 256.
  int axis = commands - 2 - (last_line ? 1 : 0);
  // Odd steps change x and even ones y, each to a value not used before, so every step is a
  // one-coordinate line and none collapses.
  for (int i = 1; i <= axis; i++) {
    if (i % 2)
      gf_lineto(ctx, p, float(i), p->current.y);
    else
      gf_lineto(ctx, p, p->current.x, float(i));
  }
  // Both coordinates differ from the current point, which forces a full 'L' with two values.
  if (last_line) gf_lineto(ctx, p, -1, -1);
  return p;
}

TEST_F(PathTest, PacksFlatOrOpenAndWalksTheSameEitherWay) {
  gf_path* small = path_of(ctx, 255, false);
  ASSERT_EQ(small->cmd_len, 255);
  ASSERT_EQ(small->coord_len, 255);
  // Closing changes the last letter and adds none, so the path stays at 255 commands.
  gf_closepath(ctx, small);
  size_t flat_size = 4 + 1020 + 255;
  // With no destination the call only reports the size it would use.
  EXPECT_EQ(gf_pack_path(ctx, nullptr, flat_size, small), flat_size);
  // Too little room for the flat form falls back to the open one.
  EXPECT_EQ(gf_pack_path(ctx, nullptr, flat_size - 1, small), size_t(GF_PACKED_OPEN_PATH_SIZE));
  // Floats give the packed path the alignment its coordinates need; the size is rounded up, so
  // 1279 bytes take 320 floats.
  std::vector<float> flat((flat_size + 3) / 4);
  gf_pack_path(ctx, reinterpret_cast<uint8_t*>(flat.data()), flat_size, small);
  const gf_path* flat_path = reinterpret_cast<const gf_path*>(flat.data());
  EXPECT_EQ(flat_path->packed, GF_PATH_PACKED_FLAT);
  EXPECT_EQ(walk(ctx, flat_path, kFullWalker), walk(ctx, small, kFullWalker));

  gf_path* big = path_of(ctx, 255, true);
  ASSERT_EQ(big->coord_len, 256);
  // One coordinate past 255 rules out the flat form however much room there is, so the size is
  // that of the open one.
  EXPECT_EQ(gf_pack_path(ctx, nullptr, 100000, big), 56u);
  alignas(8) uint8_t open[56];
  // For a path that cannot be flat, less room than the open form needs is an error, not another
  // fallback.
  EXPECT_EQ(thrown([&] { gf_pack_path(ctx, open, 55, big); }), "PATH155:パス過小でパック不可");
  EXPECT_EQ(gf_pack_path(ctx, open, sizeof open, big), 56u);
  gf_path* open_path = reinterpret_cast<gf_path*>(open);
  EXPECT_EQ(open_path->packed, GF_PATH_PACKED_OPEN);
  // The command array of the packed copy is exactly as long as its contents.
  EXPECT_EQ(open_path->cmd_cap, 255);
  EXPECT_EQ(walk(ctx, open_path, kFullWalker), walk(ctx, big, kFullWalker));
  gf_drop_path(ctx, open_path);  // frees its arrays, not the caller's memory

  gf_drop_path(ctx, small);
  gf_drop_path(ctx, big);
}

TEST_F(PathTest, WalkerWithoutOptionalSlotsGetsPlainCommands) {
  gf_moveto(ctx, path, 0, 0);
  gf_quadto(ctx, path, 3, 3, 6, 0);
  gf_curvetov(ctx, path, 7, 1, 8, 0);
  gf_curvetoy(ctx, path, 9, 1, 10, 0);
  gf_lineto(ctx, path, 10, 5);
  gf_closepath(ctx, path);
  gf_rectto(ctx, path, 1, 2, 3, 4);
  gf_lineto(ctx, path, 1, 9);

  // Axis lines come back as ordinary lines: the final one is stored with its y only and still
  // reports both coordinates.
  EXPECT_EQ(walk(ctx, path, kFullWalker),
            "M 0 0;Q 3 3 6 0;V 7 1 8 0;Y 9 1 10 0;L 10 5;Z;R 1 2 3 4;L 1 9;");
  // The quad becomes a cubic whose controls lie two thirds of the way from each end to its control
  // point: (2, 2) and (4, 2). 'V' gets the current point (6, 0) as first control, and 'Y' repeats
  // its end as second. The rectangle becomes a move and three lines.
  EXPECT_EQ(walk(ctx, path, kMinimalWalker),
            "M 0 0;C 2 2 4 2 6 0;C 6 0 7 1 8 0;C 9 1 10 0 10 0;L 10 5;"
            "M 1 2;L 3 2;L 3 4;L 1 4;L 1 9;");
}

TEST_F(PathTest, BoundsUnderTransformsAndStrokes) {
  gf_rect r;
  gf_moveto(ctx, path, 5, 5);
  gf_moveto(ctx, path, 7, 7);
  // Moves with nothing drawn after them have no extent.
  expect_rect(*gf_bound_path(ctx, path, nullptr, &gf_identity, &r), 0, 0, 0, 0);

  gf_lineto(ctx, path, 10, 7);
  gf_curveto(ctx, path, 12, 20, 14, -3, 16, 7);
  gf_moveto(ctx, path, 100, 100);  // a trailing move adds nothing
  // The box covers the curve's control points, not its exact outline: 20 and -3 are the controls'
  // y values.
  expect_rect(*gf_bound_path(ctx, path, nullptr, &gf_identity, &r), 7, -3, 16, 20);

  const gf_matrix rotate_scale = {0, 2, -2, 0, 1, 1};  // 90 degrees, twice the size
  // Here x' = 1 - 2y and y' = 2x + 1, so y from -3 to 20 gives x' from 7 down to -39, and x from 7
  // to 16 gives y' from 15 to 33.
  expect_rect(*gf_bound_path(ctx, path, nullptr, &rotate_scale, &r), -39, 15, 7, 33);

  gf_stroke_state* s = gf_new_stroke_state(ctx);
  s->linewidth = 0.5f;
  s->linejoin = GF_LINEJOIN_ROUND;  // no miter growth: 0.5 x 2
  // The box grows by the full line width times the matrix scale on each side, here 1.
  expect_rect(*gf_bound_path(ctx, path, s, &rotate_scale, &r), -40, 14, 8, 34);
  s->linejoin = GF_LINEJOIN_MITER;
  s->miterlimit = 3;  // 0.5 x 2 x 3
  expect_rect(*gf_bound_path(ctx, path, s, &rotate_scale, &r), -42, 12, 10, 36);
  s->linewidth = 0;   // a zero width strokes as 1
  s->miterlimit = 1;  // a limit of 1 does not multiply
  expect_rect(*gf_bound_path(ctx, path, s, &gf_identity, &r), 6, -4, 17, 21);

  gf_rect infinite = gf_infinite_rect;
  // An infinite rectangle must stay infinite, not have its edges moved by the stroke's growth.
  EXPECT_TRUE(gf_is_infinite_rect(*gf_adjust_rect_for_stroke(ctx, &infinite, s, &gf_identity)));

  // A stroked rule along an axis has a box, else lists cull it; a path that
  // only moves still has none.
  gf_path* rule = gf_new_path(ctx);
  gf_moveto(ctx, rule, 10, 50);
  gf_lineto(ctx, rule, 90, 50);
  s->linewidth = 2;
  // Without the stroke this box would have no height; a width of 2 moves each side out by 2.
  expect_rect(*gf_bound_path(ctx, rule, s, &gf_identity, &r), 8, 48, 92, 52);
  gf_drop_path(ctx, rule);
  gf_path* moves = gf_new_path(ctx);
  gf_moveto(ctx, moves, 10, 50);
  expect_rect(*gf_bound_path(ctx, moves, s, &gf_identity, &r), 0, 0, 0, 0);
  gf_drop_path(ctx, moves);
  gf_drop_stroke_state(ctx, s);
}

TEST_F(PathTest, StrokeStatesShareAndUnshare) {
  gf_stroke_state* kept = gf_keep_stroke_state(ctx, &gf_default_stroke_state);
  ASSERT_NE(kept, &gf_default_stroke_state);  // a static state is copied
  EXPECT_EQ(kept->refs, 1);
  EXPECT_EQ(kept->linewidth, 1.0f);
  EXPECT_EQ(kept->miterlimit, 10.0f);
  EXPECT_EQ(gf_default_stroke_state.refs, GF_STROKE_STATIC);

  EXPECT_EQ(gf_keep_stroke_state(ctx, kept), kept);
  EXPECT_EQ(kept->refs, 2);
  // Unsharing gives up the reference passed in and returns a state with one holder: kept falls
  // from 2 to 1, and own starts at 1.
  gf_stroke_state* own = gf_unshare_stroke_state_with_dash_len(ctx, kept, 4);
  EXPECT_NE(own, kept);
  EXPECT_EQ(kept->refs, 1);
  EXPECT_EQ(own->refs, 1);
  // A state held alone with enough room comes back unchanged; a plain record holds 32 dashes.
  EXPECT_EQ(gf_unshare_stroke_state_with_dash_len(ctx, own, 32), own);
  gf_drop_stroke_state(ctx, kept);

  // Room beyond 32 dashes: a bigger record, with the used dashes copied.
  own->dash_len = 3;
  own->dash_list[2] = 7;
  gf_stroke_state* wide = gf_unshare_stroke_state_with_dash_len(ctx, own, 40);
  EXPECT_NE(wide, own);
  for (int i = 0; i < 40; i++) wide->dash_list[i] = float(i);
  wide->dash_len = 40;
  EXPECT_EQ(gf_unshare_stroke_state_with_dash_len(ctx, wide, 40), wide);

  // Shrinking keeps no more dashes than the new record holds.
  gf_keep_stroke_state(ctx, wide);
  gf_stroke_state* narrow = gf_unshare_stroke_state_with_dash_len(ctx, wide, 0);
  // The new record has room for 32 dashes even when 0 are asked for, so 32 of the 40 survive and
  // the length is cut to match.
  EXPECT_EQ(narrow->dash_len, 32);
  EXPECT_EQ(narrow->dash_list[31], 31.0f);
  gf_drop_stroke_state(ctx, narrow);
  gf_drop_stroke_state(ctx, wide);
  gf_drop_stroke_state(ctx, &gf_default_stroke_state);  // never freed
}

// A spare record takes the copy an unshare makes, where it has the room;
// a state held alone, or one that needs more room, leaves the spare alone.
TEST_F(PathTest, UnsharingIntoASpareCopiesIntoIt) {
  gf_stroke_state* shared = gf_new_stroke_state(ctx);
  shared->linewidth = 3;
  shared->dash_len = 2;
  shared->dash_list[1] = 5;
  gf_keep_stroke_state(ctx, shared);
  gf_stroke_state* spare = gf_new_stroke_state(ctx);
  // Remembers the record's address, because the call sets spare to null once it has used it.
  gf_stroke_state* const record = spare;
  // Shared has two holders and 2 dashes fit the spare, so the copy lands there and shared loses
  // one reference.
  gf_stroke_state* own = gf_unshare_stroke_state_into(ctx, shared, 2, &spare);
  EXPECT_EQ(own, record);
  EXPECT_EQ(spare, nullptr);
  EXPECT_EQ(own->refs, 1);
  EXPECT_EQ(shared->refs, 1);
  EXPECT_EQ(own->linewidth, 3.0f);
  EXPECT_EQ(own->dash_len, 2);
  EXPECT_EQ(own->dash_list[1], 5.0f);
  // Without a spare, a new record; held alone, the same one.
  gf_keep_stroke_state(ctx, own);
  gf_stroke_state* fresh = gf_unshare_stroke_state_into(ctx, own, 0, &spare);
  EXPECT_NE(fresh, own);
  // Lends own as the spare without counting a reference; that works because the next two calls
  // must leave it untouched.
  spare = own;
  EXPECT_EQ(gf_unshare_stroke_state_into(ctx, fresh, 4, &spare), fresh);
  EXPECT_EQ(spare, own);
  // Room beyond the record's: the spare stays.
  gf_keep_stroke_state(ctx, fresh);
  gf_stroke_state* wide = gf_unshare_stroke_state_into(ctx, fresh, 40, &spare);
  EXPECT_NE(wide, own);
  EXPECT_EQ(spare, own);
  // Each state is down to one reference here, and the spare is own itself, so it needs no drop of
  // its own.
  for (gf_stroke_state* s : {shared, own, fresh, wide}) gf_drop_stroke_state(ctx, s);
}

TEST_F(PathTest, CopyingIntoASpareLeavesTheStateItsReferences) {
  gf_stroke_state* held = gf_new_stroke_state(ctx);
  held->linejoin = GF_LINEJOIN_ROUND;
  held->dash_len = 1;
  held->dash_list[0] = 7;
  gf_stroke_state* spare = gf_new_stroke_state(ctx);
  gf_stroke_state* const record = spare;
  // Held alone, it is still copied.
  gf_stroke_state* copy = gf_copy_stroke_state_into(ctx, held, 1, &spare);
  EXPECT_EQ(copy, record);
  EXPECT_EQ(spare, nullptr);
  EXPECT_EQ(held->refs, 1);
  EXPECT_EQ(copy->refs, 1);
  EXPECT_EQ(copy->linejoin, GF_LINEJOIN_ROUND);
  EXPECT_EQ(copy->dash_len, 1);
  EXPECT_EQ(copy->dash_list[0], 7.0f);
  // Without a spare, or beyond its room, a new record.
  gf_stroke_state* fresh = gf_copy_stroke_state_into(ctx, held, 0, &spare);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(fresh->refs, 1);
  spare = copy;
  gf_stroke_state* wide = gf_copy_stroke_state_into(ctx, held, 40, &spare);
  EXPECT_NE(wide, copy);
  EXPECT_EQ(spare, copy);
  EXPECT_EQ(held->refs, 1);
  for (gf_stroke_state* s : {held, copy, fresh, wide}) gf_drop_stroke_state(ctx, s);
}

TEST_F(PathTest, ReferenceCountSticksAtItsLimit) {
  // Starting from 1, the count reaches 127 after 126 keeps, and the remaining 74 leave it there.
  for (int i = 0; i < 200; i++) gf_keep_path(ctx, path);
  EXPECT_EQ(path->refs, 127);
  // Once stuck, the count no longer says how many holders there are, so drops must not lower it
  // either.
  for (int i = 0; i < 200; i++) gf_drop_path(ctx, path);
  EXPECT_EQ(path->refs, 127);  // leaked rather than freed while in use
  gf_path* leaked = path;
  // The fixture's destructor drops this member, so it gets a new path while the stuck one is freed
  // by hand.
  path = gf_new_path(ctx);
  leaked->refs = 1;  // let the test free it
  gf_drop_path(ctx, leaked);
}

}  // namespace
