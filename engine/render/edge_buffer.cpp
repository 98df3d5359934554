// The edge-buffer rasteriser: per-row lists of centre crossings (level 9)
// or of outline extents (level 10), painted as whole pixels.
#include "engine/render/edge_buffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/foundation/memory.h"
#include "engine/image/pixmap.h"
#include "engine/render/span_paint.h"

namespace {

gf_edge_buffer* buffer(gf_rasterizer* r) { return reinterpret_cast<gf_edge_buffer*>(r); }

// Coordinates, and the clip, are held within 2^20 pixels as the edge list's
// are, so that 24.8 values and their differences fit 32 bits.
constexpr int kLimit = 1 << 20;

int fixed(float v) {
  if (v > float(kLimit)) return kLimit * 256;
  if (v < -float(kLimit)) return -kLimit * 256;
  return int(v * 256);
}

bool any_nan(float a, float b, float c, float d) {
  return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d);
}

int clamp_limit(int v) { return v < -kLimit ? -kLimit : v > kLimit ? kLimit : v; }

struct clip_rows {
  int y0, y1;  // pixel rows of the clip
  int count() const { return y1 > y0 ? y1 - y0 : 0; }
};

clip_rows rows_of(const gf_rasterizer* r) {
  return {clamp_limit(r->clip.y0), clamp_limit(r->clip.y1)};
}

// The bounding box grows to whole pixels around both ends (24.8 input).
void grow_bbox(gf_rasterizer* r, int x0, int y0, int x1, int y1) {
  gf_irect& b = r->bbox;
  b.x0 = std::min({b.x0, x0 >> 8, x1 >> 8});
  b.x1 = std::max({b.x1, (x0 + 255) >> 8, (x1 + 255) >> 8});
  b.y0 = std::min({b.y0, y0 >> 8, y1 >> 8});
  b.y1 = std::max({b.y1, (y0 + 255) >> 8, (y1 + 255) >> 8});
}

// Appends one entry (k ints) to a row's list. The counting pass reserves
// what the same segments insert; an entry beyond it is dropped rather than
// written past the list.
void append(gf_edge_buffer* b, int row, int left, int right) {
  if (row < 0 || row >= rows_of(&b->super).count()) return;
  int* list = b->table + b->index[row];
  const int capacity = (b->index[row + 1] - b->index[row] - 1) / b->k;
  if (list[0] >= capacity) return;
  int* entry = list + 1 + list[0] * b->k;
  entry[0] = left;
  if (b->k == 2) entry[1] = right;
  list[0]++;
}

void reset_trackers(gf_edge_buffer* b) {
  for (gf_span_tracker& t : b->trackers) {
    t = gf_span_tracker{};
    t.direction = -1;
    t.not_started = 1;
    t.first_pending = 1;
  }
}

// Counting pass: every row a segment may reach gets k more ints reserved.
void count_line(gf_context*, gf_rasterizer* r, float fx0, float fy0, float fx1, float fy1, int) {
  if (any_nan(fx0, fy0, fx1, fy1) || fy0 == fy1) return;
  gf_edge_buffer* b = buffer(r);
  const int x0 = fixed(fx0), y0 = fixed(fy0), x1 = fixed(fx1), y1 = fixed(fy1);
  grow_bbox(r, x0, y0, x1, y1);
  const clip_rows rows = rows_of(r);
  const int h = rows.count();
  int first = (std::min(y0, y1) >> 8) - rows.y0 - 1;
  int last = (std::max(y0, y1) >> 8) - rows.y0 + 1;
  first = std::max(first, 0);
  last = std::min(last, h - 1);
  if (first > last) return;
  b->index[first] += b->k;
  b->index[last + 1] -= b->k;
}

