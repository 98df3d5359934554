// Tiling patterns on the draw device: begin_tile opens a state whose dest is
// one cell, end_tile repeats that cell over the area the pattern fills. A
// rendered cell can be kept in the store and reused by the next begin_tile of
// the same cell, but only while band threading is off, so that band workers
// never share a cell another worker is still drawing.
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/foundation/memory.h"
#include "engine/foundation/sdk_context.h"
#include "engine/foundation/store.h"
#include "engine/foundation/string_util.h"
#include "engine/image/colorspace.h"
#include "engine/image/pixmap.h"
#include "engine/render/draw_device.h"
#include "engine/render/pixmap_paint.h"

namespace {

gf_draw_device* draw(gf_device* dev) { return reinterpret_cast<gf_draw_device*>(dev); }

// The stored cell, with the translation it was drawn under and the whole
// pixels it was moved by, so that a reuse under another translation lands
// where that one puts it.
struct gf_tile_record {
  gf_storable storable;
  gf_pixmap* dest;
  gf_pixmap* shape;
  gf_pixmap* group_alpha;
  float e, f;
  double dx, dy;
};

struct gf_tile_key {
  int refs;
  float a, b, c, d;
  int id;
  gf_colorspace* cs;  // a store-key reference
};

void gf_drop_tile_record(gf_context* ctx, gf_storable* value) {
  auto* rec = reinterpret_cast<gf_tile_record*>(value);
  gf_drop_pixmap(ctx, rec->dest);
  gf_drop_pixmap(ctx, rec->shape);
  gf_drop_pixmap(ctx, rec->group_alpha);
  gf_free(ctx, rec);
}

gf_tile_record* gf_new_tile_record(gf_context* ctx, gf_pixmap* dest, gf_pixmap* shape,
                                   gf_pixmap* group_alpha, float e, float f, double dx, double dy) {
  auto* rec = gf_malloc_struct<gf_tile_record>(ctx);
  rec->storable = {1, gf_drop_tile_record};
  rec->dest = gf_keep_pixmap(ctx, dest);
  rec->shape = gf_keep_pixmap(ctx, shape);
  rec->group_alpha = gf_keep_pixmap(ctx, group_alpha);
  rec->e = e;
  rec->f = f;
  rec->dx = dx;
  rec->dy = dy;
  return rec;
}

// -0 and 0 are one matrix entry; the hash compares bytes.
float hash_float(float v) { return v + 0.0f; }

int gf_make_tile_hash_key(gf_context*, gf_store_hash* hash, void* key) {
  auto* k = static_cast<gf_tile_key*>(key);
  hash->u.im.id = k->id;
  hash->u.im.m[0] = hash_float(k->a);
  hash->u.im.m[1] = hash_float(k->b);
  hash->u.im.m[2] = hash_float(k->c);
  hash->u.im.m[3] = hash_float(k->d);
  hash->u.im.ptr = k->cs;
  return 1;
}

void* gf_keep_tile_key(gf_context* ctx, void* key) { return gf_keep_reference(ctx, key); }

void gf_drop_tile_key(gf_context* ctx, void* key) {
  auto* k = static_cast<gf_tile_key*>(key);
  if (!gf_drop_reference(ctx, k)) return;
  if (k->cs) gf_drop_key_storable_key(ctx, &k->cs->key_storable);
  gf_free(ctx, k);
}

int gf_cmp_tile_key(gf_context*, void* a, void* b) {
  auto* x = static_cast<gf_tile_key*>(a);
  auto* y = static_cast<gf_tile_key*>(b);
  const bool equal = x->id == y->id && x->a == y->a && x->b == y->b && x->c == y->c &&
                     x->d == y->d && x->cs == y->cs;
  return equal ? 0 : 1;
}

void gf_format_tile_key(gf_context*, char* buf, size_t size, void* key) {
  auto* k = static_cast<gf_tile_key*>(key);
  gf_snprintf(buf, size, "(tile id=%x, ctm=%g %g %g %g, cs=%x)", k->id, k->a, k->b, k->c, k->d,
              unsigned(reinterpret_cast<uintptr_t>(k->cs)));
}

const gf_store_key_ops gf_tile_key_ops = {gf_make_tile_hash_key, gf_keep_tile_key,
                                          gf_drop_tile_key,      gf_cmp_tile_key,
                                          gf_format_tile_key,    nullptr};

bool band_threading_off(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  const qm_settinga* s = tree ? tree->settings : nullptr;
  return !s || s->band_threading == 0;
}

// A cell of more pixels than this is cut down to the part the repetition can
// show within the scissor (and then not stored, since another use may need
// other parts of it).
constexpr int64_t kMaxCellPixels = int64_t(1) << 22;
// Bound on the pixels one repetition may paint: that many times the
// scissor's area, plus a floor for small scissors.
constexpr double kCopyWorkPerPixel = 64;
constexpr double kCopyWorkFloor = double(1 << 22);
// Lattice indices beyond this lose the precision to place a copy.
constexpr double kMaxIndex = double(int64_t(1) << 40);

// A box in doubles, in pattern or device space: a pattern scaled far down,
// or placed far from what it fills, spans more units than an int box holds,
// and more than a float counts to the unit.
struct pattern_box {
  double x0, y0, x1, y1;
};

// r moved by (dx, dy), in doubles.
pattern_box moved(const gf_irect& r, double dx = 0, double dy = 0) {
  return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
}

// The inverse of a tile matrix, in doubles.
struct pattern_inverse {
  double a, b, c, d, e, f;

