/*
 * Builds paths as command bytes with float coordinates, packs and replays them, measures their
 * boxes, and manages counted stroke states. The append calls compare new points with the current
 * point, choose a command that leaves out repeated numbers, and push it through helpers that grow
 * the arrays. gf_walk_path tracks the current and begin points just as the builder does, because
 * it must restore the numbers left out; a change to one side needs the same change on the other.
 * Bounding runs as a set of callbacks on that walk.
 */
#include "engine/text/path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/memory.h"

namespace {

// Compares exactly, with no tolerance, so a point is left out only when the walker can put back an
// equal one.
bool same(float x0, float y0, float x1, float y1) { return x0 == x1 && y0 == y1; }

// Refuses changes to a packed or shared path, with the caller's packed text.
void check_mutable(gf_context* ctx, const gf_path* path, const char* packed_message) {
  if (path->packed) gf_throw(ctx, GF_ERROR_GENERIC, "%s", packed_message);
  if (path->refs != 1) gf_throw(ctx, GF_ERROR_GENERIC, "PATH220:共有データ変更不可");
}

// Gives 0 for an empty path, which is no command letter, so callers can test for 'M' without
// checking the length first.
int last_cmd(const gf_path* path) { return path->cmd_len > 0 ? path->cmds[path->cmd_len - 1] : 0; }

// Doubles a capacity, staying within the int32 counts of the record.
int32_t grown(gf_context* ctx, int32_t cap, int32_t least, size_t size) {
  // The product is taken in size_t, so a large int32 capacity cannot overflow before the test
  // below. least sets the size for an array that is empty or was trimmed small.
  size_t n = std::max<size_t>(size_t(cap) * 2, size_t(least));
  if (n > INT32_MAX)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M178:配列領域拡張オーバーフロー(%zu x %zu)", n, size);
  return int32_t(n);
}

void push_cmd(gf_context* ctx, gf_path* path, int cmd) {
  // One slot stays spare: with a capacity of 16, the push at length 15 already grows the array to
  // 32.
  if (path->cmd_len + 1 >= path->cmd_cap) {
    int32_t cap = grown(ctx, path->cmd_cap, 16, 1);
    path->cmds = gf_realloc_array_of(ctx, path->cmds, size_t(cap));
    path->cmd_cap = cap;
  }
  path->cmds[path->cmd_len++] = uint8_t(cmd);
}

// Makes room for two numbers at once, so push_point can write both after a single call. At
// capacity 32, length 29 still fits and length 30 grows to 64.
void reserve_coords(gf_context* ctx, gf_path* path) {
  if (path->coord_len + 2 >= path->coord_cap) {
    int32_t cap = grown(ctx, path->coord_cap, 32, sizeof(float));
    path->coords = gf_realloc_array_of(ctx, path->coords, size_t(cap));
    path->coord_cap = cap;
  }
}

// Leaves the current point alone, since one number moves only one axis; line_to updates that axis
// itself.
void push_coord(gf_context* ctx, gf_path* path, float v) {
  reserve_coords(ctx, path);
  path->coords[path->coord_len++] = v;
}

void push_point(gf_context* ctx, gf_path* path, float x, float y) {
  reserve_coords(ctx, path);
  path->coords[path->coord_len++] = x;
  path->coords[path->coord_len++] = y;
  path->current = {x, y};
}

// Line to a point of a path known to have a current point.
void line_to(gf_context* ctx, gf_path* path, float x, float y) {
  // From (1, 2), a line to (1, 5) is stored as 'I' 5, one to (4, 2) as 'H' 4 and one to (4, 5) as
  // 'L' 4 5. A line to (1, 2) itself becomes 'D' straight after a move, so the subpath still has a
  // segment, and is dropped anywhere else.
  float cx = path->current.x, cy = path->current.y;
  if (x == cx && y == cy) {
    if (last_cmd(path) == 'M') push_cmd(ctx, path, 'D');
  } else if (x == cx) {
    push_cmd(ctx, path, 'I');
    push_coord(ctx, path, y);
    path->current.y = y;
  } else if (y == cy) {
    push_cmd(ctx, path, 'H');
    push_coord(ctx, path, x);
    path->current.x = x;
  } else {
    push_cmd(ctx, path, 'L');
    push_point(ctx, path, x, y);
  }
}

// Takes the points as x, y pairs. Each pair passes through push_point, so the last one is left as
// the current point, which is right for curves but not for gf_rectto, which sets it again.
void append_curve(gf_context* ctx, gf_path* path, int cmd, std::initializer_list<float> pts) {
  push_cmd(ctx, path, cmd);
  const float* p = pts.begin();
  for (size_t i = 0; i + 1 < pts.size(); i += 2) push_point(ctx, path, p[i], p[i + 1]);
}

// An append to an empty path is a warning and no change, not an error: the callers return when
// this gives true.
bool is_empty_path(gf_context* ctx, const gf_path* path, const char* op) {
  if (path->cmd_len > 0) return false;
  gf_warn(ctx, "%s with no current point", op);
  return true;
}

}  // namespace