// Centre rule: the crossings of a segment with the centre lines of the rows
// (24.8 input).
void add_centre_crossings(gf_edge_buffer* b, int x0, int y0, int x1, int y1) {
  if (((y0 + 127) >> 8) == ((y1 + 127) >> 8)) return;
  int dir = 0;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dir = 1;
  }
  grow_bbox(&b->super, x0, y0, x1, y1);
  const clip_rows rows = rows_of(&b->super);
  int ys = ((y0 + 127) & ~127) | 128;  // first centre at or after y0
  int ye = ((y1 - 129) & ~127) | 128;  // last centre before y1
  ys = std::max(ys, rows.y0 * 256 + 128);
  ye = std::min(ye, rows.y1 * 256 - 128);
  if (y1 <= ys || y0 > ye || ys > ye) return;

  const int64_t dy0 = int64_t(y1) - y0;
  if (ys > y0) x0 += int((int64_t(ys - y0) * (x1 - x0) + dy0 / 2) / dy0);
  const int64_t dy = int64_t(y1) - ys;
  int dx = x1 - x0;
  dx -= int((int64_t(y1 - ye) * dx + dy / 2) / dy);

  int row = (ys >> 8) - rows.y0;
  int x = x0;
  append(b, row, (x & ~1) | dir, 0);
  const int n = (ye - ys) >> 8;
  if (n <= 0) return;
  const int step = dx / n, rem = std::abs(dx) % n, unit = dx < 0 ? -1 : 1;
  int err = n / 2;
  for (int i = 0; i < n; i++) {
    x += step;
    err -= rem;
    if (err < 0) {
      x += unit;
      err += n;
    }
    append(b, ++row, (x & ~1) | dir, 0);
  }
}

void insert_centre(gf_context*, gf_rasterizer* r, float x0, float y0, float x1, float y1, int) {
  if (any_nan(x0, y0, x1, y1)) return;
  add_centre_crossings(buffer(r), fixed(x0), fixed(y0), fixed(x1), fixed(y1));
}

// Any-part rule: the trackers.

int tracker_row(const gf_edge_buffer* b, const gf_span_tracker& t) {
  return (t.y >> 8) - rows_of(&b->super).y0;
}

void emit(gf_edge_buffer* b, int which, gf_span_tracker& t, int row) {
  const bool inside = row >= 0 && row < rows_of(&b->super).count();
  if (inside && t.first_pending) {
    t.held = 1;
    t.held_left = t.left;
    t.held_right = t.right;
    t.held_row = row;
    t.held_direction = t.direction;
  } else if (inside && t.direction != -1) {
    append(b, row, (t.left & ~1) | (t.direction ^ (which & 1)), t.right);
  }
  t.first_pending = 0;
}

// A change of vertical direction ends the span that went the other way and
// starts a new one at x.
void turn(gf_edge_buffer* b, int which, gf_span_tracker& t, int dir, int x) {
  if (t.direction == dir) return;
  if (t.direction != -1) {
    emit(b, which, t, tracker_row(b, t));
    t.left = t.right = x;
  }
  t.direction = int8_t(dir);
}

void widen(gf_span_tracker& t, int x) {
  t.left = std::min(t.left, x);
  t.right = std::max(t.right, x);
}

// Walks a segment from (x, start y) across its rows (down: step +1, up: -1):
// partial first row, whole rows, partial last row, the x change shared out
// with rounding so that the pieces sum to it exactly. first and last are
// the heights of the partial rows; the whole rows are `whole`.
void cross_rows(gf_edge_buffer* b, int which, gf_span_tracker& t, int row, int step, int x,
                int x1, int64_t dy, int first, int last, int whole) {
  const int sign = x1 < x ? -1 : 1;
  int64_t adx = std::abs(int64_t(x1) - x);

  auto cross = [&](int advance) {
    x += sign * advance;
    widen(t, x);
    emit(b, which, t, row);
    t.left = t.right = x;
    row += step;
  };

  const int a0 = int((first * adx + dy / 2) / dy);
  cross(a0);
  adx -= a0;
  dy -= first;
  const int a_last = dy > 0 ? int((last * adx + dy / 2) / dy) : 0;
  if (whole > 0) {
    const int64_t rest = adx - a_last;
    const int q = int(rest / whole), m = int(rest % whole);
    int err = whole / 2;
    for (int i = 0; i < whole; i++) {
      int advance = q;
      err -= m;
      if (err < 0) {
        advance++;
        err += whole;
      }
      cross(advance);
    }
  }
  widen(t, x1);
}