  // False when the matrix has no inverse: singular as gf_try_invert_matrix
  // finds it, or not finite.
  bool set(const gf_matrix& m) {
    const double det = double(m.a) * m.d - double(m.b) * m.c;
    if (!std::isfinite(det) || std::fabs(det) <= GF_DOUBLE_EPSILON) return false;
    a = m.d / det;
    b = -m.b / det;
    c = -m.c / det;
    d = m.a / det;
    e = -m.e * a - m.f * c;
    f = -m.e * b - m.f * d;
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) &&
           std::isfinite(e) && std::isfinite(f);
  }
};

// A device box grown by one pixel, in pattern space.
pattern_box to_pattern(const pattern_box& r, const pattern_inverse& inv) {
  pattern_box p = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (double x : {r.x0 - 1.0, r.x1 + 1.0}) {
    for (double y : {r.y0 - 1.0, r.y1 + 1.0}) {
      const double px = x * inv.a + y * inv.c + inv.e, py = x * inv.b + y * inv.d + inv.f;
      p = {std::min(p.x0, px), std::min(p.y0, py), std::max(p.x1, px), std::max(p.y1, py)};
    }
  }
  return p;
}

// Narrows box to the whole units that cover (x0, y0, x1, y1); an infinite
// one narrows nothing.
void intersect_whole(pattern_box* box, double x0, double y0, double x1, double y1) {
  if (x0 > x1 || y0 > y1) return;
  box->x0 = std::max(box->x0, std::floor(x0));
  box->y0 = std::max(box->y0, std::floor(y0));
  box->x1 = std::min(box->x1, std::ceil(x1));
  box->y1 = std::min(box->y1, std::ceil(y1));
}

int64_t area_of(const gf_irect& r) {
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return 0;
  return int64_t(r.x1 - r.x0) * (r.y1 - r.y0);
}

// Where the copies of a cell lie: the lattice of steps under the tile
// matrix, and the range of lattice indices whose copy can meet the area.
struct tile_lattice {
  gf_matrix m;
  double xstep, ystep;
  int64_t x0, y0, x1, y1;
  double sx, sy;  // whole pixels the cell's pixmap lies moved by