// Sets only the count, and so relies on gf_malloc_struct for zeroed lengths, capacities, pointers
// and packed mark.
gf_path* gf_new_path(gf_context* ctx) {
  gf_path* path = gf_malloc_struct<gf_path>(ctx);
  path->refs = 1;
  return path;
}

gf_path* gf_keep_path(gf_context* ctx, const gf_path* path) {
  gf_path* p = const_cast<gf_path*>(path);
  if (!p) return nullptr;
  gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
  // A count of zero or below is left as it is, and the path is still returned. The cast also
  // serves the flat form, whose header starts with the same two bytes as gf_path.
  if (p->refs > 0 && p->refs < INT8_MAX) p->refs++;
  return p;
}

void gf_drop_path(gf_context* ctx, const gf_path* path) {
  gf_path* p = const_cast<gf_path*>(path);
  if (!p) return;
  {
    gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
    if (p->refs <= 0 || p->refs == INT8_MAX) return;
    // Only the call that brings the count to zero goes on to the frees, which run after the lock
    // is released.
    if (--p->refs > 0) return;
  }
  // The flat form has no cmds or coords fields to read, only a header with its data behind it in
  // the caller's memory, so this return must come before the frees.
  if (p->packed == GF_PATH_PACKED_FLAT) return;
  gf_free(ctx, p->cmds);
  gf_free(ctx, p->coords);
  // An open packed record also lies in the caller's memory: its two arrays are freed, the record
  // is not.
  if (p->packed == GF_PATH_UNPACKED) gf_free(ctx, p);
}

bool gf_empty_path(gf_path* path) {
  // One holder: no other thread can change the count meanwhile.
  if (path->refs != 1 || path->packed != GF_PATH_UNPACKED) return false;
  // The capacities stay, so the next path reuses the arrays.
  path->cmd_len = 0;
  path->coord_len = 0;
  path->current = {0, 0};
  path->begin = {0, 0};
  return true;
}

void gf_moveto(gf_context* ctx, gf_path* path, float x, float y) {
  check_mutable(ctx, path, "PATH278:パック変更不可");
  // A move straight after a move replaces it: M 1 2 followed by a move to (5, 6) leaves just M 5
  // 6. The last two coordinates are sure to belong to that 'M'.
  if (last_cmd(path) == 'M') {
    path->coords[path->coord_len - 2] = x;
    path->coords[path->coord_len - 1] = y;
    path->current = {x, y};
  } else {
    push_cmd(ctx, path, 'M');
    push_point(ctx, path, x, y);
  }
  path->begin = path->current;
}

void gf_lineto(gf_context* ctx, gf_path* path, float x, float y) {
  check_mutable(ctx, path, "PATH304:パックされたデータ変更不可");
  if (is_empty_path(ctx, path, "lineto")) return;
  line_to(ctx, path, x, y);
}