void add_extents(gf_edge_buffer* b, int which, int x0, int y0, int x1, int y1) {
  gf_span_tracker& t = b->trackers[which];
  if (t.not_started) {
    t.y = y0;
    t.left = t.right = x0;
    t.not_started = 0;
  }
  int g = t.y;
  int h = std::clamp(x0, t.left, t.right);
  if (x1 == h && y1 == g) return;

  const clip_rows rows = rows_of(&b->super);
  const int R = rows.count();
  const int top = rows.y0 * 256, bottom = rows.y1 * 256;
  int rs = (g >> 8) - rows.y0, re = (y1 >> 8) - rows.y0;
  const int real_x1 = x1, real_y1 = y1;
  bool cut_top = false, cut = false;

  auto miss = [&] {
    t.first_pending = 0;
    t.y = real_y1;
    t.left = t.right = real_x1;
  };
  // Moves the tracker onto the clip line Y along the segment.
  auto enter = [&](int Y) {
    const int64_t dy = int64_t(y1) - g;
    const int x = h + int((int64_t(Y - g) * (x1 - h) + dy / 2) / dy);
    t.left = t.right = x;
    t.y = Y;
    t.direction = -1;
    g = Y;
    h = x;
    rs = (g >> 8) - rows.y0;
  };
  // Cuts the segment's end at the clip line Y.
  auto cut_at = [&](int Y) {
    const int64_t dy = int64_t(y1) - g;
    x1 -= int((int64_t(y1 - Y) * (x1 - h) + dy / 2) / dy);
    y1 = Y;
    re = (y1 >> 8) - rows.y0;
    cut = true;
  };

  if (rs < re) {
    if (re < 0 || rs >= R) return miss();
    if (rs < 0) enter(top);
    if (re > R) cut_at(bottom);
  } else {
    if (rs < 0 || re >= R) return miss();
    if (re < 0) {
      cut_at(top);
      cut_top = true;
    }
    if (rs >= R && y1 != g) enter(bottom);
  }

  if (rs == re) {
    if (y1 != g) turn(b, which, t, y1 < g ? 1 : 0, h);
    widen(t, h);
    widen(t, x1);
  } else if (rs < re) {
    turn(b, which, t, 0, h);
    const int first = ((g >> 8) + 1) * 256 - g;
    const int last = y1 - ((y1 >> 8) << 8);
    cross_rows(b, which, t, rs, 1, h, x1, int64_t(y1) - g, first, last, re - rs - 1);
  } else {
    turn(b, which, t, 1, h);
    const int first = g - ((g >> 8) << 8);
    const int last = ((y1 >> 8) + 1) * 256 - y1;
    cross_rows(b, which, t, rs, -1, h, x1, int64_t(g) - y1, first, last, rs - re - 1);
  }
  t.y = y1;

  if (cut_top) emit(b, which, t, tracker_row(b, t));
  if (cut) {
    t.y = real_y1;
    t.left = t.right = real_x1;
  }
}