  // False when nothing can be painted: a singular matrix, a step that is
  // zero or not a number, or no copy within the area (in pattern space).
  // The matrix is inverted in doubles, since a pattern scaled down by
  // thousands is still a lattice. Steps are taken by size (a negative step
  // spans the same lattice), and a step shorter than one device pixel is
  // lengthened to one, since copies are placed on whole pixels anyway.
  // The cell's pixmap lies moved by (cell_dx, cell_dy) from its place on
  // the device; the copies' offsets take the move back.
  bool set(const gf_matrix& tm, float xs, float ys, const gf_rect& area, const gf_irect& scissor,
           const gf_irect& cell_box, double cell_dx = 0, double cell_dy = 0) {
    m = tm;
    sx = cell_dx;
    sy = cell_dy;
    pattern_inverse inv;
    if (!inv.set(m)) return false;
    xstep = std::fabs(double(xs));
    ystep = std::fabs(double(ys));
    if (!(xstep > 0) || !(ystep > 0) || !std::isfinite(xstep) || !std::isfinite(ystep))
      return false;
    const double ulen = std::hypot(xstep * m.a, xstep * m.b);
    const double vlen = std::hypot(ystep * m.c, ystep * m.d);
    if (!(ulen > 0) || !(vlen > 0)) return false;
    if (ulen < 1) xstep /= ulen;
    if (vlen < 1) ystep /= vlen;

    // The area within the scissor, widened to whole units: the area comes
    // as a float box, and the range must not lose an edge copy to its
    // rounding.
    if (std::isnan(area.x0) || std::isnan(area.y0) || std::isnan(area.x1) || std::isnan(area.y1) ||
        gf_is_empty_rect(area) || gf_is_infinite_irect(cell_box))
      return false;
    pattern_box a = {-HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL};
    intersect_whole(&a, area.x0, area.y0, area.x1, area.y1);
    if (!gf_is_infinite_irect(scissor)) {
      const pattern_box s = to_pattern(moved(scissor), inv);
      intersect_whole(&a, s.x0, s.y0, s.x1, s.y1);
    }
    if (!(a.x0 < a.x1 && a.y0 < a.y1)) return false;
    const pattern_box cell = to_pattern(moved(cell_box, cell_dx, cell_dy), inv);
    const double ox = std::max(0.0, std::trunc(cell.x1 - cell.x0 - xstep));
    const double oy = std::max(0.0, std::trunc(cell.y1 - cell.y0 - ystep));
    const double fx0 = std::floor((a.x0 - cell.x0 - ox) / xstep);
    const double fy0 = std::floor((a.y0 - cell.y0 - oy) / ystep);
    const double fx1 = std::ceil((a.x1 - cell.x0 + ox) / xstep);
    const double fy1 = std::ceil((a.y1 - cell.y0 + oy) / ystep);
    for (double v : {fx0, fy0, fx1, fy1})
      if (!(std::fabs(v) < kMaxIndex)) return false;
    x0 = int64_t(fx0);
    y0 = int64_t(fy0);
    x1 = int64_t(fx1);
    y1 = int64_t(fy1);
    return x1 > x0 && y1 > y0;
  }

  double copies() const { return double(x1 - x0) * double(y1 - y0); }

  // The offset of copy (x, y) from the cell's pixmap.
  double dx(int64_t x, int64_t y) const { return x * xstep * m.a + y * ystep * m.c + sx; }
  double dy(int64_t x, int64_t y) const { return x * xstep * m.b + y * ystep * m.d + sy; }
};

// Where a copy of a cell of size (w, h) at (x, y) moved by (ox, oy) starts,
// or false when it lies beyond the device grid. Positions are floored, so
// that the lattice keeps its spacing on both sides of the origin, with a
// thousandth of slack: the float step of a pattern scaled far down falls a
// hair short of the whole pixels it spans.
bool place(double ox, double oy, int x, int y, int w, int h, int* px, int* py) {
  const double fx = std::floor(ox + x + 0.001), fy = std::floor(oy + y + 0.001);
  if (!(fx > double(INT_MIN) && fx < double(INT_MAX) - w)) return false;
  if (!(fy > double(INT_MIN) && fy < double(INT_MAX) - h)) return false;
  *px = int(fx);
  *py = int(fy);
  return true;
}

// Grows box to take in r; an empty box becomes r.
void take_in(gf_irect* box, const gf_irect& r) {
  if (gf_is_empty_irect(*box)) {
    *box = r;
    return;
  }
  box->x0 = std::min(box->x0, r.x0);
  box->y0 = std::min(box->y0, r.y0);
  box->x1 = std::max(box->x1, r.x1);
  box->y1 = std::max(box->y1, r.y1);
}

// Copies of a cell too large to be drawn whole that the cut is worked out
// for, one by one.
constexpr double kMaxCutCopies = 4096;