void gf_curveto(gf_context* ctx, gf_path* path, float x1, float y1, float x2, float y2, float x3,
                float y3) {
  check_mutable(ctx, path, "PATH355:パックされたデータ変更不可");
  if (is_empty_path(ctx, path, "curveto")) return;
  // With p0 the current point, four distinct points give 'C', p2 on p3 gives 'Y' and p1 on p0
  // gives 'V'. When both control points sit on end points the curve is straight and goes to
  // line_to. From (0, 0), the points (1, 1), (3, 3), (3, 3) are stored as 'Y' 1 1 3 3.
  float x0 = path->current.x, y0 = path->current.y;
  if (!same(x1, y1, x0, y0)) {
    if (!same(x2, y2, x3, y3))
      append_curve(ctx, path, 'C', {x1, y1, x2, y2, x3, y3});
    else if (!same(x1, y1, x2, y2))
      append_curve(ctx, path, 'Y', {x1, y1, x3, y3});
    else
      line_to(ctx, path, x3, y3);
  } else if (!same(x2, y2, x3, y3)) {
    if (!same(x1, y1, x2, y2))
      append_curve(ctx, path, 'V', {x2, y2, x3, y3});
    else
      line_to(ctx, path, x3, y3);
  } else if (!(same(x1, y1, x2, y2) && last_cmd(path) != 'M')) {
    line_to(ctx, path, x3, y3);
  }
}

void gf_quadto(gf_context* ctx, gf_path* path, float x1, float y1, float x2, float y2) {
  check_mutable(ctx, path, "PATH413:パックされたデータ変更不可");
  if (is_empty_path(ctx, path, "quadto")) return;
  float x0 = path->current.x, y0 = path->current.y;
  // A control point on either end makes the curve a straight line. An end equal to the start is
  // still a real curve if the control point lies elsewhere.
  if (!same(x1, y1, x0, y0) && !same(x1, y1, x2, y2))
    append_curve(ctx, path, 'Q', {x1, y1, x2, y2});
  else if (!same(x2, y2, x0, y0) || last_cmd(path) == 'M')
    line_to(ctx, path, x2, y2);
}

void gf_curvetov(gf_context* ctx, gf_path* path, float x2, float y2, float x3, float y3) {
  check_mutable(ctx, path, "PATH446:パックされたデータ変更不可");
  if (is_empty_path(ctx, path, "curveto")) return;
  float x0 = path->current.x, y0 = path->current.y;
  // The first control point is the current point by definition, so the second one on either end
  // leaves a straight line.
  if (same(x2, y2, x3, y3)) {
    if (!(same(x2, y2, x0, y0) && last_cmd(path) != 'M')) line_to(ctx, path, x3, y3);
  } else if (same(x2, y2, x0, y0)) {
    line_to(ctx, path, x3, y3);
  } else {
    append_curve(ctx, path, 'V', {x2, y2, x3, y3});
  }
}

void gf_curvetoy(gf_context* ctx, gf_path* path, float x1, float y1, float x3, float y3) {
  check_mutable(ctx, path, "PATH484:パックされたデータ変更不可");
  if (is_empty_path(ctx, path, "curveto")) return;
  float x0 = path->current.x, y0 = path->current.y;
  // The second control point is the end by definition, so a first one there too leaves a straight
  // line.
  if (same(x1, y1, x3, y3)) {
    if (!(same(x1, y1, x0, y0) && last_cmd(path) != 'M')) line_to(ctx, path, x3, y3);
  } else {
    append_curve(ctx, path, 'Y', {x1, y1, x3, y3});
  }
}

void gf_closepath(gf_context* ctx, gf_path* path) {
  check_mutable(ctx, path, "PATH517:パックされたデータ変更不可");
  if (is_empty_path(ctx, path, "closepath")) return;
  int cmd = last_cmd(path);
  // 'R' and the lower-case letters are not in the list, so closing a rectangle or an already
  // closed subpath changes nothing. cmd cannot be 0 here, which strchr would match at the
  // terminator, because an empty path has returned above.
  if (!std::strchr("CDHILMQVY", cmd)) return;
  // The close costs no extra byte: 'L' becomes 'l'. The current point returns to the start of the
  // subpath, so a line may follow without a new move.
  path->cmds[path->cmd_len - 1] = uint8_t(cmd - 'A' + 'a');
  path->current = path->begin;
}

