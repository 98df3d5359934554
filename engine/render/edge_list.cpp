#include "engine/render/edge_list.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/memory.h"
#include "engine/image/pixmap.h"
#include "engine/render/span_paint.h"

namespace {

gf_edge_list* edge_list(gf_rasterizer* r) { return reinterpret_cast<gf_edge_list*>(r); }

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int ceil_div(int a, int b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

// A device coordinate times its scale, already rounded, clamped to the
// scale times 2^20 and converted; the clamp also holds infinities.
int clamp_sub(float v, int scale) {
  const float limit = float(scale) * float(GF_RASTER_NO_LIMIT);
  if (v < -limit) v = -limit;
  if (v > limit) v = limit;
  return int(v);
}

int64_t ceil_div64(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// Where the edge's x stands after k sub-line steps, and its error term: the
// steps of the conversion taken at once. err stays within (-dy, 0], so the
// carries into x after k steps are ceil((err + k err_step) / dy).
void advance(gf_edge& e, int64_t k) {
  const int64_t v = int64_t(e.err) + k * e.err_step;
  const int64_t carries = ceil_div64(v, e.err_limit);
  e.x = int32_t(e.x + k * e.x_step + e.x_unit * carries);
  e.err = int32_t(v - carries * e.err_limit);
}

// Adds the segment's part within the clip's rows. An edge that starts above
// the clip is advanced to it rather than restarted there, so that it takes
// the same sub-samples whatever the clip: bands of a page join exactly.
void add_edge(gf_context* ctx, gf_edge_list* el, int x0, int y0, int x1, int y1) {
  if (y0 == y1) return;
  int winding = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    winding = -1;
  }
  const gf_irect& clip = el->super.clip;
  if (y1 <= clip.y0 || y0 >= clip.y1) return;

  if (el->edge_len + 1 == el->edge_cap) {
    el->edges = gf_realloc_array_of(ctx, el->edges, size_t(el->edge_cap) * 2);
    el->edge_cap *= 2;
  }
  gf_edge& e = el->edges[el->edge_len];
  const int dx = x1 - x0, dy = y1 - y0, adx = std::abs(dx);
  e.x = x0;
  e.start_y = y0;
  e.remaining = dy;
  e.err_limit = dy;
  e.x_unit = dx > 0 ? 1 : -1;
  e.err = dx >= 0 ? 0 : 1 - dy;
  e.winding = winding;
  if (dy < adx) {
    e.err_step = adx % dy;
    e.x_step = e.x_unit * (adx / dy);
  } else {
    e.err_step = adx;
    e.x_step = 0;
  }
  // The ends within the clip's rows, for the bounding box.
  int bx0 = x0, bx1 = x1;
  if (y1 > clip.y1) {
    gf_edge end = e;
    advance(end, clip.y1 - y0);
    bx1 = end.x;
    y1 = clip.y1;
    e.remaining = y1 - y0;
  }
  if (y0 < clip.y0) {
    advance(e, clip.y0 - y0);
    e.start_y = y0 = clip.y0;
    e.remaining = y1 - y0;
    bx0 = e.x;
  }
  el->edge_len++;

  gf_irect& bb = el->super.bbox;
  if (bx0 < bb.x0) bb.x0 = bx0;
  if (bx0 > bb.x1) bb.x1 = bx0;
  if (bx1 < bb.x0) bb.x0 = bx1;
  if (bx1 > bb.x1) bb.x1 = bx1;
  if (y0 < bb.y0) bb.y0 = y0;
  if (y1 > bb.y1) bb.y1 = y1;
}

void insert_line(gf_context* ctx, gf_rasterizer* r, float fx0, float fy0, float fx1, float fy1,
                 int) {
  if (std::isnan(fx0) || std::isnan(fy0) || std::isnan(fx1) || std::isnan(fy1)) return;
  gf_edge_list* el = edge_list(r);
  const int hs = r->aa.hscale, vs = r->aa.vscale;
  int x0 = clamp_sub(std::floor(fx0 * float(hs)), hs);
  int y0 = clamp_sub(std::floor(fy0 * float(vs)), vs);
  int x1 = clamp_sub(std::floor(fx1 * float(hs)), hs);
  int y1 = clamp_sub(std::floor(fy1 * float(vs)), vs);
  const gf_irect& clip = r->clip;
  if ((y0 < clip.y0 && y1 < clip.y0) || (y0 > clip.y1 && y1 > clip.y1)) return;

  // The crossing of the segment with a clip line, computed in float.
  auto cross = [](int a_other, int a, int b_other, int b, int edge) {
    return int(float(a_other) + float(a - a_other) * float(edge - b_other) / float(b - b_other));
  };
  // Outside a vertical clip line the edge follows the line, so the winding
  // to its right stays right. The rows are cut as the edges are added.
  auto clip_x = [&](int edge, bool left) {
    auto outside = [&](int x) { return left ? x < edge : x > edge; };
    if (outside(x0) && outside(x1)) {
      x0 = x1 = edge;
    } else if (outside(x0)) {
      int yc = cross(y1, y0, x1, x0, edge);
      add_edge(ctx, el, edge, y0, edge, yc);
      x0 = edge;
      y0 = yc;
    } else if (outside(x1)) {
      int yc = cross(y0, y1, x0, x1, edge);
      add_edge(ctx, el, edge, yc, edge, y1);
      x1 = edge;
      y1 = yc;
    }
  };
  clip_x(clip.x0, true);
  clip_x(clip.x1, false);
  add_edge(ctx, el, x0, y0, x1, y1);
}

void insert_rect(gf_context* ctx, gf_rasterizer* r, float fx0, float fy0, float fx1, float fy1) {
  if (std::isnan(fx0) || std::isnan(fy0) || std::isnan(fx1) || std::isnan(fy1)) return;
  gf_edge_list* el = edge_list(r);
  const int hs = r->aa.hscale, vs = r->aa.vscale;
  const gf_irect& clip = r->clip;
  // Grown outwards to whole sub-samples, then into the clip.
  auto outwards = [](float& lo, float& hi, int scale) {
    lo *= float(scale);
    hi *= float(scale);
    if (lo < hi) {
      lo = std::floor(lo);
      hi = std::ceil(hi);
    } else {
      lo = std::ceil(lo);
      hi = std::floor(hi);
    }
  };
  outwards(fx0, fx1, hs);
  outwards(fy0, fy1, vs);
  auto into = [](float v, int lo, int hi) {
    if (v < float(lo)) return float(lo);
    if (v > float(hi)) return float(hi);
    return v;
  };
  int x0 = clamp_sub(into(fx0, clip.x0, clip.x1), hs);
  int x1 = clamp_sub(into(fx1, clip.x0, clip.x1), hs);
  int y0 = clamp_sub(into(fy0, clip.y0, clip.y1), vs);
  int y1 = clamp_sub(into(fy1, clip.y0, clip.y1), vs);
  add_edge(ctx, el, x1, y0, x1, y1);
  add_edge(ctx, el, x0, y1, x0, y0);
}

int reset_edge_list(gf_context*, gf_rasterizer* r) {
  gf_edge_list* el = edge_list(r);
  el->edge_len = 0;
  el->active_len = 0;
  return 0;
}

int is_rectangle(gf_context*, gf_rasterizer* r) {
  gf_edge_list* el = edge_list(r);
  if (el->edge_len != 2) return 0;
  const gf_edge& a = el->edges[0];
  const gf_edge& b = el->edges[1];
  return a.x_step == 0 && a.err_step == 0 && b.x_step == 0 && b.err_step == 0 &&
         a.start_y == b.start_y && a.remaining == b.remaining;
}

void drop_edge_list(gf_context* ctx, gf_rasterizer* r) {
  gf_edge_list* el = edge_list(r);
  gf_free(ctx, el->active);
  gf_free(ctx, el->edges);
  gf_free(ctx, el);
}

// Shell sort with gaps 1, 4, 13, 40, ...: insertion moves an element left
// past greater keys, so equal keys keep their order.
template <class T, class Key>
void shell_sort(T* a, int n, Key key) {
  int h = 1;
  if (n >= 14) {
    while (h < n) h = 3 * h + 1;
    h /= 9;
  }
  for (; h > 0; h /= 3) {
    for (int i = h; i < n; ++i) {
      T v = a[i];
      int j = i;
      while (j >= h && key(a[j - h]) > key(v)) {
        a[j] = a[j - h];
        j -= h;
      }
      a[j] = v;
    }
  }
}

int compare_start_y(const void* a, const void* b) {
  int ya = static_cast<const gf_edge*>(a)->start_y, yb = static_cast<const gf_edge*>(b)->start_y;
  return ya < yb ? -1 : ya > yb;
}

void sort_edges(gf_edge_list* el) {
  if (el->edge_len > 10000)
    std::qsort(el->edges, size_t(el->edge_len), sizeof(gf_edge), compare_start_y);
  else
    shell_sort(el->edges, el->edge_len, [](const gf_edge& e) { return e.start_y; });
}

// Takes the edges that start on sub-line y into the active set and gives the
// number of sub-lines that can be stepped at once.
int update_active(gf_context* ctx, gf_edge_list* el, int y, int* next) {
  while (*next < el->edge_len && el->edges[*next].start_y == y) {
    if (el->active_len + 1 == el->active_cap) {
      el->active = gf_realloc_array_of(ctx, el->active, size_t(el->active_cap) + 64);
      el->active_cap += 64;
    }
    el->active[el->active_len++] = &el->edges[(*next)++];
  }
  int step = *next < el->edge_len ? el->edges[*next].start_y - y : INT_MAX;
  for (int i = 0; i < el->active_len && step > 1; ++i) {
    const gf_edge* e = el->active[i];
    if (e->x_step != 0 || e->err_step != 0) step = 1;
    else if (e->remaining < step) step = e->remaining;
  }
  shell_sort(el->active, el->active_len, [](const gf_edge* e) { return e->x; });
  return step;
}

void step_active(gf_edge_list* el, int n) {
  for (int i = 0; i < el->active_len;) {
    gf_edge* e = el->active[i];
    e->remaining -= n;
    if (e->remaining <= 0) {
      el->active[i] = el->active[--el->active_len];
      continue;
    }
    e->x += e->x_step;
    e->err += e->err_step;
    if (e->err > 0) {
      e->x += e->x_unit;
      e->err -= e->err_limit;
    }
    ++i;
  }
}

bool edges_left(const gf_edge_list* el, int next) {
  return el->active_len > 0 || next < el->edge_len;
}

// The spans of the current sub-line, under either rule, one call per span.
template <class F>
void for_each_span(const gf_edge_list* el, int even_odd, F span) {
  if (even_odd) {
    for (int i = 0; i + 1 < el->active_len; i += 2) span(el->active[i]->x, el->active[i + 1]->x);
    return;
  }
  int winding = 0, x0 = 0;
  for (int i = 0; i < el->active_len; ++i) {
    const gf_edge* e = el->active[i];
    if (winding == 0) x0 = e->x;
    winding += e->winding;
    if (winding == 0) span(x0, e->x);
  }
}

// Coverage of one pixel row: differences per column, summed once per row.
// Only the columns spans touched are summed and painted: elsewhere the
// coverage is 0, which paints nothing.
struct coverage_row {
  gf_context* ctx;
  int hscale, scale;
  int offset;  // sub-sample x of column 0
  int width;   // columns
  int skip, painted;
  int* diff;
  unsigned char* bytes;
  int lo = INT_MAX, hi = -1;  // the differences written lie in [lo, hi]

  bool dirty() const { return hi >= 0; }
  void add(int x0, int x1, int h) {
    x0 -= offset;
    x1 -= offset;
    // Edges stay within the bounding box; the clamp keeps a stray one from
    // writing outside the row.
    const int limit = width * hscale;
    x0 = x0 < 0 ? 0 : x0 > limit ? limit : x0;
    x1 = x1 < 0 ? 0 : x1 > limit ? limit : x1;
    if (x0 >= x1) return;
    unsigned p0 = unsigned(x0) / unsigned(hscale), f0 = unsigned(x0) % unsigned(hscale);
    unsigned p1 = unsigned(x1) / unsigned(hscale), f1 = unsigned(x1) % unsigned(hscale);
    if (p0 == p1) {
      diff[p0] += int(f1 - f0) * h;
      diff[p0 + 1] += int(f0 - f1) * h;
    } else {
      diff[p0] += (hscale - int(f0)) * h;
      diff[p0 + 1] += int(f0) * h;
      diff[p1] += (int(f1) - hscale) * h;
      diff[p1 + 1] -= int(f1) * h;
    }
    if (int(p0) < lo) lo = int(p0);
    if (int(p1) + 1 > hi) hi = int(p1) + 1;
  }
  // Sums the touched columns into bytes; gives the painted ones as
  // [*first, *last) of the row, or false when none is.
  bool sum(int* first, int* last) {
    const int n = skip + painted;
    const int end = hi + 1 < n ? hi + 1 : n;
    int s = 0;
    for (int i = lo; i < end; ++i) {
      s += diff[i];
      bytes[i] = (unsigned char)((s * scale) >> 8);
    }
    *first = lo > skip ? lo : skip;
    *last = end;
    return *first < *last;
  }
  void clear() {
    if (hi >= 0) std::memset(diff + lo, 0, sizeof(int) * size_t(hi - lo + 1));
    lo = INT_MAX;
    hi = -1;
  }
};

struct row_painter {
  gf_pixmap* pix;
  gf_irect clip;
  const unsigned char* color;
  const gf_overprint* eop;
  gf_solid_mask_painter paint;
  int skip;  // coverage column of the clip's x0

  // Paints the coverage columns [first, last) on row y.
  void operator()(const unsigned char* cov, int first, int last, int y) const {
    if (y < clip.y0 || y >= clip.y1) return;
    const int x = clip.x0 + first - skip;
    unsigned char* dp = pix->samples + (int64_t(y) - pix->y) * pix->stride +
                        (int64_t(x) - pix->x) * pix->n;
    const int w = last - first;
    if (color)
      paint(dp, cov + first, pix->n, w, color, pix->alpha, eop);
    else
      gf_paint_alpha_span(dp, pix->alpha, cov + first, 1, 0, w, 255, eop);
  }
};

void fill_aa(gf_context* ctx, gf_edge_list* el, int even_odd, const gf_irect& clip,
             const row_painter& paint) {
  if (el->edge_len == 0) return;
  const gf_rasterizer& r = el->super;
  const int hs = r.aa.hscale, vs = r.aa.vscale;
  const int xmin = floor_div(r.bbox.x0, hs), xmax = ceil_div(r.bbox.x1, hs);
  coverage_row row{ctx, hs, r.aa.scale, xmin * hs, xmax - xmin, clip.x0 - xmin,
                   clip.x1 - clip.x0, nullptr, nullptr};
  row.bytes = static_cast<unsigned char*>(gf_malloc_no_throw(ctx, size_t(row.width) + 1));
  row.diff = static_cast<int*>(gf_malloc_array_no_throw(ctx, size_t(row.width) + 2, sizeof(int)));
  gf_block_guard hold_bytes(ctx, row.bytes), hold_diff(ctx, row.diff);
  if (!row.bytes || !row.diff)
    gf_throw(ctx, GF_ERROR_GENERIC, "EDG575:解像度変換失敗(領域を確保できない)");
  std::memset(row.diff, 0, sizeof(int) * (size_t(row.width) + 2));

  auto flush = [&](int y) {
    if (!row.dirty()) return;
    int first, last;
    if (row.sum(&first, &last)) paint(row.bytes, first, last, y);
    row.clear();
  };
  auto add_spans = [&](int h) {
    for_each_span(el, even_odd, [&](int x0, int x1) { row.add(x0, x1, h); });
  };

  int next = 0;
  int y = el->edges[0].start_y;
  int yd = floor_div(y, vs);
  const int top = clip.y0 * vs;
  while (yd < clip.y0 && edges_left(el, next)) {
    int n = update_active(ctx, el, y, &next);
    if (y < top && n > top - y) n = top - y;
    step_active(el, n);
    y += n;
    yd = floor_div(y, vs);
  }

  while (edges_left(el, next)) {
    const int yc = floor_div(y, vs);
    int rest = (yc + 1) * vs - y;
    if (yc != yd) {
      flush(yd);
      yd = yc;
      if (yc >= clip.y1) return;
    }
    const int n = update_active(ctx, el, y, &next);
    if (n > rest) {
      int m = n;
      if (rest < vs) {
        add_spans(rest);
        flush(yc);
        yd = yc + 1;
        if (yd >= clip.y1) return;
        m = n - rest;
      }
      if (m > vs) {
        // Every active edge is vertical: one full row of coverage serves
        // each row the step crosses.
        add_spans(vs);
        int first = 0, last = 0;
        const bool any = row.dirty() && row.sum(&first, &last);
        while (m > vs) {
          if (any) paint(row.bytes, first, last, yd);
          yd++;
          if (yd >= clip.y1) return;
          m -= vs;
        }
        if (m < vs) {
          row.clear();
          add_spans(m);
        }
      } else {
        add_spans(m);
      }
    } else {
      add_spans(n);
    }
    step_active(el, n);
    y += n;
  }
  if (yd < clip.y1) flush(yd);
}

void fill_plain(gf_context* ctx, gf_edge_list* el, int even_odd, const gf_irect& clip,
                gf_pixmap* pix, const unsigned char* color, gf_solid_painter paint,
                const gf_overprint* eop) {
  if (el->edge_len == 0) return;
  int next = 0;
  int y = el->edges[0].start_y;
  while (y < clip.y0 && edges_left(el, next)) {
    int n = update_active(ctx, el, y, &next);
    if (n > clip.y0 - y) n = clip.y0 - y;
    step_active(el, n);
    y += n;
  }
  auto run = [&](int x0, int x1, int row) {
    if (x0 < clip.x0) x0 = clip.x0;
    if (x1 > clip.x1) x1 = clip.x1;
    if (x0 >= x1) return;
    unsigned char* dp = pix->samples + (int64_t(row) - pix->y) * pix->stride +
                        (int64_t(x0) - pix->x) * pix->n;
    paint(dp, pix->n, x1 - x0, color, pix->alpha, eop);
  };
  while (edges_left(el, next) && y < clip.y1) {
    int n = update_active(ctx, el, y, &next);
    if (el->active_len == 0) {
      if (n == INT_MAX) break;
      y += n;
      continue;
    }
    if (n > clip.y1 - y) n = clip.y1 - y;
    for (int i = 0; i < n; ++i, ++y)
      for_each_span(el, even_odd, [&](int x0, int x1) { run(x0, x1, y); });
    step_active(el, n);
  }
}

void convert(gf_context* ctx, gf_rasterizer* r, int even_odd, const gf_irect* clip,
             gf_pixmap* pix, const unsigned char* color, const gf_overprint* eop) {
  gf_edge_list* el = edge_list(r);
  sort_edges(el);
  // The rasteriser's own settings decide, so that the text level (which
  // changes only this copy) converts glyph outlines at its own scale.
  if (r->aa.bits > 0) {
    gf_solid_mask_painter paint = nullptr;
    if (color) {
      paint = gf_pick_solid_mask_painter(pix->n, pix->alpha);
      if (!paint) return;
    }
    fill_aa(ctx, el, even_odd, *clip, row_painter{pix, *clip, color, eop, paint, clip->x0 - floor_div(r->bbox.x0, r->aa.hscale)});
  } else {
    gf_solid_painter paint = gf_pick_solid_painter(pix->n, color, pix->alpha);
    if (!paint) return;
    fill_plain(ctx, el, even_odd, *clip, pix, color, paint, eop);
  }
}

const gf_rasterizer_fns edge_list_fns = {
    drop_edge_list, reset_edge_list, nullptr, insert_line, insert_rect, nullptr, convert,
    is_rectangle,   0,
};

}  // namespace

gf_rasterizer* gf_new_edge_list_rasterizer(gf_context* ctx) {
  auto* el = reinterpret_cast<gf_edge_list*>(
      gf_new_rasterizer(ctx, sizeof(gf_edge_list), &edge_list_fns));
  gf_rasterizer_holder hold(ctx, &el->super);
  el->edge_cap = 512;
  el->edges = gf_malloc_array_of<gf_edge>(ctx, 512);
  el->active_cap = 64;
  el->active = gf_malloc_array_of<gf_edge*>(ctx, 64);
  return hold.release();
}