void insert_any_part(gf_context*, gf_rasterizer* r, float fx0, float fy0, float fx1, float fy1,
                     int flag) {
  if (any_nan(fx0, fy0, fx1, fy1)) return;
  gf_edge_buffer* b = buffer(r);
  int x0 = fixed(fx0), y0 = fixed(fy0), x1 = fixed(fx1), y1 = fixed(fy1);
  grow_bbox(r, x0, y0, x1, y1);
  if (flag == 1) {
    // The stroker's reversed side runs with the path.
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  add_extents(b, flag >= 0 && flag <= 2 ? flag : 0, x0, y0, x1, y1);
}

// Subpath end: spans that belong to one pass of the outline through a row
// (the subpath's held-back first span and its last, the two sides of a
// stroke meeting at a cap) become one entry, then everything open is
// emitted.

struct span {
  int left, right, dir;
};

span open_span(const gf_span_tracker& t) { return {t.left, t.right, t.direction}; }
span held_span(const gf_span_tracker& t) { return {t.held_left, t.held_right, t.held_direction}; }
void set_open(gf_span_tracker& t, const span& s) {
  t.left = s.left;
  t.right = s.right;
  t.direction = int8_t(s.dir);
}
void set_held(gf_span_tracker& t, const span& s) {
  t.held_left = s.left;
  t.held_right = s.right;
  t.held_direction = s.dir;
}

bool compatible(int a, int b) { return a == b || a == -1 || b == -1; }
int flip(int d) { return d == -1 ? -1 : 1 - d; }
span flipped(span s) {
  s.dir = flip(s.dir);
  return s;
}

// a merged into b. Both are stretches of one continuous pass through the
// row, so the merged entry covers both: the smaller left and the larger
// right. Keeping b's right alone would drop the part of the pass that only
// a reached, and with it pixels the outline touches.
span merge(const span& b, const span& a) {
  return {std::min(a.left, b.left), std::max(a.right, b.right), b.dir != -1 ? b.dir : a.dir};
}

void close_subpath(gf_edge_buffer* b) {
  gf_span_tracker* t = b->trackers;
  if (!t[0].not_started) {
    const int r0 = tracker_row(b, t[0]), r1 = tracker_row(b, t[1]), r2 = tracker_row(b, t[2]);
    const bool started1 = !t[1].not_started;
    if (!t[2].not_started) {
      if (started1 && r0 == r1 && compatible(t[0].direction, flip(t[1].direction))) {
        set_open(t[0], merge(open_span(t[0]), flipped(open_span(t[1]))));
        t[1].not_started = 1;
      }
      if (t[0].held) {
        if (t[0].held_row == r2 && compatible(t[0].held_direction, t[2].direction)) {
          set_held(t[0], merge(held_span(t[0]), open_span(t[2])));
          t[2].not_started = 1;
        } else if (r0 == r2 && compatible(t[0].direction, t[2].direction)) {
          set_open(t[0], merge(open_span(t[0]), open_span(t[2])));
          t[2].not_started = 1;
        }
      }
      if (t[1].held) {
        const span h1 = flipped(held_span(t[1]));
        if (t[2].held) {
          if (t[2].held_row == t[1].held_row && compatible(t[2].held_direction, h1.dir)) {
            set_held(t[2], merge(held_span(t[2]), h1));
            t[1].held = 0;
          }
        } else if (!t[2].not_started && r2 == t[1].held_row && compatible(t[2].direction, h1.dir)) {
          set_open(t[2], merge(open_span(t[2]), h1));
          t[1].held = 0;
        }
      } else if (!t[1].not_started) {
        const span o1 = flipped(open_span(t[1]));
        if (t[2].held) {
          if (t[2].held_row == r1 && compatible(t[2].held_direction, o1.dir)) {
            set_held(t[2], merge(held_span(t[2]), o1));
            t[1].not_started = 1;
          }
        } else if (!t[2].not_started && r2 == r1 && compatible(t[2].direction, o1.dir)) {
          set_open(t[2], merge(open_span(t[2]), o1));
          t[1].not_started = 1;
        }
      } else if (t[2].held) {
        if (t[2].held_row == r0 && compatible(t[0].direction, t[2].held_direction)) {
          set_open(t[0], merge(open_span(t[0]), held_span(t[2])));
          t[2].held = 0;
        }
      } else if (!t[2].not_started && r2 == r0 && compatible(t[0].direction, t[2].direction)) {
        set_open(t[0], merge(open_span(t[0]), open_span(t[2])));
        t[2].not_started = 1;
      }
    } else {
      for (int i = 0; i < 2; i++) {
        gf_span_tracker& ti = t[i];
        if (ti.not_started || !ti.held) continue;
        if (tracker_row(b, ti) == ti.held_row && compatible(ti.direction, ti.held_direction)) {
          set_open(ti, merge(open_span(ti), held_span(ti)));
          ti.held = 0;
        }
      }
    }
  }

  for (int i = 0; i < 3; i++) {
    gf_span_tracker& ti = t[i];
    ti.first_pending = 0;
    if (!ti.not_started) emit(b, i, ti, tracker_row(b, ti));
    if (ti.held) {
      set_open(ti, held_span(ti));
      emit(b, i, ti, ti.held_row);
    }
  }
  reset_trackers(b);
}

// Conversion.

struct extent {
  int left, right;
};

template <class T, class Less>
void sort_row(T* v, int count, Less less) {
  if (count > 6) {
    std::sort(v, v + count, less);
    return;
  }
  for (int i = 1; i < count; i++)
    for (int j = i; j > 0 && less(v[j], v[j - 1]); j--) std::swap(v[j], v[j - 1]);
}

// Crossings become spans [a, b] in place: two by two (even-odd) or where
// the winding returns to 0 (non-zero).
void pair_crossings(int* list, int even_odd) {
  int* v = list + 1;
  const int count = list[0];
  sort_row(v, count, [](int a, int b) { return a < b; });
  int kept = 0;
  for (int i = 0; i < count;) {
    const int first = v[i] & ~1;
    int last;
    if (even_odd) {
      last = i + 1 < count ? v[i + 1] & ~1 : first;
      i += 2;
    } else {
      int sum = 0;
      do sum += (v[i] & 1) ? 1 : -1;
      while (sum != 0 && ++i < count);
      last = v[i < count ? i : count - 1] & ~1;
      i++;
    }
    if (first < last) {
      v[kept++] = first;
      v[kept++] = last;
    }
  }
  list[0] = kept / 2;
}

// Extents become non-overlapping spans in place, none left of left_edge.
void merge_extents(int* list, int even_odd, int64_t left_edge) {
  auto* v = reinterpret_cast<extent*>(list + 1);
  const int count = list[0];
  sort_row(v, count, [](const extent& a, const extent& b) {
    return a.left != b.left ? a.left < b.left : a.right < b.right;
  });
  int kept = 0;
  int64_t last_end = left_edge;
  for (int i = 0; i < count;) {
    int64_t left = v[i].left, right = v[i].right;
    if (even_odd) {
      if (i + 1 < count) right = std::max(right, int64_t(v[i + 1].right));
      i += 2;
    } else {
      int sum = (v[i].left & 1) ? -1 : 1;
      while (sum != 0 && ++i < count) {
        sum += (v[i].left & 1) ? -1 : 1;
        right = std::max(right, int64_t(v[i].right));
      }
      i++;
    }
    if (right <= last_end) continue;
    if (left <= last_end) {
      if (kept > 0) {
        v[kept - 1].right = int(right);
        last_end = right;
        continue;
      }
      left = last_end;
    }
    if (left < right) {
      v[kept++] = {int(left), int(right)};
      last_end = right;
    }
  }
  list[0] = kept;
}

// Paints the pixel columns (a + 128) >> 8 up to (b + 128) >> 8 of each span
// of row y, cut to [cx0, cx1).
template <class Span>
void paint_row(gf_pixmap* pix, int y, const Span* spans, int count, int cx0, int cx1,
               gf_solid_painter paint, const unsigned char* color, const gf_overprint* eop) {
  unsigned char* row = pix->samples + int64_t(y - pix->y) * pix->stride;
  for (int i = 0; i < count; i++) {
    int c0 = (spans[i].left + 128) >> 8, c1 = (spans[i].right + 128) >> 8;
    if (c0 >= cx1) break;
    c0 = std::max(c0, cx0);
    c1 = std::min(c1, cx1);
    if (c0 < c1)
      paint(row + int64_t(c0 - pix->x) * pix->n, pix->n, c1 - c0, color, pix->alpha, eop);
  }
}

struct crossing_span {
  int left, right;
};

// The first conversion turns every row's list into spans (prepare); rows
// [y0, y1) are then painted, cut to the columns [cx0, cx1).
template <class Span, class Prepare>
void convert_lists(gf_edge_buffer* b, gf_pixmap* pix, const unsigned char* color,
                   const gf_overprint* eop, Prepare prepare, int y0, int y1, int cx0, int cx1) {
  if (!b->ready) return;
  gf_solid_painter paint = gf_pick_solid_painter(pix->n, color, pix->alpha);
  if (!paint) return;
  const clip_rows rows = rows_of(&b->super);
  if (!b->sorted) {
    for (int row = 0; row < rows.count(); row++) prepare(b->table + b->index[row]);
    b->sorted = 1;
  }
  for (int y = y0; y < y1; y++) {
    const int* list = b->table + b->index[y - rows.y0];
    paint_row(pix, y, reinterpret_cast<const Span*>(list + 1), list[0], cx0, cx1, paint, color,
              eop);
  }
}

int always_zero(gf_context*, gf_rasterizer*) { return 0; }

const gf_rasterizer_fns centre_fns = {
    gf_drop_edge_buffer, gf_edge_buffer_reset, gf_edge_buffer_end_counting, count_line,
    nullptr,            nullptr,              gf_edge_buffer_convert_centre, always_zero,
    1};
const gf_rasterizer_fns any_part_fns = {
    gf_drop_edge_buffer, gf_edge_buffer_reset,          gf_edge_buffer_end_counting,
    count_line,          nullptr,                       gf_edge_buffer_end_subpath,
    gf_edge_buffer_convert_any_part, always_zero, 1};

}  // namespace