void gf_rectto(gf_context* ctx, gf_path* path, float x0, float y0, float x1, float y1) {
  check_mutable(ctx, path, "PATH584:パックされたデータ変更不可");
  // The rectangle carries its own start, so a move just before it would draw nothing and is taken
  // back with its two numbers.
  if (last_cmd(path) == 'M') {
    path->cmd_len--;
    path->coord_len -= 2;
  }
  append_curve(ctx, path, 'R', {x0, y0, x1, y1});
  // The walker stands at (x0, y0) after a rectangle; the builder must agree,
  // or a following 'H', 'I' or 'D' would be replayed from another point.
  path->current = {x0, y0};
  // The walker sets its begin point here too, so lines drawn on from the rectangle and then closed
  // return to this corner.
  path->begin = path->current;
}

gf_point gf_currentpoint(gf_context*, const gf_path* path) { return path->current; }

void gf_trim_path(gf_context* ctx, gf_path* path) {
  if (path->packed) gf_throw(ctx, GF_ERROR_GENERIC, "PATH1360:パックされたデータはトリミング不可");
  // Capacity equals length afterwards, so a later append grows the array again: 5 commands trimmed
  // to 5 slots go to 16 on the next push.
  if (path->cmd_cap > path->cmd_len) {
    path->cmds = gf_realloc_array_of(ctx, path->cmds, size_t(path->cmd_len));
    path->cmd_cap = path->cmd_len;
  }
  if (path->coord_cap > path->coord_len) {
    path->coords = gf_realloc_array_of(ctx, path->coords, size_t(path->coord_len));
    path->coord_cap = path->coord_len;
  }
}

// pack_size decides the form even when pack is null, so the measuring call and the writing call
// must pass sizes that lead to the same choice. A path M 1 2, L 3 4 takes 4 + 16 + 2 = 22 bytes in
// the flat form.
size_t gf_pack_path(gf_context* ctx, uint8_t* pack, size_t pack_size, const gf_path* path) {
  if (path->packed) gf_throw(ctx, GF_ERROR_GENERIC, "PATH155:再パック不可");
  // The header keeps both counts in single bytes, so 255 is the largest either can be.
  if (path->cmd_len < 256 && path->coord_len < 256) {
    size_t size = sizeof(gf_packed_path) + sizeof(float) * size_t(path->coord_len) +
                  size_t(path->cmd_len);
    if (pack_size >= size) {
      if (pack) {
        gf_packed_path* head = reinterpret_cast<gf_packed_path*>(pack);
        head->refs = 1;
        head->packed = GF_PATH_PACKED_FLAT;
        head->coord_len = uint8_t(path->coord_len);
        head->cmd_len = uint8_t(path->cmd_len);
        uint8_t* p = pack + sizeof(gf_packed_path);
        // The coordinates go before the commands so that the floats start 4 bytes in and stay
        // aligned when pack is. The length tests here keep a null array of an empty path away from
        // memcpy.
        if (path->coord_len) std::memcpy(p, path->coords, sizeof(float) * size_t(path->coord_len));
        p += sizeof(float) * size_t(path->coord_len);
        if (path->cmd_len) std::memcpy(p, path->cmds, size_t(path->cmd_len));
      }
      return size;
    }
  }
  if (!pack) return GF_PACKED_OPEN_PATH_SIZE;
  if (pack_size < GF_PACKED_OPEN_PATH_SIZE)
    gf_throw(ctx, GF_ERROR_GENERIC, "PATH155:パス過小でパック不可");
  // Both arrays are allocated before pack is touched, so a failure leaves the caller's memory as
  // it was.
  float* coords = gf_malloc_array_of<float>(ctx, size_t(path->coord_len));
  uint8_t* cmds;
  try {
    cmds = gf_malloc_array_of<uint8_t>(ctx, size_t(path->cmd_len));
  } catch (const gf_error&) {
    // No record holds coords yet, so it must be freed here before the error goes on.
    gf_free(ctx, coords);
    throw;
  }
  if (path->coord_len) std::memcpy(coords, path->coords, sizeof(float) * size_t(path->coord_len));
  if (path->cmd_len) std::memcpy(cmds, path->cmds, size_t(path->cmd_len));
  gf_path* open = reinterpret_cast<gf_path*>(pack);
  *open = gf_path{};
  open->refs = 1;
  open->packed = GF_PATH_PACKED_OPEN;
  open->cmd_len = open->cmd_cap = path->cmd_len;
  open->cmds = cmds;
  open->coord_len = open->coord_cap = path->coord_len;
  open->coords = coords;
  return GF_PACKED_OPEN_PATH_SIZE;
}