// The part of the cell that the copies in the lattice's range show within
// the scissor: for each copy, the scissor seen from the copy's place.
gf_irect visible_part(const tile_lattice& l, const gf_irect& scissor, const gf_irect& cell) {
  const int64_t w = int64_t(cell.x1) - cell.x0, h = int64_t(cell.y1) - cell.y0;
  if (l.copies() > kMaxCutCopies || w > INT_MAX || h > INT_MAX) return cell;
  gf_irect part = gf_empty_irect;
  for (int64_t y = l.y0; y < l.y1; ++y) {
    for (int64_t x = l.x0; x < l.x1; ++x) {
      int px, py;
      if (!place(l.dx(x, y), l.dy(x, y), cell.x0, cell.y0, int(w), int(h), &px, &py)) continue;
      const int64_t x0 = std::max<int64_t>(px, scissor.x0), x1 = std::min(px + w, int64_t(scissor.x1));
      const int64_t y0 = std::max<int64_t>(py, scissor.y0), y1 = std::min(py + h, int64_t(scissor.y1));
      if (x0 >= x1 || y0 >= y1) continue;
      take_in(&part, {int(x0 - px + cell.x0), int(y0 - py + cell.y0), int(x1 - px + cell.x0),
                      int(y1 - py + cell.y0)});
    }
  }
  return part;
}

// A view of a cell pixmap, or of the part of it within a box, that shares
// its samples and is moved to each copy's place.
class pixmap_view {
 public:
  pixmap_view(gf_context* ctx, gf_pixmap* pix, const gf_irect* part) : ctx_(ctx) {
    if (!pix) return;
    gf_irect r = gf_pixmap_bbox(pix);
    if (part) gf_intersect_irect(&r, part);
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
    view_ = gf_new_pixmap_from_pixmap(ctx, pix, &r);
    x_ = r.x0;
    y_ = r.y0;
  }
  ~pixmap_view() { gf_drop_pixmap(ctx_, view_); }
  pixmap_view(const pixmap_view&) = delete;
  pixmap_view& operator=(const pixmap_view&) = delete;

  // Paints the view moved by (ox, oy) over dst within the scissor.
  void paint(gf_pixmap* dst, double ox, double oy, const gf_irect& scissor) {
    if (!dst || !view_) return;
    int px, py;
    if (!place(ox, oy, x_, y_, view_->w, view_->h, &px, &py)) return;
    view_->x = px;
    view_->y = py;
    gf_paint_pixmap_in_rect(dst, view_, scissor);
  }

 private:
  gf_context* ctx_;
  gf_pixmap* view_ = nullptr;
  int x_ = 0, y_ = 0;  // where the view lies in the cell
};

// The box of a cell's pixmaps that holds anything: where the dest's alpha,
// the shape or the group alpha is not 0. Copies of the rest paint nothing.
gf_irect inked_box(const gf_draw_state& t) {
  gf_irect ink = gf_empty_irect;
  auto take = [&](const gf_pixmap* pix) {
    if (!pix) return;
    const int n = pix->n;
    for (int y = 0; y < pix->h; ++y) {
      const unsigned char* row = pix->samples + int64_t(y) * pix->stride + (n - 1);
      int x0 = -1, x1 = -1;
      for (int x = 0; x < pix->w; ++x) {
        if (row[int64_t(x) * n] == 0) continue;
        if (x0 < 0) x0 = x;
        x1 = x + 1;
      }
      if (x0 >= 0) take_in(&ink, {pix->x + x0, pix->y + y, pix->x + x1, pix->y + y + 1});
    }
  };
  take(t.dest);
  take(t.shape);
  take(t.group_alpha);
  return ink;
}

// Narrows the lattice's range to the copies whose ink (a box of the cell's
// pixmap) can meet the scissor; the copies left out paint nothing there.
// The device offsets that can do so form a box,
// grown by a pixel for the flooring of positions, which the inverse of the
// lattice's steps maps onto a box of indices.
void narrow_to_ink(tile_lattice* l, const gf_irect& ink, const gf_irect& scissor) {
  const double ux = l->xstep * l->m.a, uy = l->xstep * l->m.b;
  const double vx = l->ystep * l->m.c, vy = l->ystep * l->m.d;
  const double det = ux * vy - vx * uy;
  const double ox0 = double(scissor.x0) - ink.x1 - 1 - l->sx;
  const double ox1 = double(scissor.x1) - ink.x0 + 1 - l->sx;
  const double oy0 = double(scissor.y0) - ink.y1 - 1 - l->sy;
  const double oy1 = double(scissor.y1) - ink.y0 + 1 - l->sy;
  double i0 = HUGE_VAL, i1 = -HUGE_VAL, j0 = HUGE_VAL, j1 = -HUGE_VAL;
  for (double ox : {ox0, ox1}) {
    for (double oy : {oy0, oy1}) {
      const double i = (ox * vy - oy * vx) / det, j = (oy * ux - ox * uy) / det;
      i0 = std::min(i0, i), i1 = std::max(i1, i);
      j0 = std::min(j0, j), j1 = std::max(j1, j);
    }
  }
  if (!(std::fabs(i0) < kMaxIndex && std::fabs(i1) < kMaxIndex && std::fabs(j0) < kMaxIndex &&
        std::fabs(j1) < kMaxIndex))
    return;
  l->x0 = std::max(l->x0, int64_t(std::floor(i0)));
  l->x1 = std::min(l->x1, int64_t(std::ceil(i1)) + 1);
  l->y0 = std::max(l->y0, int64_t(std::floor(j0)));
  l->y1 = std::min(l->y1, int64_t(std::ceil(j1)) + 1);
}

