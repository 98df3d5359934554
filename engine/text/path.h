// Paths (packed command bytes with float coordinates) and stroke states.
//
// A path stores one letter per command and only the numbers a command needs:
// lines parallel to an axis carry one number, degenerate lines none, curves
// whose control points coincide with an end point four. A lower-case letter is
// the command followed by a close of the subpath.
//
//   'M' x y  move            'L' x y  line          'H' x  horizontal line
//   'I' y    vertical line   'D'      degenerate line (to the current point)
//   'C' x1 y1 x2 y2 x3 y3    'V' x2 y2 x3 y3 (first control point = current)
//   'Y' x1 y1 x3 y3 (second control point = end)    'Q' x1 y1 x2 y2 quadratic
//   'R' x0 y0 x1 y1 rectangle, a closed subpath of its own
//
// Packed forms live in memory the caller owns (a display-list node):
//   flat (packed 1): 4-byte header {refs, packed, coordinate count, command
//     count}, the coordinates, then the commands; for paths of fewer than 256
//     commands and 256 coordinates;
//   open (packed 2): the ordinary record with its two arrays allocated apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"

enum { GF_PATH_UNPACKED = 0, GF_PATH_PACKED_FLAT = 1, GF_PATH_PACKED_OPEN = 2 };

struct gf_path {
  int8_t refs;    // changed under lock 0; 127 sticks (see gf_keep_path)
  int8_t packed;  // GF_PATH_UNPACKED, GF_PATH_PACKED_FLAT or GF_PATH_PACKED_OPEN
  int32_t cmd_len, cmd_cap;
  uint8_t* cmds;
  int32_t coord_len, coord_cap;
  float* coords;
  gf_point current;
  gf_point begin;
};

// Header of the flat packed form; its coordinates follow, then its commands.
struct gf_packed_path {
  int8_t refs;
  int8_t packed;
  uint8_t coord_len;
  uint8_t cmd_len;
};

enum { GF_PACKED_OPEN_PATH_SIZE = sizeof(gf_path) };

// The callbacks of gf_walk_path. moveto, lineto and curveto are required;
// without quadto, curvetov or curvetoy the command arrives as a curveto,
// without rectto as a move, three lines and a close.
struct gf_path_walker {
  void (*moveto)(gf_context* ctx, void* arg, float x, float y);
  void (*lineto)(gf_context* ctx, void* arg, float x, float y);
  void (*curveto)(gf_context* ctx, void* arg, float x1, float y1, float x2, float y2, float x3,
                  float y3);
  void (*closepath)(gf_context* ctx, void* arg);
  void (*quadto)(gf_context* ctx, void* arg, float x1, float y1, float x2, float y2);
  void (*curvetov)(gf_context* ctx, void* arg, float x2, float y2, float x3, float y3);
  void (*curvetoy)(gf_context* ctx, void* arg, float x1, float y1, float x3, float y3);
  void (*rectto)(gf_context* ctx, void* arg, float x0, float y0, float x1, float y1);
};

gf_path* gf_new_path(gf_context* ctx);
// Adds a reference. The count is 8 bits: once it reaches 127 it sticks and
// the path is never freed, rather than wrapping round to a free in use.
gf_path* gf_keep_path(gf_context* ctx, const gf_path* path);
void gf_drop_path(gf_context* ctx, const gf_path* path);
// Empties a path that has no other holder, keeping its storage for the
// next path built in it; false, with nothing changed, for a shared or
// packed path.
bool gf_empty_path(gf_path* path);

// Appending. Packed paths and paths with more than one holder are refused.
void gf_moveto(gf_context* ctx, gf_path* path, float x, float y);
void gf_lineto(gf_context* ctx, gf_path* path, float x, float y);
void gf_curveto(gf_context* ctx, gf_path* path, float x1, float y1, float x2, float y2, float x3,
                float y3);
void gf_quadto(gf_context* ctx, gf_path* path, float x1, float y1, float x2, float y2);
void gf_curvetov(gf_context* ctx, gf_path* path, float x2, float y2, float x3, float y3);
void gf_curvetoy(gf_context* ctx, gf_path* path, float x1, float y1, float x3, float y3);
void gf_closepath(gf_context* ctx, gf_path* path);
void gf_rectto(gf_context* ctx, gf_path* path, float x0, float y0, float x1, float y1);