void gf_walk_path(gf_context* ctx, const gf_path* path, const gf_path_walker* w, void* arg) {
  const float* coords;
  const uint8_t* cmds;
  int ncoords, ncmds;
  // packed lies at the same offset in both layouts, so it can be read before knowing which one
  // this is.
  if (path->packed == GF_PATH_PACKED_FLAT) {
    const gf_packed_path* head = reinterpret_cast<const gf_packed_path*>(path);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(path) + sizeof(gf_packed_path);
    coords = reinterpret_cast<const float*>(base);
    ncoords = head->coord_len;
    cmds = base + sizeof(float) * ncoords;
    ncmds = head->cmd_len;
  } else if (path->packed == GF_PATH_UNPACKED || path->packed == GF_PATH_PACKED_OPEN) {
    coords = path->coords;
    ncoords = path->coord_len;
    cmds = path->cmds;
    ncmds = path->cmd_len;
  } else {
    return;
  }

  // These supply what the commands leave out: the other axis of 'H' and 'I', the point of 'D' and
  // the first control point of 'V'.
  float x = 0, y = 0, bx = 0, by = 0;  // current and begin points
  int ci = 0;
  for (int k = 0; k < ncmds; k++) {
    int cmd = cmds[k];
    int upper = (cmd >= 'a' && cmd <= 'z') ? cmd - 'a' + 'A' : cmd;
    int need = 0;
    switch (upper) {
      case 'M': case 'L': need = 2; break;
      case 'H': case 'I': need = 1; break;
      case 'D': need = 0; break;
      case 'C': need = 6; break;
      case 'V': case 'Y': case 'Q': case 'R': need = 4; break;
      default: continue;  // not a command of ours
    }
    if (upper == 'R' && cmd != 'R') continue;  // 'r' has no meaning
    if (ci + need > ncoords) return;           // never read past the numbers
    const float* p = coords + ci;
    ci += need;
    switch (upper) {
      case 'M':
        w->moveto(ctx, arg, p[0], p[1]);
        x = bx = p[0];
        y = by = p[1];
        break;
      case 'L':
        w->lineto(ctx, arg, p[0], p[1]);
        x = p[0];
        y = p[1];
        break;
      case 'H':
        // After M 1 2, the command 'H' 5 arrives as a line to (5, 2).
        w->lineto(ctx, arg, p[0], y);
        x = p[0];
        break;
      case 'I':
        w->lineto(ctx, arg, x, p[0]);
        y = p[0];
        break;
      case 'D':
        w->lineto(ctx, arg, x, y);
        break;
      case 'C':
        w->curveto(ctx, arg, p[0], p[1], p[2], p[3], p[4], p[5]);
        x = p[4];
        y = p[5];
        break;
      case 'Q':
        // Raises the quadratic to the same curve as a cubic, each control point lying two thirds
        // of the way from an end to the quadratic one. From (0, 0), 'Q' 3 3 6 0 gives (2, 2), (4,
        // 2), (6, 0).
        if (w->quadto)
          w->quadto(ctx, arg, p[0], p[1], p[2], p[3]);
        else
          w->curveto(ctx, arg, (2 * p[0] + x) / 3, (2 * p[1] + y) / 3, (2 * p[0] + p[2]) / 3,
                     (2 * p[1] + p[3]) / 3, p[2], p[3]);
        x = p[2];
        y = p[3];
        break;
      case 'V':
        if (w->curvetov)
          w->curvetov(ctx, arg, p[0], p[1], p[2], p[3]);
        else
          w->curveto(ctx, arg, x, y, p[0], p[1], p[2], p[3]);
        x = p[2];
        y = p[3];
        break;
      case 'Y':
        if (w->curvetoy)
          w->curvetoy(ctx, arg, p[0], p[1], p[2], p[3]);
        else
          w->curveto(ctx, arg, p[0], p[1], p[2], p[3], p[2], p[3]);
        x = p[2];
        y = p[3];
        break;
      case 'R':
        // Without the callback, 'R' 0 0 4 3 becomes a move to (0, 0), lines to (4, 0), (4, 3) and
        // (0, 3), and a close.
        if (w->rectto) {
          w->rectto(ctx, arg, p[0], p[1], p[2], p[3]);
        } else {
          w->moveto(ctx, arg, p[0], p[1]);
          w->lineto(ctx, arg, p[2], p[1]);
          w->lineto(ctx, arg, p[2], p[3]);
          w->lineto(ctx, arg, p[0], p[3]);
          if (w->closepath) w->closepath(ctx, arg);
        }
        x = bx = p[0];
        y = by = p[1];
        break;
    }
    // A lower-case letter closes after its own segment. The point returns to the start even
    // without a closepath callback, or a following 'H' or 'I' would take its missing axis from the
    // wrong place.
    if (cmd != upper) {
      if (w->closepath) w->closepath(ctx, arg);
      x = bx;
      y = by;
    }
  }
}