// What painting the copies of a cell box would cost: the pixels each copy
// paints within the scissor, and a little for each copy; stops once above
// the budget.
double copy_work(const tile_lattice& l, const gf_irect& box, const gf_irect& scissor,
                 double budget) {
  constexpr double kPerCopy = 16;
  if (l.x1 <= l.x0 || l.y1 <= l.y0) return 0;
  if (l.copies() * kPerCopy > budget) return l.copies() * kPerCopy;
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  double work = 0;
  for (int64_t y = l.y0; y < l.y1 && work <= budget; ++y) {
    for (int64_t x = l.x0; x < l.x1; ++x) {
      work += kPerCopy;
      int px, py;
      if (!place(l.dx(x, y), l.dy(x, y), box.x0, box.y0, w, h, &px, &py)) continue;
      const int64_t cw = std::min<int64_t>(int64_t(px) + w, scissor.x1) - std::max(px, scissor.x0);
      const int64_t ch = std::min<int64_t>(int64_t(py) + h, scissor.y1) - std::max(py, scissor.y0);
      if (cw > 0 && ch > 0) work += double(cw) * double(ch);
    }
  }
  return work;
}

// False when the cell has no lattice to repeat on.
bool repeat_cell(gf_context* ctx, const gf_draw_state& t, gf_draw_state* s) {
  const gf_irect cell_box = gf_pixmap_bbox(t.dest);
  tile_lattice l;
  if (!l.set(t.ctm, t.xstep, t.ystep, t.area, s->scissor, cell_box, t.tile_dx, t.tile_dy))
    return false;
  const double cell = double(area_of(cell_box));
  if (cell == 0) return true;
  const double budget = kCopyWorkPerPixel * double(area_of(s->scissor)) + kCopyWorkFloor;
  // Where whole cells would paint for too long, only the part of the cell
  // that holds anything is copied, and only where it can show.
  gf_irect box = cell_box;
  if (l.copies() * (cell + 16) > budget) {
    box = inked_box(t);
    if (gf_is_empty_irect(box)) return true;
    narrow_to_ink(&l, box, s->scissor);
    if (copy_work(l, box, s->scissor, budget) > budget) {
      gf_warn(ctx, "ignoring tiling pattern of too many copies");
      return true;
    }
  }
  const bool whole = box.x0 == cell_box.x0 && box.y0 == cell_box.y0 && box.x1 == cell_box.x1 &&
                     box.y1 == cell_box.y1;
  const gf_irect* part = whole ? nullptr : &box;
  pixmap_view dest(ctx, t.dest, part), shape(ctx, t.shape, part),
      group_alpha(ctx, t.group_alpha, part);
  for (int64_t y = l.y0; y < l.y1; ++y) {
    for (int64_t x = l.x0; x < l.x1; ++x) {
      const double ox = l.dx(x, y), oy = l.dy(x, y);
      dest.paint(s->dest, ox, oy, s->scissor);
      shape.paint(s->shape, ox, oy, s->scissor);
      group_alpha.paint(s->group_alpha, ox, oy, s->scissor);
    }
  }
  return true;
}