// Where the path stands (0, 0 for an empty path).
gf_point gf_currentpoint(gf_context* ctx, const gf_path* path);

// Shrinks both arrays to their counts.
void gf_trim_path(gf_context* ctx, gf_path* path);

// Bytes the packed form of the path takes; writes it when pack is given
// (pack_size bytes there). The flat form is chosen when it fits.
size_t gf_pack_path(gf_context* ctx, uint8_t* pack, size_t pack_size, const gf_path* path);

// Replays an ordinary or packed path through the walker.
void gf_walk_path(gf_context* ctx, const gf_path* path, const gf_path_walker* walker, void* arg);

// The box of the path under the matrix, grown for the stroke when one is
// given; (0, 0, 0, 0) for a path without lines or curves. Gives r.
gf_rect* gf_bound_path(gf_context* ctx, const gf_path* path, const struct gf_stroke_state* stroke,
                       const gf_matrix* ctm, gf_rect* r);

enum { GF_LINECAP_BUTT = 0, GF_LINECAP_ROUND = 1, GF_LINECAP_SQUARE = 2, GF_LINECAP_TRIANGLE = 3 };
enum {
  GF_LINEJOIN_MITER = 0,
  GF_LINEJOIN_ROUND = 1,
  GF_LINEJOIN_BEVEL = 2,
  GF_LINEJOIN_MITER_XPS = 3
};

enum { GF_STROKE_DASH_ROOM = 32, GF_STROKE_STATIC = -2 };

// A record has room for max(32, dash_len) dashes: one of more than 32
// dashes is allocated beyond the end of dash_list.
struct gf_stroke_state {
  int32_t refs;  // GF_STROKE_STATIC marks a static state that is never freed
  int32_t start_cap, dash_cap, end_cap;
  int32_t linejoin;
  float linewidth;
  float miterlimit;
  float dash_phase;
  int32_t dash_len;
  float dash_list[GF_STROKE_DASH_ROOM];
};

// The dashes, through a pointer: those past the 32nd lie beyond dash_list's
// declared size, where indexing the array itself is undefined.
inline float* gf_stroke_dashes(gf_stroke_state* s) { return s->dash_list; }
inline const float* gf_stroke_dashes(const gf_stroke_state* s) { return s->dash_list; }

// Width 1, butt caps, miter join, miter limit 10, no dashes.
extern const gf_stroke_state gf_default_stroke_state;

gf_stroke_state* gf_new_stroke_state(gf_context* ctx);
gf_stroke_state* gf_new_stroke_state_with_dash_len(gf_context* ctx, int len);
// A static state gives a private copy (count 1); any other gets a reference.
gf_stroke_state* gf_keep_stroke_state(gf_context* ctx, const gf_stroke_state* stroke);
void gf_drop_stroke_state(gf_context* ctx, const gf_stroke_state* stroke);
// A state the caller alone holds, with room for len dashes: the same one
// when it already is, else a copy, dropping one reference of the old.
gf_stroke_state* gf_unshare_stroke_state_with_dash_len(gf_context* ctx, gf_stroke_state* shared,
                                                       int len);
gf_stroke_state* gf_unshare_stroke_state(gf_context* ctx, gf_stroke_state* shared);
// gf_unshare_stroke_state_with_dash_len, with a copy of at most 32 dashes
// made in *spare when it is set: a record of count 1 that the caller holds
// alone, which it then no longer holds (*spare becomes null). A caller that
// copies states over and over keeps the record of the one it let go.
gf_stroke_state* gf_unshare_stroke_state_into(gf_context* ctx, gf_stroke_state* shared, int len,
                                              gf_stroke_state** spare);
// A copy of state with room for len dashes that the caller alone holds,
// made in *spare as gf_unshare_stroke_state_into does; state keeps its
// references.
gf_stroke_state* gf_copy_stroke_state_into(gf_context* ctx, const gf_stroke_state* state, int len,
                                           gf_stroke_state** spare);

// Grows a box by what stroking adds under the matrix. Gives r.
gf_rect* gf_adjust_rect_for_stroke(gf_context* ctx, gf_rect* r, const gf_stroke_state* stroke,
                                   const gf_matrix* ctm);