namespace {

// What one bounding walk gathers: r is the box in transformed space and holds nothing until
// started is set; move is an untransformed point that counts only once something is drawn from it,
// and moved says it is waiting.
struct bound_state {
  const gf_matrix* ctm;
  gf_rect r;
  gf_point move;
  bool moved, started;
};

void bound_add(bound_state* s, float x, float y) {
  gf_point p = gf_transform_point({x, y}, *s->ctm);
  // The first point replaces the empty box instead of widening it, or (0, 0) would be drawn into
  // every result.
  if (!s->started) {
    s->r = {p.x, p.y, p.x, p.y};
    s->started = true;
    return;
  }
  s->r.x0 = std::min(s->r.x0, p.x);
  s->r.y0 = std::min(s->r.y0, p.y);
  s->r.x1 = std::max(s->r.x1, p.x);
  s->r.y1 = std::max(s->r.y1, p.y);
}

// Called before each segment is added, so a trailing move, or one replaced by another, never
// widens the box.
void bound_pending_move(bound_state* s) {
  if (!s->moved) return;
  s->moved = false;
  bound_add(s, s->move.x, s->move.y);
}

void bound_moveto(gf_context*, void* arg, float x, float y) {
  bound_state* s = static_cast<bound_state*>(arg);
  s->move = {x, y};
  s->moved = true;
}

void bound_lineto(gf_context*, void* arg, float x, float y) {
  bound_state* s = static_cast<bound_state*>(arg);
  bound_pending_move(s);
  bound_add(s, x, y);
}

void bound_curveto(gf_context*, void* arg, float x1, float y1, float x2, float y2, float x3,
                   float y3) {
  bound_state* s = static_cast<bound_state*>(arg);
  bound_pending_move(s);
  // The control points go in as they are. The curve lies within their hull, so the box holds it
  // but may be larger: (0, 0), (0, 4), (4, 4), (4, 0) gives height 4 while the curve rises only to
  // 3.
  bound_add(s, x1, y1);
  bound_add(s, x2, y2);
  bound_add(s, x3, y3);
}

// The empty slots make the walker turn the short curves and rectangles into the three calls given.
// A close needs none, since it returns to a point already in the box.
const gf_path_walker bound_walker = {bound_moveto, bound_lineto, bound_curveto, nullptr,
                                     nullptr,      nullptr,      nullptr,       nullptr};

}  // namespace