void store_cell(gf_context* ctx, const gf_draw_state& t) {
  gf_tile_record* rec = nullptr;
  gf_tile_key* key = nullptr;
  try {
    gf_try_scope guard(ctx);
    rec = gf_new_tile_record(ctx, t.dest, t.shape, t.group_alpha, t.ctm.e, t.ctm.f, t.tile_dx,
                             t.tile_dy);
    key = gf_malloc_struct<gf_tile_key>(ctx);
    *key = {1, t.ctm.a, t.ctm.b, t.ctm.c, t.ctm.d, t.id, nullptr};
    gf_colorspace* cs = t.dest->colorspace;
    if (cs) key->cs = static_cast<gf_colorspace*>(gf_keep_key_storable_key(ctx, &cs->key_storable));
    const size_t size = gf_pixmap_size(ctx, t.dest) + gf_pixmap_size(ctx, t.shape) +
                        gf_pixmap_size(ctx, t.group_alpha) + sizeof(gf_tile_record);
    auto* existing = static_cast<gf_tile_record*>(gf_store_item(ctx, key, rec, size, &gf_tile_key_ops));
    if (existing) gf_drop_storable(ctx, &existing->storable);
  } catch (const gf_error&) {
    // Not stored: the cell is simply drawn again next time.
  }
  if (key) gf_drop_tile_key(ctx, key);
  if (rec) gf_drop_storable(ctx, &rec->storable);
}

// Fills the new top from a stored cell; false when there is none to use.
bool reuse_stored_cell(gf_context* ctx, gf_draw_state* t, int id, const gf_matrix& m) {
  gf_tile_key key = {1, m.a, m.b, m.c, m.d, id, t->dest->colorspace};
  auto* rec = static_cast<gf_tile_record*>(
      gf_find_item(ctx, gf_drop_tile_record, &key, &gf_tile_key_ops));
  if (!rec) return false;
  struct release {
    gf_context* ctx;
    gf_tile_record* rec;
    ~release() { gf_drop_storable(ctx, &rec->storable); }
  } held{ctx, rec};
  // Another translation moves the copies by whole pixels.
  const double ex = std::round(double(m.e) - rec->e), ey = std::round(double(m.f) - rec->f);
  if (!std::isfinite(ex) || !std::isfinite(ey)) return false;
  t->dest = gf_keep_pixmap(ctx, rec->dest);
  t->shape = gf_keep_pixmap(ctx, rec->shape);
  t->group_alpha = gf_keep_pixmap(ctx, rec->group_alpha);
  t->tile_dx = rec->dx + ex;
  t->tile_dy = rec->dy + ey;
  t->scissor = gf_pixmap_bbox(t->dest);
  return true;
}

// The whole pixels a cell starting at v is moved by: v's floor, lowered to a
// float, so that the device transform takes it exactly.
double whole_pixels(double v) {
  const double f = std::floor(v);
  float w = float(f);
  if (double(w) > f) w = std::nextafter(w, -HUGE_VALF);
  return w;
}

// The box of a cell of a size to draw whole, moved by whole pixels (dx, dy)
// to begin near the device origin, where the rasteriser's bounds and a
// float's unit do not reach: a cell of a map in large coordinates lies
// millions of pixels away. Its place is worked out in doubles, which hold
// such coordinates to a fraction of a pixel. False for a view that is empty
// or infinite, a matrix that takes it out of range, or a cell too large;
// the box and move are then left alone.
bool moved_near_origin(const gf_rect& view, const gf_matrix& m, gf_irect* box, double* dx,
                       double* dy) {
  if (gf_is_empty_rect(view) || gf_is_infinite_rect(view)) return false;
  pattern_box c = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (double x : {double(view.x0), double(view.x1)}) {
    for (double y : {double(view.y0), double(view.y1)}) {
      const double px = x * m.a + y * m.c + m.e, py = x * m.b + y * m.d + m.f;
      c = {std::min(c.x0, px), std::min(c.y0, py), std::max(c.x1, px), std::max(c.y1, py)};
    }
  }
  if (!std::isfinite(c.x0) || !std::isfinite(c.y0) || !std::isfinite(c.x1) || !std::isfinite(c.y1))
    return false;
  const double mx = whole_pixels(c.x0), my = whole_pixels(c.y0);
  const pattern_box b = {std::floor(c.x0 - mx), std::floor(c.y0 - my), std::ceil(c.x1 - mx),
                         std::ceil(c.y1 - my)};
  if (!(b.x1 - b.x0 < double(INT_MAX / 2) && b.y1 - b.y0 < double(INT_MAX / 2)) ||
      (b.x1 - b.x0) * (b.y1 - b.y0) > double(kMaxCellPixels))
    return false;
  *box = {int(b.x0), int(b.y0), int(b.x1), int(b.y1)};
  *dx = mx;
  *dy = my;
  return true;
}

}  // namespace