gf_rasterizer* gf_new_edge_buffer_rasterizer(gf_context* ctx, int centre) {
  gf_rasterizer* r =
      gf_new_rasterizer(ctx, sizeof(gf_edge_buffer), centre ? &centre_fns : &any_part_fns);
  gf_edge_buffer* b = buffer(r);
  b->any_part = !centre;
  b->k = centre ? 1 : 2;
  // Whole pixels: the draw device copies its settings over these.
  gf_set_graphics_aa_level(&r->aa, centre ? 9 : 10);
  reset_trackers(b);
  return r;
}

void gf_drop_edge_buffer(gf_context* ctx, gf_rasterizer* r) {
  gf_edge_buffer* b = buffer(r);
  gf_free(ctx, b->index);
  gf_free(ctx, b->table);
  gf_free(ctx, b);
}

int gf_edge_buffer_reset(gf_context* ctx, gf_rasterizer* r) {
  gf_edge_buffer* b = buffer(r);
  const int rows = rows_of(r).count() + 1;
  b->sorted = 0;
  b->ready = 0;
  if (b->index_cap < rows) {
    b->index = gf_realloc_array_of(ctx, b->index, size_t(rows));
    b->index_cap = rows;
  }
  std::fill(b->index, b->index + rows, 0);
  if (b->any_part) reset_trackers(b);
  r->fns.insert_line = count_line;
  return 1;
}