gf_rect* gf_bound_path(gf_context* ctx, const gf_path* path, const gf_stroke_state* stroke,
                       const gf_matrix* ctm, gf_rect* r) {
  bound_state s{ctm, gf_empty_rect, {0, 0}, false, false};
  gf_walk_path(ctx, path, &bound_walker, &s);
  *r = s.r;
  // A stroked line along an axis has a box of no height or width until the
  // stroke grows it: any path with points is grown.
  if (stroke && s.started) gf_adjust_rect_for_stroke(ctx, r, stroke, ctm);
  return r;
}

gf_rect* gf_adjust_rect_for_stroke(gf_context*, gf_rect* r, const gf_stroke_state* stroke,
                                   const gf_matrix* ctm) {
  if (!stroke || gf_is_infinite_rect(*r)) return r;
  // A width of 0 counts as 1 before the matrix is applied, so a hairline still grows the box.
  float e = stroke->linewidth == 0 ? 1.0f : stroke->linewidth;
  // A matrix stretches a length by at most twice its largest coefficient, so the full width times
  // that coefficient covers the half width on each side of a line. Width 2 under a scale of 3
  // gives 6, and a miter limit of 10 makes it 60.
  e *= std::max({std::fabs(ctm->a), std::fabs(ctm->b), std::fabs(ctm->c), std::fabs(ctm->d)});
  if ((stroke->linejoin == GF_LINEJOIN_MITER || stroke->linejoin == GF_LINEJOIN_MITER_XPS) &&
      stroke->miterlimit > 1)
    e *= stroke->miterlimit;
  r->x0 -= e;
  r->y0 -= e;
  r->x1 += e;
  r->y1 += e;
  return r;
}

// Stroke states.

const gf_stroke_state gf_default_stroke_state = {
    GF_STROKE_STATIC, GF_LINECAP_BUTT, GF_LINECAP_BUTT, GF_LINECAP_BUTT, GF_LINEJOIN_MITER,
    1.0f,             10.0f,           0.0f,            0,               {}};

namespace {

// Dashes a record has room for: the allocation never holds fewer than its
// count, nor fewer than the 32 of the record itself.
int dash_room(const gf_stroke_state* s) { return std::max<int>(s->dash_len, GF_STROKE_DASH_ROOM); }

gf_stroke_state* alloc_stroke_state(gf_context* ctx, int len) {
  // The record itself holds 32 dashes, so 40 need 8 more floats behind it. A smaller or negative
  // len adds none.
  size_t extra = len > GF_STROKE_DASH_ROOM ? size_t(len - GF_STROKE_DASH_ROOM) : 0;
  size_t size = sizeof(gf_stroke_state) + extra * sizeof(float);
  void* p = gf_malloc(ctx, size);
  std::memset(p, 0, size);
  return static_cast<gf_stroke_state*>(p);
}

// A new record with room for len dashes holding the header and the dashes
// both records have room for; its count is 1.
gf_stroke_state* copy_stroke_state(gf_context* ctx, const gf_stroke_state* from, int len) {
  gf_stroke_state* s = alloc_stroke_state(ctx, len);
  int room = std::max(len, int(GF_STROKE_DASH_ROOM));
  // Copies no more than either side holds. From 40 dashes with len 10, the room is 32, so 32 are
  // copied and the count is cut to 32 below; with len 50, all 40 are copied and the rest stay
  // zero.
  int copied = std::min(room, dash_room(from));
  std::memcpy(s, from, offsetof(gf_stroke_state, dash_list));
  std::memcpy(s->dash_list, from->dash_list, sizeof(float) * size_t(copied));
  s->refs = 1;
  s->dash_len = std::min(s->dash_len, room);
  return s;
}

}  // namespace