int gf_draw_begin_tile(gf_context* ctx, gf_device* dev, const gf_rect* area, const gf_rect* view,
                       float xstep, float ystep, const gf_matrix* ctm, int id) {
  gf_draw_device* d = draw(dev);
  const gf_matrix m = gf_draw_device_ctm(d, ctm);
  gf_colorspace* model = d->stack[d->top].dest->colorspace;
  const int depth = d->top;
  gf_draw_state* s = gf_push_draw_state_layered(ctx, d);
  gf_draw_state* t = s + 1;
  gf_rect cell = view ? *view : gf_empty_rect;
  gf_transform_rect(&cell, &m);
  gf_irect box;
  gf_irect_from_rect(&box, &cell);
  const gf_rect tile_area = area ? *area : gf_infinite_rect;

  t->blendmode |= GF_BLEND_ISOLATED;
  t->xstep = xstep;
  t->ystep = ystep;
  t->id = id;
  t->area = tile_area;
  t->ctm = m;
  t->tile_dx = t->tile_dy = 0;
  t->tile_e = d->transform.e;
  t->tile_f = d->transform.f;
  try {
    gf_try_scope guard(ctx);
    if (id != 0 && band_threading_off(ctx) && reuse_stored_cell(ctx, t, id, m)) {
      t->encache = 0;
      return 1;
    }
    t->encache = 1;
    double dx = 0, dy = 0;
    if (view && !moved_near_origin(*view, m, &box, &dx, &dy) &&
        (gf_is_infinite_irect(box) || area_of(box) > kMaxCellPixels)) {
      tile_lattice l;
      box = l.set(m, xstep, ystep, tile_area, s->scissor, box) ? visible_part(l, s->scissor, box)
                                                               : gf_empty_irect;
      if (area_of(box) > kMaxCellPixels) {
        gf_warn(ctx, "ignoring tiling pattern of too large a cell");
        box = gf_empty_irect;
      }
      t->encache = 0;
      if (!gf_is_empty_irect(box)) {
        dx = box.x0;
        dy = box.y0;
        box = {0, 0, box.x1 - box.x0, box.y1 - box.y0};
      }
    }
    t->shape = t->group_alpha = nullptr;
    // The cell is transparent where it draws nothing, also over a
    // destination without alpha, so that copies show what lies below.
    t->dest = gf_new_draw_layer(ctx, d, model, box, s->dest->seps, 1, true);
    if (s->shape) t->shape = gf_new_draw_layer(ctx, d, nullptr, box, nullptr, 1, true);
    if (s->group_alpha) t->group_alpha = gf_new_draw_layer(ctx, d, nullptr, box, nullptr, 1, true);
    t->scissor = gf_pixmap_bbox(t->dest);
    // What the cell's content draws lands where its pixmap lies.
    t->tile_dx = dx;
    t->tile_dy = dy;
    d->transform.e = float(double(d->transform.e) - dx);
    d->transform.f = float(double(d->transform.f) - dy);
  } catch (const gf_error&) {
    gf_pop_draw_states_on_error(ctx, d, depth);
  }
  return 0;
}

void gf_draw_end_tile(gf_context* ctx, gf_device* dev) {
  gf_draw_device* d = draw(dev);
  if (d->top == 0) {
    gf_warn(ctx, "Unexpected end_tile");
    return;
  }
  const gf_draw_state t = d->stack[d->top];
  d->top--;
  d->transform.e = t.tile_e;
  d->transform.f = t.tile_f;
  gf_draw_state* s = &d->stack[d->top];
  // The cell's pixmaps go and a knockout layer below ends on every way out.
  auto finish = [&] {
    if (t.dest != s->dest) gf_drop_pixmap(ctx, t.dest);
    if (t.shape != s->shape) gf_drop_pixmap(ctx, t.shape);
    if (t.group_alpha != s->group_alpha) gf_drop_pixmap(ctx, t.group_alpha);
    if (s->blendmode & GF_BLEND_KNOCKOUT) gf_draw_knockout_end(ctx, d);
  };
  bool repeated = false;
  try {
    gf_try_scope guard(ctx);
    repeated = repeat_cell(ctx, t, s);
  } catch (const gf_error&) {
    finish();
    gf_rethrow(ctx);
  }
  if (repeated && t.encache && t.id != 0 && band_threading_off(ctx)) store_cell(ctx, t);
  finish();
}