void gf_edge_buffer_end_counting(gf_context* ctx, gf_rasterizer* r) {
  gf_edge_buffer* b = buffer(r);
  const int h = rows_of(r).count();
  r->fns.insert_line = b->any_part ? insert_any_part : insert_centre;
  int64_t offset = 0, sum = 0;
  for (int row = 0; row < h; row++) {
    sum += b->index[row];
    b->index[row] = int(std::min<int64_t>(offset, INT_MAX));
    offset += 1 + b->k * sum;
  }
  if (offset > INT_MAX / 4)
    gf_throw(ctx, GF_ERROR_OUT_OF_MEMORY, "M178:配列領域拡張オーバーフロー(%zu x %zu)",
             size_t(offset), size_t(4));
  b->index[h] = int(offset);
  if (offset > b->table_cap || offset == 0) {
    b->table = gf_realloc_array_of(ctx, b->table, size_t(offset));
    b->table_cap = int(offset);
  }
  for (int row = 0; row < h; row++) b->table[b->index[row]] = 0;
  b->ready = 1;
}

void gf_edge_buffer_end_subpath(gf_context*, gf_rasterizer* r) {
  gf_edge_buffer* b = buffer(r);
  if (b->any_part) close_subpath(b);
}

void gf_edge_buffer_convert_centre(gf_context*, gf_rasterizer* r, int even_odd, const gf_irect*,
                                   gf_pixmap* pix, const unsigned char* color,
                                   const gf_overprint* eop) {
  // The rasteriser's own clip and the destination bound the painting.
  const clip_rows rows = rows_of(r);
  convert_lists<crossing_span>(
      buffer(r), pix, color, eop, [&](int* list) { pair_crossings(list, even_odd); },
      std::max(rows.y0, pix->y), std::min(rows.y1, pix->y + pix->h), std::max(r->clip.x0, pix->x),
      std::min(r->clip.x1, pix->x + pix->w));
}

void gf_edge_buffer_convert_any_part(gf_context*, gf_rasterizer* r, int even_odd,
                                     const gf_irect* box, gf_pixmap* pix,
                                     const unsigned char* color, const gf_overprint* eop) {
  const clip_rows rows = rows_of(r);
  if (box->y0 < rows.y0) return;
  const int64_t left_edge = int64_t(clamp_limit(box->x0)) * 256;
  convert_lists<extent>(
      buffer(r), pix, color, eop, [&](int* list) { merge_extents(list, even_odd, left_edge); },
      box->y0, std::min(box->y1, rows.y1), box->x0, box->x1);
}