// len only reserves room: dash_len stays 0 until the caller fills the dashes and sets it, and
// until then dash_room counts just 32.
gf_stroke_state* gf_new_stroke_state_with_dash_len(gf_context* ctx, int len) {
  gf_stroke_state* s = alloc_stroke_state(ctx, len);
  s->refs = 1;
  s->start_cap = s->dash_cap = s->end_cap = GF_LINECAP_BUTT;
  s->linejoin = GF_LINEJOIN_MITER;
  s->linewidth = 1.0f;
  s->miterlimit = 10.0f;
  return s;
}

gf_stroke_state* gf_new_stroke_state(gf_context* ctx) {
  return gf_new_stroke_state_with_dash_len(ctx, 0);
}

gf_stroke_state* gf_keep_stroke_state(gf_context* ctx, const gf_stroke_state* stroke) {
  if (!stroke) return nullptr;
  gf_stroke_state* s = const_cast<gf_stroke_state*>(stroke);
  {
    // Other threads change the count under lock 0, so it is read there too.
    gf_lock_guard lock(ctx, GF_LOCK_ALLOCATION);
    if (s->refs != GF_STROKE_STATIC) {
      if (s->refs > 0) s->refs++;
      return s;
    }
  }
  return copy_stroke_state(ctx, stroke, stroke->dash_len);
}

void gf_drop_stroke_state(gf_context* ctx, const gf_stroke_state* stroke) {
  gf_stroke_state* s = const_cast<gf_stroke_state*>(stroke);
  // The dashes share the record's allocation, so one free releases both.
  if (gf_drop_reference(ctx, s)) gf_free(ctx, s);
}

gf_stroke_state* gf_unshare_stroke_state_with_dash_len(gf_context* ctx, gf_stroke_state* shared,
                                                       int len) {
  // A static state has a negative count, so it fails this test and is copied, never changed in
  // place.
  if (shared->refs == 1 && dash_room(shared) >= len) return shared;
  gf_stroke_state* s = copy_stroke_state(ctx, shared, len);
  // Dropped only after the copy, since this may free the source, and a copy that throws leaves the
  // caller's reference intact.
  gf_drop_stroke_state(ctx, shared);
  return s;
}

gf_stroke_state* gf_copy_stroke_state_into(gf_context* ctx, const gf_stroke_state* state, int len,
                                           gf_stroke_state** spare) {
  gf_stroke_state* s = *spare;
  // A spare is counted on for 32 dashes only; when it cannot serve, *spare stays with the caller.
  if (!s || len > GF_STROKE_DASH_ROOM) return copy_stroke_state(ctx, state, len);
  // The copy copy_stroke_state makes, in a record of the same room.
  *spare = nullptr;
  std::memcpy(s, state, offsetof(gf_stroke_state, dash_list));
  std::memcpy(s->dash_list, state->dash_list, sizeof s->dash_list);
  s->refs = 1;
  // A state with more than 32 dashes keeps the first 32, so the count must not exceed them.
  s->dash_len = std::min<int>(s->dash_len, GF_STROKE_DASH_ROOM);
  return s;
}

gf_stroke_state* gf_unshare_stroke_state_into(gf_context* ctx, gf_stroke_state* shared, int len,
                                              gf_stroke_state** spare) {
  if (shared->refs == 1 && dash_room(shared) >= len) return shared;
  gf_stroke_state* s = gf_copy_stroke_state_into(ctx, shared, len, spare);
  gf_drop_stroke_state(ctx, shared);
  return s;
}

gf_stroke_state* gf_unshare_stroke_state(gf_context* ctx, gf_stroke_state* shared) {
  // A state has room for its own dashes at all times, so here the count alone decides whether a
  // copy is made.
  return gf_unshare_stroke_state_with_dash_len(ctx, shared, shared->dash_len);
}
